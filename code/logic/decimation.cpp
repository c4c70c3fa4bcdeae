#include "decimation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

uint16_t yOf(const uint8_t* record) {
    return static_cast<uint16_t>((record[2] << 8) | record[3]);
}

uint16_t xOf(const uint8_t* record) {
    return static_cast<uint16_t>((record[0] << 8) | record[1]);
}

// The two points of a part seen first among those most extreme one way (higher when
// Higher, else lower): best, then second.
template <bool Higher>
struct TwoExtremes {
    size_t best = 0, second = 0;
    uint16_t bestY = 0, secondY = 0;
    int found = 0;

    static bool beyond(uint16_t y, uint16_t than) { return Higher ? y > than : y < than; }

    void see(size_t at, uint16_t y) {
        if (found == 0 || beyond(y, bestY)) {
            second = best;
            secondY = bestY;
            best = at;
            bestY = y;
        } else if (found == 1 || beyond(y, secondY)) {
            second = at;
            secondY = y;
        }
        found = std::min(found + 1, 2);
    }
};

// A step from the point before at to at, vertical and at least gridStep long.
bool onGrid(const uint8_t* curve, size_t before, size_t at, unsigned gridStep) {
    const uint8_t* a = curve + zmf::pointSize * before;
    const uint8_t* b = curve + zmf::pointSize * at;
    if (xOf(a) != xOf(b)) {
        return false;
    }
    const int step = static_cast<int>(yOf(b)) - static_cast<int>(yOf(a));
    return static_cast<unsigned>(step < 0 ? -step : step) >= gridStep;
}

// Appends the points of the part begin to end (end past its last) that stay, each once, in
// the curve's order; returns the new end of out.
uint8_t* keepPart(const uint8_t* curve, size_t begin, size_t end, unsigned gridStep, uint8_t* out) {
    size_t places[32];
    size_t count = 0;
    size_t lowest = begin, highest = begin;
    uint16_t low = yOf(curve + zmf::pointSize * begin), high = low;
    TwoExtremes<true> highOffGrid;
    TwoExtremes<false> lowOffGrid;
    bool stepBefore = false;  // the step into the point at i is on the grid
    for (size_t i = begin; i < end; ++i) {
        const uint16_t y = yOf(curve + zmf::pointSize * i);
        if (y < low) {
            low = y;
            lowest = i;
        }
        if (y > high) {
            high = y;
            highest = i;
        }
        if (gridStep > 0) {
            const bool stepAfter = i + 1 < end && onGrid(curve, i, i + 1, gridStep);
            if (!stepBefore && !stepAfter) {
                highOffGrid.see(i, y);
                lowOffGrid.see(i, y);
            }
            stepBefore = stepAfter;
        }
    }
    places[count++] = begin;
    places[count++] = lowest;
    places[count++] = highest;
    places[count++] = end - 1;
    if (gridStep > 0) {
        // Around a point, the steps on both sides decide where the terminal puts it, and
        // the points beyond them decide where it puts its neighbours.
        auto around = [&](size_t at) {
            for (size_t p = at - std::min<size_t>(at - begin, 2); p <= std::min(at + 2, end - 1); ++p) {
                places[count++] = p;
            }
        };
        places[count++] = std::min(begin + 1, end - 1);
        places[count++] = std::min(begin + 2, end - 1);
        places[count++] = end - 1 - std::min<size_t>(end - 1 - begin, 1);
        places[count++] = end - 1 - std::min<size_t>(end - 1 - begin, 2);
        if (highOffGrid.found > 0) {
            around(highOffGrid.best);
            around(lowOffGrid.best);
        }
        if (highOffGrid.found > 1) {
            around(highOffGrid.second);
            around(lowOffGrid.second);
        }
    }
    std::sort(places, places + count);
    const size_t* last = std::unique(places, places + count);
    for (const size_t* place = places; place != last; ++place) {
        std::memcpy(out, curve + zmf::pointSize * *place, zmf::pointSize);
        out += zmf::pointSize;
    }
    return out;
}

}  // namespace

CurveRecords decimate(CurveRecords records, unsigned columns, unsigned xLow, unsigned xHigh, unsigned gridStep) {
    size_t total = 0;
    for (const CurveSpan& span : records.curves()) {
        total += span.count;
    }
    if (columns == 0 || xHigh <= xLow || total < 2 * static_cast<size_t>(columns)) {
        return records;
    }
    // Column c holds the x with c <= (x - xLow) * columns / width < c + 1.
    const long width = static_cast<long>(xHigh) - static_cast<long>(xLow) + 1;
    auto columnOf = [&](uint16_t x) {
        const long offset = static_cast<long>(x) - static_cast<long>(xLow);
        if (offset < 0) {
            return -1L;
        }
        return std::min(offset * static_cast<long>(columns) / width, static_cast<long>(columns));
    };
    std::unique_ptr<uint8_t[]> kept(new uint8_t[zmf::pointSize * total]);
    uint8_t* out = kept.get();
    std::vector<CurveSpan> spans;
    for (const CurveSpan& span : records.curves()) {
        const uint8_t* curve = records.bytes(span);
        const size_t first = static_cast<size_t>(out - kept.get()) / zmf::pointSize;
        size_t begin = 0;
        long number = 0;
        for (size_t i = 0; i < span.count; ++i) {
            const long now = columnOf(xOf(curve + zmf::pointSize * i));
            if (i > 0 && now != number) {
                out = keepPart(curve, begin, i, gridStep, out);
                begin = i;
            }
            number = now;
        }
        if (span.count > 0) {
            out = keepPart(curve, begin, span.count, gridStep, out);
        }
        spans.push_back(
            CurveSpan{span.curveIndex, first, static_cast<size_t>(out - kept.get()) / zmf::pointSize - first});
    }
    return CurveRecords(std::move(kept), std::move(spans));
}
