#pragma once

#include <string>

#include "data_body.h"
#include "data_header.h"

// Reads and decodes a measurement file. False with a message in error when it cannot be read.
bool readMeasurement(const std::string& path, DataHeader& header, DataBody& body, std::string& error);
