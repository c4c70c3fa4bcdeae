#include "curve_records.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kurvix_error.h"

namespace {

using Record = uint32_t;
constexpr size_t rangesPerCurve = PointSorter::rangeCount / (zmf::maxCurveIndex + 1);
constexpr size_t rangesPerQuarter = rangesPerCurve / 4;  // the ranges of one high byte of the x word
constexpr size_t minScratchRecords = 1u << 16;
constexpr size_t smallRange = 32;
// The low bytes are tallied while placing only where that pays: for ranges too large to
// stay in cache, and no more of them than the tally itself leaves in cache.
constexpr size_t maxTalliedRanges = 64;
constexpr size_t minTalliedPoints = 1u << 15;

Record load(const uint8_t* at) {
    Record record;
    std::memcpy(&record, at, sizeof record);
    return record;
}

void store(uint8_t* at, Record record) {
    std::memcpy(at, &record, sizeof record);
}

// Keeps the value bits of both words: the curve index and the y word's top bits go.
Record valueMask() {
    const uint8_t bytes[zmf::pointSize] = {zmf::valMask >> 8, zmf::valMask & 0xFF, zmf::valMask >> 8,
                                           zmf::valMask & 0xFF};
    return load(bytes);
}

// The range of a record: its curve index and the top 4 bits of x, the top 10 bits of the x word.
size_t rangeOf(const uint8_t* at) {
    return static_cast<size_t>(at[0]) << 2 | at[1] >> 6;
}

uint16_t bigEndian16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

// The low byte of x is the record's second byte.
ByteTally lowByteCounts(const uint8_t* records, size_t count) {
    ByteTally tally{};
    for (size_t i = 0; i < count; ++i) {
        ++tally[records[zmf::pointSize * i + 1]];
    }
    return tally;
}

ByteTally bucketStarts(const ByteTally& tally) {
    ByteTally start{};
    size_t offset = 0;
    for (size_t b = 0; b < 256; ++b) {
        start[b] = offset;
        offset += tally[b];
    }
    return start;
}

// In place (American flag sort), for ranges larger than the scratch buffer.
void sortByLowByteInPlace(uint8_t* records, size_t count, const ByteTally& tally) {
    const ByteTally start = bucketStarts(tally);
    ByteTally next = start;
    for (size_t b = 0; b < 256; ++b) {
        const size_t bucketEnd = b + 1 < 256 ? start[b + 1] : count;
        while (next[b] < bucketEnd) {
            uint8_t* at = records + zmf::pointSize * next[b];
            const size_t digit = at[1];
            if (digit == b) {
                ++next[b];
            } else {
                uint8_t* to = records + zmf::pointSize * next[digit]++;
                const Record moved = load(to);
                store(to, load(at));
                store(at, moved);
            }
        }
    }
    const Record mask = valueMask();
    for (size_t i = 0; i < count; ++i) {
        store(records + zmf::pointSize * i, load(records + zmf::pointSize * i) & mask);
    }
}

// Insertion sort, cheaper than the 256 buckets for a handful of points.
void sortSmallRange(uint8_t* records, size_t count) {
    const Record mask = valueMask();
    for (size_t i = 0; i < count; ++i) {
        const Record record = load(records + zmf::pointSize * i) & mask;
        const uint8_t lowByte = records[zmf::pointSize * i + 1];
        size_t j = i;
        for (; j > 0 && records[zmf::pointSize * (j - 1) + 1] > lowByte; --j) {
            store(records + zmf::pointSize * j, load(records + zmf::pointSize * (j - 1)));
        }
        store(records + zmf::pointSize * j, record);
    }
}

// Sorts the records of one range, which share the top 10 bits of their x word, by the low
// byte of x (whose top 2 bits they share too), which completes their order by x; masks them
// to their values on the way.
// tally holds the range's count of each low byte; scratch has room for capacity records.
void sortRange(uint8_t* records, size_t count, const ByteTally& tally, uint8_t* scratch, size_t capacity) {
    if (count > capacity) {
        sortByLowByteInPlace(records, count, tally);
        return;
    }
    ByteTally next = bucketStarts(tally);
    const Record mask = valueMask();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = records + zmf::pointSize * i;
        store(scratch + zmf::pointSize * next[at[1]]++, load(at) & mask);
    }
    std::memcpy(records, scratch, zmf::pointSize * count);
}

}  // namespace

KurvixError noPointsError() {
    return KurvixError("Kurvix: Die Datei enthält keine Messpunkte.\n", 1);
}

RecordMemory heapRecordMemory(size_t bytes) {
    return RecordMemory(new uint8_t[std::max<size_t>(bytes, 1)], [](uint8_t* memory) { delete[] memory; });
}

CurveRecords::CurveRecords(std::unique_ptr<uint8_t[]> data, std::vector<CurveSpan> curves)
    : records(data.release(), [](uint8_t* memory) { delete[] memory; }), spans(std::move(curves)) {}

CurveRecords::CurveRecords(RecordMemory data, std::vector<CurveSpan> curves)
    : records(std::move(data)), spans(std::move(curves)) {}

Point CurveRecords::point(const CurveSpan& curve, size_t i) const {
    const uint8_t* at = bytes(curve) + zmf::pointSize * i;
    return Point{curve.curveIndex, bigEndian16(at), bigEndian16(at + zmf::wordSize)};
}

std::vector<uint16_t> CurveRecords::curveIndices() const {
    std::vector<uint16_t> indices;
    indices.reserve(spans.size());
    for (const CurveSpan& span : spans) {
        indices.push_back(span.curveIndex);
    }
    return indices;
}

PointSorter::PointSorter(size_t partCount, RecordAllocator allocator)
    : parts(std::max<size_t>(partCount, 1)),
      allocate(std::move(allocator)),
      start(parts, RangeTable{}),
      next(parts, RangeTable{}),
      end(parts, RangeTable{}) {}

// Four tallies break the chain of increments on one bucket; they are summed at the end.
void PointSorter::count(const uint8_t* bytes, size_t size, size_t part) {
    const size_t points = size / zmf::pointSize;
    std::array<std::array<size_t, rangeCount>, 4> tally{};
    size_t i = 0;
    for (; i + 4 <= points; i += 4) {
        const uint8_t* at = bytes + zmf::pointSize * i;
        ++tally[0][rangeOf(at)];
        ++tally[1][rangeOf(at + 4)];
        ++tally[2][rangeOf(at + 8)];
        ++tally[3][rangeOf(at + 12)];
    }
    for (; i < points; ++i) {
        ++tally[0][rangeOf(bytes + zmf::pointSize * i)];
    }
    RangeTable& counted = start.at(part);
    for (size_t r = 0; r < rangeCount; ++r) {
        counted[r] += tally[0][r] + tally[1][r] + tally[2][r] + tally[3][r];
    }
}

// A quarter of a curve (the ranges of one high byte of the x word) that holds more than a
// sixteenth of all points, and more than the least scratch buffer, cannot be sorted through
// the scratch buffer: it is placed as one range, in its first range, and sorted in place by the
// low byte, as points of equal x then come out in the order that sort gives them.
void PointSorter::mergeLargeQuarters() {
    size_t total = 0;
    for (const RangeTable& counted : start) {
        for (const size_t size : counted) {
            total += size;
        }
    }
    const size_t budget = std::max(minScratchRecords, total / 16);
    for (size_t r = 0; r < rangeCount; ++r) {
        placeAt[r] = r;
        inPlace[r] = false;
    }
    for (size_t first = 0; first < rangeCount; first += rangesPerQuarter) {
        size_t quarter = 0;
        for (const RangeTable& counted : start) {
            for (size_t r = first; r < first + rangesPerQuarter; ++r) {
                quarter += counted[r];
            }
        }
        if (quarter <= budget) {
            continue;
        }
        inPlace[first] = true;
        for (RangeTable& counted : start) {
            for (size_t r = first + 1; r < first + rangesPerQuarter; ++r) {
                counted[first] += std::exchange(counted[r], 0);
            }
        }
        for (size_t r = first; r < first + rangesPerQuarter; ++r) {
            placeAt[r] = first;
        }
    }
}

// Range after range, and within a range part after part, so that the points of a range
// keep the order of the body. The records are not cleared: every one is written before it
// is read.
void PointSorter::endCounting() {
    if (laidOut) {
        return;
    }
    mergeLargeQuarters();
    size_t offset = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        for (size_t p = 0; p < parts; ++p) {
            const size_t size = start[p][r];
            start[p][r] = offset;
            next[p][r] = offset;
            offset += size;
            end[p][r] = offset;
        }
    }
    pointCount = offset;
    records = allocate(zmf::pointSize * std::max<size_t>(pointCount, 1));
    size_t rangesInUse = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        tallySlot[r] = end[parts - 1][r] > start[0][r] ? rangesInUse++ : rangeCount;
    }
    if (rangesInUse <= maxTalliedRanges && pointCount > minTalliedPoints * rangesInUse) {
        lowByteTally.assign(parts, std::vector<uint32_t>(rangesInUse * 256, 0));
    }
    laidOut = true;
}

// A body that changed between the passes must not place a point outside its range.
// The loop works on local copies, which byte stores cannot alias. For large ranges it
// also tallies their low bytes, which saves the sort a pass over each range.
template <bool tallyLowBytes>
void PointSorter::placeRecords(const uint8_t* bytes, size_t points, size_t part) {
    std::array<uint8_t*, rangeCount> to;
    std::array<uint8_t*, rangeCount> toEnd;
    std::array<uint32_t*, rangeCount> lowBytes{};
    RangeTable& placed = next.at(part);
    for (size_t r = 0; r < rangeCount; ++r) {
        to[r] = records.get() + zmf::pointSize * placed[r];
        toEnd[r] = records.get() + zmf::pointSize * end[part][r];
        if (tallyLowBytes && tallySlot[r] < rangeCount) {
            lowBytes[r] = lowByteTally[part].data() + 256 * tallySlot[r];
        }
    }
    for (size_t i = 0; i < points; ++i) {
        const uint8_t* at = bytes + zmf::pointSize * i;
        const size_t range = placeAt[rangeOf(at)];
        if (to[range] != toEnd[range]) {
            store(to[range], load(at));
            to[range] += zmf::pointSize;
            if (tallyLowBytes) {
                ++lowBytes[range][at[1]];
            }
        }
    }
    for (size_t r = 0; r < rangeCount; ++r) {
        placed[r] = static_cast<size_t>(to[r] - records.get()) / zmf::pointSize;
    }
}

void PointSorter::place(const uint8_t* bytes, size_t size, size_t part) {
    endCounting();
    if (lowByteTally.empty()) {
        placeRecords<false>(bytes, size / zmf::pointSize, part);
    } else {
        placeRecords<true>(bytes, size / zmf::pointSize, part);
    }
}

// The tally of the second pass where there is one that counted every point of the range.
ByteTally PointSorter::placedLowBytes(size_t r, const uint8_t* range, size_t count) const {
    if (lowByteTally.empty() || tallySlot[r] >= rangeCount) {
        return lowByteCounts(range, count);
    }
    ByteTally tally{};
    size_t total = 0;
    for (const std::vector<uint32_t>& partTally : lowByteTally) {
        for (size_t b = 0; b < 256; ++b) {
            tally[b] += partTally[256 * tallySlot[r] + b];
            total += partTally[256 * tallySlot[r] + b];
        }
    }
    return total == count ? tally : lowByteCounts(range, count);
}

// What the second pass did not fill (a body that shrank or changed) closes up, in order.
void PointSorter::closeUp() {
    size_t filled = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        rangeStart[r] = filled;
        for (size_t p = 0; p < parts; ++p) {
            const size_t size = next[p][r] - start[p][r];
            if (filled != start[p][r]) {
                std::memmove(records.get() + zmf::pointSize * filled, records.get() + zmf::pointSize * start[p][r],
                             zmf::pointSize * size);
            }
            filled += size;
        }
        rangeEnd[r] = filled;
    }
}

void PointSorter::sortRangeOf(size_t r, uint8_t* scratch, size_t capacity) {
    uint8_t* range = records.get() + zmf::pointSize * rangeStart[r];
    const size_t count = rangeEnd[r] - rangeStart[r];
    if (count <= smallRange) {
        sortSmallRange(range, count);
    } else if (inPlace[r]) {
        sortByLowByteInPlace(range, count, placedLowBytes(r, range, count));
    } else {
        sortRange(range, count, placedLowBytes(r, range, count), scratch, capacity);
    }
}

// One task per range, each worker with a scratch buffer of its own for capacity records.
void PointSorter::sortByWorkers(const std::vector<size_t>& inUse, size_t capacity, size_t workers,
                                const TaskRunner& runner) {
    const RecordMemory scratch = capacity > 0 ? allocate(zmf::pointSize * workers * capacity) : RecordMemory();
    const auto sortTask = [&](size_t task, size_t worker) {
        sortRangeOf(inUse[task], capacity > 0 ? scratch.get() + zmf::pointSize * capacity * worker : nullptr, capacity);
    };
    if (workers > 1) {
        runner(inUse.size(), workers, sortTask);
    } else {
        for (size_t task = 0; task < inUse.size(); ++task) {
            sortTask(task, 0);
        }
    }
}

CurveRecords PointSorter::finish(size_t workers, const TaskRunner& runner) {
    endCounting();
    closeUp();
    const size_t filled = rangeEnd[rangeCount - 1];
    if (filled == 0) {
        throw noPointsError();
    }
    size_t largest = 0;
    std::vector<size_t> inUse;
    for (size_t r = 0; r < rangeCount; ++r) {
        const size_t size = rangeEnd[r] - rangeStart[r];
        largest = std::max(largest, inPlace[r] ? 0 : size);
        if (size > 0) {
            inUse.push_back(r);
        }
    }
    // Room for the largest range, but never much more than a sixteenth of the points; a
    // larger range is sorted in place. No more ranges are sorted through the scratch memory at
    // once than fit into that sixteenth together.
    const size_t budget = std::max(minScratchRecords, filled / 16);
    const size_t capacity = std::min(largest, budget);
    bool scratchUsed = false;
    for (const size_t r : inUse) {
        const size_t size = rangeEnd[r] - rangeStart[r];
        scratchUsed = scratchUsed || (size > smallRange && size <= capacity && !inPlace[r]);
    }
    workers = runner ? std::max<size_t>(workers, 1) : 1;
    if (scratchUsed) {
        workers = std::min(workers, std::max<size_t>(budget / capacity, 1));
        sortByWorkers(inUse, capacity, workers, runner);
    } else {
        sortByWorkers(inUse, 0, workers, runner);
    }
    std::vector<CurveSpan> spans;
    for (size_t c = 0; c <= zmf::maxCurveIndex; ++c) {
        const size_t first = rangeStart[c * rangesPerCurve];
        const size_t last = rangeEnd[(c + 1) * rangesPerCurve - 1];
        if (last > first) {
            spans.push_back(CurveSpan{static_cast<uint16_t>(c), first, last - first});
        }
    }
    return CurveRecords(std::move(records), std::move(spans));
}
