#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "curve_records.h"
#include "data_header.h"

// How a measurement is written as a table of text.
struct TableStyle {
    char separator;
    char decimalPoint;
    std::string_view lineEnd;
};

// The style that the output path's extension asks for: ".csv" (RFC 4180: ',' and '.', or ';'
// and ',' with decimalComma, lines ending in CR LF) or ".tsv" (tab, lines ending in LF; ','
// with decimalComma). The extension is matched in any case; nullopt for any other.
std::optional<TableStyle> tableStyleFor(const std::string& path, bool decimalComma);

// field as a cell: quoted, with its quotes doubled, when it holds the separator, a quote, CR or LF.
std::string tableCell(std::string_view field, char separator);

// The header row, then one row per point in the records' order (curve by curve): curve index,
// the curve's parameter value, x and y in physical units (raw × reference / 1023, in the
// shortest form that reads back as the same double), raw x and raw y. Hands the text to sink in
// pieces of about a megabyte.
void writeTable(const DataHeader& header, const CurveRecords& records, const TableStyle& style,
                const std::function<void(std::string_view)>& sink);
