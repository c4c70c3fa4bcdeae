#pragma once

#include <string>
#include <vector>

#include "replace_file.h"

// One file of a set of results: its path, and what writes its content into the sink it is
// given (throws std::exception on a failure).
struct ResultFile {
    std::string path;
    sys::Producer write;
};

// Writes the files as a set through the system layer (sys::replaceFiles): all replaced, or all
// left as they were. Each is first written completely and synced beside its path; then all are
// renamed into place with the termination signals held back, and when one step fails, the
// steps before it are taken back. A termination signal before the renames removes the new
// files and ends the program (the program's handlers are the layer's); one during them waits
// for the whole. A path that holds something other than a regular file or a symlink (a folder,
// a FIFO, a device) is refused before anything is renamed; a symlink is replaced, not written
// through. False with a German message in error, naming the path and the reason.
bool writeResultSet(const std::vector<ResultFile>& files, std::string& error);
