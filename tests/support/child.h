#pragma once

#include <functional>
#include <map>
#include <string>

// What a forked child printed on standard output and how it ended.
struct ChildResult {
    int status = -1;
    std::string out;
};

// Runs body in a forked child with the given environment additions; its return value is
// the child's exit status. Each child is a fresh process, so process-wide state such as
// the driver's singleton starts anew.
ChildResult inChild(const std::map<std::string, std::string>& env, const std::function<int()>& body);

// The same in two steps, so that a test can run other children meanwhile without a thread of
// its own (a fork while another thread works can leave the child waiting on a lock that thread
// held). The child's output waits in the pipe (up to the pipe's 64 KiB) until finishChild.
struct StartedChild {
    int pid = -1;
    int output = -1;
};
StartedChild startInChild(const std::map<std::string, std::string>& env, const std::function<int()>& body);
ChildResult finishChild(StartedChild& child);
