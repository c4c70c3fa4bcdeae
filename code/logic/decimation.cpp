#include "decimation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The four points a column keeps, by their place in the curve.
struct Column {
    long number = 0;
    size_t first = 0, last = 0, lowest = 0, highest = 0;
    uint16_t low = 0, high = 0;
};

uint16_t yOf(const uint8_t* record) {
    return static_cast<uint16_t>((record[2] << 8) | record[3]);
}

uint16_t xOf(const uint8_t* record) {
    return static_cast<uint16_t>((record[0] << 8) | record[1]);
}

// Appends the column's points, each once, in the curve's order; returns the new end.
uint8_t* keep(const Column& column, const uint8_t* curve, uint8_t* out) {
    size_t places[4] = {column.first, column.lowest, column.highest, column.last};
    std::sort(places, places + 4);
    const size_t* end = std::unique(places, places + 4);
    for (const size_t* place = places; place != end; ++place) {
        std::memcpy(out, curve + zmf::pointSize * *place, zmf::pointSize);
        out += zmf::pointSize;
    }
    return out;
}

}  // namespace

CurveRecords decimate(CurveRecords records, unsigned columns, unsigned xLow, unsigned xHigh) {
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
        Column column;
        for (size_t i = 0; i < span.count; ++i) {
            const uint8_t* record = curve + zmf::pointSize * i;
            const long number = columnOf(xOf(record));
            const uint16_t y = yOf(record);
            if (i == 0 || number != column.number) {
                if (i > 0) {
                    out = keep(column, curve, out);
                }
                column = Column{number, i, i, i, i, y, y};
                continue;
            }
            column.last = i;
            if (y < column.low) {
                column.low = y;
                column.lowest = i;
            }
            if (y > column.high) {
                column.high = y;
                column.highest = i;
            }
        }
        if (span.count > 0) {
            out = keep(column, curve, out);
        }
        spans.push_back(CurveSpan{span.curveIndex, first, static_cast<size_t>(out - kept.get()) / zmf::pointSize - first});
    }
    return CurveRecords(std::move(kept), std::move(spans));
}
