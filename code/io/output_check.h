#pragma once

#include <optional>
#include <string>

#include "replace_file.h"

// The output file of a plot to a file terminal. gnuplot writes a new file beside it
// (sys::FileReplacement), and the plot replaces the output only when gnuplot has ended and the
// new file is complete.
class OutputFile {
public:
    // Prepares the output at path (relative to the working folder): follows links as the
    // kernel would, but none that its protected_symlinks rule refuses (a link in a sticky
    // folder that all may write, owned neither by this user nor by the folder's owner);
    // refuses an output that exists and is no regular file, or that this user may not write;
    // then makes the new file, which is removed on every way out until it replaces the output.
    // Throws KurvixError (status 1) with the refusal; everything is then as it was.
    explicit OutputFile(const std::string& path);

    // The new file that gnuplot is told to write, in the output's folder.
    const std::string& newPath() const { return replacement->path(); }

    // After gnuplot has ended with status 0: checks that the new file holds a complete file
    // of the terminal (not empty, with the end of its format) and puts it in the output's
    // place. Throws KurvixError (status 1) with the message why the output stays as it was.
    void complete(const std::string& terminal);

private:
    std::string given;  // the path as the options named it
    bool existed = false;
    std::optional<sys::FileReplacement> replacement;
};
