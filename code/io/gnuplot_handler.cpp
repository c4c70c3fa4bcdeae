#include "gnuplot_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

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

[[noreturn]] void failConnect() {
    std::cerr << "Verbindung zu gnuplot konnte nicht hergestellt werden." << std::endl;
    std::exit(1);
}

void writeCommands(std::FILE* stream, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        std::fwrite(command.data(), 1, command.size(), stream);
    }
}

}  // namespace

GnuplotHandler::GnuplotHandler() : pipe(nullptr) {}

GnuplotHandler::~GnuplotHandler() = default;

void GnuplotHandler::startGnuplot(std::vector<std::string> commands) {
    if (!gnuplotOnPath()) {
        failConnect();
    }
    pipe = ::popen("gnuplot", "w");
    if (pipe == nullptr) {
        failConnect();
    }
    // A gnuplot that ends early must not kill the run with SIGPIPE.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    writeCommands(pipe, commands);
    std::fflush(pipe);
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
        std::cerr << "Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden." << std::endl;
        std::exit(1);
    }
    writeCommands(script, commands);
    std::fflush(script);
    std::fclose(script);
}
