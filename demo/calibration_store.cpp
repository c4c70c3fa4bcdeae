/*
 * Maps an adapter to a calibration file, reads that file back only after vetting its origin and
 * its values, and writes it under the same conditions. Reading goes from the type of the node
 * through opening, a second look at the descriptor, ownership and size to parsing and the check of
 * the values. Storing checks the values, makes and judges the folder, then replaces the file
 * whole. Both directions use distrust() and calibrationRefusal(), so a rule changed there changes
 * what is stored and what is accepted later. No state is kept between calls: environment, working
 * folder and effective user are asked anew.
 */
#include "calibration_store.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "fd_io.h"
#include "replace_file.h"
#include "system_error.h"
#include "unique_fd.h"

namespace {

// Limit handed to readAll. The message for EFBIG in readCalibration spells out the same 64 KiB, so
// the two change together.
constexpr size_t largestFile = 64 * 1024;

// The name as an absolute path, without "." parts and doubled slashes; links and ".." stay as
// they are, as only the file system could resolve them.
std::string absolute(const std::string& name) {
    std::string path = name;
    // An empty name stays empty. If getcwd fails, the name stays relative and is only cleaned
    // below.
    if (!name.empty() && name[0] != '/') {
        std::vector<char> folder(PATH_MAX);
        if (::getcwd(folder.data(), folder.size()) != nullptr) {
            path = std::string(folder.data()) + "/" + name;
        }
    }
    std::string clean;
    size_t start = 0;
    // min() turns npos into the end of the path, so the last part is taken too; start then lies
    // past path.size() and ends the loop. "/work/./a//b" grows as "/work", "/work/a", "/work/a/b":
    // the "." and the empty part add nothing.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            clean += (clean.empty() && path[0] != '/' ? "" : "/") + part;
        }
        start = end + 1;
    }
    // "/" consists of empty parts alone, so clean is empty and the path itself is returned.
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
        // glob sorts its matches, so of several entries for one device the same one is chosen each
        // time.
        for (size_t i = 0; i < found.gl_pathc && name.empty(); ++i) {
            struct stat entry {};
            // stat follows the links, so equal device and inode numbers mean the same node,
            // whatever path calls it.
            if (::stat(found.gl_pathv[i], &entry) == 0 && entry.st_dev == device.st_dev &&
                entry.st_ino == device.st_ino) {
                name = found.gl_pathv[i];
            }
        }
    }
    ::globfree(&found);
    return name;
}

// "k.json" gives ".", "/k.json" gives "/", "/a/k.json" gives "/a".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p with mode 0700 for the folders it makes.
void makeFolders(const std::string& folder) {
    // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
    // folder name. "/home/u/.config" makes "/home", "/home/u" and, with at == npos, the whole
    // path.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        // EEXIST also comes when a plain file has the name: the next mkdir below it then fails,
        // or, for the last part, checkCalibrationFolder refuses it.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            sys::throwSystemError("Ordner für die Kalibrierung nicht anzulegen: " + part, errno);
        }
        if (at == std::string::npos) {
            break;
        }
    }
}

// A user as a message names them: "name (uid N)", or "uid N" when the system knows no name.
std::string userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The strings of entry lie in this buffer, so the name must be copied out before it goes. A
    // name whose data does not fit is reported by its number.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

// Why another user may have put or changed what lies at path (a calibration or a folder it is
// in), as ssh judges its own files: it must belong to this user and be writable by nobody else.
struct Distrust {
    std::string reason;  // German, naming path and owner or mode; "" when it is trusted
    bool owner = false;  // the owner is the reason, not the mode
};

// subject: what the reason names, "der Ordner PATH" or "die Datei".
Distrust distrust(const struct stat& info, const std::string& subject) {
    const uid_t self = ::geteuid();
    // The owner is judged first, as an owner can change the mode at will: a foreign file with mode
    // 0600 is still refused. That includes root's files unless the program runs as root.
    if (info.st_uid != self) {
        return {subject + " gehört " + userName(info.st_uid) + ", nicht dem aufrufenden Benutzer " + userName(self),
                true};
    }
    // Only write permission counts, so 0644 and 0755 pass, while 0664 fails by its group bit 0020.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask drops the file type: 0100664 is shown as 0664. At most four digits remain,
        // which fit the buffer with the terminator.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return {subject + " ist für Gruppe oder andere beschreibbar (Modus " + mode + ")", false};
    }
    return {};
}

// The calibration at path may be applied only when its folder (as named and where the file
// really lies) and the file itself are this user's own; throws the refusal otherwise.
void checkOwnCalibration(const std::string& path, const struct stat& file) {
    std::vector<std::string> folders = {folderOf(path)};
    std::vector<char> real(PATH_MAX);
    // For a link /a/k.json to /b/k.json both /a and /b are judged, as write access to either is
    // enough to exchange the calibration. A relative path gives "." and an absolute name, perhaps
    // of the same folder, which is then judged twice with the same result.
    if (::realpath(path.c_str(), real.data()) != nullptr && folderOf(real.data()) != folders[0]) {
        folders.push_back(folderOf(real.data()));
    }
    for (const std::string& folder : folders) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            sys::throwSystemError("Kalibrierung " + path + ": Ordner " + folder, errno);
        }
        const Distrust doubt = distrust(info, "der Ordner " + folder);
        if (!doubt.reason.empty()) {
            // The hint follows doubt.owner: chmod is open to the owner of the folder, so for a
            // foreign one another folder is proposed.
            throw sys::SystemError("Kalibrierung " + path + ": " + doubt.reason +
                                       ": was darin liegt, kann ein anderer Benutzer hineingelegt haben. Sie wird "
                                       "nicht angewandt: " +
                                       (doubt.owner ? "einen eigenen Ordner nehmen" : "chmod go-w " + folder + ",") +
                                       " dann neu kalibrieren (veltra-demo kalibrieren)",
                                   0);
        }
    }
    const Distrust doubt = distrust(file, "die Datei");
    if (!doubt.reason.empty()) {
        throw sys::SystemError("Kalibrierung " + path + ": " + doubt.reason + ". Sie wird nicht angewandt: " +
                                   (doubt.owner ? "die Datei entfernen und neu kalibrieren (veltra-demo kalibrieren)"
                                                : "chmod go-w " + path +
                                                      ", wenn ihr Inhalt stimmt, sonst neu kalibrieren (veltra-demo "
                                                      "kalibrieren)"),
                               0);
    }
}

// Where a dangling link at path points, for its message.
std::string linkTarget(const std::string& path) {
    std::vector<char> target(PATH_MAX);
    // readlink writes no terminator, so its length bounds the string. Failure gives "?", as the
    // result only fills a message.
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    return length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : "?";
}

}  // namespace

std::string calibrationFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over as if unset, since the folder would otherwise
    // change with the working folder.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/veltra";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        throw sys::SystemError(
            "Kein Ordner für Kalibrierungen: weder XDG_CONFIG_HOME noch HOME gesetzt; --calibration DATEI angeben", 0);
    }
    return std::string(home) + "/.config/veltra";
}

std::string adapterName(const std::string& device, const std::string& openedPath) {
    // The names given by the user come first and are not checked for existence. Links are not
    // resolved, so two names of one adapter are two keys.
    if (!device.empty()) {
        return absolute(device);
    }
    const char* configured = std::getenv("VELTRA_DEVICE");
    if (configured != nullptr && configured[0] != '\0') {
        return absolute(configured);
    }
    return byIdNameOf(openedPath);
}

std::string calibrationPath(const std::string& chosen, const std::string& adapter) {
    // A chosen path is returned unchanged and calibrationFolder() is not called, so it works
    // without HOME.
    return chosen.empty() ? calibrationFolder() + "/" + calibrationFileName(adapter) : chosen;
}

std::optional<BoardCalibration> readCalibration(const std::string& path, bool required) {
    struct stat link {};
    // lstat sees the link itself, which separates a name that does not exist from a link whose
    // target is gone; stat alone reports ENOENT for both.
    if (::lstat(path.c_str(), &link) != 0) {
        const int reason = errno;
        // Only ENOENT counts as absence. EACCES, for instance, throws even when the file is not
        // required, so that a calibration out of reach is not taken for none.
        if (reason == ENOENT && !required) {
            return std::nullopt;
        }
        sys::throwSystemError("Kalibrierung " + path, reason);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int reason = errno;
        if (reason == ENOENT && S_ISLNK(link.st_mode)) {
            // A link is put there on purpose: its loss is no "no calibration".
            throw sys::SystemError("Kalibrierung " + path + ": der Link zeigt ins Leere (auf " + linkTarget(path) +
                                       "). Den Link entfernen, um ohne Kalibrierung zu messen, oder neu kalibrieren "
                                       "(veltra-demo kalibrieren)",
                                   ENOENT);
        }
        sys::throwSystemError("Kalibrierung " + path, reason);
    }
    // Checked before opening as well, because opening a device can already act on it.
    if (!S_ISREG(info.st_mode)) {
        throw sys::SystemError("Kalibrierung " + path + ": keine Datei", S_ISDIR(info.st_mode) ? EISDIR : 0);
    }
    // The node may change between stat and open: O_NONBLOCK keeps a FIFO from holding up the open,
    // O_NOCTTY keeps a terminal from becoming the controlling one. The fstat below then refuses
    // either.
    const sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        sys::throwSystemError("Kalibrierung " + path + ": nicht lesbar", errno);
    }
    // What was opened is what is judged, even if the path was changed since.
    if (::fstat(file.get(), &info) != 0) {
        sys::throwSystemError("Kalibrierung " + path + ": nicht lesbar", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw sys::SystemError("Kalibrierung " + path + ": keine Datei", S_ISDIR(info.st_mode) ? EISDIR : 0);
    }
    // Comes before the first read, so that no content of a foreign file reaches the parser.
    checkOwnCalibration(path, info);
    std::string text;
    const sys::IoResult read = sys::readAll(file.get(), text, largestFile);
    if (read.error == EFBIG) {
        throw sys::SystemError("Kalibrierung " + path + ": größer als 64 KiB, keine Kalibrierung", EFBIG);
    }
    if (read.error != 0) {
        sys::throwSystemError("Kalibrierung " + path + ": nicht lesbar", read.error);
    }
    BoardCalibration calibration;
    try {
        calibration = parseCalibrationJson(text);
    } catch (const sys::SystemError& e) {
        throw sys::SystemError("Kalibrierung " + path + ": " + e.what(), e.code());
    }
    // A file can be well-formed JSON and still hold impossible values, for example after editing
    // by hand; storeCalibration applies the same test before writing.
    const std::string refusal = calibrationRefusal(calibration);
    if (!refusal.empty()) {
        throw sys::SystemError("Kalibrierung " + path + ": Werte, die kein Board hat: " + refusal +
                                   ". Sie wird nicht angewandt: neu kalibrieren (veltra-demo kalibrieren) oder die "
                                   "Datei entfernen, um ohne Kalibrierung zu messen",
                               0);
    }
    return calibration;
}

void checkCalibrationFolder(const std::string& path) {
    const std::string folder = folderOf(path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int reason = errno;
        // A missing folder passes because storeCalibration can make it, with mode 0700 and owned
        // by this user, which distrust() accepts.
        if (reason == ENOENT) {
            return;
        }
        sys::throwSystemError("Kalibrierung nicht zu speichern: Ordner " + folder, reason);
    }
    if (!S_ISDIR(info.st_mode)) {
        throw sys::SystemError("Kalibrierung nicht zu speichern: " + folder + " ist kein Ordner", ENOTDIR);
    }
    const Distrust doubt = distrust(info, "der Ordner " + folder);
    if (!doubt.reason.empty()) {
        throw sys::SystemError("Kalibrierung nicht zu speichern: " + doubt.reason +
                                   ": ein anderer Benutzer könnte sie dort austauschen. " +
                                   (doubt.owner ? "Einen eigenen Ordner nehmen (XDG_CONFIG_HOME) oder --calibration "
                                                  "DATEI angeben"
                                                : "Abhilfe: chmod go-w " + folder),
                               0);
    }
}

void storeCalibration(const std::string& path, const BoardCalibration& calibration, bool createFolder) {
    // Checked before anything is created, so a refusal leaves no new folder behind.
    const std::string refusal = calibrationRefusal(calibration);
    if (!refusal.empty()) {
        throw sys::SystemError("Kalibrierung nicht gespeichert, kein Board hat solche Werte: " + refusal +
                                   ". Multimeterwerte (--reference) und Anschlüsse prüfen und neu kalibrieren",
                               0);
    }
    if (createFolder) {
        makeFolders(folderOf(path));
    }
    // Must follow makeFolders: a folder that already existed kept its owner and mode there and is
    // judged only here.
    checkCalibrationFolder(path);
    try {
        sys::FileReplacement file(path);
        // Nobody else may write it, as readCalibration demands, whatever the old file or the umask allowed.
        struct stat info {};
        // The mask clears write permission for group and others and the special bits: 0664 becomes
        // 0644, 0600 stays. It is set on the descriptor before the content is written, so the file
        // has its final mode when commit() puts it in place.
        if (::fstat(file.fd(), &info) != 0 || ::fchmod(file.fd(), info.st_mode & 0755) != 0) {
            const int reason = errno;
            throw sys::ReplaceError(path, "Rechte nicht setzbar", sys::errorText(reason), reason);
        }
        file.write(calibrationJson(calibration));
        file.commit();
    } catch (const sys::ReplaceError& e) {
        throw sys::SystemError(std::string("Kalibrierung nicht gespeichert: ") + e.what(), e.code());
    }
}

std::string calibrationRecordName(const std::string& captureFile) {
    // Appended to the whole name, extension included, so captures that differ only in their
    // extension get separate records.
    return captureFile + ".kalibrierung.json";
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    // The literal Z holds because gmtime_r gives UTC. A four-digit year makes 20 characters, well
    // within the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}
