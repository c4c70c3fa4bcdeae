/*
 * Holds a measurement's curves and their indices as two parallel vectors. Nothing here ties their
 * lengths together, so whoever replaces one list has to replace the other to match.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "global.h"

// All curves of one measurement file; curves[i] has the index curveindices[i].
class DataBody {
public:
    DataBody() = default;
    DataBody(std::vector<uint16_t> curveindices, std::vector<Curve> curves);
    DataBody(const DataBody&) = default;
    DataBody(DataBody&&) noexcept = default;
    DataBody& operator=(const DataBody&) = default;
    DataBody& operator=(DataBody&&) noexcept = default;

    // Edits curves in place; adding or removing one leaves curveindices as it was.
    std::vector<Curve>& getCurves() { return curves; }
    const std::vector<Curve>& getCurves() const { return curves; }
    const std::vector<uint16_t>& getCurveindices() const { return curveindices; }
    void setCurveindices(const std::vector<uint16_t>& list) { curveindices = list; }
    void setCurves(const std::vector<Curve>& list) { curves = list; }

private:
    std::vector<uint16_t> curveindices;
    std::vector<Curve> curves;
};
