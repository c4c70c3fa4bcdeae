#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process.h"

// A child process that the test talks to while it runs: its standard input stays open
// until closeInput, and its output is collected as it comes. Options as for runProcess
// (input is ignored); runAsNobody drops to user nobody first when the test runs as root.
class LiveProcess {
public:
    LiveProcess(const std::vector<std::string>& argv, const ProcessOptions& options, bool runAsNobody = false);
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Collects output until standard output holds text; false when timeoutMs passes first
    // or the process closes its output.
    bool waitForOutput(const std::string& text, int timeoutMs);
    void send(const std::string& input);
    void closeInput();
    void signal(int sig);
    // Waits for the end; a process still running after timeoutMs is killed and reported
    // with status -1.
    ProcessResult finish(int timeoutMs);
    const std::string& out() const { return result.out; }

private:
    bool collect(int timeoutMs);

    pid_t pid = -1;
    int inFd = -1;
    int outFd = -1;
    int errFd = -1;
    ProcessResult result;
};

// Whether the process of this id has ended, waiting up to timeoutMs for it to end.
bool processGone(pid_t pid, int timeoutMs);
