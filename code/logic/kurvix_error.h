#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A report for the console, kept as a value until the program prints it: warnings go to
// standard error, notes (the chosen terminal) to standard output. The text holds the
// exact bytes, line ends included.
struct Report {
    enum class Stream { out, err };
    Stream stream;
    std::string text;
};
using Reports = std::vector<Report>;

inline Report warning(std::string text) {
    return Report{Report::Stream::err, std::move(text)};
}

// An error that ends the run: the exact text for standard error (line end included where
// there is one) and the exit status.
class KurvixError : public std::runtime_error {
public:
    KurvixError(const std::string& text, int status) : std::runtime_error(text), exitStatus(status) {}
    int status() const { return exitStatus; }

private:
    int exitStatus;
};
