/*
 * Keeps a symbolic link pointing at the simulated device and writes the request log so that an old
 * log is replaced only when finish commits the new one. LogFile::open follows links by hand and
 * then picks one of two sinks: a replacement for a regular or absent file, or a plain descriptor
 * for another kind of node. Text sent to the stream collects in LogBuffer, whose overflow and sync
 * pass it on to that sink. finish has to come last, since it flushes the rest, commits or closes,
 * and reports a failure.
 */
#include "sim_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "fd_io.h"
#include "replace_file.h"

namespace {

const char* const notALink =
    " nicht angelegt: dort liegt schon etwas anderes als ein symbolischer Link; es bleibt unangetastet. Einen "
    "anderen Pfad für --link wählen.";

}  // namespace

bool placeLink(const std::string& linkPath, const std::string& device, std::string& error) {
    // lstat looks at the link itself, so a dangling link still counts as one; a path with nothing
    // there goes on to placeSymlink.
    struct stat existing {};
    if (::lstat(linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = "Link " + linkPath + notALink;
        return false;
    }
    const sys::SymlinkResult placed = sys::placeSymlink(linkPath, device);
    if (placed.error == 0) {
        return true;
    }
    if (!placed.asideAt.empty()) {
        error = "Link " + linkPath + " nicht angelegt: was dort lag, liegt nun unter " + placed.asideAt + " (" +
                std::strerror(placed.error) + ")";
    } else if (placed.error == EEXIST) {
        error = "Link " + linkPath + notALink;
    } else {
        error = "Link " + linkPath + " konnte nicht ersetzt werden: " + std::strerror(placed.error);
    }
    return false;
}

void removeLink(const std::string& linkPath, const std::string& device) {
    char target[4096] = {};
    // readlink writes no terminator, so the string is built from the returned length. A missing
    // path or something other than a link gives -1, and a link that now points elsewhere fails the
    // comparison; both stay untouched.
    const ssize_t length = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    if (length > 0 && device == std::string(target, static_cast<size_t>(length))) {
        ::unlink(linkPath.c_str());
    }
}

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows path's symbolic links to what they name, as the kernel would; false with the message
// in error for a link that protected_symlinks would not follow, or too many of them.
bool followLinks(std::string& path, std::string& error) {
    // Forty hops is Linux's own limit; two links that name each other end with ELOOP instead of
    // looping forever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return true;
        }
        try {
            sys::checkReplaceable(path);
        } catch (const sys::ReplaceError& refused) {
            if (refused.code() == EACCES) {
                error = "Protokoll " + path + " nicht geöffnet: ein symbolischer Link eines anderen Benutzers (uid " +
                        std::to_string(link.st_uid) +
                        ") in einem Ordner, in den alle schreiben dürfen; er wird "
                        "nicht verfolgt. Einen anderen Pfad für --log wählen.";
                return false;
            }
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
            return true;  // gone meanwhile, or too long: the open names the reason
        }
        const std::string next(target, static_cast<size_t>(length));
        // A relative target counts from the link's own folder: /var/log/a naming b becomes
        // /var/log/b, while a in the working directory becomes ./b.
        path = next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
    error = std::string("Protokoll ") + path + " kann nicht geöffnet werden: " + std::strerror(ELOOP);
    return false;
}

}  // namespace

LogFile::~LogFile() {
    if (buffer.fd) {
        buffer.pubsync();
    }
}

bool LogFile::open(const std::string& path, std::string& error) {
    given = path;
    std::string target = path;
    if (!followLinks(target, error)) {
        return false;
    }
    struct stat found {};
    if (::lstat(target.c_str(), &found) != 0 || S_ISREG(found.st_mode)) {
        try {
            buffer.replacement.emplace(target);
        } catch (const sys::ReplaceError& refused) {
            error = "Protokoll " + path + " kann nicht geöffnet werden: " + refused.reason();
            return false;
        }
        return true;
    }
    // Without O_CREAT or O_TRUNC: the node exists already, and a file that turned up here
    // meanwhile is not emptied. O_NOCTTY keeps a terminal named as the log from becoming the
    // controlling one.
    buffer.fd.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!buffer.fd) {
        error = "Protokoll " + path + " kann nicht geöffnet werden: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool LogFile::finish(std::string& error) {
    out.flush();
    int failure = buffer.writeError;
    if (buffer.replacement) {
        std::optional<sys::FileReplacement> replacement = std::move(buffer.replacement);
        // A moved-from optional still counts as holding a value, so it is reset; otherwise
        // isOpen() would stay true and the stream would write into an emptied replacement.
        buffer.replacement.reset();
        try {
            replacement->commit();
            return true;
        } catch (const sys::ReplaceError& failed) {
            error = "Protokoll " + given + " kann nicht geschrieben werden: " + failed.reason() +
                    "; ein früheres Protokoll dort bleibt, wie es war.";
            return false;
        }
    }
    const int closed = buffer.fd.close();
    if (failure == 0) {
        failure = closed;
    }
    if (failure != 0) {
        error = "Protokoll " + given + " kann nicht geschrieben werden: " + std::strerror(failure);
        return false;
    }
    return true;
}

LogFile::LogBuffer::int_type LogFile::LogBuffer::overflow(int_type c) {
    if (sync() != 0) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// After the first failed write nothing more is written; finish() reports it.
int LogFile::LogBuffer::sync() {
    const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
    // The area is emptied before the write, so that overflow has room for its character after a
    // full 4096 bytes and text that failed is not offered again. setp moves only pointers, so
    // pending still sees the bytes in data.
    setp(data, data + sizeof data);
    if (replacement) {
        replacement->write(pending);
    } else if (writeError == 0 && fd) {
        writeError = sys::writeAll(fd.get(), pending).error;
    }
    return writeError == 0 ? 0 : -1;
}
