#pragma once

#include <functional>
#include <string>

// Writes path through a new neighbour file that write fills and that is then renamed over
// path, so an old file stays until its replacement is complete. Termination signals wait
// until the rename is done, so no neighbour is left behind. False with a message in error.
bool replaceFile(const std::string& path, const std::function<void(const std::string& newPath)>& write,
                 std::string& error);
