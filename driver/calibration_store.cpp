/*
 * Finds, reads and writes calibration files. adapterName settles the key of a calibration,
 * calibrationPath turns that key into a path unless a path was chosen, and readCalibration and
 * storeCalibration carry the JSON text between that path and a BoardCalibration. Nothing is
 * cached: environment, working folder and file system are consulted anew on each call.
 */
#include "calibration_store.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "replace_file.h"

namespace {

constexpr size_t largestFile = 64 * 1024;

// The name as an absolute path, without "." parts and doubled slashes; links and ".." stay as
// they are, as only the file system could resolve them.
std::string absolute(const std::string& name) {
    // If getcwd fails, path stays relative and the loop below cleans it as such.
    std::string path = name;
    if (!name.empty() && name[0] != '/') {
        std::vector<char> folder(PATH_MAX);
        if (::getcwd(folder.data(), folder.size()) != nullptr) {
            path = std::string(folder.data()) + "/" + name;
        }
    }
    std::string clean;
    size_t start = 0;
    // "/dev//./ttyUSB0" splits into "", "dev", "", "." and "ttyUSB0" and gives "/dev/ttyUSB0".
    // After the last part start is one past the size, which ends the loop.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            clean += (clean.empty() && path[0] != '/' ? "" : "/") + part;
        }
        start = end + 1;
    }
    // Nothing is left of "/", so the path itself is returned then.
    return clean.empty() ? path : clean;
}

// The by-id entry that leads to the same device as path, or "".
std::string byIdNameOf(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) {
        return "";
    }
    glob_t found{};
    std::string name;
    if (::glob("/dev/serial/by-id/*", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc && name.empty(); ++i) {
            struct stat entry {};
            // stat follows links, so both sides are compared by the node they lead to, not by
            // name. The first match ends the loop.
            if (::stat(found.gl_pathv[i], &entry) == 0 && entry.st_dev == device.st_dev &&
                entry.st_ino == device.st_ino) {
                // Copied into a string, since globfree releases gl_pathv.
                name = found.gl_pathv[i];
            }
        }
    }
    ::globfree(&found);
    return name;
}

// "a.json" gives ".", "/a.json" gives "/", "/x/a.json" gives "/x".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p with mode 0700 for the folders it makes.
void makeFolders(const std::string& folder) {
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then, with at == npos, the whole
    // "/a/b".
    for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        // An existing folder passes and keeps its mode.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("Ordner fuer die Kalibrierung nicht anzulegen: " + part + ": " +
                                     std::strerror(errno));
        }
        if (at == std::string::npos) {
            break;
        }
    }
}

}  // namespace

std::string calibrationFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/veltra";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        throw std::runtime_error(
            "Kein Ordner fuer Kalibrierungen: weder XDG_CONFIG_HOME noch HOME gesetzt; --calibration DATEI angeben");
    }
    return std::string(home) + "/.config/veltra";
}

std::string adapterName(const std::string& device, const std::string& openedPath) {
    if (!device.empty()) {
        return absolute(device);
    }
    const char* configured = std::getenv("VELTRA_DEVICE");
    if (configured != nullptr && configured[0] != '\0') {
        return absolute(configured);
    }
    return byIdNameOf(openedPath);
}

// With a chosen file the folder is not looked up, so neither variable need be set. Otherwise
// adapter must not be empty, or calibrationFileName throws std::invalid_argument.
std::string calibrationPath(const std::string& chosen, const std::string& adapter) {
    return chosen.empty() ? calibrationFolder() + "/" + calibrationFileName(adapter) : chosen;
}

std::optional<BoardCalibration> readCalibration(const std::string& path, bool required) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved at once, as later calls may change errno.
        const int reason = errno;
        // Only ENOENT counts as absent; a folder without access, for example, is an error even
        // when the file is optional.
        if (reason == ENOENT && !required) {
            return std::nullopt;
        }
        throw std::runtime_error("Kalibrierung " + path + ": " + std::strerror(reason));
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("Kalibrierung " + path + ": keine Datei");
    }
    std::ifstream file(path, std::ios::binary);
    // One byte above the limit: 65536 bytes still pass, while a read of 65537 shows that the file
    // is too large.
    std::string text(largestFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets failbit and eofbit together, which is the normal case.
    // Failbit without eofbit means that the open or the read failed.
    if (file.bad() || (!file && !file.eof())) {
        throw std::runtime_error("Kalibrierung " + path + ": nicht lesbar: " + std::strerror(errno));
    }
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > largestFile) {
        throw std::runtime_error("Kalibrierung " + path + ": groesser als 64 KiB, keine Kalibrierung");
    }
    try {
        return parseCalibrationJson(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Kalibrierung " + path + ": " + e.what());
    }
}

void storeCalibration(const std::string& path, const BoardCalibration& calibration, bool createFolder) {
    if (createFolder) {
        makeFolders(folderOf(path));
    }
    try {
        sys::replaceFile(path, calibrationJson(calibration));
    } catch (const sys::ReplaceError& e) {
        throw std::runtime_error(std::string("Kalibrierung nicht gespeichert: ") + e.what());
    }
}

std::string calibrationRecordName(const std::string& captureFile) {
    return captureFile + ".kalibrierung.json";
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    // The text takes 20 characters and its terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}
