#pragma once

#include <string>

#include "unique_fd.h"

// One veltra-sim's claim on its --link path, held for the life of the process: a second
// veltra-sim that wants the same link is refused while the first runs, and once the first has
// ended (however: its end, a signal, SIGKILL) the claim is free again and the link it left is
// taken over as any stale link.
//
// The claim is a socket bound to a name in Linux's abstract socket namespace made from the
// link's absolute path (its folder resolved, so that two spellings of one path are one claim):
// the kernel frees it with the process, and nothing is left in the file system.
class LinkClaim {
public:
    LinkClaim() = default;
    LinkClaim(const LinkClaim&) = delete;
    LinkClaim& operator=(const LinkClaim&) = delete;

    // Claims linkPath. False with a German message in error when another veltra-sim holds it,
    // or the claim cannot be made (the reason the OS gives).
    bool claim(const std::string& linkPath, std::string& error);

    // The name in the abstract namespace for linkPath, without its leading zero byte: at most
    // 107 bytes, the path's hash in place of its middle for a longer one.
    static std::string nameFor(const std::string& linkPath);

private:
    sys::UniqueFd socket;
};
