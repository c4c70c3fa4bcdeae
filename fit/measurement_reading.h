#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data_body.h"
#include "data_header.h"

// The largest measurement file read: the header and 64 curves (the format's curve numbers)
// of 1024 points each, one per step of a sweep.
constexpr size_t largestMeasurementBytes = 256 + 64 * 1024 * 4;

// Reads and decodes a measurement file as kurvix does: only a regular file, opened without
// waiting (a FIFO holds nothing up), of at most largestMeasurementBytes. The decoder's warnings
// go to warnings, each prefixed by the path. False with a message in error (German, naming the
// path and the reason) when it cannot be read or decoded.
bool readMeasurement(const std::string& path, DataHeader& header, DataBody& body, std::vector<std::string>& warnings,
                     std::string& error);
