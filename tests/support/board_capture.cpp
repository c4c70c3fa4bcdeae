#include "board_capture.h"

#include <cmath>

#include "board.h"
#include "captured_family.h"
#include "zmf.h"

namespace {

constexpr unsigned curveCount = 9;
constexpr unsigned supplySteps = 1024;

unsigned currentCode(const BoardCapture::Sample& s) {
    return s.drain > s.supply ? 0 : s.supply - s.drain;
}

// A sample as one point of a stored family, x and y as raw codes.
struct SamplePoint {
    uint16_t x;
    uint16_t y;
};
using PointOf = SamplePoint (*)(const BoardCapture::Sample&);

// The plain family: the drain over the current; the raw readings: the supply over the drain.
SamplePoint plainPoint(const BoardCapture::Sample& s) {
    return {s.drain, static_cast<uint16_t>(currentCode(s))};
}
SamplePoint rawPoint(const BoardCapture::Sample& s) {
    return {s.supply, s.drain};
}

DataBody bodyOf(const BoardCapture& capture, PointOf point) {
    std::vector<uint16_t> indices;
    std::vector<Curve> curves;
    for (uint16_t i = 0; i < capture.curves.size(); ++i) {
        Curve curve;
        curve.curveIndex = i;
        for (const BoardCapture::Sample& s : capture.curves[i]) {
            const SamplePoint p = point(s);
            curve.vals.push_back({i, p.x, p.y});
        }
        indices.push_back(i);
        curves.push_back(curve);
    }
    return DataBody(indices, curves);
}

// The header's values as the reader gives them.
DataHeader dataHeaderOf(const ZmfHeader& stored) {
    DataHeader header;
    header.setVersion(stored.version);
    header.setSubversion(stored.subversion);
    header.setFunctionType(static_cast<char>(stored.functionType));
    header.setQuadrant(stored.quadrant);
    header.setXReference(stored.xRef);
    header.setYReference(stored.yRef);
    header.setFirstCurveParameter(stored.firstParam);
    header.setParameterSteps(stored.paramStep);
    header.setXUnit(stored.xUnit);
    header.setXLabel(stored.xLabel);
    header.setYUnit(stored.yUnit);
    header.setYLabel(stored.yLabel);
    header.setPUnit(stored.pUnit);
    header.setPLabel(stored.pLabel);
    return header;
}

// The stored headers of the family and of its raw readings, the gate labelled in whole mV.
ZmfHeader plainHeader() {
    const ParameterLabels labels = millivoltLabels(440, 20, curveCount);
    return outputFamilyHeader(labels.first, labels.step);
}
ZmfHeader rawHeader() {
    const ParameterLabels labels = millivoltLabels(440, 20, curveCount);
    return rawReadingsHeader(labels.first, labels.step);
}

// The header's bytes, then the points in capture order.
std::string fileOf(const ZmfHeader& header, const BoardCapture& capture, PointOf point) {
    std::string bytes = header.bytes();
    for (unsigned i = 0; i < capture.curves.size(); ++i) {
        for (const BoardCapture::Sample& s : capture.curves[i]) {
            const SamplePoint p = point(s);
            bytes += zmfPoint(i, p.x, p.y);
        }
    }
    return bytes;
}

}  // namespace

double codeVolts(double code) {
    return code * 5.0 / 1023.0;
}

SquareLawParams asSquareLaw(const MosfetParams& params) {
    return {params.threshold, params.k, params.lambda};
}

BoardCapture captureOutputFamily(const MosfetParams& params, double noiseLsb, unsigned seed) {
    BoardSetup setup;
    setup.mosfet = params;
    setup.noiseLsb = noiseLsb;
    setup.seed = seed;
    Board board(setup);
    BoardCapture capture;
    for (unsigned i = 0; i < curveCount; ++i) {
        const uint16_t gate = static_cast<uint16_t>(440 + 20 * i);
        board.setAnalogOut(1, gate);
        capture.gateCodes.push_back(gate);
        std::vector<BoardCapture::Sample> samples;
        for (unsigned supply = 0; supply < supplySteps; ++supply) {
            board.setAnalogOut(0, static_cast<uint16_t>(supply));
            const uint16_t a = board.analogIn(0);
            const uint16_t b = board.analogIn(1);
            samples.push_back({a, b});
        }
        capture.curves.push_back(samples);
    }
    return capture;
}

DataHeader captureHeader() {
    return dataHeaderOf(plainHeader());
}

DataBody captureBody(const BoardCapture& capture) {
    return bodyOf(capture, plainPoint);
}

std::string captureFile(const BoardCapture& capture) {
    return fileOf(plainHeader(), capture, plainPoint);
}

DataHeader rawCaptureHeader() {
    return dataHeaderOf(rawHeader());
}

DataBody rawCaptureBody(const BoardCapture& capture) {
    return bodyOf(capture, rawPoint);
}

std::string rawCaptureFile(const BoardCapture& capture) {
    return fileOf(rawHeader(), capture, rawPoint);
}
