#include "gnuplot_quote.h"

std::string quoteSingle(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size());
    bool atStringStart = true;
    for (char c : text) {
        if (c == '\n') {
            quoted += "'.\"\\n\".'";
            atStringStart = true;
        } else if (c == '\'' && atStringStart) {
            quoted += "'.\"'\".'";
        } else {
            quoted.push_back(c);
            if (c == '\'') {
                quoted.push_back('\'');
            }
            atStringStart = false;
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
        if (c == '\\' || c == '"' || c == '`') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted;
}
