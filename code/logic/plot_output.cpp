/*
 * Writes the command that sets gnuplot's output, redirects it to another file, and tells from a
 * picture's last bytes whether its format's end marker is there.
 */
#include "plot_output.h"

#include <algorithm>

#include "gnuplot_quote.h"

namespace {

struct FormatEnd {
    std::vector<std::string> terminals;
    std::string end;
    bool spaceAfter;  // white space may follow the end
    const char* name;
};

const std::vector<FormatEnd>& formatEnds() {
    static const std::vector<FormatEnd> ends = {
        {{"png", "pngcairo"}, std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12), false, "der IEND-Block"},
        {{"jpeg"}, "\xFF\xD9", false, "die JPEG-Endmarke"},
        {{"gif"}, ";", false, "das GIF-Ende"},
        {{"svg"}, "</svg>", true, "</svg>"},
        {{"pdf", "pdfcairo", "epscairo"}, "%%EOF", true, "%%EOF"},
        {{"canvas"}, "</html>", true, "</html>"},
    };
    return ends;
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

std::string outputCommand(const std::string& path) {
    return "set output '" + quoteSingle(path) + "'\n";
}

std::vector<std::string> withOutputFile(std::vector<std::string> commands, const std::string& target,
                                        const std::string& file) {
    const std::string told = outputCommand(target);
    for (std::string& command : commands) {
        // The whole command is compared, so only one built by outputCommand from the same path
        // matches. Other commands pass through unchanged.
        if (command == told) {
            command = outputCommand(file);
        }
    }
    return commands;
}

// Returns the name of the missing marker, or an empty string if it is there or the terminal has no
// row in the table.
std::string missingOutputEnd(const std::string& terminal, const std::string& tail) {
    for (const FormatEnd& format : formatEnds()) {
        if (std::find(format.terminals.begin(), format.terminals.end(), terminal) == format.terminals.end()) {
            continue;
        }
        size_t size = tail.size();
        while (format.spaceAfter && size > 0 && isSpace(tail[size - 1])) {
            --size;
        }
        // The size test comes first because the subtraction would wrap around for a tail shorter
        // than the marker; such a tail counts as lacking its end.
        const bool ends =
            size >= format.end.size() && tail.compare(size - format.end.size(), format.end.size(), format.end) == 0;
        return ends ? "" : format.name;
    }
    return "";
}
