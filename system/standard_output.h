#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "fd_io.h"
#include "system_error.h"
#include "unique_fd.h"

// A program's standard output, checked at its end: a program whose output did not reach its
// target (a full disk, /dev/full, a file size limit, a reader that has gone while SIGPIPE is
// ignored, a descriptor that was closed) did not do its job and must not end with status 0.
//
// takeStandardOutput() at the start of main gives std::cout a buffer of its own that writes
// descriptor 1 through writeAll and keeps the errno of the first failed write, which the C
// library's stream forgets once it has reported a failed flush. At the program's end (exit or
// return from main, after the clean-up of the termination signals' owner) the rest is written,
// C stdio's stdout is flushed too and descriptor 1 is closed, which on some file systems is
// where a failed write shows first; any failure is reported on standard error as "PROGRAM:
// Fehler beim Schreiben der Standardausgabe: REASON" and the program ends with status 1 instead
// of 0 (a failure status it ended with already is kept).
//
// A closed descriptor means as it does for the GNU tools: a program started with standard
// output closed that writes nothing ends as it would otherwise; one that writes has lost its
// output (EBADF). So that no file the program opens takes the place of a closed standard
// descriptor (and receives its output), each of 0, 1 and 2 that is closed at the start is held
// by /dev/null opened the other way round, on which every read or write fails with EBADF.
//
// C stdio's stdout keeps its own buffer, which is written before std::cout's each time that
// goes out; a program that writes both keeps them in order by flushing between them.
//
// A write to a pipe whose reader has gone raises SIGPIPE, whose action the program chose
// (installTerminationSignals). Only where the write returns EPIPE instead (SIGPIPE ignored, or
// caught in stop mode) is that a failure like any other: the output is lost.
namespace sys {

// Takes standard output for the program, as described above. program is the prefix of the
// message ("veltra-demo", "Kurvix"); the text must live until the end of the program (a
// string literal). Call it once, first in main, before any output. Throws nothing.
void takeStandardOutput(const char* program) noexcept;

// Writes what std::cout and C stdio's stdout hold so far, for a forked copy that must not
// write it again. Throws nothing.
void flushStandardOutput() noexcept;

// Writes the rest of standard output and closes descriptor 1. Returns 0 when everything that
// was written reached it, else the errno of the first failure (ENOSPC, EFBIG, EPIPE, EBADF,
// EIO, ...); EIO also when only C stdio's stream knows of a failure and no longer its errno.
// Standard output is gone afterwards. Called by the end that takeStandardOutput() arranges;
// for a program that decides itself what a lost output means. Throws nothing.
int closeStandardOutput() noexcept;

// "PROGRAM: Fehler beim Schreiben der Standardausgabe: REASON" with a line end, for error, an
// errno. Throws std::bad_alloc only.
std::string standardOutputMessage(const char* program, int error);

// ---------------------------------------------------------------------------------------------
// Definitions.

namespace detail {

// std::cout's buffer: fully buffered like C stdio on a file or pipe, by lines on a terminal.
// After the first failed write it drops what comes, as the output is incomplete anyway.
class StandardOutputBuffer : public std::streambuf {
public:
    StandardOutputBuffer() {
        struct stat info {};
        size_t size = BUFSIZ;
        if (::fstat(STDOUT_FILENO, &info) == 0 && info.st_blksize > 0) {
            size = static_cast<size_t>(info.st_blksize) < 65536 ? static_cast<size_t>(info.st_blksize) : 65536;
        }
        byLines = ::isatty(STDOUT_FILENO) == 1;
        storage.resize(size);
        reset();
    }

    // The errno of the first failed write, or 0.
    int error() const noexcept { return firstError; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            // reset() keeps one place free for this character.
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        writeOut();
        return firstError == 0 ? traits_type::not_eof(c) : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::streamsize put = std::streambuf::xsputn(text, count);
        if (byLines && count > 0 && std::memchr(text, '\n', static_cast<size_t>(count)) != nullptr) {
            writeOut();
        }
        return put;
    }

    int sync() override {
        writeOut();
        return firstError == 0 ? 0 : -1;
    }

private:
    void reset() noexcept { setp(storage.data(), storage.data() + storage.size() - 1); }

    void writeOut() noexcept {
        const size_t pending = static_cast<size_t>(pptr() - pbase());
        if (pending > 0 && firstError == 0) {
            // What C stdio holds was written first.
            std::fflush(stdout);
            firstError = writeAll(STDOUT_FILENO, pbase(), pending).error;
        }
        reset();
    }

    std::vector<char> storage;
    bool byLines = false;
    int firstError = 0;
};

// Never destroyed: std::cout is flushed at exit after every static object is gone.
inline StandardOutputBuffer* standardOutputBuffer = nullptr;
inline const char* standardOutputProgram = nullptr;
inline std::atomic<pid_t> standardOutputOwner{0};

// A closed standard descriptor gets /dev/null, opened so that its use fails with EBADF.
inline void holdClosedStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lower ones are open, so this is the number the new descriptor gets.
            const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
            if (held >= 0 && held != fd) {
                UniqueFd stray(held);
            }
        }
    }
}

extern "C" inline void checkStandardOutputAtEnd(int status, void*) {
    if (::getpid() != standardOutputOwner.load()) {
        return;  // a forked copy that ends through exit() leaves the output to its parent
    }
    const int error = closeStandardOutput();
    if (error == 0) {
        return;
    }
    const std::string message = standardOutputMessage(standardOutputProgram, error);
    writeAll(STDERR_FILENO, message);
    ::_exit(status == 0 ? 1 : status);
}

}  // namespace detail

inline std::string standardOutputMessage(const char* program, int error) {
    return std::string(program) + ": Fehler beim Schreiben der Standardausgabe: " + errorText(error) + "\n";
}

inline void takeStandardOutput(const char* program) noexcept {
    detail::holdClosedStandardDescriptors();
    if (detail::standardOutputBuffer != nullptr) {
        return;
    }
    try {
        detail::standardOutputBuffer = new detail::StandardOutputBuffer;
    } catch (...) {
        return;  // without memory at the start the program keeps C stdio's buffer
    }
    std::cout.flush();
    std::cout.rdbuf(detail::standardOutputBuffer);
    detail::standardOutputProgram = program;
    detail::standardOutputOwner = ::getpid();
    // Registered before the termination signals' owner registers its clean-up, so that runs first.
    ::on_exit(detail::checkStandardOutputAtEnd, nullptr);
}

inline void flushStandardOutput() noexcept {
    std::cout.flush();
    std::fflush(stdout);
}

inline int closeStandardOutput() noexcept {
    std::cout.flush();
    int error = detail::standardOutputBuffer != nullptr ? detail::standardOutputBuffer->error() : 0;
    errno = 0;
    if (std::fflush(stdout) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::ferror(stdout) != 0 && error == 0) {
        error = EIO;
    }
    // Not open at all is no failure of its own: a write to it has failed already.
    const int closed = UniqueFd(STDOUT_FILENO).close();
    if (error == 0 && closed != EBADF) {
        error = closed;
    }
    return error;
}

}  // namespace sys
