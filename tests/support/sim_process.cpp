/*
 * Starts veltra-sim, takes the first line it prints as the device path, and reads its log files.
 * The constructor blocks until that line is complete or the output ends, so a constructed object
 * has a path. Both stop and running can reap the child; the one that does keeps the status and
 * sets pid to -1, after which no signal is sent.
 */
#include "sim_process.h"

#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> argv = {BIN_DIR "/veltra-sim"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& arg : argv) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char c = 0;
    // Output that ends before any text, as after a failed exec, leaves path empty and leads to the
    // exception below.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        path.push_back(c);
    }
    ::close(out[0]);
    if (path.empty()) {
        // The destructor does not run when the constructor throws, so the child is ended and
        // reaped here.
        stop();
        throw std::runtime_error("veltra-sim did not start");
    }
}

SimProcess::~SimProcess() {
    stop();
}

int SimProcess::stop(int signal) {
    if (pid > 0) {
        ::kill(pid, signal);
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    // Decodes the stored status, so a further stop, or one after running has seen the end, gives
    // the same result again.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool SimProcess::running() {
    if (pid <= 0) {
        return false;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the number may be given to another process, so it must not be signalled any
        // more.
        pid = -1;
        return false;
    }
    return true;
}

std::vector<std::string> loggedSoFar(const std::string& logPath) {
    glob_t found{};
    std::vector<std::string> lines;
    if (::glob((logPath + ".neu*-*").c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        // glob sorts its matches, so of several unfinished logs the first by name is read.
        lines = logLines(found.gl_pathv[0]);
    } else {
        lines = logLines(logPath);
    }
    ::globfree(&found);
    return lines;
}

std::vector<std::string> logLines(const std::string& logPath) {
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
