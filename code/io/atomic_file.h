#pragma once

#include <functional>
#include <string>
#include <string_view>

// Writes target anew: produce hands its text to the sink, which fills a new file beside the
// target; only a complete, synced file is renamed over the target. On every failure, and on a
// terminating signal, the new file is removed and an existing target stays as it was. A
// symbolic link at target is replaced, not followed; anything else that is no regular file (a
// folder, a device, a FIFO) is refused and left as it is. Returns
// an empty string on success, else a message naming the path and the reason.
std::string writeFileAtomically(const std::string& target,
                                const std::function<void(const std::function<void(std::string_view)>&)>& produce);
