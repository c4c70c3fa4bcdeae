#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// What a finished child process left behind.
struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string cwd;
    std::map<std::string, std::optional<std::string>> env;  // nullopt unsets the variable
    std::string input;                                      // written to standard input, then closed
    bool closeStdin = false;                                // start with descriptor 0 closed
};

// Runs argv[0] (a path) with its arguments and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
