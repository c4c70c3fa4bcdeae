#pragma once

#include <functional>
#include <string>
#include <vector>

// One file of a set of results: its path, and what fills a new file in its place.
struct ResultFile {
    std::string path;
    std::function<void(const std::string& newPath)> write;  // throws std::exception on a failure
};

// Writes the files as a set: all replaced, or all left as they were. Each is first written
// completely into a new file beside its path; then each new file is exchanged with its old one
// (renameat2 RENAME_EXCHANGE; a path without a file gets the new one under RENAME_NOREPLACE),
// and when one step fails, the steps before it are exchanged back. The old files are removed
// only after the last step. Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait for the
// whole; one that arrived while the new files were written cancels the set before the first
// exchange, leaves the old files and ends the program when it is let through.
// A path that holds something other than a regular file or a symlink (a folder, a FIFO, a
// device) is refused before anything is written; a symlink is replaced, not written through.
// False with a German message in error, naming the path and the reason.
// Where the file system cannot exchange (EINVAL), the new file is renamed over the old one
// and that step cannot be taken back.
bool writeResultSet(const std::vector<ResultFile>& files, std::string& error);
