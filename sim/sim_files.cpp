/*
 * Puts the simulator's link to its device in place, takes it away again, and writes the request
 * log. The link functions look at the path itself with lstat and readlink and never at what the
 * link points to. LogFile must be opened before its stream is used: the text gathers in the
 * buffer, goes to the descriptor when that is full or flushed, and a last time in the destructor.
 */
#include "sim_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "fd_io.h"
#include "replace_file.h"

namespace {

const char* const notALink =
    " nicht angelegt: dort liegt schon etwas anderes als ein symbolischer Link; es bleibt unangetastet. Einen "
    "anderen Pfad fuer --link waehlen.";

}  // namespace

bool placeLink(const std::string& linkPath, const std::string& device, std::string& error) {
    struct stat existing {};
    // An early refusal that touches nothing. Something that appears after this check is caught by
    // placeSymlink and comes back as EEXIST below.
    if (::lstat(linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = "Link " + linkPath + notALink;
        return false;
    }
    const sys::SymlinkResult placed = sys::placeSymlink(linkPath, device);
    if (placed.error == 0) {
        return true;
    }
    // Asked before the error code, since the user must learn where the old entry went, whatever
    // the reason was.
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
    // readlink adds no terminator, so the length it returns delimits the text. It is -1 when the
    // path is missing or no link, and nothing is removed then.
    const ssize_t length = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    if (length > 0 && device == std::string(target, static_cast<size_t>(length))) {
        ::unlink(linkPath.c_str());
    }
}

LogFile::~LogFile() {
    // Runs while the descriptor is still open; the members are destroyed only after this body.
    if (buffer.fd) {
        buffer.pubsync();
    }
}

bool LogFile::open(const std::string& path, std::string& error) {
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    sys::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW, 0666));
    // Kept at once, since the calls below may change errno; it means something only when fd is
    // empty.
    int reason = errno;
    struct stat link {};
    // A link at the path fails with ELOOP, or with EACCES on kernels that check O_CREAT first.
    if (!fd && (errno == ELOOP || errno == EACCES) && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        try {
            // The rule of the kernel's protected_symlinks, as for a file that is replaced.
            sys::checkReplaceable(path);
        } catch (const sys::ReplaceError& refused) {
            // Only this refusal ends here; after any other one the open below decides and gives
            // the reason.
            if (refused.code() == EACCES) {
                error = "Protokoll " + path + " nicht geoeffnet: ein symbolischer Link eines anderen Benutzers (uid " +
                        std::to_string(link.st_uid) + ") in einem Ordner, in den alle schreiben duerfen; er wird "
                        "nicht verfolgt. Einen anderen Pfad fuer --log waehlen.";
                return false;
            }
        }
        // In a sticky folder nobody else can swap this link, which belongs to this user or the folder's owner.
        fd.reset(::open(path.c_str(), flags, 0666));
        reason = errno;
    }
    if (!fd) {
        error = "Protokoll " + path + " kann nicht geoeffnet werden: " + std::strerror(reason);
        return false;
    }
    buffer.fd = std::move(fd);
    return true;
}

LogFile::DescriptorBuffer::int_type LogFile::DescriptorBuffer::overflow(int_type c) {
    // sync empties the buffer, so there is room for c afterwards. With eof as c this is a plain
    // flush.
    if (sync() != 0) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int LogFile::DescriptorBuffer::sync() {
    const sys::IoResult written = sys::writeAll(fd.get(), pbase(), static_cast<size_t>(pptr() - pbase()));
    // The buffer starts afresh even after a failed write, so its bytes are not sent twice; the
    // stream learns of the failure from the -1.
    setp(data, data + sizeof data);
    return written.ok() ? 0 : -1;
}
