#pragma once

#include <string>

#include "process.h"

// Runs a shell command under a fresh Xvfb display with a pipe as its standard input.
// The pipe stays open until a screenshot of the screen shows more than a blank (up to
// 30 s), then carries "e" to the waiting program. The screenshot is left at shotPath.
ProcessResult runUnderXvfb(const std::string& command, const std::string& shotPath, ProcessOptions options);

// Number of distinct colours in an image.
int imageColours(const std::string& path);
