/*
 * Builds the inner text of gnuplot string literals byte by byte; the caller writes the enclosing
 * quotes, which the single-quoted form relies on when it closes and reopens the string.
 */
#include "gnuplot_quote.h"

std::string quoteSingle(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        if (c == '\'') {
            // Between the caller's quotes, a'b becomes 'a'."'".'b', three strings joined into one.
            quoted += "'.\"'\".'";
        } else if (c == '\n') {
            quoted += "'.\"\\n\".'";
        } else if (c == '@') {
            quoted += "'.\"\\100\".'";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted;
}

std::string quoteDouble(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        if (c == '@') {
            quoted += "\\100";
            continue;
        }
        if (c == '\\' || c == '"' || c == '`') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted;
}
