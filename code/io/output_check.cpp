/*
 * Settles where a plot's output really lies before gnuplot starts, and puts gnuplot's new file
 * there only once its end looks complete. The constructor expands a leading "~/", follows links
 * one component at a time, checks what is at the resolved path and then sets up the replacement
 * for it. complete() belongs after gnuplot's end: it inspects the tail of the new file and either
 * commits the replacement or drops it. Both share the optional replacement, which is filled by the
 * constructor and empty once complete() has returned or thrown a KurvixError.
 */
#include "output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "files_handler.h"
#include "kurvix_error.h"
#include "plot_output.h"
#include "unique_fd.h"

namespace {

constexpr int maxLinks = 40;  // as the kernel's limit

// Only a leading "~/" counts: with HOME=/home/u, "~/a.png" keeps "/a.png" and becomes
// "/home/u/a.png". A lone "~", "~name/x", or an unset or empty HOME leaves the path as given.
std::string expandHome(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (path.compare(0, 2, "~/") == 0 && home != nullptr && *home != '\0') {
        return home + path.substr(1);
    }
    return path;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b". The leading slash is lost here too; the
// caller has to remember whether the path was absolute.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > begin) {
            parts.push_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return parts;
}

// An empty folder stands for the working folder, so the name stays relative; putting a slash
// before it would move it to the root.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Whether the kernel's protected_symlinks rule would refuse to follow the link in folder.
bool protectedLink(const struct stat& link, const std::string& folder) {
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) {
        return false;
    }
    const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    // In a root-owned folder with mode 1777, a link of root or of the effective user is followed,
    // and one of a third user is refused.
    return shared && link.st_uid != ::geteuid() && link.st_uid != info.st_uid;
}

// On success only path is set; otherwise path stays empty and either refusedLink or problem (an
// errno) tells why. Callers must look at those two first.
struct Resolved {
    std::string path;
    std::string refusedLink;  // the link that is not followed
    int problem = 0;
};

// The path with every link followed, component by component, as opening it would.
Resolved followLinks(const std::string& path) {
    Resolved resolved;
    // done is the part already resolved and rest what is still to walk; the root must be put in
    // here because components() drops it.
    std::string done = !path.empty() && path[0] == '/' ? "/" : "";
    std::deque<std::string> rest = components(path);
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".") {
            continue;
        }
        const std::string next = joined(done, part);
        struct stat info {};
        // ".." is kept as text: the links before it are already replaced, so it leads to the
        // parent of the real folder. A part that lstat cannot find is kept as well, since the
        // output need not exist yet.
        if (part == ".." || ::lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            done = next;
            continue;
        }
        if (protectedLink(info, done)) {
            resolved.refusedLink = next;
            return resolved;
        }
        char target[PATH_MAX];
        const ssize_t size = ::readlink(next.c_str(), target, sizeof target - 1);
        // The count rises only after a successful readlink, so errno is still that call's own. The
        // 41st link ends the walk with ELOOP, which also stops links that point in a circle.
        if (size < 0 || ++links > maxLinks) {
            resolved.problem = size < 0 ? errno : ELOOP;
            return resolved;
        }
        // readlink adds no terminating null, so the length must come from size.
        const std::string to(target, static_cast<size_t>(size));
        if (!to.empty() && to[0] == '/') {
            done = "/";
        }
        std::deque<std::string> inner = components(to);
        // The target's parts go before the remaining ones, and the link's own name never enters
        // done. With done "/a", a link to "../b" and "f" left, the walk goes on with "..", "b",
        // "f" and ends at "/a/../b/f".
        rest.insert(rest.begin(), inner.begin(), inner.end());
    }
    resolved.path = done.empty() ? "." : done;
    return resolved;
}

std::string cannotCreate(const std::string& given, int reason) {
    return "Kurvix: Ausgabedatei " + given + " kann nicht angelegt werden: " + std::strerror(reason) + "\n";
}

// Whether an existing file may be written, without emptying it. O_NONBLOCK keeps a FIFO
// from holding the run up.
int writeProblem(const std::string& path) {
    const sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return fd ? 0 : errno;
}

// What the new file lacks to be a complete file of the terminal; empty when nothing. unreadable
// is the errno when it cannot be opened at all.
std::string problemOf(const std::string& path, const std::string& terminal, int& unreadable) {
    const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        unreadable = errno;
        return std::strerror(unreadable);
    }
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        return "sie ist leer";
    }
    const off_t size = info.st_size;
    // Only the last outputEndBytes bytes are read, so a large picture is not loaded whole; a
    // shorter file is read from 0.
    const off_t from = size > static_cast<off_t>(outputEndBytes) ? size - static_cast<off_t>(outputEndBytes) : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    const ssize_t got = ::pread(fd.get(), tail.data(), tail.size(), from);
    // A short read sets no errno, so EIO stands in for it.
    if (got != static_cast<ssize_t>(tail.size())) {
        return std::string("ihr Ende kann nicht gelesen werden: ") + std::strerror(got < 0 ? errno : EIO);
    }
    const std::string missing = missingOutputEnd(terminal, tail);
    return missing.empty() ? "" : "es fehlt " + missing;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : given(path) {
    const Resolved resolved = followLinks(expandHome(path));
    if (!resolved.refusedLink.empty()) {
        throw KurvixError("Kurvix: Ausgabedatei " + path + ": Der Verweis " + resolved.refusedLink +
                              " gehört einem anderen Benutzer und liegt in einem Ordner mit Sticky-Bit, in den alle "
                              "schreiben dürfen; kurvix folgt ihm nicht.\n",
                          1);
    }
    if (resolved.problem != 0) {
        throw KurvixError(cannotCreate(path, resolved.problem), 1);
    }
    struct stat info {};
    if (::lstat(resolved.path.c_str(), &info) == 0) {
        existed = true;
        if (S_ISDIR(info.st_mode)) {
            throw KurvixError(cannotCreate(path, EISDIR), 1);
        }
        if (!S_ISREG(info.st_mode)) {
            throw KurvixError("Kurvix: Ausgabedatei " + path + " ist keine reguläre Datei, sondern " +
                                  sys::nodeKind(info.st_mode) + "; kurvix ersetzt nur reguläre Dateien.\n",
                              1);
        }
        // Renaming over a file needs write permission on its folder, not on the file, so without
        // this test a write-protected output would be replaced.
        if (const int problem = writeProblem(resolved.path)) {
            throw KurvixError(cannotCreate(path, problem), 1);
        }
    }
    try {
        // Uses the resolved path, so that a followed link stays in place and the file it leads to
        // is replaced.
        replacement.emplace(resolved.path);
    } catch (const sys::SystemError& error) {
        throw KurvixError(cannotCreate(path, error.code()), 1);
    }
}

// Can be called once per object: each outcome empties replacement, and newPath() must not be used
// afterwards.
void OutputFile::complete(const std::string& terminal) {
    const std::string kept = existed ? "; " + given + " bleibt, wie es war.\n" : ".\n";
    int unreadable = 0;
    const std::string problem = problemOf(replacement->path(), terminal, unreadable);
    if (unreadable != 0) {
        // Copied because path() belongs to the replacement, which is gone before the message is
        // built.
        const std::string newPath = replacement->path();
        replacement.reset();
        throw KurvixError("Kurvix: Die neue Ausgabedatei " + newPath + " kann nicht gelesen werden: " + problem + kept,
                          1);
    }
    if (!problem.empty()) {
        replacement.reset();
        throw KurvixError("Kurvix: gnuplot hat die Ausgabedatei " + given + " nicht vollständig geschrieben (" +
                              problem + ")" + kept,
                          1);
    }
    try {
        replacement->commit();
    } catch (const sys::ReplaceError& error) {
        replacement.reset();
        throw KurvixError("Kurvix: Ausgabedatei " + given + " kann nicht ersetzt werden: " + error.reason() + kept, 1);
    }
    replacement.reset();
}
