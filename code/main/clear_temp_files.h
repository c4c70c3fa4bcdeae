#pragma once

#include <string>
#include <vector>

#include "data_body.h"

// Removes the temporary curve file of every curve of the body.
void clearTempFiles(const DataBody& body);
// Removes the files directly, not through a shell; a file already gone is no error.
void removeCurveFiles(const std::vector<std::string>& paths);
