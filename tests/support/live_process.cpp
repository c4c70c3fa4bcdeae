#include "live_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t nobodyId = 65534;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& options, bool asNobody,
                            int in, int out, int err) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : options.env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
        ::_exit(126);
    }
    if (asNobody && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 ||
                                         ::setuid(nobodyId) != 0)) {
        ::_exit(125);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The program starts with SIGPIPE's default action, as from a shell, not with this process's ignore.
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
}

}  // namespace

LiveProcess::LiveProcess(const std::vector<std::string>& argv, const ProcessOptions& options, bool runAsNobody) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid = ::fork();
    if (pid == 0) {
        execChild(argv, options, runAsNobody, in[0], out[1], err[1]);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::signal(SIGPIPE, SIG_IGN);
    inFd = in[1];
    outFd = out[0];
    errFd = err[0];
}

LiveProcess::~LiveProcess() {
    if (pid > 0) {
        finish(0);
    }
}

bool LiveProcess::collect(int timeoutMs) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready <= 0) {
        return false;
    }
    bool open = false;
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? outFd : errFd;
        if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        open = open || fd >= 0;
    }
    return open;
}

bool LiveProcess::waitForOutput(const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result.out.find(text) == std::string::npos) {
        if ((outFd < 0 && errFd < 0) || msLeft(deadline) == 0) {
            return false;
        }
        collect(msLeft(deadline));
    }
    return true;
}

void LiveProcess::send(const std::string& input) {
    if (inFd >= 0) {
        ssize_t ignored = ::write(inFd, input.data(), input.size());
        (void)ignored;
    }
}

void LiveProcess::closeInput() {
    if (inFd >= 0) {
        ::close(inFd);
        inFd = -1;
    }
}

void LiveProcess::signal(int sig) {
    ::kill(pid, sig);
}

ProcessResult LiveProcess::finish(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    closeInput();
    while ((outFd >= 0 || errFd >= 0) && msLeft(deadline) > 0) {
        collect(msLeft(deadline));
    }
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    while (ended == 0 && msLeft(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = ::waitpid(pid, &status, WNOHANG);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.status = -1;
    } else {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    for (int* fd : {&outFd, &errFd}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    pid = -1;
    return result;
}

namespace {

// A zombie has ended; nobody may be left to reap it inside a container.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

bool processGone(pid_t pid, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running(pid)) {
        if (msLeft(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
