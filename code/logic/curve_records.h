#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "global.h"
#include "kurvix_error.h"

// Where one curve lies among the records.
struct CurveSpan {
    uint16_t curveIndex;
    size_t first;  // number of its first record
    size_t count;  // number of its points
};

// Decoded curves in the form of their curve files: one 4-byte record per point, x and y
// big-endian, curve after curve in ascending index, each curve in drawing order.
class CurveRecords {
public:
    CurveRecords() = default;
    CurveRecords(std::unique_ptr<uint8_t[]> records, std::vector<CurveSpan> curves);

    const std::vector<CurveSpan>& curves() const { return spans; }
    // The content of the curve's file: 4 bytes per point.
    const uint8_t* bytes(const CurveSpan& curve) const { return records.get() + zmf::pointSize * curve.first; }
    Point point(const CurveSpan& curve, size_t i) const;
    std::vector<uint16_t> curveIndices() const;

private:
    std::unique_ptr<uint8_t[]> records;
    std::vector<CurveSpan> spans;
};

// One count per byte value.
using ByteTally = std::array<size_t, 256>;

// A body that holds no point: the run has nothing to plot.
KurvixError noPointsError();

// Sorts the points of the point layout into curves ordered by x, in two passes over the
// body, so that the body can come in pieces and need not be held as a whole. Each piece
// but the last must hold whole points; an incomplete last point is ignored.
class PointSorter {
public:
    // First pass: every piece of the body, in order.
    void count(const uint8_t* bytes, size_t size);
    // Second pass: the same pieces again. Points beyond those counted are left out.
    void place(const uint8_t* bytes, size_t size);
    // Throws KurvixError when the body holds no point.
    CurveRecords finish();

    static constexpr size_t rangeCount = 256;  // one range per high byte of the x word

private:
    void layOut();
    template <bool tallyLowBytes>
    void placeRecords(const uint8_t* bytes, size_t points);
    ByteTally placedLowBytes(size_t range, const uint8_t* records) const;

    std::array<size_t, rangeCount> start{};  // counts in the first pass, then where each range begins
    std::array<size_t, rangeCount> next{};
    std::array<size_t, rangeCount> end{};
    size_t pointCount = 0;
    bool laidOut = false;
    std::unique_ptr<uint8_t[]> records;
    std::vector<uint32_t> lowByteTally;  // per range, how many placed points have each low byte of x; or empty
};
