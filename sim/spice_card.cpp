/*
 * Finds one NMOS model card in the text of a SPICE file. The text is first turned into logical
 * lines, each holding a whole card, and the first line that fits the request is handed out. The
 * model is written only on success, the error only on failure.
 */
#include "spice_card.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace {

std::string lowered(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII letters;
    // hence unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file's lines with continuations joined, comments left out.
std::vector<std::string> logicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t start = line.find_first_not_of(" \t");
        // Skipped lines leave the list alone, so a "+" line after a comment still continues the
        // card before that comment.
        if (start == std::string::npos || line[start] == '*') {
            continue;
        }
        if (line[start] == '+') {
            const size_t rest = line.find_first_not_of(" \t", start + 1);
            // A "+" line with nothing before it, or with nothing behind the plus, is dropped.
            if (!lines.empty() && rest != std::string::npos) {
                lines.back() += " " + line.substr(rest);
            }
            continue;
        }
        lines.push_back(line.substr(start));
    }
    return lines;
}

}  // namespace

bool findNmosModel(const std::string& text, const std::string& wanted, NmosModel& model, std::string& error) {
    for (const std::string& line : logicalLines(text)) {
        // ".model NAME TYPE" with the type possibly followed straight by "(".
        std::string spaced = line;
        // Works on a copy, so the card keeps its text. ".model N1 NMOS(VTO=1)" is read here as
        // name N1 and type NMOS.
        std::replace(spaced.begin(), spaced.end(), '(', ' ');
        std::replace(spaced.begin(), spaced.end(), '\t', ' ');
        std::istringstream words(spaced);
        std::string keyword, name, type;
        words >> keyword >> name >> type;
        if (lowered(keyword) != ".model" || name.empty()) {
            continue;
        }
        const bool nmos = lowered(type) == "nmos";
        // A named model of another type ends the search with an error, while without a name other
        // types are passed over.
        if (!wanted.empty()) {
            if (lowered(name) != lowered(wanted)) {
                continue;
            }
            if (!nmos) {
                error = "das Modell " + name + " ist kein NMOS-Modell, sondern " + (type.empty() ? "ohne Typ" : type);
                return false;
            }
        } else if (!nmos) {
            continue;
        }
        model.name = name;
        model.card = line;
        return true;
    }
    error = wanted.empty() ? "kein NMOS-Modell (.model NAME NMOS ...) darin" : "kein Modell namens " + wanted + " darin";
    return false;
}
