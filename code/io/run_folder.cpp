/*
 * Makes the run's folder with mkdtemp and hands it to the removal object while termination signals
 * are held back. A failure of either step ends as the same KurvixError with status 1.
 */
#include "run_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kurvix_error.h"
#include "system_error.h"

namespace {

[[noreturn]] void failFolder(const std::string& parent, int reason) {
    throw KurvixError("Kurvix: Im Ordner für temporäre Dateien " + parent +
                          " (TMPDIR) kann kein Ordner für diesen Lauf angelegt werden: " + std::strerror(reason) + "\n",
                      1);
}

}  // namespace

std::string RunFolder::parentFromEnvironment() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

RunFolder::RunFolder(const std::string& parent) {
    std::string pattern = parent;
    // "/tmp//" becomes "/tmp", while a lone "/" stays and gives "/kurvix-XXXXXX".
    while (pattern.size() > 1 && pattern.back() == '/') {
        pattern.pop_back();
    }
    pattern += pattern == "/" ? "kurvix-XXXXXX" : "/kurvix-XXXXXX";
    const sys::BlockTerminationSignals held;
    if (::mkdtemp(pattern.data()) == nullptr) {
        failFolder(parent, errno);
    }
    // Until removal owns the folder, nothing else deletes it, so a failed registration has to
    // remove it here.
    try {
        removal = sys::RemoveOnExit(pattern, sys::RemoveOnExit::Kind::Folder);
    } catch (const sys::SystemError& error) {
        ::rmdir(pattern.c_str());
        failFolder(parent, error.code());
    }
    folder = pattern;
}
