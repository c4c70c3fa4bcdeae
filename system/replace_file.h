#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fd_io.h"
#include "system_error.h"
#include "termination_signals.h"
#include "unique_fd.h"

// Replace-when-complete: a file is written anew beside its target and renamed over it only
// once it is complete and on disk, so that a reader sees the old file or the new one, never a
// part. On every failure the old file stays as it was and the new one is removed; so it is on
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (through the owner of the termination signals,
// whose policy decides what the program does then).
//
// What the target may be: nothing yet (the new file gets mode 0666 less the umask), a regular
// file (its permission bits 0777 are kept; owner and group become the writer's, as for any
// new file), or a symbolic link, which is replaced and never followed (the new file gets the
// umask's mode). Anything else (a folder, a FIFO, a device, a socket) is refused and left
// untouched, and so is a link owned by another user in a sticky folder that everyone may write
// to (/tmp), which the kernel's protected_symlinks would not follow either.
namespace sys {

// A refused or failed replacement. what() is "PATH: STEP: REASON", for example
// "k.csv: Schreiben fehlgeschlagen: No space left on device"; the parts are there for callers
// that word their messages differently. code() is the errno (ENOSPC, EFBIG, EACCES, ...), for
// a refused node EISDIR (a folder) or EEXIST (another kind of node), and EACCES for a link
// that is protected as described above.
class ReplaceError : public SystemError {
public:
    ReplaceError(const std::string& path, const std::string& step, const std::string& reason, int code)
        : SystemError(path + ": " + step + ": " + reason, code), target(path), stepText(step), reasonText(reason) {}

    // The target as the caller named it.
    const std::string& path() const noexcept { return target; }
    // German: "wird nicht ersetzt", "kann nicht angelegt werden", "Schreiben fehlgeschlagen",
    // "Rechte nicht setzbar" or "kann nicht ersetzt werden".
    const std::string& step() const noexcept { return stepText; }
    // The OS's text for code(), or the German reason of a refusal.
    const std::string& reason() const noexcept { return reasonText; }

private:
    std::string target;
    std::string stepText;
    std::string reasonText;
};

// Receives the new content piece by piece. After the first failed write it takes nothing more;
// the failure is reported when the producer returns.
using Sink = std::function<void(std::string_view bytes)>;
// Writes the new content into the sink. An exception it throws removes the new file and
// reaches the caller unchanged.
using Producer = std::function<void(const Sink& sink)>;

// One file of a set: its target and what to write into it.
struct NewFile {
    std::string target;
    Producer produce;
};

// Replaces target with what produce writes. Throws ReplaceError on a refused target or any
// failed step (the old file then as it was, no new file left), and whatever produce throws.
void replaceFile(const std::string& target, const Producer& produce);
// The same with the whole content at hand.
void replaceFile(const std::string& target, std::string_view bytes);

// Replaces several files as one: all new files are written and synced first, then renamed
// into place with the termination signals held back; when a target is refused or a rename
// fails, the targets renamed before it get their old files back. So afterwards either every
// target holds its new file or every target is as it was (a power loss in the middle of the
// renames excepted, which no set of renames can rule out). Throws as replaceFile.
void replaceFiles(const std::vector<NewFile>& files);

// ---------------------------------------------------------------------------------------------
// Definitions.

namespace detail {

inline std::atomic<unsigned> newFileCounter{0};

inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline const char* nodeKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "ein Ordner";
    }
    if (S_ISFIFO(mode)) {
        return "eine FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "ein Socket";
    }
    return "ein Geraet";
}

[[noreturn]] inline void failStep(const std::string& target, const char* step, int code) {
    throw ReplaceError(target, step, errorText(code), code);
}

// Whether what lstat found at target may be replaced; throws the refusal otherwise.
inline void checkReplaceable(const std::string& target, const struct stat& found) {
    if (S_ISREG(found.st_mode)) {
        return;
    }
    if (S_ISLNK(found.st_mode)) {
        struct stat folder {};
        if (::stat(folderOf(target).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && found.st_uid != ::geteuid() && found.st_uid != folder.st_uid) {
            throw ReplaceError(target, "wird nicht ersetzt",
                               "symbolischer Link eines anderen Benutzers in einem Ordner mit Sticky-Bit, "
                               "in den alle schreiben duerfen",
                               EACCES);
        }
        return;
    }
    throw ReplaceError(target, "wird nicht ersetzt",
                       std::string("keine regulaere Datei, sondern ") + nodeKind(found.st_mode),
                       S_ISDIR(found.st_mode) ? EISDIR : EEXIST);
}

// A file in the making beside its target.
struct PendingFile {
    std::string target;
    std::string newPath;
    RemoveOnExit removal;
    // After the switch: where the old file went (the new file's name when exchanged, a backup
    // name otherwise), or empty when there was none.
    std::string oldPath;
    bool exchanged = false;
    bool switched = false;
};

inline std::string besideName(const std::string& target, const char* tag) {
    return target + tag + std::to_string(::getpid()) + "-" + std::to_string(newFileCounter.fetch_add(1));
}

// Creates the new file (O_EXCL, never through anything already there) and registers it for
// removal, with the termination signals held back in between.
inline UniqueFd createBeside(PendingFile& file, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = besideName(file.target, ".neu");
        const BlockTerminationSignals held;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            file.newPath = path;
            try {
                file.removal = RemoveOnExit(path);
            } catch (...) {
                ::unlink(path.c_str());
                throw;
            }
            return fd;
        }
        if (errno != EEXIST) {
            failStep(file.target, "kann nicht angelegt werden", errno);
        }
    }
    failStep(file.target, "kann nicht angelegt werden", EEXIST);
}

inline void writeOne(PendingFile& file, const Producer& produce) {
    struct stat found {};
    bool keepMode = false;
    if (::lstat(file.target.c_str(), &found) == 0) {
        checkReplaceable(file.target, found);
        keepMode = S_ISREG(found.st_mode);
    } else if (errno != ENOENT) {
        failStep(file.target, "kann nicht angelegt werden", errno);
    }
    UniqueFd fd = createBeside(file, 0666);
    if (keepMode && ::fchmod(fd.get(), found.st_mode & 0777) != 0) {
        failStep(file.target, "Rechte nicht setzbar", errno);
    }
    int error = 0;
    produce([&](std::string_view bytes) {
        if (error == 0) {
            error = writeAll(fd.get(), bytes).error;
        }
    });
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    const int closed = fd.close();
    if (error == 0) {
        error = closed;
    }
    if (error != 0) {
        failStep(file.target, "Schreiben fehlgeschlagen", error);
    }
}

inline bool exchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// Puts one complete new file in place; the old one stays reachable for a way back.
inline void switchOne(PendingFile& file) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat found {};
        if (::lstat(file.target.c_str(), &found) != 0) {
            if (errno != ENOENT) {
                failStep(file.target, "kann nicht ersetzt werden", errno);
            }
            if (::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.target.c_str(), RENAME_NOREPLACE) == 0) {
                file.switched = true;
                return;
            }
            if (errno == EEXIST) {
                continue;  // something came meanwhile: check it as an existing target
            }
            if (!exchangeUnsupported(errno)) {
                failStep(file.target, "kann nicht ersetzt werden", errno);
            }
            if (::rename(file.newPath.c_str(), file.target.c_str()) != 0) {
                failStep(file.target, "kann nicht ersetzt werden", errno);
            }
            file.switched = true;
            return;
        }
        checkReplaceable(file.target, found);
        if (::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE) == 0) {
            // What was swapped out is checked once more, against a node put there meanwhile.
            struct stat swapped {};
            try {
                if (::lstat(file.newPath.c_str(), &swapped) == 0) {
                    checkReplaceable(file.target, swapped);
                }
            } catch (...) {
                ::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE);
                throw;
            }
            file.exchanged = true;
            file.switched = true;
            file.oldPath = file.newPath;
            return;
        }
        if (errno == ENOENT) {
            continue;  // the target went meanwhile
        }
        if (!exchangeUnsupported(errno)) {
            failStep(file.target, "kann nicht ersetzt werden", errno);
        }
        // A file system without exchange: the old file is kept under a second name first.
        const std::string backup = besideName(file.target, ".alt");
        if (::linkat(AT_FDCWD, file.target.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) {
            file.oldPath = backup;
        }
        if (::rename(file.newPath.c_str(), file.target.c_str()) != 0) {
            const int error = errno;
            if (!file.oldPath.empty()) {
                ::unlink(file.oldPath.c_str());
                file.oldPath.clear();
            }
            failStep(file.target, "kann nicht ersetzt werden", error);
        }
        file.switched = true;
        return;
    }
    failStep(file.target, "kann nicht ersetzt werden", EAGAIN);
}

// Gives a switched target its old state back.
inline void switchBack(PendingFile& file) noexcept {
    if (file.exchanged) {
        ::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE);
    } else if (!file.oldPath.empty()) {
        ::rename(file.oldPath.c_str(), file.target.c_str());
    } else {
        // There was none: the new file goes back to its own name, to be removed from there.
        ::rename(file.target.c_str(), file.newPath.c_str());
    }
    file.oldPath.clear();
    file.exchanged = false;
    file.switched = false;
}

inline void syncFolder(const std::string& folder) noexcept {
    // The files are in place; a folder that cannot be synced (some file systems refuse) does
    // not make the replacement fail.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

}  // namespace detail

inline void replaceFiles(const std::vector<NewFile>& files) {
    std::vector<detail::PendingFile> pending(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        pending[i].target = files[i].target;
    }
    // Every way out of here that is not the end removes what the new files left.
    struct Leftovers {
        std::vector<detail::PendingFile>& files;
        ~Leftovers() {
            for (detail::PendingFile& file : files) {
                file.removal.removeNow();
            }
        }
    } leftovers{pending};
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].target.empty()) {
            detail::failStep(files[i].target, "kann nicht angelegt werden", ENOENT);
        }
        detail::writeOne(pending[i], files[i].produce);
    }
    {
        const BlockTerminationSignals held;
        size_t done = 0;
        try {
            for (; done < pending.size(); ++done) {
                detail::switchOne(pending[done]);
            }
        } catch (...) {
            while (done > 0) {
                detail::switchBack(pending[--done]);
            }
            throw;
        }
        for (detail::PendingFile& file : pending) {
            if (!file.oldPath.empty()) {
                ::unlink(file.oldPath.c_str());
            }
            file.removal.forget();
        }
    }
    std::vector<std::string> folders;
    for (const detail::PendingFile& file : pending) {
        const std::string folder = detail::folderOf(file.target);
        bool seen = false;
        for (const std::string& known : folders) {
            seen = seen || known == folder;
        }
        if (!seen) {
            folders.push_back(folder);
            detail::syncFolder(folder);
        }
    }
}

inline void replaceFile(const std::string& target, const Producer& produce) {
    replaceFiles({NewFile{target, produce}});
}

inline void replaceFile(const std::string& target, std::string_view bytes) {
    replaceFile(target, [bytes](const Sink& sink) { sink(bytes); });
}

}  // namespace sys
