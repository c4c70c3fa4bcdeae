#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The gnuplot process behind a pipe, and the script file of a plot run. Built on a
// stream or a descriptor instead, it sends the commands there and starts nothing, so
// that what gnuplot would receive can be captured.
class GnuplotHandler {
public:
    GnuplotHandler();
    explicit GnuplotHandler(std::FILE* target);  // stays open
    explicit GnuplotHandler(int targetFd);       // stays open
    ~GnuplotHandler();

    // Sends the commands; to a gnuplot process, then prompts and waits for one character
    // on standard input before it closes the pipe. Throws KurvixError when gnuplot cannot
    // be started.
    void startGnuplot(std::vector<std::string> commands);
    // Writes the commands to the script file; throws KurvixError when it cannot be created.
    void writeScript(std::vector<std::string> commands);

private:
    std::FILE* pipe;
    std::FILE* target = nullptr;
    int targetFd = -1;
};
