#pragma once

#include <string>

// Text for inside gnuplot's single quotes, so that the string gnuplot reads is the text.
// gnuplot does not read a doubled quote reliably (not after another one, nor where a
// string starts), so each quote and each line feed closes the string and is joined in as
// "'" or "\n" with gnuplot's . operator. All other characters stay as they are.
std::string quoteSingle(const std::string& text);

// Text for inside gnuplot's double quotes: a backslash before each \, " and `, so the
// text cannot end the string or run a backquoted command; a line feed becomes \n.
std::string quoteDouble(const std::string& text);
