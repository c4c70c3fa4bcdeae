#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_body.h"
#include "data_header.h"
#include "family.h"

// What the board read at one step of a sweep: the supply and the drain, in volts. A
// censored sample knows only that the supply read at or below the drain (a plain family
// stores a current of 0 there); its supply is then the drain.
struct ReadingSample {
    double supplyVolts;
    double drainVolts;
    bool censored = false;
};

// One sweep of the supply at one gate voltage, in the order the samples were taken.
struct ReadingCurve {
    int position = 0;  // in the file's list of curves
    uint16_t curveIndex = 0;
    double gateVolts = 0;
    std::vector<ReadingSample> samples;
};

struct Readings {
    double voltsPerCode = 5.0 / 1023;     // one step of the converter
    double fullScaleVolts = 5.0;          // the largest reading
    double rDrain = 100;                  // Ohm, between supply and drain
    double parameterResolutionVolts = 0;  // one unit of the stored curve parameter
    bool fromRawReadings = false;         // both readings of every sample, none censored
    std::vector<ReadingCurve> curves;
};

// The board's drain resistor, through which the supply feeds the drain.
constexpr double boardDrainOhms = 100;

// The readings a plain family stands for: supply = drain + rDrain * current, and a current of
// 0 censored (the supply read at or below the drain).
Readings readingsFromFamily(const OutputFamily& family, double rDrain = boardDrainOhms);

// The readings of a raw measurement file: x the supply reading, y the drain reading (both V or
// mV), the curve parameter the gate voltage (V or mV), first quadrant, at least two curves.
// False with a message in error otherwise.
bool readingsFromRawFile(const DataHeader& header, const DataBody& body, Readings& readings, std::string& error);

// Whether the raw readings belong to the family: the same number of curves at the same gate
// voltages. False with the difference in error.
bool readingsMatchFamily(const Readings& raw, const OutputFamily& family, std::string& error);
