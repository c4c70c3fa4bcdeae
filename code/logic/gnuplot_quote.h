#pragma once

#include <string>

// Text for inside gnuplot's single quotes, so that the string gnuplot reads is the text.
// gnuplot reads no doubled quote reliably, and its macro expansion finds an @name past any
// quotes, so each quote, line feed and @ closes the string and is joined in as "'", "\n" or
// "\100" (octal for @) with the . operator: no @ is ever left. All else stays as it is.
std::string quoteSingle(const std::string& text);

// Text for inside gnuplot's double quotes: a backslash before each \, " and `, so the
// text cannot end the string or run a backquoted command; a line feed becomes \n, an @ \100.
std::string quoteDouble(const std::string& text);
