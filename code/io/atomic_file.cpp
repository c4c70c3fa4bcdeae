#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// The new file's path for the signal handler, which may use no more than a fixed buffer.
char pendingPath[PATH_MAX];

constexpr int terminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void removePendingAndDie(int signal) {
    ::unlink(pendingPath);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Removes the new file if the process is stopped by a signal while it exists. A file size
// limit makes write fail with EFBIG instead of killing the process.
class SignalGuard {
public:
    SignalGuard() {
        pendingPath[0] = '\0';
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(terminatingSignals); ++i) {
            // A signal the process was started to ignore stays ignored.
            ::sigaction(terminatingSignals[i], nullptr, &previous[i]);
            if (previous[i].sa_handler != SIG_IGN) {
                ::sigaction(terminatingSignals[i], &action, nullptr);
            }
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &previousFileSize);
    }
    ~SignalGuard() {
        for (size_t i = 0; i < std::size(terminatingSignals); ++i) {
            ::sigaction(terminatingSignals[i], &previous[i], nullptr);
        }
        ::sigaction(SIGXFSZ, &previousFileSize, nullptr);
        pendingPath[0] = '\0';
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction previous[std::size(terminatingSignals)] {};
    struct sigaction previousFileSize {};
};

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string failure(const std::string& path, const char* step, int error) {
    return path + ": " + step + ": " + std::strerror(error);
}

// A replaced file keeps its permissions; a new one gets 0666 less the process's umask.
mode_t modeFor(const std::string& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Creates the new file from the pattern and records it for the signal handler, with the
// terminating signals held back until both are done.
int createPending(std::vector<char>& path) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int signal : terminatingSignals) {
        sigaddset(&blocked, signal);
    }
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    const int fd = ::mkstemp(path.data());
    const int error = errno;
    if (fd >= 0) {
        std::strncpy(pendingPath, path.data(), sizeof pendingPath - 1);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

// What lies at path if it is neither a regular file nor a symbolic link (the rename would put
// a file in place of a device or a FIFO); null when it is one of those or nothing is there.
const char* otherKind(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        return "ein Verzeichnis";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "eine FIFO";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "ein Socket";
    }
    return "ein Geraet";
}

}  // namespace

std::string writeFileAtomically(const std::string& target,
                                const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    std::string pattern = target + ".XXXXXX";
    if (pattern.size() >= sizeof pendingPath) {
        return failure(target, "Pfad zu lang", ENAMETOOLONG);
    }
    if (const char* kind = otherKind(target)) {
        return target + ": keine regulaere Datei, sondern " + kind + "; nichts geaendert";
    }
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    SignalGuard guard;
    const int fd = createPending(path);
    if (fd < 0) {
        return failure(target, "kann nicht angelegt werden", errno);
    }
    int error = 0;
    const char* step = nullptr;
    produce([&](std::string_view text) {
        if (error == 0 && !writeAll(fd, text)) {
            error = errno;
            step = "Schreiben fehlgeschlagen";
        }
    });
    if (error == 0 && ::fchmod(fd, modeFor(target)) != 0) {
        error = errno;
        step = "Rechte nicht setzbar";
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
        step = "Schreiben fehlgeschlagen";
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
        step = "Schreiben fehlgeschlagen";
    }
    if (error == 0 && ::rename(path.data(), target.c_str()) != 0) {
        error = errno;
        step = "kann nicht ersetzt werden";
    }
    if (error != 0) {
        ::unlink(path.data());
        return failure(target, step, error);
    }
    return "";
}
