#include "run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// SIGPIPE: the reader of the output has gone (kurvix ... | head -1); SIGXFSZ: a file size
// limit was reached.
constexpr int endSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// What the signal handler needs, in a form it may read at any moment.
char folderForHandler[PATH_MAX];
volatile sig_atomic_t haveFolder = 0;
char outputForHandler[PATH_MAX];
volatile sig_atomic_t haveOutput = 0;
volatile sig_atomic_t childPid = -1;
volatile sig_atomic_t childInput = -1;
bool handled[NSIG] = {};

std::string folderPath;

sigset_t endSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : endSignals) {
        sigaddset(&set, sig);
    }
    return set;
}

void pauseBriefly() {
    const timespec step = {0, 10 * 1000 * 1000};
    nanosleep(&step, nullptr);
}

// Whether the child ended within the given number of brief pauses.
bool childEndsWithin(pid_t pid, int pauses) {
    for (int tries = 0; tries < pauses; ++tries) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            return true;
        }
        pauseBriefly();
    }
    return false;
}

// Closes the child's input and gives it a second to end by itself, then asks it to end
// with SIGTERM, and forces it after two more seconds.
void endChild() {
    const pid_t pid = childPid;
    if (pid <= 0) {
        return;
    }
    const int input = childInput;
    childInput = -1;
    if (input >= 0) {
        close(input);
        if (childEndsWithin(pid, 100)) {
            childPid = -1;
            return;
        }
    }
    kill(pid, SIGTERM);
    if (childEndsWithin(pid, 200)) {
        childPid = -1;
        return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    childPid = -1;
}

// Removes every entry of the folder, then the folder; only calls that a signal handler may make.
void removeFolder() {
    if (!haveFolder) {
        return;
    }
    for (int pass = 0; pass < 3 && rmdir(folderForHandler) != 0 && errno == ENOTEMPTY; ++pass) {
        const int dir = open(folderForHandler, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            break;
        }
        alignas(dirent64) char entries[4096];
        for (ssize_t size; (size = getdents64(dir, entries, sizeof entries)) > 0;) {
            for (ssize_t offset = 0; offset < size;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                    unlinkat(dir, name, 0);
                }
                offset += entry->d_reclen;
            }
        }
        close(dir);
    }
    haveFolder = 0;
}

void removeOutput() {
    if (haveOutput) {
        unlink(outputForHandler);
        haveOutput = 0;
    }
}

extern "C" void onEndSignal(int sig) {
    RunFolder::removeNow();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(sig, &standard, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
    _exit(128 + sig);
}

extern "C" void removeAtExit() {
    RunFolder::removeNow();
}

// Signals that were ignored when kurvix started (nohup, a background shell) stay ignored.
void installHandlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    std::atexit(removeAtExit);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    action.sa_mask = endSignalSet();
    for (int sig : endSignals) {
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
            handled[sig] = true;
        }
    }
}

class HeldSignals {
public:
    HeldSignals() {
        const sigset_t set = endSignalSet();
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous;
};

}  // namespace

std::string RunFolder::parentFromEnvironment() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

bool RunFolder::create(const std::string& parent) {
    std::string pattern = parent;
    while (pattern.size() > 1 && pattern.back() == '/') {
        pattern.pop_back();
    }
    pattern += pattern == "/" ? "kurvix-XXXXXX" : "/kurvix-XXXXXX";
    if (pattern.size() >= sizeof folderForHandler) {
        errno = ENAMETOOLONG;
        return false;
    }
    int reason = 0;
    {
        const HeldSignals held;
        installHandlers();
        if (mkdtemp(pattern.data()) != nullptr) {
            std::memcpy(folderForHandler, pattern.c_str(), pattern.size() + 1);
            folderPath = pattern;
            haveFolder = 1;
        } else {
            reason = errno;
        }
    }
    errno = reason;
    return reason == 0;
}

const std::string& RunFolder::path() {
    return folderPath;
}

pid_t RunFolder::forkChild() {
    const HeldSignals held;
    const pid_t pid = fork();
    if (pid == 0) {
        haveFolder = 0;
        haveOutput = 0;
        for (int sig : endSignals) {
            if (handled[sig]) {
                signal(sig, SIG_DFL);
            }
        }
    } else if (pid > 0) {
        childPid = pid;
    }
    return pid;
}

void RunFolder::setChildInput(int fd) {
    childInput = fd;
}

void RunFolder::childInputClosing() {
    childInput = -1;
}

void RunFolder::childEnded() {
    childInput = -1;
    childPid = -1;
}

int RunFolder::createPendingOutput(const std::string& path) {
    if (path.size() >= sizeof outputForHandler) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = -1;
    int reason = 0;
    {
        const HeldSignals held;
        installHandlers();
        removeOutput();
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::memcpy(outputForHandler, path.c_str(), path.size() + 1);
            haveOutput = 1;
        } else {
            reason = errno;
        }
    }
    errno = reason;
    return fd;
}

int RunFolder::renamePendingOutput(const std::string& target) {
    const HeldSignals held;
    if (!haveOutput) {
        return ENOENT;
    }
    if (rename(outputForHandler, target.c_str()) != 0) {
        return errno;
    }
    haveOutput = 0;
    return 0;
}

void RunFolder::removePendingOutput() {
    const HeldSignals held;
    removeOutput();
}

void RunFolder::removeNow() {
    endChild();
    removeFolder();
    removeOutput();
}
