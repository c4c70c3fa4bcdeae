#pragma once

#include <string>

// The output file of a plot to a file terminal. gnuplot writes a new file beside it, and
// the plot replaces the output only when gnuplot has ended and the new file is complete.
struct OutputCheck {
    std::string given;    // the path as the options named it
    std::string file;     // the file the plot replaces: "~/" expanded, links followed
    std::string pending;  // the new file that gnuplot writes, in file's folder
    std::string refusal;  // empty, or the message why there will be no plot
    bool existed = false;
};

// Prepares the output at path (relative to the working folder): follows links as the
// kernel would, but none that its protected_symlinks rule refuses (a link in a sticky
// folder that all may write, owned neither by this user nor by the folder's owner);
// refuses an output that exists and is no regular file, or that this user may not write;
// then makes the new file, which is removed on every way out until it is renamed. A
// refusal leaves everything as it was.
OutputCheck prepareOutputFile(const std::string& path);

// After gnuplot has ended with status 0: checks that the new file holds a complete file
// of the terminal (not empty, with the end of its format) and renames it over the output.
// Returns empty, or the message why the output stays as it was.
std::string completeOutputFile(const OutputCheck& output, const std::string& terminal);
