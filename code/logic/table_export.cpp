#include "table_export.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr size_t pieceBytes = 1u << 20;
constexpr double fullScale = 1023.0;

bool endsWithNoCase(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

std::string labelWithUnit(const std::string& label, const std::string& unit) {
    if (unit.empty()) {
        return label;
    }
    return label.empty() ? "[" + unit + "]" : label + " [" + unit + "]";
}

std::string integerText(long value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return std::string(digits.data(), result.ptr);
}

// A cell of text with what follows it in the row (the separator or the line end), copied as a
// whole block: a fixed-size copy is cheaper than one of the exact length.
struct Cell {
    char text[31] = {};  // a physical value has at most 22 characters, a prefix 12
    uint8_t length = 0;

    void assign(std::string_view content, std::string_view after) {
        std::memcpy(text, content.data(), content.size());
        std::memcpy(text + content.size(), after.data(), after.size());
        length = static_cast<uint8_t>(content.size() + after.size());
    }
};

// The cells of one axis, made once for every raw value up to the largest that occurs: a
// measurement has at most 65536 raw values per axis, but millions of points.
class AxisCells {
public:
    AxisCells(uint16_t reference, const TableStyle& style, std::string_view afterRaw, uint16_t largest)
        : physical(largest + 1u), raw(largest + 1u) {
        std::array<char, 64> text{};
        for (unsigned value = 0; value <= largest; ++value) {
            // raw × reference is exact in a double, so the value is rounded once, by the division.
            const double scaled = static_cast<double>(value) * reference / fullScale;
            char* end = std::to_chars(text.data(), text.data() + text.size(), scaled, std::chars_format::fixed).ptr;
            std::replace(text.data(), end, '.', style.decimalPoint);
            physical[value].assign(std::string_view(text.data(), static_cast<size_t>(end - text.data())),
                                   std::string_view(&style.separator, 1));
            end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
            raw[value].assign(std::string_view(text.data(), static_cast<size_t>(end - text.data())), afterRaw);
        }
    }

    const Cell& physicalCell(uint16_t value) const { return physical[value]; }
    const Cell& rawCell(uint16_t value) const { return raw[value]; }

private:
    std::vector<Cell> physical;
    std::vector<Cell> raw;
};

uint16_t bigEndian16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

// The largest raw x and y of all records.
std::pair<uint16_t, uint16_t> largestValues(const CurveRecords& records) {
    uint16_t x = 0;
    uint16_t y = 0;
    for (const CurveSpan& curve : records.curves()) {
        const uint8_t* record = records.bytes(curve);
        for (size_t i = 0; i < curve.count; ++i, record += zmf::pointSize) {
            x = std::max(x, bigEndian16(record));
            y = std::max(y, bigEndian16(record + zmf::wordSize));
        }
    }
    return {x, y};
}

// Collects rows in a buffer and hands it on whenever it is full.
class PieceWriter {
public:
    explicit PieceWriter(const std::function<void(std::string_view)>& sink)
        : sink(sink), buffer(pieceBytes + rowRoom), at(buffer.data()) {}

    // Copies the whole block and moves on by the cell's length.
    void put(const Cell& cell) {
        std::memcpy(at, &cell, sizeof cell);
        at += cell.length;
    }
    void endRow() {
        if (static_cast<size_t>(at - buffer.data()) >= pieceBytes) {
            flush();
        }
    }
    void flush() {
        if (at != buffer.data()) {
            sink(std::string_view(buffer.data(), static_cast<size_t>(at - buffer.data())));
            at = buffer.data();
        }
    }

    static constexpr size_t rowRoom = 5 * sizeof(Cell);  // a row is five cells

private:
    const std::function<void(std::string_view)>& sink;
    std::vector<char> buffer;
    char* at;
};

std::string headerRow(const DataHeader& header, const TableStyle& style) {
    const std::string fields[] = {
        "Kurve",
        labelWithUnit(header.getPLabel(), header.getPUnit()),
        labelWithUnit(header.getXLabel(), header.getXUnit()),
        labelWithUnit(header.getYLabel(), header.getYUnit()),
        "x_roh",
        "y_roh",
    };
    std::string row;
    for (const std::string& field : fields) {
        if (!row.empty()) {
            row.push_back(style.separator);
        }
        row += tableCell(field, style.separator);
    }
    return row.append(style.lineEnd);
}

}  // namespace

std::optional<TableStyle> tableStyleFor(const std::string& path, bool decimalComma) {
    if (endsWithNoCase(path, ".csv")) {
        return decimalComma ? TableStyle{';', ',', "\r\n"} : TableStyle{',', '.', "\r\n"};
    }
    if (endsWithNoCase(path, ".tsv")) {
        return TableStyle{'\t', decimalComma ? ',' : '.', "\n"};
    }
    return std::nullopt;
}

std::string tableCell(std::string_view field, char separator) {
    if (field.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string_view::npos) {
        return std::string(field);
    }
    std::string cell = "\"";
    for (char c : field) {
        if (c == '"') {
            cell.push_back('"');
        }
        cell.push_back(c);
    }
    return cell + "\"";
}

void writeTable(const DataHeader& header, const CurveRecords& records, const TableStyle& style,
                const std::function<void(std::string_view)>& sink) {
    sink(headerRow(header, style));
    PieceWriter out(sink);
    const auto [largestX, largestY] = largestValues(records);
    const AxisCells xCells(header.getXReference(), style, std::string_view(&style.separator, 1), largestX);
    const AxisCells yCells(header.getYReference(), style, style.lineEnd, largestY);
    long parameter = header.getFirstCurveParameter();
    for (const CurveSpan& curve : records.curves()) {
        // Index and parameter are the same for every row of a curve.
        Cell prefix;
        prefix.assign(integerText(curve.curveIndex) + style.separator + integerText(parameter),
                      std::string_view(&style.separator, 1));
        const uint8_t* record = records.bytes(curve);
        for (size_t i = 0; i < curve.count; ++i, record += zmf::pointSize) {
            const uint16_t x = bigEndian16(record);
            const uint16_t y = bigEndian16(record + zmf::wordSize);
            out.put(prefix);
            out.put(xCells.physicalCell(x));
            out.put(yCells.physicalCell(y));
            out.put(xCells.rawCell(x));
            out.put(yCells.rawCell(y));
            out.endRow();
        }
        parameter += header.getParameterSteps();
    }
    out.flush();
}
