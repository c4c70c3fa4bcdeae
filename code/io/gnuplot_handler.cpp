#include "gnuplot_handler.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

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

// The child: the read end becomes its standard input, then it becomes gnuplot, found
// on the search path. When that fails, the reason goes back through the report pipe.
[[noreturn]] void becomeGnuplot(int commandsIn, int report) {
    if (commandsIn == 0) {
        ::fcntl(0, F_SETFD, 0);
    } else {
        ::dup2(commandsIn, 0);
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

// Starts gnuplot without a shell; returns its process and the write end of its input.
pid_t startProcess(int& commandsOut) {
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
        becomeGnuplot(commands[0], report[1]);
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
        const char* data = command.data();
        size_t left = command.size();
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

void GnuplotHandler::startGnuplot(std::vector<std::string> commands) {
    if (target != nullptr) {
        writeCommands(target, commands);
        return;
    }
    if (targetFd >= 0) {
        writeCommands(targetFd, commands);
        return;
    }
    int commandsOut = -1;
    const pid_t pid = startProcess(commandsOut);
    pipe = ::fdopen(commandsOut, "w");
    if (pipe == nullptr) {
        const int reason = errno;
        ::close(commandsOut);
        waitFor(pid);
        failConnect(reason);
    }
    // A gnuplot that ends early must not kill the run with SIGPIPE; its status tells.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    writeCommands(pipe, commands);
    if (waitForUser) {
        std::cout << "weiter mit 'e'" << std::endl;
        std::getchar();
    }
    RunFolder::childInputClosing();
    std::fclose(pipe);
    pipe = nullptr;
    const int status = waitFor(pid);
    std::signal(SIGPIPE, previous);
    checkEnd(status);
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
