#include "curve_records.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kurvix_error.h"

namespace {

using Record = uint32_t;
constexpr size_t rangesPerCurve = PointSorter::rangeCount / (zmf::maxCurveIndex + 1);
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

// Sorts the records of one range, which share the high byte of their x word, by the low
// byte of x, which completes their order by x; masks them to their values on the way.
// tally holds the range's count of each low byte.
void sortRange(uint8_t* records, size_t count, const ByteTally& tally, std::vector<Record>& scratch) {
    if (count > scratch.capacity()) {
        sortByLowByteInPlace(records, count, tally);
        return;
    }
    ByteTally next = bucketStarts(tally);
    scratch.resize(count);
    const Record mask = valueMask();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = records + zmf::pointSize * i;
        scratch[next[at[1]]++] = load(at) & mask;
    }
    std::memcpy(records, scratch.data(), count * sizeof(Record));
}

}  // namespace

KurvixError noPointsError() {
    return KurvixError("Kurvix: Die Datei enthaelt keine Messpunkte.\n", 1);
}

CurveRecords::CurveRecords(std::unique_ptr<uint8_t[]> data, std::vector<CurveSpan> curves)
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

// Four tallies break the chain of increments on one bucket; they are summed at the end.
void PointSorter::count(const uint8_t* bytes, size_t size) {
    const size_t points = size / zmf::pointSize;
    std::array<std::array<size_t, rangeCount>, 4> tally{};
    size_t i = 0;
    for (; i + 4 <= points; i += 4) {
        const uint8_t* at = bytes + zmf::pointSize * i;
        ++tally[0][at[0]];
        ++tally[1][at[4]];
        ++tally[2][at[8]];
        ++tally[3][at[12]];
    }
    for (; i < points; ++i) {
        ++tally[0][bytes[zmf::pointSize * i]];
    }
    for (size_t r = 0; r < rangeCount; ++r) {
        start[r] += tally[0][r] + tally[1][r] + tally[2][r] + tally[3][r];
    }
    pointCount += points;
}

// The records are not cleared: every one is written before it is read.
void PointSorter::layOut() {
    size_t offset = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        const size_t size = start[r];
        start[r] = offset;
        next[r] = offset;
        offset += size;
        end[r] = offset;
    }
    records.reset(new uint8_t[zmf::pointSize * std::max<size_t>(pointCount, 1)]);
    size_t rangesInUse = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        rangesInUse += end[r] > start[r] ? 1 : 0;
    }
    if (rangesInUse <= maxTalliedRanges && pointCount > minTalliedPoints * rangesInUse) {
        lowByteTally.assign(rangeCount * 256, 0);
    }
    laidOut = true;
}

// A body that changed between the passes must not place a point outside its range.
// The loop works on local copies, which byte stores cannot alias. For large ranges it
// also tallies their low bytes, which saves a pass over each range.
template <bool tallyLowBytes>
void PointSorter::placeRecords(const uint8_t* bytes, size_t points) {
    std::array<uint8_t*, rangeCount> to;
    std::array<uint8_t*, rangeCount> toEnd;
    for (size_t r = 0; r < rangeCount; ++r) {
        to[r] = records.get() + zmf::pointSize * next[r];
        toEnd[r] = records.get() + zmf::pointSize * end[r];
    }
    uint32_t* lowBytes = lowByteTally.data();
    for (size_t i = 0; i < points; ++i) {
        const uint8_t* at = bytes + zmf::pointSize * i;
        const size_t range = at[0];
        if (to[range] != toEnd[range]) {
            store(to[range], load(at));
            to[range] += zmf::pointSize;
            if (tallyLowBytes) {
                ++lowBytes[range << 8 | at[1]];
            }
        }
    }
    for (size_t r = 0; r < rangeCount; ++r) {
        next[r] = static_cast<size_t>(to[r] - records.get()) / zmf::pointSize;
    }
}

void PointSorter::place(const uint8_t* bytes, size_t size) {
    if (!laidOut) {
        layOut();
    }
    if (lowByteTally.empty()) {
        placeRecords<false>(bytes, size / zmf::pointSize);
    } else {
        placeRecords<true>(bytes, size / zmf::pointSize);
    }
}

// The tally of the second pass where there is one that counted every point of the range.
ByteTally PointSorter::placedLowBytes(size_t r, const uint8_t* range) const {
    const size_t count = end[r] - start[r];
    if (lowByteTally.empty()) {
        return lowByteCounts(range, count);
    }
    ByteTally tally{};
    size_t total = 0;
    for (size_t b = 0; b < 256; ++b) {
        tally[b] = lowByteTally[r << 8 | b];
        total += tally[b];
    }
    return total == count ? tally : lowByteCounts(range, count);
}

CurveRecords PointSorter::finish() {
    if (!laidOut) {
        layOut();
    }
    // Ranges the second pass did not fill (a body that shrank) close up, in order.
    size_t filled = 0;
    size_t largest = 0;
    for (size_t r = 0; r < rangeCount; ++r) {
        const size_t size = next[r] - start[r];
        if (filled != start[r]) {
            std::memmove(records.get() + zmf::pointSize * filled, records.get() + zmf::pointSize * start[r],
                         zmf::pointSize * size);
        }
        start[r] = filled;
        filled += size;
        end[r] = filled;
        largest = std::max(largest, size);
    }
    if (filled == 0) {
        throw noPointsError();
    }
    // Room for the largest range, but never much more than a sixteenth of the points; a
    // larger range is sorted in place.
    std::vector<Record> scratch;
    scratch.reserve(std::min(largest, std::max(minScratchRecords, filled / 16)));
    std::vector<CurveSpan> spans;
    for (size_t c = 0; c <= zmf::maxCurveIndex; ++c) {
        const size_t first = start[c * rangesPerCurve];
        const size_t last = end[(c + 1) * rangesPerCurve - 1];
        for (size_t r = c * rangesPerCurve; r < (c + 1) * rangesPerCurve; ++r) {
            uint8_t* range = records.get() + zmf::pointSize * start[r];
            const size_t count = end[r] - start[r];
            if (count <= smallRange) {
                sortSmallRange(range, count);
            } else {
                sortRange(range, count, placedLowBytes(r, range), scratch);
            }
        }
        if (last > first) {
            spans.push_back(CurveSpan{static_cast<uint16_t>(c), first, last - first});
        }
    }
    return CurveRecords(std::move(records), std::move(spans));
}
