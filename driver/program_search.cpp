#include "program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "child_process.h"

namespace {

bool isProgram(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Why a program found at path must not be started: a file that others may write to, or one
// (or a link to it) that belongs to a user other than root and this one, may have been planted
// or changed by them. Empty when it may be started.
std::string distrust(const std::string& path) {
    struct stat link {};
    struct stat file {};
    if (::lstat(path.c_str(), &link) != 0 || ::stat(path.c_str(), &file) != 0) {
        return "";
    }
    const uid_t self = ::geteuid();
    for (const struct stat* info : {&link, &file}) {
        if (info->st_uid != 0 && info->st_uid != self) {
            return std::string(info == &link && S_ISLNK(link.st_mode) ? "der Link" : "die Datei") +
                   " gehört einem anderen Benutzer (uid " + std::to_string(info->st_uid) + ")";
        }
    }
    if (file.st_mode & (S_IWGRP | S_IWOTH)) {
        return "die Datei ist für andere beschreibbar";
    }
    return "";
}

// The folder of the running program, from /proc/self/exe; empty when it cannot be read.
std::string ownFolder() {
    std::vector<char> target(4096);
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return "";
    }
    const std::string path(target.data(), static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string findProgram(const std::string& name, std::string& searched) {
    std::vector<std::string> candidates = {"./" + name};
    const std::string folder = ownFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + name);
    }
    const char* searchPath = std::getenv("PATH");
    std::string rest = searchPath == nullptr ? "" : searchPath;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        // An empty entry stands for the current folder, which was looked at first.
        if (!dir.empty()) {
            candidates.push_back(dir + "/" + name);
        }
    }
    for (const std::string& candidate : candidates) {
        if (!isProgram(candidate)) {
            continue;
        }
        const std::string reason = distrust(candidate);
        if (reason.empty()) {
            return candidate;
        }
        std::cerr << "[Veltra] Warnung: " << candidate << " wird nicht gestartet: " << reason << "; suche weiter."
                  << std::endl;
    }
    searched = "./" + name + (folder.empty() ? std::string() : ", " + folder + name) + " und im Suchpfad PATH";
    return "";
}

void runFoundProgram(const std::string& name, const std::vector<std::string>& args) {
    const std::string failure = "Fehler beim Aufruf von " + name + ": ";
    std::string searched;
    const std::string program = findProgram(name, searched);
    if (program.empty()) {
        throw std::runtime_error(failure + "kein Programm " + name + " gefunden, gesucht in " + searched);
    }
    sys::ExitStatus status;
    try {
        status = sys::runAndWait(program, args);
    } catch (const sys::SystemError& failed) {
        throw sys::SystemError(failure + program + " ließ sich nicht starten: " + sys::errorText(failed.code()),
                               failed.code());
    }
    if (!status.success()) {
        throw std::runtime_error(failure + program + " " + sys::describeEnd(status));
    }
}
