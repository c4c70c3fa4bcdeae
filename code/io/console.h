#pragma once

#include "kurvix_error.h"

// Prints the reports in their order, each on its stream, flushed.
void printReports(const Reports& reports);
