/*
 * Checks before a capture that its file can be written, writes it, and finds another place for a
 * capture that cannot go where it was meant to. checkCaptureTarget belongs before the measurement,
 * as its refusals say that nothing was begun. It covers the final name and the one from
 * partialName. writeKeptCapture still has a fallback of its own, since a disk can fill up after
 * the check.
 */
#include "capture_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "kurvixfile.h"
#include "replace_file.h"
#include "system_error.h"
#include "termination_signals.h"
#include "unique_fd.h"

namespace {

// Appended by partialName and stripped again by writeKeptCapture, which also passes its length to
// mkostemps.
const char* const partialSuffix = ".teil";

// The folder a path names its file in: "." for a bare name, "/" for one right under the root.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void refuse(const std::string& named, const std::string& reason, int code) {
    throw sys::SystemError("Messung nicht begonnen: " + named + " kann nicht geschrieben werden: " + reason +
                               ". Mit --output eine andere Datei angeben.",
                           code);
}

// A target that replaceFile would refuse, refused before the capture with the same reason.
void checkReplaceable(const std::string& target, const std::string& named) {
    try {
        sys::checkReplaceable(target);
    } catch (const sys::ReplaceError& refused) {
        refuse(named, refused.reason(), refused.code());
    }
}

}  // namespace

void writeCapture(KurvixFile& file, const std::string& path, std::ostream& notices) {
    struct stat info {};
    // Asked before writing, because afterwards the name exists in any case. lstat also counts a
    // link that leads nowhere. The notice waits until writeToFile has returned, so a failed write
    // announces no replacement.
    const bool existed = ::lstat(path.c_str(), &info) == 0;
    file.writeToFile(path);
    if (existed) {
        notices << "[Veltra] Hinweis: die vorhandene Datei " << path << " wurde ersetzt." << std::endl;
    }
}

std::string partialName(const std::string& path) {
    return path + partialSuffix;
}

void checkCaptureTarget(const std::string& path) {
    const std::string folder = folderOf(path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        // Saved first, as building the message may change errno.
        const int error = errno;
        refuse(path, "Ordner " + folder + ": " + sys::errorText(error), error);
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(path, "Ordner " + folder + ": " + sys::errorText(ENOTDIR), ENOTDIR);
    }
    // The new file is made beside its target and renamed over it: the folder must take both.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        refuse(path, "Ordner " + folder + ": " + sys::errorText(error), error);
    }
    checkReplaceable(path, path);
    checkReplaceable(partialName(path), partialName(path) + " (für eine Teilmessung)");
}

std::string temporaryFolder() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && *value != '\0' ? value : "/tmp";
}

std::string writeKeptCapture(KurvixFile& file, const std::string& partialFile, std::ostream& notices) {
    try {
        writeCapture(file, partialFile, notices);
        return partialFile;
    } catch (const std::exception& e) {
        notices << "[Veltra] Fehler: " << e.what() << std::endl;
    }
    // For a bare name rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    std::string name = partialFile.substr(partialFile.rfind('/') + 1);
    const size_t suffix = std::char_traits<char>::length(partialSuffix);
    // The size test leaves a name that is nothing but the suffix as it is, so the name does not
    // become empty. "/data/m1.teil" turns into "m1" and, with /tmp, into the pattern
    // "/tmp/m1-XXXXXX.teil".
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, partialSuffix) == 0) {
        name.resize(name.size() - suffix);
    }
    const std::string pattern = temporaryFolder() + "/" + name + "-XXXXXX" + partialSuffix;
    // mkostemps writes the chosen characters over the X's, so it needs a writable, terminated
    // copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // Declared outside the block so that the registration lasts until the capture is written.
    sys::RemoveOnExit removal;
    {
        // The file and its registration come into being together, with no signal between them.
        const sys::BlockTerminationSignals held;
        // Creates a new file under an unused name. The descriptor closes at the end of the block;
        // the capture is written by name.
        const sys::UniqueFd reserved(::mkostemps(path.data(), static_cast<int>(suffix), O_CLOEXEC));
        if (!reserved) {
            const int error = errno;
            throw sys::SystemError("Datei konnte nicht geschrieben werden: " + pattern + ": " + sys::errorText(error),
                                   error);
        }
        try {
            // If registering throws, nothing else would remove the file, hence the unlink below.
            removal = sys::RemoveOnExit(path.data());
        } catch (...) {
            ::unlink(path.data());
            throw;
        }
    }
    // The reserved file is replaced whole by the capture, keeping its mode 0600.
    try {
        file.writeToFile(path.data());
    } catch (...) {
        // A failed write must not leave the reserved file behind.
        removal.removeNow();
        throw;
    }
    // Only now is the capture complete. Without this call it would be removed at exit, though the
    // returned path points to it.
    removal.forget();
    return path.data();
}
