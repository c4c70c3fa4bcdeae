#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// A forked copy of the test process that runs a body and tells the test when it has reached
// the moment to be signalled. The body's return value is the child's exit status; an exception
// from it is exit status 99.
class Forked {
public:
    using Body = std::function<int(const std::function<void(const std::string& note)>& ready)>;
    explicit Forked(const Body& body);
    // Kills and reaps a child that is still there.
    ~Forked();
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;

    pid_t pid() const { return child; }
    // Waits (at most 10 s) until the body has called ready; returns its note, or "" when the
    // child ended first or the time ran out.
    std::string waitReady();
    // Waits for the end and returns waitpid's status.
    int wait();

private:
    pid_t child = -1;
    int notes = -1;
};

// "exit N" or "signal S", for readable assertions.
std::string endOf(int status);
