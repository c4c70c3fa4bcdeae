#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "curve_records.h"
#include "data_body.h"
#include "data_header.h"
#include "kurvix_error.h"

// A whole measurement file, decoded.
struct MeasurementFile {
    DataHeader header;
    DataBody body;
    Reports warnings;  // in the order they arose
};

// Decodes a whole file image (header and body) as kurvix does. Throws KurvixError with
// the text and exit status kurvix would end with; the warnings before it are then lost.
MeasurementFile decodeMeasurementFile(const uint8_t* bytes, size_t size);

// Decodes the body (the bytes after the header) by the layout of the header's function type.
CurveRecords decodeBody(const DataHeader& header, const uint8_t* body, size_t size);

DataBody toDataBody(const CurveRecords& records);

// The name of a curve's file: the prefix followed by the curve index in decimal.
std::string curveFilePath(const std::string& prefix, uint16_t curveIndex);
std::vector<std::string> curveFilePaths(const std::string& prefix, const std::vector<uint16_t>& curveIndices);
