#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The memory of the records, with what gives it back.
using RecordMemory = std::unique_ptr<uint8_t[], std::function<void(uint8_t*)>>;
// Memory for the given number of bytes (at least 1), uninitialised or zeroed; throws
// std::bad_alloc when there is none.
using RecordAllocator = std::function<RecordMemory(size_t bytes)>;
// Memory from the free store, the allocator used where none is given.
RecordMemory heapRecordMemory(size_t bytes);

// Runs task(i, worker) once for each i below count on at most workers workers, numbered
// below workers, each one task after the other. It returns when all have run; an exception of
// a task is passed on after that.
using TaskRunner =
    std::function<void(size_t count, size_t workers, const std::function<void(size_t task, size_t worker)>& task)>;

// Decoded curves in the form of their curve files: one 4-byte record per point, x and y
// big-endian, curve after curve in ascending index, each curve in drawing order.
class CurveRecords {
public:
    CurveRecords() = default;
    CurveRecords(std::unique_ptr<uint8_t[]> records, std::vector<CurveSpan> curves);
    CurveRecords(RecordMemory records, std::vector<CurveSpan> curves);

    const std::vector<CurveSpan>& curves() const { return spans; }
    // The content of the curve's file: 4 bytes per point.
    const uint8_t* bytes(const CurveSpan& curve) const { return records.get() + zmf::pointSize * curve.first; }
    Point point(const CurveSpan& curve, size_t i) const;
    std::vector<uint16_t> curveIndices() const;

private:
    RecordMemory records;
    std::vector<CurveSpan> spans;
};

// One count per byte value.
using ByteTally = std::array<size_t, 256>;

// A body that holds no point: the run has nothing to plot.
KurvixError noPointsError();

// Sorts the points of the point layout into curves ordered by x, in two passes over the
// body, so that the body can come in pieces and need not be held as a whole. Points of equal x
// keep their order in the body, except in a quarter of a curve (the points of one high byte of
// the x word) that holds more than a sixteenth of all points and more than 65536: that is
// sorted in place, which leaves them in no defined order.
//
// The body may be split into parts, consecutive and in order, each given in pieces of its own:
// calls for different parts may then run at the same time, calls for one part one after the
// other. Each piece but the last of a part must hold whole points; an incomplete last point of
// a part is ignored.
class PointSorter {
public:
    // parts: how many parts the body is given in (at least 1); allocate: where the records'
    // memory comes from.
    explicit PointSorter(size_t parts = 1, RecordAllocator allocate = heapRecordMemory);

    // First pass: every piece of the part, in order.
    void count(const uint8_t* bytes, size_t size, size_t part = 0);
    // Ends the first pass and takes the memory for the records; throws std::bad_alloc when
    // there is none. place() does it itself when it comes first, which is only safe while no
    // other place() runs at the same time.
    void endCounting();
    // Second pass: the same pieces again. Points beyond those counted for their range in the
    // part are left out.
    void place(const uint8_t* bytes, size_t size, size_t part = 0);
    // Throws KurvixError when the body holds no point. With a runner, the ranges are sorted
    // by up to workers workers at a time, as many as the scratch memory allows.
    CurveRecords finish(size_t workers = 1, const TaskRunner& runner = nullptr);

    // One range per curve index and top 4 bits of x: small enough to be sorted in cache.
    static constexpr size_t rangeCount = 1024;

private:
    using RangeTable = std::array<size_t, rangeCount>;

    void mergeLargeQuarters();
    template <bool tallyLowBytes>
    void placeRecords(const uint8_t* bytes, size_t points, size_t part);
    ByteTally placedLowBytes(size_t range, const uint8_t* records, size_t count) const;
    void closeUp();
    void sortRangeOf(size_t range, uint8_t* scratch, size_t capacity);
    void sortByWorkers(const std::vector<size_t>& inUse, size_t capacity, size_t workers, const TaskRunner& runner);

    size_t parts;
    RecordAllocator allocate;
    std::vector<RangeTable> start;  // per part: counts in the first pass, then where its points of each range begin
    std::vector<RangeTable> next;
    std::vector<RangeTable> end;
    RangeTable rangeStart{};  // after closeUp: the ranges, one after the other
    RangeTable rangeEnd{};
    size_t pointCount = 0;
    bool laidOut = false;
    RecordMemory records;
    std::array<size_t, rangeCount> placeAt{};         // the range a point of each range is placed in
    std::array<bool, rangeCount> inPlace{};           // a range sorted in place, as one quarter of a curve
    std::array<size_t, rangeCount> tallySlot{};       // where a range's low bytes are tallied, or rangeCount
    std::vector<std::vector<uint32_t>> lowByteTally;  // per part, 256 counts per tallied range; or empty
};
