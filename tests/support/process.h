#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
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
    // setrlimit(resource, {value, value}) in the child before exec (RLIMIT_FSIZE, RLIMIT_AS).
    std::vector<std::pair<int, unsigned long long>> limits = {};
};

// The lines "KEY=VALUE" of a child's output as a map (the value is all after the first '=').
std::map<std::string, std::string> keyValueLines(const std::string& text);

// Runs argv[0] (a path) with its arguments and waits for it: a LiveProcess (live_process.h)
// given options.input at once and collected to its end, however long that takes.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The child's side of every start, in a forked child whose standard descriptors are in place:
// applies options.env and options.limits, changes to options.cwd when one is given, drops to user and group
// nobody when asNobody is set and the test runs as root, gives SIGPIPE its default action (as
// a program started from a shell has it) and executes argv[0] with argv. Never returns: a cwd
// that cannot be entered ends the child with status 126, a failed drop with 125, a limit that cannot be
// set with 124, a failed exec with 127. options.input and options.closeStdin are the caller's to apply.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& options, bool asNobody = false);

// The status a shell reports for waitpid's raw status: the exit status, or 128 + the signal.
int shellStatus(int raw);
