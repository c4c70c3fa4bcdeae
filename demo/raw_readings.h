#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "dot.h"
#include "kurvixfile.h"

// The name of the raw readings' file beside a capture: the capture's name without a trailing
// ".zmf", followed by "-roh.zmf" ("kennwerte.zmf" gives "kennwerte-roh.zmf", "messung" gives
// "messung-roh.zmf"). A name that is only ".zmf" after its folder keeps it, as veltra-fit's
// result names do.
std::string rawReadingsName(const std::string& captureName);

// The readings of an output family as the board gave them, one curve per sequence: for every
// sample the supply reading (input 0) and the drain reading (input 1), in board codes, none
// left out (also those where the drain reads at or above the supply).
class RawReadings {
public:
    // From now on samples are kept as calibrated volts: the supply from channel 0's line, the
    // drain from channel 1's, in mV requantised to one reference for both, the larger of the two
    // of calibratedReferences.
    void calibrate(const BoardCalibration& calibration);
    // The samples of one finished sequence, in sweep order; they become the next curve.
    // Throws std::range_error (from Dot) for a 65th curve with samples, adding none of them.
    void add(const uint16_t* supply, const uint16_t* drain, size_t count);
    // Number of curves added.
    size_t curves() const { return curveCount; }
    // The readings as a family file: x the supply, y the drain, both raw codes of 5000 mV full
    // scale ("U_Versorgung", "U_Drain"), or calibrated mV of the calibration's references,
    // first quadrant. Curve k is the k-th sequence, and the
    // curve parameter (first value, step, unit, name) is taken from capture, the file of the same
    // sequences, so both files label each curve alike.
    KurvixFile file(const KurvixFile& capture) const;

private:
    std::vector<Dot> dots;
    size_t curveCount = 0;
    std::optional<BoardCalibration> calibration;
    uint16_t supplyReference = 5000;  // mV
    uint16_t drainReference = 5000;   // mV
};
