#include "gnuplot_handler.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "kurvix_error.h"
#include "run_folder.h"

namespace {

const char* const scriptName = "gnuplotscript.gp";

[[noreturn]] void failConnect(int reason) {
    throw KurvixError(std::string("Verbindung zu gnuplot konnte nicht hergestellt werden.\n") +
                          "Kurvix: gnuplot konnte nicht gestartet werden: " + std::strerror(reason) +
                          ". Ist gnuplot installiert und im Suchpfad (PATH)?\n",
                      1);
}

// The child: the read end becomes its standard input, the relay's write end, if there is
// one, its standard output, then it becomes gnuplot, found on the search path. When that
// fails, the reason goes back through the report pipe.
[[noreturn]] void becomeGnuplot(int commandsIn, int drawingOut, int report) {
    if (commandsIn == 0) {
        ::fcntl(0, F_SETFD, 0);
    } else {
        ::dup2(commandsIn, 0);
    }
    if (drawingOut == 1) {
        ::fcntl(1, F_SETFD, 0);
    } else if (drawingOut >= 0) {
        ::dup2(drawingOut, 1);
    }
    ::execlp("gnuplot", "gnuplot", static_cast<char*>(nullptr));
    const int reason = errno;
    ssize_t ignored = ::write(report, &reason, sizeof reason);
    (void)ignored;
    ::_exit(127);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunFolder::childEnded();
    return status;
}

// SIGPIPE held back while the run writes to gnuplot's input: a gnuplot that ends early
// must not end the run, its status tells. A SIGPIPE that the writing raised is taken.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now = {0, 0};
            sigtimedwait(&pipeOnly, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipeOnly;
    sigset_t previous;
    bool wasPending = false;
};

bool writeAll(int fd, const char* data, size_t left) {
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// What gnuplot draws on its standard output goes through a pipe to the run's own, so that
// a failed write (standard output closed, a full disk, a file size limit) is known. After
// one, the rest is read and dropped, so that gnuplot ends as usual.
class GnuplotHandler::Relay {
public:
    Relay() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            failure = errno;
            return;
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    ~Relay() {
        closeWriteEnd();
        if (thread.joinable()) {
            thread.join();
        }
        if (readEnd >= 0) {
            ::close(readEnd);
        }
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int childEnd() const { return writeEnd; }
    void closeWriteEnd() {
        if (writeEnd >= 0) {
            ::close(writeEnd);
            writeEnd = -1;
        }
    }
    void start() {
        thread = std::thread([this] { pass(); });
    }
    // Waits for the end of gnuplot's output; the errno of the first failure, or 0.
    int finish() {
        closeWriteEnd();
        if (thread.joinable()) {
            thread.join();
        }
        return failure;
    }

private:
    void pass() {
        // A reader that has gone ends the run with SIGPIPE, as it ends any program that writes.
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
        char buffer[65536];
        while (true) {
            const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            errno = ENOSPC;
            if (failure == 0 && !writeAll(1, buffer, static_cast<size_t>(got))) {
                failure = errno;
            }
        }
    }

    int readEnd = -1;
    int writeEnd = -1;
    int failure = 0;
    std::thread thread;
};

namespace {

// Starts gnuplot without a shell; returns its process and the write end of its input.
pid_t startProcess(int& commandsOut, int drawingOut) {
    int commands[2];
    int report[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) {
        failConnect(errno);
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int reason = errno;
        ::close(commands[0]);
        ::close(commands[1]);
        failConnect(reason);
    }
    const pid_t pid = RunFolder::forkChild();
    if (pid == 0) {
        becomeGnuplot(commands[0], drawingOut, report[1]);
    }
    const int forkReason = errno;
    ::close(commands[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(commands[1]);
        ::close(report[0]);
        failConnect(forkReason);
    }
    int execReason = 0;
    ssize_t got;
    while ((got = ::read(report[0], &execReason, sizeof execReason)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got > 0) {
        ::close(commands[1]);
        waitFor(pid);
        failConnect(execReason);
    }
    commandsOut = commands[1];
    RunFolder::setChildInput(commandsOut);
    return pid;
}

void checkEnd(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        throw KurvixError("Kurvix: gnuplot endete mit Status " + std::to_string(WEXITSTATUS(status)) + ".\n", 1);
    }
    if (WIFSIGNALED(status)) {
        throw KurvixError("Kurvix: gnuplot endete durch Signal " + std::to_string(WTERMSIG(status)) + ".\n", 1);
    }
}

void writeCommands(std::FILE* stream, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        std::fwrite(command.data(), 1, command.size(), stream);
    }
    std::fflush(stream);
}

bool writeCommands(int fd, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        if (!writeAll(fd, command.data(), command.size())) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void failScript(const char* what, int reason) {
    throw KurvixError(std::string("Kurvix: gnuplot Skript (.gp-Datei) konnte nicht ") + what + " werden.\n" +
                          scriptName + ": " + std::strerror(reason) + "\n",
                      1);
}

// Made anew, as the curve files are: a link planted under the name is never written through.
int createScript() {
    int reason = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::unlink(scriptName) != 0 && errno != ENOENT) {
            reason = errno;
            continue;
        }
        const int fd = ::open(scriptName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return fd;
        }
        reason = errno;
    }
    failScript("erstellt", reason);
}

}  // namespace

GnuplotHandler::GnuplotHandler() : pipe(nullptr) {}

GnuplotHandler::GnuplotHandler(std::FILE* stream) : pipe(nullptr), target(stream) {}

GnuplotHandler::GnuplotHandler(int fd) : pipe(nullptr), targetFd(fd) {}

GnuplotHandler::~GnuplotHandler() = default;

void GnuplotHandler::startGnuplot(std::vector<std::string> commands, bool relayDrawing) {
    if (target != nullptr) {
        writeCommands(target, commands);
        return;
    }
    if (targetFd >= 0) {
        writeCommands(targetFd, commands);
        return;
    }
    std::unique_ptr<Relay> relay;
    if (relayDrawing) {
        relay = std::make_unique<Relay>();
        if (relay->childEnd() < 0) {
            failConnect(relay->finish());
        }
    }
    int commandsOut = -1;
    const pid_t pid = startProcess(commandsOut, relay ? relay->childEnd() : -1);
    if (relay) {
        relay->closeWriteEnd();
        relay->start();
    }
    pipe = ::fdopen(commandsOut, "w");
    if (pipe == nullptr) {
        const int reason = errno;
        ::close(commandsOut);
        waitFor(pid);
        failConnect(reason);
    }
    {
        const PipeSignalHeld held;
        writeCommands(pipe, commands);
    }
    if (waitForUser) {
        std::cout << "weiter mit 'e'" << std::endl;
        std::getchar();
    }
    RunFolder::childInputClosing();
    {
        const PipeSignalHeld held;
        std::fclose(pipe);
    }
    pipe = nullptr;
    const int status = waitFor(pid);
    const int drawingFailure = relay ? relay->finish() : 0;
    checkEnd(status);
    if (drawingFailure != 0) {
        throw KurvixError(std::string("Kurvix: Die Zeichnung kann nicht auf die Standardausgabe geschrieben werden: ") +
                              std::strerror(drawingFailure) + "\n",
                          1);
    }
}

void GnuplotHandler::writeScript(std::vector<std::string> commands) {
    const int fd = createScript();
    const bool written = writeCommands(fd, commands);
    const int reason = errno;
    if (!written) {
        ::close(fd);
        failScript("geschrieben", reason);
    }
    if (::close(fd) != 0) {
        failScript("geschrieben", errno);
    }
}
