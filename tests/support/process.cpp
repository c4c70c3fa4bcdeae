/*
 * Runs a program to its end and holds the child's half of every LiveProcess start. In runProcess
 * the constructor forks into execChild, then the input is sent and finish collects output and
 * status. A failed setup step can reach the parent only as an exit status, as the child has no
 * other way to report it.
 */
#include "process.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "live_process.h"

namespace {

constexpr uid_t nobodyId = 65534;

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    LiveProcess child(argv, options);
    child.send(options.input);
    return child.finish(LiveProcess::noLimit);
}

void execChild(const std::vector<std::string>& argv, const ProcessOptions& options, bool asNobody) {
    for (const auto& [name, value] : options.env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    for (const auto& [resource, value] : options.limits) {
        const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        if (::setrlimit(resource, &limit) != 0) {
            ::_exit(124);
        }
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
        ::_exit(126);
    }
    // The order is fixed: after setuid has given up root, setgroups and setgid would be refused.
    // Limits and folder come earlier still, with the rights the test started with.
    if (asNobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0)) {
        ::_exit(125);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // execv wants pointers to non-const characters but does not write through them; the
        // strings belong to argv, which outlives the call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int shellStatus(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::map<std::string, std::string> keyValueLines(const std::string& text) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        // Splits at the first '=', so "A=1=2" gives A the value "1=2"; a repeated key keeps its
        // last value.
        entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entries;
}
