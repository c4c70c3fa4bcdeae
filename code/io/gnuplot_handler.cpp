#include "gnuplot_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "kurvix_error.h"

namespace {

const char* const scriptName = "gnuplotscript.gp";

// popen starts a shell even when there is no gnuplot, so look for the program first,
// the way the shell's search would.
bool gnuplotOnPath() {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(begin, end - begin);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/gnuplot";
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

KurvixError connectError() {
    return KurvixError("Verbindung zu gnuplot konnte nicht hergestellt werden.\n", 1);
}

void writeCommands(std::FILE* stream, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        std::fwrite(command.data(), 1, command.size(), stream);
    }
    std::fflush(stream);
}

void writeCommands(int fd, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        size_t done = 0;
        while (done < command.size()) {
            const ssize_t written = ::write(fd, command.data() + done, command.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;
            }
            done += static_cast<size_t>(written);
        }
    }
}

}  // namespace

GnuplotHandler::GnuplotHandler() : pipe(nullptr) {}

GnuplotHandler::GnuplotHandler(std::FILE* stream) : pipe(nullptr), target(stream) {}

GnuplotHandler::GnuplotHandler(int fd) : pipe(nullptr), targetFd(fd) {}

GnuplotHandler::~GnuplotHandler() = default;

void GnuplotHandler::startGnuplot(std::vector<std::string> commands) {
    if (target != nullptr) {
        writeCommands(target, commands);
        return;
    }
    if (targetFd >= 0) {
        writeCommands(targetFd, commands);
        return;
    }
    if (!gnuplotOnPath()) {
        throw connectError();
    }
    pipe = ::popen("gnuplot", "w");
    if (pipe == nullptr) {
        throw connectError();
    }
    // A gnuplot that ends early must not kill the run with SIGPIPE.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    writeCommands(pipe, commands);
    std::cout << "weiter mit 'e'" << std::endl;
    std::getchar();
    ::pclose(pipe);
    pipe = nullptr;
    std::signal(SIGPIPE, previous);
}

void GnuplotHandler::writeScript(std::vector<std::string> commands) {
    std::FILE* script = std::fopen(scriptName, "w");
    if (script == nullptr) {
        script = std::fopen(scriptName, "w");
    }
    if (script == nullptr) {
        throw KurvixError("Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\n", 1);
    }
    writeCommands(script, commands);
    std::fclose(script);
}
