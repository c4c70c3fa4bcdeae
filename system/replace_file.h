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
//
// replaceFile and replaceFiles take the content from a producer; FileReplacement is the same in
// two steps, for content another program writes by path or that the caller checks before it
// commits. The new file lies beside the target as "TARGET.neuPID-N".
//
// In stop mode (SignalMode::Stop) a signal does not interrupt a replacement: it completes, and
// the stop is left to the caller.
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

// Whether target may be replaced as described above: returns when it is absent, a regular file
// or a link that may be replaced; throws the ReplaceError of the refusal otherwise (also for an
// lstat that fails other than with ENOENT). For a check before another program writes there.
void checkReplaceable(const std::string& target);

// One replacement in two steps, for content that is not at hand as a producer: a program such
// as gnuplot writes the new file by its path, or the caller writes in its own time. The new file
// exists from construction until commit() or the object's end; it is removed on every failure,
// on a termination signal and when the object goes uncommitted.
class FileReplacement {
public:
    // Checks target (see above) and creates the new file beside it (O_EXCL, never through
    // anything already there), with the replaced file's mode or the umask's. Throws ReplaceError.
    explicit FileReplacement(const std::string& target);
    // Removes the new file unless committed; never throws.
    ~FileReplacement() { removal.removeNow(); }
    FileReplacement(FileReplacement&&) noexcept = default;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    const std::string& target() const noexcept { return targetPath; }
    // The new file's path, for a child that writes it (gnuplot's "set output").
    const std::string& path() const noexcept { return newPath; }
    // Its descriptor (write-only), open until commit().
    int fd() const noexcept { return file.get(); }
    // Appends bytes to the new file. After the first failed write nothing more is written; the
    // failure is reported by commit().
    void write(std::string_view bytes) noexcept;

    // Syncs the new file and renames it over the target; the target is checked once more
    // against a node put there meanwhile. Throws ReplaceError on a failed write or step; the new
    // file is then removed and the target as it was. Either way the object is spent afterwards.
    void commit();
    // Commits several as one: all are synced first, then renamed with the termination signals
    // held back; when one is refused or fails, those renamed before it get their old files back,
    // and every new file is removed. Throws ReplaceError.
    static void commitAll(std::vector<FileReplacement>& files);

private:
    friend struct FileReplacementAccess;
    std::string targetPath;
    std::string newPath;
    UniqueFd file;
    RemoveOnExit removal;
    int writeError = 0;
    // After the switch: where the old file went (the new file's name when exchanged, a backup
    // name otherwise), or empty when there was none.
    std::string oldPath;
    bool exchanged = false;
    bool switched = false;
};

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
    return "ein Gerät";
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
                               "in den alle schreiben dürfen",
                               EACCES);
        }
        return;
    }
    throw ReplaceError(target, "wird nicht ersetzt",
                       std::string("keine reguläre Datei, sondern ") + nodeKind(found.st_mode),
                       S_ISDIR(found.st_mode) ? EISDIR : EEXIST);
}

inline std::string besideName(const std::string& target, const char* tag) {
    return target + tag + std::to_string(::getpid()) + "-" + std::to_string(newFileCounter.fetch_add(1));
}

inline bool exchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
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

// What a node that is no regular file is, for a message: "ein Ordner", "eine FIFO", "ein Socket"
// or "ein Gerät" (any other kind).
inline const char* nodeKind(mode_t mode) {
    return detail::nodeKind(mode);
}

// The steps of a replacement, apart from the class's interface.
struct FileReplacementAccess {
    // Puts one complete new file in place; the old one stays reachable for a way back.
    static void switchOne(FileReplacement& file) {
        const char* step = "kann nicht ersetzt werden";
        for (int attempt = 0; attempt < 3; ++attempt) {
            struct stat found {};
            if (::lstat(file.targetPath.c_str(), &found) != 0) {
                if (errno != ENOENT) {
                    detail::failStep(file.targetPath, step, errno);
                }
                if (::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.targetPath.c_str(), RENAME_NOREPLACE) ==
                    0) {
                    file.switched = true;
                    return;
                }
                if (errno == EEXIST) {
                    continue;  // something came meanwhile: check it as an existing target
                }
                if (!detail::exchangeUnsupported(errno) ||
                    ::rename(file.newPath.c_str(), file.targetPath.c_str()) != 0) {
                    detail::failStep(file.targetPath, step, errno);
                }
                file.switched = true;
                return;
            }
            detail::checkReplaceable(file.targetPath, found);
            if (::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.targetPath.c_str(), RENAME_EXCHANGE) == 0) {
                // What was swapped out is checked once more, against a node put there meanwhile.
                struct stat swapped {};
                try {
                    if (::lstat(file.newPath.c_str(), &swapped) == 0) {
                        detail::checkReplaceable(file.targetPath, swapped);
                    }
                } catch (...) {
                    ::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.targetPath.c_str(), RENAME_EXCHANGE);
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
            if (!detail::exchangeUnsupported(errno)) {
                detail::failStep(file.targetPath, step, errno);
            }
            // A file system without exchange: the old file is kept under a second name first.
            const std::string backup = detail::besideName(file.targetPath, ".alt");
            if (::linkat(AT_FDCWD, file.targetPath.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) {
                file.oldPath = backup;
            }
            if (::rename(file.newPath.c_str(), file.targetPath.c_str()) != 0) {
                const int error = errno;
                if (!file.oldPath.empty()) {
                    ::unlink(file.oldPath.c_str());
                    file.oldPath.clear();
                }
                detail::failStep(file.targetPath, step, error);
            }
            file.switched = true;
            return;
        }
        detail::failStep(file.targetPath, step, EAGAIN);
    }

    // Gives a switched target its old state back.
    static void switchBack(FileReplacement& file) noexcept {
        if (file.exchanged) {
            ::renameat2(AT_FDCWD, file.newPath.c_str(), AT_FDCWD, file.targetPath.c_str(), RENAME_EXCHANGE);
        } else if (!file.oldPath.empty()) {
            ::rename(file.oldPath.c_str(), file.targetPath.c_str());
        } else {
            // There was none: the new file goes back to its own name, to be removed from there.
            ::rename(file.targetPath.c_str(), file.newPath.c_str());
        }
        file.oldPath.clear();
        file.exchanged = false;
        file.switched = false;
    }

    // Syncs and closes the new file; throws its write failure.
    static void finish(FileReplacement& file) {
        int error = file.writeError;
        if (error == 0 && file.file && ::fsync(file.file.get()) != 0) {
            error = errno;
        }
        const int closed = file.file.close();
        if (error == 0) {
            error = closed;
        }
        if (error != 0) {
            detail::failStep(file.targetPath, "Schreiben fehlgeschlagen", error);
        }
    }
};

inline void checkReplaceable(const std::string& target) {
    struct stat found {};
    if (::lstat(target.c_str(), &found) == 0) {
        detail::checkReplaceable(target, found);
    } else if (errno != ENOENT) {
        detail::failStep(target, "kann nicht angelegt werden", errno);
    }
}

inline FileReplacement::FileReplacement(const std::string& target) : targetPath(target) {
    if (target.empty()) {
        detail::failStep(target, "kann nicht angelegt werden", ENOENT);
    }
    struct stat found {};
    bool keepMode = false;
    if (::lstat(target.c_str(), &found) == 0) {
        detail::checkReplaceable(target, found);
        keepMode = S_ISREG(found.st_mode);
    } else if (errno != ENOENT) {
        detail::failStep(target, "kann nicht angelegt werden", errno);
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        const std::string path = detail::besideName(target, ".neu");
        // The file and its registration come into being together, with no signal between them.
        const BlockTerminationSignals held;
        file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file) {
            error = errno;
            if (error != EEXIST) {
                break;
            }
            continue;
        }
        newPath = path;
        try {
            removal = RemoveOnExit(path);
        } catch (...) {
            ::unlink(path.c_str());
            throw;
        }
    }
    if (!file) {
        detail::failStep(target, "kann nicht angelegt werden", error);
    }
    if (keepMode && ::fchmod(file.get(), found.st_mode & 0777) != 0) {
        detail::failStep(target, "Rechte nicht setzbar", errno);
    }
}

inline void FileReplacement::write(std::string_view bytes) noexcept {
    if (writeError == 0) {
        writeError = file ? writeAll(file.get(), bytes).error : EBADF;
    }
}

inline void FileReplacement::commit() {
    std::vector<FileReplacement> one;
    one.push_back(std::move(*this));
    commitAll(one);
}

inline void FileReplacement::commitAll(std::vector<FileReplacement>& files) {
    try {
        for (FileReplacement& file : files) {
            FileReplacementAccess::finish(file);
        }
        const BlockTerminationSignals held;
        size_t done = 0;
        try {
            for (; done < files.size(); ++done) {
                FileReplacementAccess::switchOne(files[done]);
            }
        } catch (...) {
            while (done > 0) {
                FileReplacementAccess::switchBack(files[--done]);
            }
            throw;
        }
        for (FileReplacement& file : files) {
            if (!file.oldPath.empty()) {
                ::unlink(file.oldPath.c_str());
            }
            file.removal.forget();
        }
    } catch (...) {
        for (FileReplacement& file : files) {
            file.file.reset();
            file.removal.removeNow();
        }
        throw;
    }
    std::vector<std::string> folders;
    for (const FileReplacement& file : files) {
        const std::string folder = detail::folderOf(file.targetPath);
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

inline void replaceFiles(const std::vector<NewFile>& files) {
    std::vector<FileReplacement> pending;
    pending.reserve(files.size());
    for (const NewFile& file : files) {
        pending.emplace_back(file.target);
        FileReplacement& current = pending.back();
        file.produce([&current](std::string_view bytes) { current.write(bytes); });
    }
    FileReplacement::commitAll(pending);
}

inline void replaceFile(const std::string& target, const Producer& produce) {
    replaceFiles({NewFile{target, produce}});
}

inline void replaceFile(const std::string& target, std::string_view bytes) {
    replaceFile(target, [bytes](const Sink& sink) { sink(bytes); });
}

// What placeSymlink did: error 0 when the link is in place; else the errno, with EEXIST for
// something other than a symbolic link at the path (left as it was), and asideAt naming where
// that something now lies when a race brought it there and it could not be put back.
struct SymlinkResult {
    int error = 0;
    std::string asideAt;
};

// Puts a symbolic link to target at linkPath in one step: a new link made beside it
// (linkPath.neuPID) is renamed into place, without replacing anything (RENAME_NOREPLACE) or, when
// something is there, exchanged with it (RENAME_EXCHANGE). Only a symbolic link is replaced: what
// the exchange brought out is checked, and anything else is exchanged back. Throws nothing.
inline SymlinkResult placeSymlink(const std::string& linkPath, const std::string& target) {
    const std::string fresh = linkPath + ".neu" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        return {errno, ""};
    }
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EEXIST && ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_EXCHANGE) == 0) {
        // fresh now names what was at the path.
        struct stat swapped {};
        if (::lstat(fresh.c_str(), &swapped) == 0 && S_ISLNK(swapped.st_mode)) {
            ::unlink(fresh.c_str());
            return {};
        }
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(fresh.c_str());
            return {EEXIST, ""};
        }
        return {errno, fresh};
    }
    const int reason = errno;
    ::unlink(fresh.c_str());
    return {reason, ""};
}

}  // namespace sys
