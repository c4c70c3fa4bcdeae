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
    // Writes the commands to the script file "gnuplotscript.gp" in the working folder: a new
    // file, renamed over an old one only once it is complete. Throws KurvixError (status 1)
    // when something other than a regular file is at that name (a FIFO, a device, a folder, a
    // symbolic link: left as it is, and named with what it is), or when the file cannot be
    // created or written whole (the old script then stays as it was).
    void writeScript(std::vector<std::string> commands);

private:
    std::FILE* target = nullptr;
    int targetFd = -1;
    bool waitForUser = true;
};
