/*
 * Turns a link path into one canonical name and binds a datagram socket to it, so that the kernel
 * decides which process holds the path. The path is made absolute first, then fitted into the room
 * a socket address has, and the bind either succeeds or reports that the name is taken. No data
 * passes through the socket; it only has to stay open.
 */
#include "link_claim.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The path with its folder resolved; as given (made absolute) when the folder cannot be.
std::string absoluteLinkPath(const std::string& linkPath) {
    // Only the folder is resolved, not the last component: that one may be an existing link, and
    // following it would name its target instead of the link.
    const size_t slash = linkPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : linkPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr) {
        return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
    }
    if (!linkPath.empty() && linkPath[0] == '/') {
        return linkPath;
    }
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + linkPath : linkPath;
}

}  // namespace

std::string LinkClaim::nameFor(const std::string& linkPath) {
    const std::string path = absoluteLinkPath(linkPath);
    const std::string prefix = "veltra-sim --link ";
    constexpr size_t room = sizeof(sockaddr_un::sun_path) - 1;
    if (prefix.size() + path.size() <= room) {
        return prefix + path;
    }
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    const std::string head = prefix + hex + " ...";
    // The prefix takes 18 bytes, so paths up to 89 bytes are kept whole. Beyond that the head is
    // 38 bytes and the path's last 69 follow, so the subtraction cannot go below zero.
    return head + path.substr(path.size() - (room - head.size()));
}

bool LinkClaim::claim(const std::string& linkPath, std::string& error) {
    const std::string name = nameFor(linkPath);
    sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = "Link " + linkPath + " nicht angelegt: kein Socket für den Anspruch darauf: " + std::strerror(errno);
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    // Every byte within the length counts in an abstract name, so the length ends exactly with the
    // name instead of covering the whole structure.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE) {
            error = "Link " + linkPath +
                    " nicht angelegt: ein anderes veltra-sim läuft schon mit diesem Link und "
                    "hält ihn. Jenes zuerst beenden oder einen anderen Pfad für --link wählen.";
        } else {
            error = "Link " + linkPath +
                    " nicht angelegt: der Anspruch darauf lässt sich nicht anmelden: " + std::strerror(errno);
        }
        return false;
    }
    // The member takes the descriptor only after the bind succeeded; a failed claim leaves it as
    // it was.
    socket = std::move(fd);
    return true;
}
