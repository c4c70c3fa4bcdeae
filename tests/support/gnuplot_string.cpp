/*
 * Parses quoted literals and joins them. The opening quote picks one of two readers, which share
 * the caller's position, move it past the closing quote, and give nullopt for a literal that is
 * unclosed or not understood. After a failure the position is wherever reading stopped.
 */
#include "gnuplot_string.h"

namespace {

std::optional<std::string> readSingle(const std::string& text, size_t& pos) {
    std::string value;
    ++pos;
    // For '''a' this returns the empty string and leaves pos at the third quote.
    if (pos < text.size() && text[pos] == '\'') {
        ++pos;
        return value;
    }
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '\n') {
            return std::nullopt;
        }
        if (c != '\'') {
            value.push_back(c);
        } else if (pos < text.size() && text[pos] == '\'') {
            value.push_back('\'');
            ++pos;
        } else {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> readDouble(const std::string& text, size_t& pos) {
    std::string value;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
            return value;
        }
        // gnuplot would run a bare backquote's content as a command, so the literal has no fixed
        // value.
        if (c == '`' || c == '\n') {
            return std::nullopt;
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        if (pos == text.size()) {
            return std::nullopt;
        }
        const char escaped = text[pos++];
        if (escaped >= '0' && escaped <= '7') {
            int code = escaped - '0';
            // Stops after three digits: \1014 is octal 101 = 65, the letter A, followed by a plain
            // 4.
            for (int digits = 1; digits < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++digits) {
                code = 8 * code + (text[pos++] - '0');
            }
            value.push_back(static_cast<char>(code));
        } else if (escaped == 'n') {
            value.push_back('\n');
        } else if (escaped == '\\' || escaped == '"' || escaped == '`') {
            value.push_back(escaped);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readGnuplotString(const std::string& text, size_t& pos) {
    std::string value;
    while (true) {
        if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) {
            return std::nullopt;
        }
        const std::optional<std::string> literal = text[pos] == '\'' ? readSingle(text, pos) : readDouble(text, pos);
        if (!literal) {
            return std::nullopt;
        }
        value += *literal;
        // No blanks are skipped, so a blank before the dot ends the expression.
        if (pos >= text.size() || text[pos] != '.') {
            return value;
        }
        ++pos;
    }
}

std::optional<std::string> gnuplotStringValue(const std::string& text, size_t begin, size_t end) {
    size_t pos = begin;
    std::optional<std::string> value = readGnuplotString(text, pos);
    // Reading is not limited to end, so an expression that runs past it is rejected here, like one
    // that stops short.
    return value && pos == end ? value : std::nullopt;
}
