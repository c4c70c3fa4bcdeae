#pragma once

#include "data_body.h"

// Removes the temporary curve file of every curve of the body.
void clearTempFiles(const DataBody& body);
