#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process.h"
#include "unique_fd.h"

// A child process that the test talks to while it runs: its standard input stays open
// until closeInput, and its output is collected as it comes. Options as for runProcess
// (input is ignored; closeStdin starts it with descriptor 0 closed); runAsNobody drops to
// user nobody first when the test runs as root. The child is set up by execChild.
class LiveProcess {
public:
    // A timeoutMs for finish: wait for the end however long it takes.
    static constexpr int noLimit = -1;

    LiveProcess(const std::vector<std::string>& argv, const ProcessOptions& options, bool runAsNobody = false);
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Collects output until standard output holds text; false when timeoutMs passes first
    // or the process closes its output.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // Writes all of input to its standard input; nothing once that is closed, and nothing more
    // once the child no longer reads it.
    void send(const std::string& input);
    void closeInput();
    void signal(int sig);
    // Waits for the end; a process still running after timeoutMs is killed and reported
    // with status -1. With noLimit, collects until the output closes and waits without limit.
    ProcessResult finish(int timeoutMs);
    const std::string& out() const { return result.out; }

private:
    bool collect(int timeoutMs);

    pid_t pid = -1;
    sys::UniqueFd inFd;
    sys::UniqueFd outFd;
    sys::UniqueFd errFd;
    ProcessResult result;
};

// Whether the process of this id has ended, waiting up to timeoutMs for it to end.
bool processGone(pid_t pid, int timeoutMs);
