#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_body.h"
#include "data_header.h"
#include "mosfet.h"
#include "square_law.h"

// One family of output characteristics taken from the virtual board's model the way the
// demo takes it: per gate code 440 + 20 i (i = 0 to 8) the supply steps through the codes
// 0 to 1023, and each step reads the supply (channel 0), then the drain (channel 1).
struct BoardCapture {
    struct Sample {
        uint16_t supply;
        uint16_t drain;
    };
    std::vector<uint16_t> gateCodes;
    std::vector<std::vector<Sample>> curves;  // per gate code, one sample per supply code
};

BoardCapture captureOutputFamily(const MosfetParams& params, double noiseLsb, unsigned seed);

// The header the family is stored with: 5 V by 50 mA, the gate in whole mV as the demo
// labels it.
DataHeader captureHeader();
// The points of the family as the body reader gives them: x the drain, y supply - drain.
DataBody captureBody(const BoardCapture& capture);
// The measurement file of the family, in capture order.
std::string captureFile(const BoardCapture& capture);

// The raw twin of the capture, as kennwerte writes it beside the plain file: x the supply
// reading, y the drain reading of every sample, both raw codes over 5000 mV, the curve
// parameter as in the plain file.
DataHeader rawCaptureHeader();
DataBody rawCaptureBody(const BoardCapture& capture);
std::string rawCaptureFile(const BoardCapture& capture);

double codeVolts(double code);
SquareLawParams asSquareLaw(const MosfetParams& params);
