#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

/// @file system_error.h
/// The error of the system layer, the base of every exception of the library: a
/// std::runtime_error with the OS error number. Header-only; a value, thread-safe as any.

/// The system layer: the platform calls every program of the toolchain needs, written once.
/// Everything is defined inline in its header, so that each relocatable object of the driver
/// (veltra.o, kurvixfile.o) carries what it uses and the objects still link together.
namespace sys {

/// A failure, most often of a call to the operating system. what() is the complete German text
/// for the user (path, step and reason); code() is the OS error number (errno) behind it, or 0
/// when the failure is no OS error (for instance a refusal that has no errno of its own).
/// Derives from std::runtime_error, so callers that catch that keep working. The driver's
/// USARTException, TimeoutException and DriverException derive from it: catching
/// sys::SystemError takes every failure of the library with its number.
class SystemError : public std::runtime_error {
public:
    /// @param text the whole message as the user reads it.
    /// @param code the errno value, 0 for none.
    SystemError(const std::string& text, int code) : std::runtime_error(text), errorCode(code) {}

    /// The OS error number, for callers that decide by it.
    /// @return ENOENT, EACCES, EBUSY, ...; 0 for none.
    int code() const noexcept { return errorCode; }

private:
    int errorCode;
};

/// The OS's text for an error number.
/// @param code an errno value.
/// @return e.g. "No such file or directory"; "" for 0.
inline std::string errorText(int code) {
    return code == 0 ? std::string() : std::string(std::strerror(code));
}

/// Throws SystemError with the text "context: <errorText(code)>" (just context for code 0).
/// @param context what failed, with its path.
/// @param code the errno value.
/// @throws SystemError always.
[[noreturn]] inline void throwSystemError(const std::string& context, int code) {
    throw SystemError(code == 0 ? context : context + ": " + errorText(code), code);
}

}  // namespace sys
