#pragma once

#include <string>

// What trying the output file showed: whether gnuplot will be able to write it.
struct OutputCheck {
    std::string file;  // the path as gnuplot opens it: "~/" stands for the home folder
    int problem = 0;   // 0, or the errno that says why it cannot be written
    bool existed = false;
};

// Tries the output file at path (relative to the working folder) for writing. Nothing
// is left at the path: a file made for the test is removed again, and an existing one
// is not emptied.
OutputCheck checkOutputFile(const std::string& path);
