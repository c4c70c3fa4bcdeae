#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_body.h"
#include "data_header.h"

struct FamilyPoint {
    double drainVolts;
    double drainAmps;
};

// One output characteristic: drain current over drain-source voltage at one gate voltage.
struct FamilyCurve {
    uint16_t curveIndex = 0;
    int position = 0;  // in the file's list of curves
    double gateVolts = 0;
    uint16_t firstX = 0;  // smallest and largest raw x of the curve
    uint16_t lastX = 0;
    std::vector<FamilyPoint> points;
};

// A family of output characteristics in physical units, with the raw steps of its axes.
struct OutputFamily {
    double voltsPerXStep = 0;
    double ampsPerYStep = 0;
    double parameterResolutionVolts = 0;  // one unit of the stored curve parameter
    std::vector<FamilyCurve> curves;
};

// The family a decoded measurement file holds: x the drain-source voltage (V or mV), y the
// drain current (mA or A), each curve's parameter the gate voltage (V or mV), given as first
// value plus position times step. False with a message in error when the file is no such family.
bool familyFromFile(const DataHeader& header, const DataBody& body, OutputFamily& family, std::string& error);
