#pragma once

#include <cstdint>
#include <vector>

#include "family.h"
#include "square_law.h"

struct RawPoint {
    uint8_t curve;
    uint16_t x;
    uint16_t y;
};

// The model's curves in raw steps of the family's axes: for each measured curve, at its gate
// voltage and with its index, one point per raw x over the x range the curve covers. Currents
// beyond the axis are drawn at its full scale.
std::vector<RawPoint> modelCurves(const OutputFamily& family, const SquareLawParams& params);
