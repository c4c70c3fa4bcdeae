/*
 * Runs a function in a forked child whose standard output goes into a pipe. The start step hands
 * the parent the process id and the pipe's read end; the finish step empties the pipe, waits for
 * the child and converts its wait status.
 */
#include "child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "process.h"

ChildResult inChild(const std::map<std::string, std::string>& env, const std::function<int()>& body) {
    StartedChild child = startInChild(env, body);
    return finishChild(child);
}

StartedChild startInChild(const std::map<std::string, std::string>& env, const std::function<int()>& body) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Unflushed text would be copied into the child by fork and printed twice.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Stays 99 when body throws.
        int status = 99;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::cout << "uncaught: " << e.what() << std::endl;
        }
        // _exit flushes no stdio buffers.
        std::cout.flush();
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        throw std::runtime_error("fork failed");
    }
    return StartedChild{pid, out[0]};
}

ChildResult finishChild(StartedChild& child) {
    ChildResult result;
    char buffer[4096];
    // Reading to the end comes before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(child.output, buffer, sizeof buffer)) > 0;) {
        result.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(child.output);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    result.status = shellStatus(status);
    child = StartedChild{};
    return result;
}
