#pragma once

#include <string>

// Text for inside gnuplot's single quotes, so that no text can end the string early.
// A quote is doubled; a quote where a string starts (gnuplot reads a leading '' as the
// empty string) and a line feed (which would end the command) close the string and
// are joined in as "'" or "\n" with gnuplot's . operator. Other texts stay as they are.
std::string quoteSingle(const std::string& text);

// Text for inside gnuplot's double quotes: a backslash before each \, " and `, so the
// text cannot end the string or run a backquoted command; a line feed becomes \n.
std::string quoteDouble(const std::string& text);
