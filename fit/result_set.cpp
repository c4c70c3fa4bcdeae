/*
 * Replaces a group of files in stages, so that a failure in an early stage has touched none of the
 * old ones. writeResultSet first inspects all paths, then fills a temporary file beside each, and
 * only then moves them into place. An Entry per file records how far it got, and undo and
 * removeNewFiles work from that record. Termination signals stay blocked from the first stage to
 * the return.
 */
#include "result_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// Blocks the signals for its lifetime and then restores the previous mask, so a signal the caller
// had blocked stays blocked. A pending one is delivered at that restore. Copying is deleted
// because a second object would restore the mask again.
class TerminationDeferred {
public:
    TerminationDeferred() {
        const sigset_t signals = terminationSignals();
        ::sigprocmask(SIG_BLOCK, &signals, &previous);
    }
    ~TerminationDeferred() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;

    // Sees only signals that are held back, so it needs a live TerminationDeferred. Its list must
    // match terminationSignals.
    static bool terminationPending() {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            if (sigismember(&pending, signal) == 1) {
                return true;
            }
        }
        return false;
    }

private:
    sigset_t previous;
};

// Called only for what is neither a regular file nor a symlink, which leaves devices for the last
// case.
const char* kindOf(mode_t mode) {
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

std::string failure(const std::string& path, const std::string& reason) {
    return path + " kann nicht geschrieben werden: " + reason;
}

// Tells which name holds what: after exchanged the old file is under newPath; after created or
// renamed newPath no longer exists, and after renamed the old file is gone too.
enum class Step { none, exchanged, created, renamed };

// file points into the caller's list; newPath stays empty until the temporary file exists.
struct Entry {
    const ResultFile* file;
    std::string newPath;
    bool existed = false;
    Step step = Step::none;
};

void removeNewFiles(const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        if (!entry.newPath.empty() && entry.step != Step::created && entry.step != Step::renamed) {
            ::unlink(entry.newPath.c_str());
        }
    }
}

// Takes the steps back, last first, so every path holds its old file again.
void undo(std::vector<Entry>& entries) {
    // The reverse order matters when a path is listed twice, as the later exchange holds the
    // earlier new file. A step reset to none tells removeNewFiles that newPath may go.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->step == Step::exchanged &&
            ::renameat2(AT_FDCWD, entry->newPath.c_str(), AT_FDCWD, entry->file->path.c_str(), RENAME_EXCHANGE) == 0) {
            entry->step = Step::none;
        } else if (entry->step == Step::created && ::unlink(entry->file->path.c_str()) == 0) {
            entry->step = Step::none;
        }
    }
}

}  // namespace

bool writeResultSet(const std::vector<ResultFile>& files, std::string& error) {
    TerminationDeferred deferred;
    std::vector<Entry> entries;
    for (const ResultFile& file : files) {
        Entry entry{&file, "", false, Step::none};
        struct stat info {};
        // lstat looks at a symlink itself, not at its target.
        if (::lstat(file.path.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
                error = file.path + " ist keine regulaere Datei, sondern " + kindOf(info.st_mode) +
                        "; es wird nicht ersetzt.";
                return false;
            }
            entry.existed = true;
        } else if (errno != ENOENT) {
            error = failure(file.path, std::strerror(errno));
            return false;
        }
        entries.push_back(entry);
    }

    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // results mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (Entry& entry : entries) {
        // The temporary file lies in the same folder because a rename cannot cross file systems.
        // mkstemp fills in the X characters in place.
        std::string newPath = entry.file->path + ".XXXXXX";
        const int fd = ::mkstemp(newPath.data());
        if (fd < 0) {
            error = failure(entry.file->path, std::strerror(errno));
            removeNewFiles(entries);
            return false;
        }
        entry.newPath = newPath;
        // mkstemp makes the file private; the result gets the mode a newly created file would.
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        try {
            entry.file->write(newPath);
        } catch (const std::exception& e) {
            error = failure(entry.file->path, e.what());
            removeNewFiles(entries);
            return false;
        }
    }
    // The last point at which cancelling needs no undo, as no result path has been touched yet.
    if (TerminationDeferred::terminationPending()) {
        removeNewFiles(entries);
        error = "abgebrochen; die bisherigen Ergebnisse bleiben.";
        return false;
    }

    for (Entry& entry : entries) {
        const char* from = entry.newPath.c_str();
        const char* to = entry.file->path.c_str();
        int result = -1;
        if (entry.existed) {
            result = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
            entry.step = result == 0 ? Step::exchanged : Step::none;
            if (result != 0 && errno == EINVAL) {
                result = ::rename(from, to);
                entry.step = result == 0 ? Step::renamed : Step::none;
            }
        } else {
            // Fails if something has appeared at the path since the lstat, instead of overwriting
            // it.
            result = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
            entry.step = result == 0 ? Step::created : Step::none;
        }
        if (result != 0) {
            // The message is built before undo, whose system calls can change errno.
            error = failure(entry.file->path, std::strerror(errno));
            undo(entries);
            removeNewFiles(entries);
            return false;
        }
    }
    // Each exchanged new name now holds the old file.
    for (const Entry& entry : entries) {
        if (entry.step == Step::exchanged) {
            ::unlink(entry.newPath.c_str());
        }
    }
    return true;
}
