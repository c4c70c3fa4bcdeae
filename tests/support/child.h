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
