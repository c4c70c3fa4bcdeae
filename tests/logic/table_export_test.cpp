/*
 * Checks the export of curves as separated text: the style a path selects, the quoting of a single
 * cell, and the rows written for a header and its records. The table tests build a DataHeader and
 * pack points into CurveRecords by hand, then pass both with a style to writeTable. That function
 * hands its text to a callback piece by piece, and the tests join the pieces before comparing them
 * with literal text or parsing the cells back into numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "table_export.h"

namespace {

// The last three fields count only when known is true; rows for unknown extensions fill them with
// 0, 0 and an empty string.
struct StyleCase {
    const char* path;
    bool decimalComma;
    bool known;
    char separator;
    char decimalPoint;
    const char* lineEnd;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of StyleCase.
void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << c.path << (c.decimalComma ? " --decimal-comma" : "");
}

class TableStyles : public testing::TestWithParam<StyleCase> {};

TEST_P(TableStyles, FollowTheExtension) {
    const StyleCase& c = GetParam();
    const std::optional<TableStyle> style = tableStyleFor(c.path, c.decimalComma);
    // This has to be an ASSERT: with an empty optional and known true, the dereferences below
    // would be undefined.
    ASSERT_EQ(style.has_value(), c.known);
    if (c.known) {
        EXPECT_EQ(style->separator, c.separator);
        EXPECT_EQ(style->decimalPoint, c.decimalPoint);
        EXPECT_EQ(style->lineEnd, c.lineEnd);
    }
}

// The extension is what follows the last dot, in either case: "dir.x/A.CSV" counts as CSV, while
// "a.csv.gz" and a bare "csv" are unknown. A decimal comma moves CSV to the semicolon, but TSV
// keeps its tab.
INSTANTIATE_TEST_SUITE_P(
    Export, TableStyles,
    testing::Values(StyleCase{"a.csv", false, true, ',', '.', "\r\n"}, StyleCase{"a.csv", true, true, ';', ',', "\r\n"},
                    StyleCase{"dir.x/A.CSV", false, true, ',', '.', "\r\n"},
                    StyleCase{"a.tsv", false, true, '\t', '.', "\n"}, StyleCase{"a.Tsv", true, true, '\t', ',', "\n"},
                    StyleCase{"a.txt", false, false, 0, 0, ""}, StyleCase{"csv", false, false, 0, 0, ""},
                    StyleCase{"a.csv.gz", false, false, 0, 0, ""}));

// Whether a cell is quoted depends on the separator in use: "a,b" is quoted for a comma and left
// bare for a semicolon. Inner quotes are doubled, and a lone carriage return or newline also
// forces quotes, since it could otherwise be read as the end of the row.
TEST(TableCell, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(tableCell("U_{DS} [V]", ','), "U_{DS} [V]");
    EXPECT_EQ(tableCell("a,b", ','), "\"a,b\"");
    EXPECT_EQ(tableCell("a,b", ';'), "a,b");
    EXPECT_EQ(tableCell("a;b", ';'), "\"a;b\"");
    EXPECT_EQ(tableCell("a\tb", '\t'), "\"a\tb\"");
    EXPECT_EQ(tableCell("say \"hi\"", ','), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(tableCell("line\r", ','), "\"line\r\"");
    EXPECT_EQ(tableCell("two\nlines", '\t'), "\"two\nlines\"");
    EXPECT_EQ(tableCell("", ','), "");
}

// The y reference of 1023 makes the y scale exactly 1, so raw and physical y agree. The comma in
// the y label exercises quoting in the header row.
DataHeader exampleHeader() {
    DataHeader header;
    header.setXReference(5000);
    header.setYReference(1023);
    header.setFirstCurveParameter(2);
    header.setParameterSteps(3);
    header.setXUnit("V");
    header.setXLabel("U_{DS}");
    header.setYUnit("mA");
    header.setYLabel("I_D, gemessen");
    header.setPUnit("");
    header.setPLabel("U_{GS}");
    return header;
}

// Records as the body reader leaves them: 4 big-endian bytes per point, curve after curve.
CurveRecords recordsOf(const std::vector<std::pair<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>>>& curves) {
    size_t total = 0;
    for (const auto& curve : curves) {
        total += curve.second.size();
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[4 * total + 1]);
    std::vector<CurveSpan> spans;
    size_t at = 0;
    for (const auto& [index, points] : curves) {
        // The span's start counts points, not bytes, and must be taken before the inner loop
        // advances it. In exampleCurves, curve 4 gets start 0 and length 2, curve 9 start 2 and
        // length 1.
        spans.push_back(CurveSpan{index, at, points.size()});
        for (const auto& [x, y] : points) {
            const uint8_t record[4] = {uint8_t(x >> 8), uint8_t(x & 0xFF), uint8_t(y >> 8), uint8_t(y & 0xFF)};
            std::copy(record, record + 4, bytes.get() + 4 * at++);
        }
    }
    return CurveRecords(std::move(bytes), std::move(spans));
}

CurveRecords exampleCurves() {
    return recordsOf({{4, {{0, 1023}, {1, 7}}}, {9, {{1023, 65535}}}});
}

std::string table(const DataHeader& header, const CurveRecords& records, const TableStyle& style) {
    std::string text;
    writeTable(header, records, style, [&](std::string_view piece) { text += piece; });
    return text;
}

// The parameter is 2 + position × 3, so the curves get 2 and 5; counting by the indexes 4 and 9
// would give 14 and 29. Raw x 1 becomes 1 × 5000 / 1023 = 4.887585532746823.
TEST(WriteTable, RowsInTheCurvesOrderWithParametersCountedByPosition) {
    EXPECT_EQ(table(exampleHeader(), exampleCurves(), *tableStyleFor("a.csv", false)),
              "Kurve,U_{GS},U_{DS} [V],\"I_D, gemessen [mA]\",x_roh,y_roh\r\n"
              "4,2,0,1023,0,1023\r\n"
              "4,2,4.887585532746823,7,1,7\r\n"
              "9,5,5000,65535,1023,65535\r\n");
}

TEST(WriteTable, DecimalCommaAndTabs) {
    EXPECT_EQ(table(exampleHeader(), exampleCurves(), *tableStyleFor("a.csv", true)),
              "Kurve;U_{GS};U_{DS} [V];I_D, gemessen [mA];x_roh;y_roh\r\n"
              "4;2;0;1023;0;1023\r\n"
              "4;2;4,887585532746823;7;1;7\r\n"
              "9;5;5000;65535;1023;65535\r\n");
    EXPECT_EQ(table(exampleHeader(), exampleCurves(), *tableStyleFor("a.tsv", false)),
              "Kurve\tU_{GS}\tU_{DS} [V]\tI_D, gemessen [mA]\tx_roh\ty_roh\n"
              "4\t2\t0\t1023\t0\t1023\n"
              "4\t2\t4.887585532746823\t7\t1\t7\n"
              "9\t5\t5000\t65535\t1023\t65535\n");
}

TEST(WriteTable, DefaultHeaderAndNoCurvesGiveTheHeaderRowOnly) {
    DataHeader header;
    header.setPLabel("");
    header.setPUnit("");
    EXPECT_EQ(table(header, CurveRecords(), *tableStyleFor("a.tsv", false)),
              "Kurve\t\tundefined [N/D]\tundefined [N/D]\tx_roh\ty_roh\n");
}

// Every physical value reads back as the double raw × reference / 1023, for every raw value
// and a spread of references.
TEST(WriteTable, PhysicalValuesReadBackExactly) {
    std::vector<std::pair<uint16_t, uint16_t>> points;
    // y runs against x, and since 1023 is odd the two never coincide, so swapped raw columns would
    // show in every row.
    for (uint16_t raw = 0; raw < 1024; ++raw) {
        points.emplace_back(raw, static_cast<uint16_t>(1023 - raw));
    }
    const CurveRecords records = recordsOf({{0, points}});
    for (uint16_t reference : {1, 3, 1000, 4999, 65535}) {
        DataHeader header;
        header.setXReference(reference);
        header.setYReference(reference);
        const std::string text = table(header, records, *tableStyleFor("a.csv", false));
        const char* row = text.c_str() + text.find("\r\n") + 2;
        for (const auto& [pointX, pointY] : points) {
            // One cell exists from the start and each comma adds another, so five commas give six
            // cells. Splitting without regard to quotes works because these rows hold plain
            // numbers with a decimal point.
            std::vector<std::string> cells(1);
            for (; *row != '\r'; ++row) {
                if (*row == ',') {
                    cells.emplace_back();
                } else {
                    cells.back().push_back(*row);
                }
            }
            // Steps over the line end, so that the pointer stands on the next row when the outer
            // loop goes on.
            row += 2;
            ASSERT_EQ(cells.size(), 6u);
            double x = 0;
            std::from_chars(cells[2].data(), cells[2].data() + cells[2].size(), x);
            // Compared for exact equality, so the order matters: multiplying first and dividing
            // last can round differently from scaling by reference / 1023.
            EXPECT_EQ(x, static_cast<double>(pointX) * reference / 1023.0) << cells[2];
            EXPECT_EQ(cells[4], std::to_string(pointX));
            EXPECT_EQ(cells[5], std::to_string(pointY));
            EXPECT_EQ(cells[2].find('e'), std::string::npos) << cells[2];
        }
    }
}

TEST(WriteTable, LargeTablesComeInPiecesThatJoinToTheWhole) {
    const CurveRecords records = recordsOf({{0, std::vector<std::pair<uint16_t, uint16_t>>(200000, {1000, 1000})}});
    std::vector<size_t> pieces;
    std::string text;
    writeTable(DataHeader(), records, *tableStyleFor("a.tsv", false), [&](std::string_view piece) {
        pieces.push_back(piece.size());
        text += piece;
    });
    EXPECT_GT(pieces.size(), 1u);
    const std::string row = "0\t0\t4887.585532746823\t4887.585532746823\t1000\t1000\n";
    // The length is the header row plus 200000 equal rows; text lost or repeated where two pieces
    // meet would change it.
    EXPECT_EQ(text.size(), text.find('\n') + 1 + 200000 * row.size());
    EXPECT_EQ(text.substr(text.size() - row.size()), row);
}

}  // namespace
