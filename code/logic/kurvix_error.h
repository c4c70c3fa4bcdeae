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
// there is one), the exit status, and the OS error number behind it (errno; 0 for none).
class KurvixError : public std::runtime_error {
public:
    KurvixError(const std::string& text, int status, int code = 0)
        : std::runtime_error(text), exitStatus(status), errorCode(code) {}
    int status() const { return exitStatus; }
    // ENOENT, EACCES, EIO, ...; 0 when the failure is no OS error.
    int code() const noexcept { return errorCode; }

private:
    int exitStatus;
    int errorCode;
};
