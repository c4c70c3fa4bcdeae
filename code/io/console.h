#pragma once

#include <string>

#include "kurvix_error.h"

// Prints the reports in their order, each on its stream, flushed.
void printReports(const Reports& reports);

// The OS's text for a failed write's errno; for EFBIG also that the file size limit was
// reached, as a sentence of its own: "File too large. Die Grenze für die Dateigröße
// (ulimit -f) ist erreicht."
std::string writeFailureText(int error);
