#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "system_error.h"

// The one owner of the signals that end a program and of what must go when it ends: files and
// folders to remove, children to end first. No other part of a program installs handlers for
// these signals; the parts register here instead.
//
// When one of the signals comes, the handler (async-signal-safe) ends every registered child,
// removes every registered path, restores the signal's default action and raises the signal
// again, so the program ends with exactly the status the signal would have given (130 for
// SIGINT in a shell, a core for SIGQUIT where enabled). In stop mode the signals only record a
// stop for the capture routines, and a second signal of the same kind ends the program as above
// (SIGPIPE, which the program's own writes raise, only ever records).
//
// A program takes the signals with install(). A library part that registers something in a
// program that never called install() (the measurement file writer in a user's measurement
// program) arms the handler only for the signals whose action is the default one, and only while
// something is registered; a program's own handlers and ignored signals are left alone.
// A forked child that has not yet called exec never removes its parent's paths.
//
// With several threads one of them ends the program: a signal that reaches another thread
// meanwhile waits there for the end. Threads that make or write registered files (a run's
// curve files) do so inside a WritingSection, which the clean-up waits for, so that nothing is
// made or written after it has looked.
namespace sys {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ.
inline constexpr int terminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

enum class SignalMode {
    End,  // a signal cleans up and ends the program
    Stop  // a signal records a stop (stopSignal()); its second arrival ends as End does, but
          // SIGPIPE's never
};

// Takes the termination signals for the whole program, in the given mode; may be called again
// to change the mode. Signals ignored when the program started (nohup, a background shell)
// stay ignored, here and in children started through ChildProcess. Also arranges that the
// normal end of the program (exit, return from main) ends the registered children and removes
// the registered paths. SIGXFSZ ends the program in either mode, unless ignoreFileSizeSignal().
void installTerminationSignals(SignalMode mode = SignalMode::End);

// From now on a write beyond the file size limit (RLIMIT_FSIZE) fails with EFBIG, to be
// reported, instead of ending the program. Children get SIGXFSZ's default action back.
void ignoreFileSizeSignal();

// The first signal recorded in stop mode, or 0.
int stopSignal() noexcept;
// The same as a flag that a loop may hold a reference to (veltra-sim's line); 0 until a stop.
const volatile sig_atomic_t& stopFlag() noexcept;

// Ends the registered children and removes the registered paths now, as a signal would, and
// forgets them. Async-signal-safe; safe to call again. For a program's own error exits that
// do not return from main.
void cleanUpNow() noexcept;

// A path to remove when the program is ended by a termination signal, or at the normal end
// of a program that called installTerminationSignals(). The registration does not remove
// anything by itself going out of scope: it only forgets the path (forget() earlier).
class RemoveOnExit {
public:
    enum class Kind {
        File,   // the path is unlinked
        Folder  // the files directly in it, then the folder (one level, as a run's folder is)
    };

    RemoveOnExit() noexcept = default;
    // Registers path (absolute or relative to the working folder at the time of the signal).
    // Throws SystemError with ENAMETOOLONG for a path of PATH_MAX bytes or more, or with
    // EMFILE when all 32 places are taken.
    explicit RemoveOnExit(const std::string& path, Kind kind = Kind::File);
    ~RemoveOnExit() { forget(); }
    RemoveOnExit(RemoveOnExit&& other) noexcept : slot(std::exchange(other.slot, -1)) {}
    RemoveOnExit& operator=(RemoveOnExit&& other) noexcept {
        if (this != &other) {
            forget();
            slot = std::exchange(other.slot, -1);
        }
        return *this;
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

    bool active() const noexcept { return slot >= 0; }
    // The path is kept from now on (it has been renamed into place, or removed by the caller).
    void forget() noexcept;
    // Removes the path now (as a signal would) and forgets it.
    void removeNow() noexcept;
    // Lets the registration outlive this object: the path stays registered until a signal, the
    // program's normal end or cleanUpNow() removes it. For what lives as long as the program
    // (a run's folder); a static RemoveOnExit would instead forget its path at exit before the
    // clean-up runs.
    void keepUntilExit() noexcept { slot = -1; }

private:
    int slot = -1;
};

// A child to end before the paths are removed (it may be using them): its input is closed
// first, so that a program such as gnuplot ends as at the end of its input; after 1 s it gets
// SIGTERM and after 2 s more SIGKILL; then it is waited for.
class EndChildOnExit {
public:
    EndChildOnExit() noexcept = default;
    // Registers pid with the write end of its input (-1: none). The descriptor stays the
    // caller's; call inputClosed() before closing it. Throws SystemError with EMFILE when all
    // 8 places are taken.
    explicit EndChildOnExit(pid_t pid, int inputFd = -1);
    ~EndChildOnExit() { forget(); }
    EndChildOnExit(EndChildOnExit&& other) noexcept : slot(std::exchange(other.slot, -1)) {}
    EndChildOnExit& operator=(EndChildOnExit&& other) noexcept {
        if (this != &other) {
            forget();
            slot = std::exchange(other.slot, -1);
        }
        return *this;
    }
    EndChildOnExit(const EndChildOnExit&) = delete;
    EndChildOnExit& operator=(const EndChildOnExit&) = delete;

    bool active() const noexcept { return slot >= 0; }
    // The caller closes the input itself now; the child is ended by SIGTERM from here on.
    void inputClosed() noexcept;
    // The child has been waited for; nothing is left to end.
    void forget() noexcept;

private:
    int slot = -1;
};

// A stretch of work in which this thread makes or writes files that the clean-up removes (the
// curve files in a run's folder). A signal handled in another thread waits for every section
// of the other threads (at most 5 s) before it removes anything; the section's thread, at its
// next checkpoint(), leaves its work there and waits for the end of the program. So nothing is
// made or written in a registered folder after the clean-up has looked. A section in the thread
// that handles the signal is not waited for: its work never goes on.
class WritingSection {
public:
    // Enters the section; when the program is already ending, waits for its end instead.
    // Throws SystemError with EMFILE when all 64 places are taken.
    WritingSection();
    ~WritingSection();
    WritingSection(const WritingSection&) = delete;
    WritingSection& operator=(const WritingSection&) = delete;

    // Between two pieces of the work (before a file is made, between two writes): returns at
    // once, or, when a signal is ending the program, never. Throws nothing.
    void checkpoint() noexcept;

private:
    int slot = -1;
};

// Holds the asynchronous termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) back in this
// thread for a critical section, such as creating a file and registering it, or renaming a set
// of files into place; a signal that came meanwhile is delivered when the guard goes. SIGPIPE
// and SIGXFSZ, which the section's own writes raise, keep their action. Throws nothing.
class BlockTerminationSignals {
public:
    BlockTerminationSignals() noexcept;
    ~BlockTerminationSignals() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    BlockTerminationSignals(const BlockTerminationSignals&) = delete;
    BlockTerminationSignals& operator=(const BlockTerminationSignals&) = delete;

    // The mask from before the guard, for a child that is forked inside the section.
    const sigset_t& maskBefore() const noexcept { return previous; }

private:
    sigset_t previous;
};

// Whether sig was ignored when the program first handed its signals to the owner (or, for a
// program that never did, is ignored now). A child started through ChildProcess keeps exactly
// these ignored.
bool ignoredAtStart(int sig) noexcept;

// ---------------------------------------------------------------------------------------------
// Definitions. Inline, so that the state exists once per program, whichever objects use it.

namespace detail {

constexpr int pathSlots = 32;
constexpr int childSlots = 8;
constexpr int writerSlots = 64;
// How long the clean-up waits for the threads in a WritingSection, in 1 ms steps.
constexpr int writerWaitSteps = 5000;

struct PathSlot {
    std::atomic<int> kind{0};  // 0 free, 1 being set or removed, 2 file, 3 folder, 4 removed
    char path[PATH_MAX];
};

struct ChildSlot {
    std::atomic<int> state{0};  // 0 free, 1 being set, 2 in use, 3 ended
    std::atomic<pid_t> pid{0};
    std::atomic<int> input{-1};
};

struct SignalState {
    bool known = false;    // disposition at start recorded
    bool ignored = false;  // SIG_IGN at start
    bool ours = false;     // our handler installed
    bool lazy = false;     // installed only while something is registered
};

inline PathSlot paths[pathSlots];
inline ChildSlot children[childSlots];
inline SignalState signalStates[NSIG];
inline std::atomic<int> mode{static_cast<int>(SignalMode::End)};
inline std::atomic<bool> installed{false};
inline std::atomic<bool> fileSizeIgnored{false};
inline std::atomic<pid_t> ownerPid{0};
inline std::atomic<int> registrations{0};
inline std::atomic<pid_t> writers[writerSlots];  // the thread of each WritingSection, 0 free
inline std::atomic<int> endingSignal{0};         // the signal that is ending the program
inline volatile sig_atomic_t firstStop = 0;
inline volatile sig_atomic_t stopSeen[NSIG] = {};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

inline pid_t threadId() noexcept {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// For a thread whose work must not go on while another thread ends the program: it holds the
// termination signals back and waits for the end, which that thread brings.
[[noreturn]] inline void waitForTheEnd() noexcept {
    const sigset_t set = [] {
        sigset_t all;
        sigemptyset(&all);
        for (int sig : terminationSignals) {
            sigaddset(&all, sig);
        }
        return all;
    }();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (true) {
        pause();
    }
}

// Until no thread but this one is in a WritingSection, or the time is up.
inline void waitForWriters() noexcept {
    const pid_t self = threadId();
    const timespec step = {0, 1000 * 1000};
    for (int tries = 0; tries < writerWaitSteps; ++tries) {
        bool busy = false;
        for (const std::atomic<pid_t>& writer : writers) {
            const pid_t tid = writer.load();
            busy = busy || (tid != 0 && tid != self);
        }
        if (!busy) {
            return;
        }
        nanosleep(&step, nullptr);
    }
}

inline void pauseBriefly() noexcept {
    const timespec step = {0, 10 * 1000 * 1000};
    nanosleep(&step, nullptr);
}

// Whether the child has ended (and been reaped) within the given number of 10 ms pauses.
inline bool childEndsWithin(pid_t pid, int pauses) noexcept {
    for (int tries = 0; tries <= pauses; ++tries) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            return true;
        }
        if (tries < pauses) {
            pauseBriefly();
        }
    }
    return false;
}

inline void endChild(ChildSlot& slot) noexcept {
    const pid_t pid = slot.pid.exchange(0);
    const int input = slot.input.exchange(-1);
    // The registration still holds the place until it forgets it.
    slot.state = 3;
    if (pid <= 0) {
        return;
    }
    if (input >= 0) {
        close(input);
        if (childEndsWithin(pid, 100)) {
            return;
        }
    }
    kill(pid, SIGTERM);
    if (childEndsWithin(pid, 200)) {
        return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The files directly in the folder, then the folder; only calls a signal handler may make.
inline void removeFolder(const char* folder) noexcept {
    for (int pass = 0; pass < 3 && rmdir(folder) != 0 && errno == ENOTEMPTY; ++pass) {
        const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            return;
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
}

inline void removePath(PathSlot& slot) noexcept {
    int kind = slot.kind.load();
    if ((kind != 2 && kind != 3) || !slot.kind.compare_exchange_strong(kind, 1)) {
        return;
    }
    if (kind == 2) {
        unlink(slot.path);
    } else {
        removeFolder(slot.path);
    }
    // The registration still holds the place until it forgets it.
    slot.kind = 4;
}

inline sigset_t asynchronousSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&set, sig);
    }
    return set;
}

inline sigset_t terminationSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminationSignals) {
        sigaddset(&set, sig);
    }
    return set;
}

[[noreturn]] inline void endWithSignal(int sig) noexcept {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(sig, &standard, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
    // Only reached if the signal could not end the program at once.
    _exit(128 + sig);
}

extern "C" inline void onTerminationSignal(int sig) {
    const int saved = errno;
    if (getpid() == ownerPid.load()) {
        // A SIGPIPE comes from the program's own write to a closed pipe: in stop mode each one
        // only records the stop, so that the routine still reaches its safe state.
        if (static_cast<SignalMode>(mode.load()) == SignalMode::Stop && sig != SIGXFSZ &&
            (!stopSeen[sig] || sig == SIGPIPE)) {
            stopSeen[sig] = 1;
            if (firstStop == 0) {
                firstStop = sig;
            }
            errno = saved;
            return;
        }
        // The first signal's thread ends the program; one that comes to another thread
        // meanwhile (each writer's own SIGXFSZ) must not end it before the clean-up is done.
        int none = 0;
        if (!endingSignal.compare_exchange_strong(none, sig)) {
            const pid_t self = threadId();
            for (std::atomic<pid_t>& writer : writers) {
                pid_t mine = self;
                writer.compare_exchange_strong(mine, 0);
            }
            waitForTheEnd();
        }
        waitForWriters();
        cleanUpNow();
    }
    endWithSignal(sig);
}

inline void recordStart(int sig) noexcept {
    SignalState& state = signalStates[sig];
    if (!state.known) {
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        state.known = true;
        state.ignored = current.sa_handler == SIG_IGN;
    }
}

inline void setHandler(int sig) noexcept {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    // No SA_RESTART: in stop mode a signal ends a wait of the serial link at once.
    action.sa_mask = terminationSet();
    sigaction(sig, &action, nullptr);
    signalStates[sig].ours = true;
}

inline void setAction(int sig, void (*handler)(int)) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    signalStates[sig].ours = false;
}

// For a registration in a program that has not installed the owner: the handler goes in for
// the signals whose action is the default one.
inline void armLazily() noexcept {
    if (registrations.fetch_add(1) != 0 || installed) {
        return;
    }
    ownerPid = getpid();
    mode = static_cast<int>(SignalMode::End);
    for (int sig : terminationSignals) {
        recordStart(sig);
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        if (current.sa_handler == SIG_DFL) {
            setHandler(sig);
            signalStates[sig].lazy = true;
        }
    }
}

inline void disarmLazily() noexcept {
    if (registrations.fetch_sub(1) != 1 || installed) {
        return;
    }
    for (int sig : terminationSignals) {
        if (signalStates[sig].lazy && signalStates[sig].ours) {
            setAction(sig, SIG_DFL);
        }
        signalStates[sig].lazy = false;
    }
}

extern "C" inline void cleanUpAtExit() {
    if (getpid() == ownerPid.load()) {
        cleanUpNow();
    }
}

}  // namespace detail

inline void installTerminationSignals(SignalMode mode) {
    const sigset_t all = detail::terminationSet();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    detail::ownerPid = getpid();
    detail::mode = static_cast<int>(mode);
    for (int sig : terminationSignals) {
        detail::recordStart(sig);
        detail::signalStates[sig].lazy = false;
        if (detail::signalStates[sig].ignored || (sig == SIGXFSZ && detail::fileSizeIgnored)) {
            continue;
        }
        detail::setHandler(sig);
    }
    if (!detail::installed.exchange(true)) {
        std::atexit(detail::cleanUpAtExit);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

inline void ignoreFileSizeSignal() {
    detail::recordStart(SIGXFSZ);
    detail::fileSizeIgnored = true;
    detail::setAction(SIGXFSZ, SIG_IGN);
    detail::signalStates[SIGXFSZ].lazy = false;
}

inline int stopSignal() noexcept {
    return detail::firstStop;
}

inline const volatile sig_atomic_t& stopFlag() noexcept {
    return detail::firstStop;
}

inline bool ignoredAtStart(int sig) noexcept {
    if (sig <= 0 || sig >= NSIG) {
        return false;
    }
    if (detail::signalStates[sig].known) {
        return detail::signalStates[sig].ignored;
    }
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

inline void cleanUpNow() noexcept {
    const int saved = errno;
    for (detail::ChildSlot& slot : detail::children) {
        if (slot.state.load() == 2) {
            detail::endChild(slot);
        }
    }
    for (detail::PathSlot& slot : detail::paths) {
        detail::removePath(slot);
    }
    errno = saved;
}

inline RemoveOnExit::RemoveOnExit(const std::string& path, Kind kind) {
    if (path.size() >= PATH_MAX) {
        throwSystemError(path + ": Pfad zu lang", ENAMETOOLONG);
    }
    for (int i = 0; i < detail::pathSlots; ++i) {
        int expected = 0;
        detail::PathSlot& entry = detail::paths[i];
        if (entry.kind.compare_exchange_strong(expected, 1)) {
            std::memcpy(entry.path, path.c_str(), path.size() + 1);
            detail::armLazily();
            entry.kind = kind == Kind::File ? 2 : 3;
            slot = i;
            return;
        }
    }
    throwSystemError(path + ": zu viele Pfade zum Entfernen vorgemerkt", EMFILE);
}

inline void RemoveOnExit::forget() noexcept {
    if (slot < 0) {
        return;
    }
    detail::PathSlot& entry = detail::paths[slot];
    int kind = entry.kind.load();
    // A clean-up that is removing this path right now holds it at 1 and then sets 4.
    while (kind == 1) {
        kind = entry.kind.load();
    }
    entry.kind = 0;
    slot = -1;
    detail::disarmLazily();
}

inline void RemoveOnExit::removeNow() noexcept {
    if (slot < 0) {
        return;
    }
    detail::PathSlot& entry = detail::paths[slot];
    const int saved = errno;
    int kind = entry.kind.load();
    if ((kind == 2 || kind == 3) && entry.kind.compare_exchange_strong(kind, 1)) {
        if (kind == 2) {
            unlink(entry.path);
        } else {
            detail::removeFolder(entry.path);
        }
    } else {
        while (entry.kind.load() == 1) {
        }
    }
    entry.kind = 0;
    errno = saved;
    slot = -1;
    detail::disarmLazily();
}

inline EndChildOnExit::EndChildOnExit(pid_t pid, int inputFd) {
    for (int i = 0; i < detail::childSlots; ++i) {
        int expected = 0;
        detail::ChildSlot& entry = detail::children[i];
        if (entry.state.compare_exchange_strong(expected, 1)) {
            entry.pid = pid;
            entry.input = inputFd;
            detail::armLazily();
            entry.state = 2;
            slot = i;
            return;
        }
    }
    throwSystemError("zu viele Kindprozesse vorgemerkt", EMFILE);
}

inline void EndChildOnExit::inputClosed() noexcept {
    if (slot >= 0) {
        detail::children[slot].input = -1;
    }
}

inline void EndChildOnExit::forget() noexcept {
    if (slot < 0) {
        return;
    }
    detail::ChildSlot& entry = detail::children[slot];
    entry.input = -1;
    entry.pid = 0;
    entry.state = 0;
    slot = -1;
    detail::disarmLazily();
}

inline WritingSection::WritingSection() {
    const pid_t self = detail::threadId();
    for (int i = 0; i < detail::writerSlots; ++i) {
        pid_t expected = 0;
        if (detail::writers[i].compare_exchange_strong(expected, self)) {
            slot = i;
            // Entered first, looked second: a clean-up that began meanwhile either waits for
            // this section or is seen here.
            checkpoint();
            return;
        }
    }
    throwSystemError("zu viele schreibende Threads vorgemerkt", EMFILE);
}

inline WritingSection::~WritingSection() {
    if (slot >= 0) {
        detail::writers[slot] = 0;
    }
}

inline void WritingSection::checkpoint() noexcept {
    if (detail::endingSignal.load() == 0) {
        return;
    }
    if (slot >= 0) {
        detail::writers[slot] = 0;
        slot = -1;
    }
    detail::waitForTheEnd();
}

inline BlockTerminationSignals::BlockTerminationSignals() noexcept {
    const sigset_t set = detail::asynchronousSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

}  // namespace sys
