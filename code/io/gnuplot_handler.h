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
    // on standard input before it closes the pipe and waits for gnuplot's end. Throws
    // KurvixError when gnuplot cannot be started or does not end with status 0. With
    // relayDrawing, what gnuplot writes on its standard output (the console terminal's
    // drawing) is passed on by the run, and a failure to write it throws KurvixError too.
    // Without waiting for the user (setWaitForUser(false)) it closes the pipe at once.
    void startGnuplot(std::vector<std::string> commands, bool relayDrawing = false);
    void setWaitForUser(bool wait) { waitForUser = wait; }
    // Writes the commands to a new script file, never through a link planted at its name;
    // throws KurvixError when it cannot be created or written.
    void writeScript(std::vector<std::string> commands);

private:
    class Relay;
    std::FILE* pipe;
    std::FILE* target = nullptr;
    int targetFd = -1;
    bool waitForUser = true;
};
