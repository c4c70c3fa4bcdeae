#include "table_export.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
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

// The cells of one axis, each made once per raw value that occurs: a measurement has at most
// 65536 raw values per axis, but millions of points.
class AxisCells {
public:
    AxisCells(uint16_t reference, const TableStyle& style) : reference(reference), style(style) {}

    const std::string& physical(uint16_t raw) {
        fill(raw);
        return cells[raw].physical;
    }
    const std::string& rawText(uint16_t raw) {
        fill(raw);
        return cells[raw].raw;
    }

private:
    struct Cell {
        std::string physical;
        std::string raw;
    };

    void fill(uint16_t raw) {
        if (raw >= cells.size()) {
            cells.resize(raw + 1u);
        }
        Cell& cell = cells[raw];
        if (!cell.raw.empty()) {
            return;
        }
        // raw × reference is exact in a double, so the value is rounded once, by the division.
        const double value = static_cast<double>(raw) * reference / fullScale;
        std::array<char, 64> text{};
        const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
        cell.physical.assign(text.data(), result.ptr);
        std::replace(cell.physical.begin(), cell.physical.end(), '.', style.decimalPoint);
        cell.raw = integerText(raw);
    }

    uint16_t reference;
    TableStyle style;
    std::vector<Cell> cells;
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
    std::string piece = headerRow(header, style);
    piece.reserve(pieceBytes + 256);
    AxisCells xCells(header.getXReference(), style);
    AxisCells yCells(header.getYReference(), style);
    long parameter = header.getFirstCurveParameter();
    for (const CurveSpan& curve : records.curves()) {
        // Index and parameter are the same for every row of a curve.
        const std::string prefix = integerText(curve.curveIndex) + style.separator + integerText(parameter) +
                                   style.separator;
        for (size_t i = 0; i < curve.count; ++i) {
            const Point point = records.point(curve, i);
            piece += prefix;
            piece += xCells.physical(point.x);
            piece.push_back(style.separator);
            piece += yCells.physical(point.y);
            piece.push_back(style.separator);
            piece += xCells.rawText(point.x);
            piece.push_back(style.separator);
            piece += yCells.rawText(point.y);
            piece.append(style.lineEnd);
            if (piece.size() >= pieceBytes) {
                sink(piece);
                piece.clear();
            }
        }
        parameter += header.getParameterSteps();
    }
    if (!piece.empty()) {
        sink(piece);
    }
}
