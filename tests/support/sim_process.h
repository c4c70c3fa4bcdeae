#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

// veltra-sim as its own process; stopped with SIGTERM when this goes out of scope.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& device() const { return path; }
    // Sends the signal and returns the exit status.
    int stop(int signal = SIGTERM);
    bool running();

private:
    pid_t pid = -1;
    int status = -1;
    std::string path;
};

// Lines of a sim log file (one request each).
std::vector<std::string> logLines(const std::string& logPath);
// The lines a board that still runs has logged so far: its log is written beside logPath (as
// logPath.neuPID-N) and takes the name logPath only at the board's end; after that, logLines.
std::vector<std::string> loggedSoFar(const std::string& logPath);
