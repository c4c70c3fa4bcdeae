#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fd_io.h"
#include "standard_output.h"
#include "system_error.h"
#include "termination_signals.h"
#include "unique_fd.h"

extern char** environ;

// Starting a child program and waiting for it: fork and exec, never a shell, so no text of an
// argument is ever read as a command.
namespace sys {

// How a child ended, from waitpid's status.
struct ExitStatus {
    int raw = 0;

    bool exited() const noexcept { return WIFEXITED(raw); }
    // The exit status (0 to 255); meaningful when exited().
    int exitCode() const noexcept { return WEXITSTATUS(raw); }
    bool signaled() const noexcept { return WIFSIGNALED(raw); }
    // The signal that ended it; meaningful when signaled().
    int signal() const noexcept { return WTERMSIG(raw); }
    // Ended by itself with status 0.
    bool success() const noexcept { return exited() && exitCode() == 0; }
};

// The one German text for a child's end: "endete mit Status N" or "endete durch Signal S"
// (S the signal's number), for messages such as "gnuplot endete mit Status 1."
std::string describeEnd(const ExitStatus& status);

// What the child gets besides its arguments. Its other descriptors are the caller's ones that
// are not close-on-exec (the layer opens all its own with O_CLOEXEC).
struct ChildOptions {
    // Look the program up on PATH when its name has no '/' (as execvp does; a missing or empty
    // PATH searches /bin:/usr/bin). Otherwise the name is the path.
    bool searchPath = false;
    // A pipe to the child's standard input; its write end is ChildProcess::input().
    bool pipeInput = false;
    // A pipe from the child's standard output; its read end is ChildProcess::output().
    bool pipeOutput = false;
    // Register the child with the owner of the termination signals, so that a signal or the
    // program's normal end ends it (input closed, then SIGTERM, then SIGKILL) before the
    // registered paths are removed.
    bool endOnExit = false;
};

// A started child. Move-only. When it goes without wait(), the child is ended as at a signal
// (input closed, then after 1 s SIGTERM, after 2 s more SIGKILL) and reaped, so no zombie and
// no orphan is left; the destructor never throws.
class ChildProcess {
public:
    // Starts program with args (args[0] is the name the child sees; an empty args gives it
    // program). The termination signals get their default action in the child, except those
    // the program was started to ignore; its signal mask is emptied of them. Throws SystemError
    // when the child cannot be started: the text "PROGRAM konnte nicht gestartet werden:
    // REASON" and code() the errno of the failed pipe, fork or exec (ENOENT for a program that
    // is not there, EACCES for one that may not be run, ENOEXEC, ...).
    static ChildProcess start(const std::string& program, const std::vector<std::string>& args,
                              const ChildOptions& options = {});

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's process id; 0 once it has been waited for.
    pid_t pid() const noexcept { return childPid; }
    // The write end of its standard input (with pipeInput), else none. Write with
    // writeAllToPipe, so that a child that has ended gives EPIPE and not SIGPIPE.
    const UniqueFd& input() const noexcept { return inputFd; }
    // Closes the input: the child sees the end of its input.
    void closeInput() noexcept;
    // Hands the input's descriptor over to the caller (for fdopen); the caller closes it.
    // The registration then ends the child by SIGTERM instead of by closing it.
    int takeInput() noexcept;
    // The read end of its standard output (with pipeOutput), else none.
    UniqueFd& output() noexcept { return outputFd; }

    // Closes the input if still open, waits for the child's end (EINTR retried) and returns
    // how it ended. Throws SystemError only if there is no child to wait for (ECHILD).
    ExitStatus wait();

private:
    pid_t childPid = 0;
    UniqueFd inputFd;
    UniqueFd outputFd;
    EndChildOnExit registration;

    void endNow() noexcept;
};

// Runs program with args, standard input and output those of the caller, and waits for it.
// Throws as ChildProcess::start.
ExitStatus runAndWait(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Definitions.

inline std::string describeEnd(const ExitStatus& status) {
    if (status.signaled()) {
        return "endete durch Signal " + std::to_string(status.signal());
    }
    return "endete mit Status " + std::to_string(status.exitCode());
}

namespace detail {

// The places exec tries, found before the fork, since the child may only make calls that are
// safe after fork.
inline std::vector<std::string> execCandidates(const std::string& program, bool searchPath) {
    if (!searchPath || program.find('/') != std::string::npos || program.empty()) {
        return {program};
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr && *path != '\0' ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    size_t start = 0;
    while (true) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return candidates;
}

// The child after fork: only async-signal-safe calls until exec.
[[noreturn]] inline void becomeChild(const std::vector<const char*>& candidates, char* const* argv, int inputRead,
                                     int outputWrite, int report, const sigset_t& mask) noexcept {
    for (int sig : terminationSignals) {
        struct sigaction action {};
        action.sa_handler = ignoredAtStart(sig) ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    sigset_t childMask = mask;
    for (int sig : terminationSignals) {
        sigdelset(&childMask, sig);
    }
    pthread_sigmask(SIG_SETMASK, &childMask, nullptr);
    if (inputRead >= 0) {
        if (inputRead == 0 ? fcntl(0, F_SETFD, 0) != 0 : dup2(inputRead, 0) != 0) {
            const int error = errno;
            (void)!write(report, &error, sizeof error);
            _exit(127);
        }
    }
    if (outputWrite >= 0) {
        if (outputWrite == 1 ? fcntl(1, F_SETFD, 0) != 0 : dup2(outputWrite, 1) != 1) {
            const int error = errno;
            (void)!write(report, &error, sizeof error);
            _exit(127);
        }
    }
    int error = ENOENT;
    bool denied = false;
    for (const char* candidate : candidates) {
        execve(candidate, argv, environ);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR) {
            break;
        }
    }
    if (denied && (error == ENOENT || error == ENOTDIR)) {
        error = EACCES;
    }
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// 0, or the errno of pipe2.
inline int makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) noexcept {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return 0;
}

}  // namespace detail

inline ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                        const ChildOptions& options) {
    const std::string failure = program + " konnte nicht gestartet werden";
    std::vector<std::string> names = args.empty() ? std::vector<std::string>{program} : args;
    std::vector<char*> argv;
    for (std::string& name : names) {
        argv.push_back(name.data());
    }
    argv.push_back(nullptr);
    const std::vector<std::string> candidates = detail::execCandidates(program, options.searchPath);
    std::vector<const char*> candidatePointers;
    for (const std::string& candidate : candidates) {
        candidatePointers.push_back(candidate.c_str());
    }

    UniqueFd inputRead, inputWrite, outputRead, outputWrite, reportRead, reportWrite;
    int pipeError = options.pipeInput ? detail::makePipe(inputRead, inputWrite) : 0;
    if (pipeError == 0 && options.pipeOutput) {
        pipeError = detail::makePipe(outputRead, outputWrite);
    }
    if (pipeError == 0) {
        pipeError = detail::makePipe(reportRead, reportWrite);
    }
    if (pipeError != 0) {
        throwSystemError(failure, pipeError);
    }

    ChildProcess child;
    {
        // The child must not run the parent's handlers before it has the default actions back,
        // and a signal must not come between the fork and the registration.
        const sigset_t all = detail::terminationSet();
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &all, &before);
        const pid_t pid = ::fork();
        if (pid == 0) {
            detail::becomeChild(candidatePointers, argv.data(), inputRead.get(), outputWrite.get(), reportWrite.get(),
                                before);
        }
        const int forkError = errno;
        if (pid > 0) {
            child.childPid = pid;
            if (options.endOnExit) {
                try {
                    child.registration = EndChildOnExit(pid, inputWrite.get());
                } catch (...) {
                    pthread_sigmask(SIG_SETMASK, &before, nullptr);
                    throw;
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (pid < 0) {
            throwSystemError(failure, forkError);
        }
    }
    inputRead.reset();
    outputWrite.reset();
    reportWrite.reset();
    int execError = 0;
    const IoResult reported = readFull(reportRead.get(), &execError, sizeof execError);
    if (reported.done == sizeof execError) {
        // The child did not become the program; it has ended already.
        child.inputFd.reset();
        child.registration.forget();
        int status = 0;
        while (::waitpid(child.childPid, &status, 0) < 0 && errno == EINTR) {
        }
        child.childPid = 0;
        throwSystemError(failure, execError);
    }
    child.inputFd = std::move(inputWrite);
    child.outputFd = std::move(outputRead);
    return child;
}

inline ChildProcess::~ChildProcess() {
    endNow();
}

inline ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : childPid(std::exchange(other.childPid, 0)),
      inputFd(std::move(other.inputFd)),
      outputFd(std::move(other.outputFd)),
      registration(std::move(other.registration)) {}

inline ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        endNow();
        childPid = std::exchange(other.childPid, 0);
        inputFd = std::move(other.inputFd);
        outputFd = std::move(other.outputFd);
        registration = std::move(other.registration);
    }
    return *this;
}

inline void ChildProcess::closeInput() noexcept {
    registration.inputClosed();
    inputFd.reset();
}

inline int ChildProcess::takeInput() noexcept {
    registration.inputClosed();
    return inputFd.release();
}

inline ExitStatus ChildProcess::wait() {
    closeInput();
    if (childPid <= 0) {
        throwSystemError("kein Kindprozess", ECHILD);
    }
    ExitStatus status;
    while (::waitpid(childPid, &status.raw, 0) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            registration.forget();
            childPid = 0;
            throwSystemError("Warten auf den Kindprozess fehlgeschlagen", error);
        }
    }
    registration.forget();
    childPid = 0;
    return status;
}

inline void ChildProcess::endNow() noexcept {
    if (childPid <= 0) {
        return;
    }
    registration.forget();
    detail::ChildSlot slot;
    slot.state = 2;
    slot.pid = childPid;
    slot.input = inputFd.release();
    detail::endChild(slot);
    outputFd.reset();
    childPid = 0;
}

inline ExitStatus runAndWait(const std::string& program, const std::vector<std::string>& args,
                             const ChildOptions& options) {
    ChildOptions plain = options;
    plain.pipeInput = false;
    plain.pipeOutput = false;
    return ChildProcess::start(program, args, plain).wait();
}

// A copy of this process that runs body and ends with _exit(0) when body returns (body may
// end it itself): for a helper that must share nothing with a program it would exec. Returns
// the copy's process id, or -1 with errno set when no process can be made. Standard output
// (std::cout's buffer too) and error are flushed first, so the copy does not write them again.
// The copy keeps the signal actions as they are; it never removes the paths registered with
// RemoveOnExit.
inline pid_t forkRunning(const std::function<void()>& body) {
    flushStandardOutput();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

}  // namespace sys
