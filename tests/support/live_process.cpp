/*
 * Starts a child with pipes on its standard descriptors and talks to it while it runs. The
 * constructor forks; the child's branch goes into execChild and never comes back, while the parent
 * keeps one end of each pipe. waitForOutput and finish both drain output through collect, which
 * appends to result and resets a descriptor at its end, so outFd and errFd both being empty means
 * that nothing more will come. finish closes the input, reaps the child and sets pid to -1, which
 * keeps the destructor from doing it a second time.
 */
#include "live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "fd_io.h"

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll takes a negative timeout as endless: a deadline 5 ms in the past
    // gives 0, not -5.
    return left > 0 ? static_cast<int>(left) : 0;
}

void makePipe(sys::UniqueFd& readEnd, sys::UniqueFd& writeEnd) {
    int ends[2];
    // Close-on-exec keeps these descriptors out of the executed program, where a stray write end
    // would hold off the end of file for the reader. The copies that dup2 makes at 0 to 2 do not
    // carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
}

}  // namespace

LiveProcess::LiveProcess(const std::vector<std::string>& argv, const ProcessOptions& options, bool runAsNobody) {
    // The child's ends are locals, so the parent's copies go when the constructor returns; while
    // the parent held a write end, reading would never meet the end of the output.
    sys::UniqueFd childIn, childOut, childErr;
    makePipe(childIn, inFd);
    makePipe(outFd, childOut);
    makePipe(errFd, childErr);
    pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (options.closeStdin) {
            ::close(0);
        } else {
            ::dup2(childIn.get(), 0);
        }
        ::dup2(childOut.get(), 1);
        ::dup2(childErr.get(), 2);
        execChild(argv, options, runAsNobody);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

LiveProcess::~LiveProcess() {
    if (pid > 0) {
        // With no time to wait, an ended child is just reaped and a running one is killed, so
        // neither a process nor a zombie is left behind.
        finish(0);
    }
}

bool LiveProcess::collect(int timeoutMs) {
    pollfd fds[2] = {{outFd.get(), POLLIN, 0}, {errFd.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    sys::UniqueFd* ends[2] = {&outFd, &errFd};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        // Nothing more can be collected; the output is given up rather than waited on forever.
        outFd.reset();
        errFd.reset();
    }
    // A timeout or an interrupted poll also gives false, so callers judge the end of output by
    // outFd and errFd, not by this value.
    if (ready <= 0) {
        return false;
    }
    bool open = false;
    for (int i = 0; i < 2; ++i) {
        sys::UniqueFd& fd = *ends[i];
        // A hang-up is read like data, since bytes may remain in the pipe after the writer has
        // gone; the descriptor is given up at a read of 0 bytes or a real error.
        if (fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fd.reset();
            }
        }
        open = open || fd;
    }
    return open;
}

bool LiveProcess::waitForOutput(const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches everything collected since the start, so a text that arrived before this call
    // counts too.
    while (result.out.find(text) == std::string::npos) {
        if ((!outFd && !errFd) || msLeft(deadline) == 0) {
            return false;
        }
        collect(msLeft(deadline));
    }
    return true;
}

void LiveProcess::send(const std::string& input) {
    if (inFd) {
        sys::writeAllToPipe(inFd.get(), input);
    }
}

void LiveProcess::closeInput() {
    inFd.reset();
}

void LiveProcess::signal(int sig) {
    ::kill(pid, sig);
}

ProcessResult LiveProcess::finish(int timeoutMs) {
    closeInput();
    int status = 0;
    if (timeoutMs == noLimit) {
        // The output is drained before waitpid, because a child blocked on a full pipe would never
        // end.
        while (outFd || errFd) {
            collect(-1);
        }
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = shellStatus(status);
        pid = -1;
        return result;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((outFd || errFd) && msLeft(deadline) > 0) {
        collect(msLeft(deadline));
    }
    // Asked once even when the time is used up, so a child that has already ended keeps its real
    // status with a limit of 0.
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    while (ended == 0 && msLeft(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = ::waitpid(pid, &status, WNOHANG);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // Overrides what SIGKILL would give through shellStatus, 128 + 9 = 137, so that a timeout
        // can be told from a kill by someone else.
        result.status = -1;
    } else {
        result.status = shellStatus(status);
    }
    outFd.reset();
    errFd.reset();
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
    // The name in parentheses may itself hold spaces and parentheses, so the last ')' counts: in
    // "42 (a) b) Z 1" the state letter Z stands two characters after it.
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
