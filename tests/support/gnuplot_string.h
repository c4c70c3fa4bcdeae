#pragma once

#include <optional>
#include <string>

// Reads a gnuplot string expression the way gnuplot does: string literals joined with
// the . operator. A single-quoted literal doubles a quote inside it, and one that starts
// with two quotes is the empty string; a double-quoted literal knows the escapes \n, \\,
// \", \` and \ with one to three octal digits. Starts at text[pos], which must open a
// literal; on success returns the joined value and sets pos just past the expression.
std::optional<std::string> readGnuplotString(const std::string& text, size_t& pos);

// The value of the whole quoted region text[begin, end): nullopt unless one expression
// covers exactly that region.
std::optional<std::string> gnuplotStringValue(const std::string& text, size_t begin, size_t end);
