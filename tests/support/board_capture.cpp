/*
 * Records the output curves of a modelled board and turns them into the data that tests compare.
 * captureOutputFamily produces the samples, and the other functions only rearrange them, either as
 * header and body objects or as the bytes of a file. There are two views: drain voltage against
 * current, and the raw one with supply against drain. In each view the file takes its header
 * values from the matching header function and writes the points in the same order as the body, so
 * the two forms describe the same data.
 */
#include "board_capture.h"

#include <cmath>

#include "board.h"
#include "captured_family.h"
#include "zmf.h"

namespace {

// Used for the capture and for the parameter labels, so the header cannot promise another number
// of curves than was recorded.
constexpr unsigned curveCount = 9;
constexpr unsigned supplySteps = 1024;

// The current is the drop across the drain resistor in codes. Noise can lift the drain above the
// supply; 3 - 4 would wrap around to a huge unsigned number, so it counts as 0.
unsigned currentCode(const BoardCapture::Sample& s) {
    return s.drain > s.supply ? 0 : s.supply - s.drain;
}

}  // namespace

double codeVolts(double code) {
    return code * 5.0 / 1023.0;
}

SquareLawParams asSquareLaw(const MosfetParams& params) {
    return {params.threshold, params.k, params.lambda};
}

// The gate is held for a whole sweep of the supply from 0 to 1023. The nine gate codes run from
// 440 to 440 + 20 * 8 = 600.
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
            // The readings, not the codes that were set, go into the sample, so noise shows in the
            // supply as well. Both are taken after the new supply is set.
            const uint16_t a = board.analogIn(0);
            const uint16_t b = board.analogIn(1);
            samples.push_back({a, b});
        }
        capture.curves.push_back(samples);
    }
    return capture;
}

DataHeader captureHeader() {
    DataHeader header;
    // Full scale is 5 V and 50 mA, which is 5 V across 100 Ohm.
    header.setXReference(5);
    header.setYReference(50);
    // Start and step have to be those of the gate codes in captureOutputFamily, or the curves get
    // wrong labels.
    const ParameterLabels labels = millivoltLabels(440, 20, curveCount);
    header.setFirstCurveParameter(labels.first);
    header.setParameterSteps(labels.step);
    header.setXUnit("V");
    header.setXLabel("U_{DS}");
    header.setYUnit("mA");
    header.setYLabel("I_D");
    header.setPUnit("mV");
    header.setPLabel("U_{GS}");
    return header;
}

DataBody captureBody(const BoardCapture& capture) {
    std::vector<uint16_t> indices;
    std::vector<Curve> curves;
    for (uint16_t i = 0; i < capture.curves.size(); ++i) {
        Curve curve;
        curve.curveIndex = i;
        for (const BoardCapture::Sample& s : capture.curves[i]) {
            // The cast loses nothing, since the current code is never larger than the supply code.
            curve.vals.push_back({i, s.drain, static_cast<uint16_t>(currentCode(s))});
        }
        indices.push_back(i);
        curves.push_back(curve);
    }
    return DataBody(indices, curves);
}

std::string captureFile(const BoardCapture& capture) {
    const DataHeader h = captureHeader();
    ZmfHeader header;
    header.xRef = h.getXReference();
    header.yRef = h.getYReference();
    header.firstParam = h.getFirstCurveParameter();
    header.paramStep = h.getParameterSteps();
    header.xUnit = h.getXUnit();
    header.xLabel = h.getXLabel();
    header.yUnit = h.getYUnit();
    header.yLabel = h.getYLabel();
    header.pUnit = h.getPUnit();
    header.pLabel = h.getPLabel();
    std::string bytes = header.bytes();
    // The curves follow one another without a separator; each point carries the index of its
    // curve.
    for (unsigned i = 0; i < capture.curves.size(); ++i) {
        for (const BoardCapture::Sample& s : capture.curves[i]) {
            bytes += zmfPoint(i, s.drain, currentCode(s));
        }
    }
    return bytes;
}

DataHeader rawCaptureHeader() {
    // The parameter labels stay as in the other view, since the gate voltages are the same. Both
    // axes are voltages here, so they get 5000 mV as reference.
    DataHeader header = captureHeader();
    header.setFunctionType('S');
    header.setXReference(5000);
    header.setYReference(5000);
    header.setXUnit("mV");
    header.setXLabel("U_Versorgung");
    header.setYUnit("mV");
    header.setYLabel("U_Drain");
    return header;
}

DataBody rawCaptureBody(const BoardCapture& capture) {
    std::vector<uint16_t> indices;
    std::vector<Curve> curves;
    for (uint16_t i = 0; i < capture.curves.size(); ++i) {
        Curve curve;
        curve.curveIndex = i;
        for (const BoardCapture::Sample& s : capture.curves[i]) {
            curve.vals.push_back({i, s.supply, s.drain});
        }
        indices.push_back(i);
        curves.push_back(curve);
    }
    return DataBody(indices, curves);
}

std::string rawCaptureFile(const BoardCapture& capture) {
    const DataHeader h = rawCaptureHeader();
    ZmfHeader header;
    // This has to stay equal to the function type set in rawCaptureHeader, as it is not copied
    // from there like the other values.
    header.functionType = 'S';
    header.xRef = h.getXReference();
    header.yRef = h.getYReference();
    header.firstParam = h.getFirstCurveParameter();
    header.paramStep = h.getParameterSteps();
    header.xUnit = h.getXUnit();
    header.xLabel = h.getXLabel();
    header.yUnit = h.getYUnit();
    header.yLabel = h.getYLabel();
    header.pUnit = h.getPUnit();
    header.pLabel = h.getPLabel();
    std::string bytes = header.bytes();
    for (unsigned i = 0; i < capture.curves.size(); ++i) {
        for (const BoardCapture::Sample& s : capture.curves[i]) {
            // Supply and drain are written as measured, so a drain above the supply stays visible
            // here, while the current view shows 0.
            bytes += zmfPoint(i, s.supply, s.drain);
        }
    }
    return bytes;
}
