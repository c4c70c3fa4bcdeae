/*
 * Prints collected reports and words the reason for a failed write.
 */
#include "console.h"

#include <cerrno>
#include <cstring>
#include <iostream>

void printReports(const Reports& reports) {
    for (const Report& report : reports) {
        std::ostream& stream = report.stream == Report::Stream::out ? std::cout : std::cerr;
        // Flushing after each report keeps their order when both streams end in the same terminal.
        stream << report.text << std::flush;
    }
}

std::string writeFailureText(int error) {
    std::string text = std::strerror(error);
    if (error == EFBIG) {
        text += ". Die Grenze für die Dateigröße (ulimit -f) ist erreicht.";
    }
    return text;
}
