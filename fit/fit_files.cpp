/*
 * Replaces a file in one step by way of a temporary neighbour. replaceFile holds back termination
 * signals for its whole run, creates the neighbour, lets the callback fill it and renames it over
 * the target.
 */
#include "fit_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {

// Signals that arrive while this object lives stay pending and are delivered when the destructor
// restores the previous mask. A copy would restore that mask a second time, so copying is ruled
// out.
class TerminationDeferred {
public:
    TerminationDeferred() {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&signals, signal);
        }
        ::sigprocmask(SIG_BLOCK, &signals, &previous);
    }
    ~TerminationDeferred() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;

private:
    sigset_t previous;
};

std::string failure(const std::string& path, int error) {
    return path + " kann nicht geschrieben werden: " + std::strerror(error);
}

}  // namespace

bool replaceFile(const std::string& path, const std::function<void(const std::string& newPath)>& write,
                 std::string& error) {
    TerminationDeferred deferred;
    // mkstemp overwrites the six X in place, so newPath then holds the real name. The same
    // directory keeps the rename within one file system.
    std::string newPath = path + ".XXXXXX";
    const int fd = ::mkstemp(newPath.data());
    if (fd < 0) {
        error = failure(path, errno);
        return false;
    }
    // mkstemp makes the file private; the result gets the mode a newly created file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    try {
        // The callback opens the file by name and must report failure by a std::exception; a plain
        // return leads to the rename.
        write(newPath);
    } catch (const std::exception& e) {
        ::unlink(newPath.c_str());
        error = path + " kann nicht geschrieben werden: " + e.what();
        return false;
    }
    if (::rename(newPath.c_str(), path.c_str()) != 0) {
        // Kept before unlink, which may change errno.
        const int saved = errno;
        ::unlink(newPath.c_str());
        error = failure(path, saved);
        return false;
    }
    return true;
}
