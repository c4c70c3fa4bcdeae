#pragma once

#include <string>

// Text for inside gnuplot's single quotes: each ' doubled, so the text cannot end the string.
std::string quoteSingle(const std::string& text);

// Text for inside gnuplot's double quotes: a backslash before each \, " and `,
// so the text cannot end the string or run a backquoted command.
std::string quoteDouble(const std::string& text);
