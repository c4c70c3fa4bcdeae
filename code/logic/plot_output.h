#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The output file of a file terminal: gnuplot writes a new file beside the target, which
// the run checks and renames over the target only when it is complete.

// The command that sends gnuplot's output to path: "set output '...'" with a line feed.
std::string outputCommand(const std::string& path);

// The commands with the output command for target, where there is one, sending to file instead.
std::vector<std::string> withOutputFile(std::vector<std::string> commands, const std::string& target,
                                        const std::string& file);

// How many bytes of a file's end completeOutputEnd needs at most.
constexpr size_t outputEndBytes = 64;

// Whether a file of the terminal that ends with tail (its last up to outputEndBytes bytes)
// was finished: PNG with its IEND chunk, SVG with </svg>, PDF and EPS with %%EOF, JPEG with
// its end marker, GIF with its trailer, canvas with </html>. Empty when it was, or when the
// terminal's format has no end of its own; else the end that is missing, for a message.
std::string missingOutputEnd(const std::string& terminal, const std::string& tail);
