/*
 * Routes each report's text to standard output or standard error.
 */
#include "console.h"

#include <iostream>

void printReports(const Reports& reports) {
    for (const Report& report : reports) {
        std::ostream& stream = report.stream == Report::Stream::out ? std::cout : std::cerr;
        // Without the flush, buffered output could appear after later errors.
        stream << report.text << std::flush;
    }
}
