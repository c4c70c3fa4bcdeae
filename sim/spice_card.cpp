/*
 * Finds a device model in the text of a SPICE file and judges the values on its card. findModel
 * works on logical lines, each with the subcircuit around it, and picks the first .model card that
 * suits the wanted name or the circuit's type, or explains in German why there is none.
 * modelValueProblem splits such a card into parameters and evaluates them through spiceValue,
 * which takes a plain number or an expression in braces or quotes. Names, types and keywords are
 * compared in lower case, while the stored card keeps the file's spelling.
 */
#include "spice_card.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

std::string lowered(std::string text) {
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
        if (start == std::string::npos || line[start] == '*') {
            continue;
        }
        // ".model Q1 NPN (IS=1f" and "+ BF=100)" become one line with a blank between. Comments
        // and empty lines in between do not end a card, as they were skipped above; a "+" with
        // nothing before it to continue, or nothing after it, is dropped.
        if (line[start] == '+') {
            const size_t rest = line.find_first_not_of(" \t", start + 1);
            if (!lines.empty() && rest != std::string::npos) {
                lines.back() += " " + line.substr(rest);
            }
            continue;
        }
        // Leading blanks are cut and blank lines do not get here, so each entry has a first
        // character that is not a blank; findModel reads it unchecked.
        lines.push_back(line.substr(start));
    }
    return lines;
}

std::string firstWord(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return lowered(word);
}

// For each line, the line of the ".subckt" it stands in (the innermost), or -1 outside of any.
std::vector<long> enclosingSubcircuits(const std::vector<std::string>& lines) {
    std::vector<long> enclosing(lines.size(), -1);
    std::vector<long> open;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string word = firstWord(lines[i]);
        // An .ends line keeps -1, and one without an open .subckt changes nothing. The lines
        // .subckt A, .model, .subckt B, R1, .ends, D1, .ends give -1, 0, 0, 2, -1, 0, -1: a
        // .subckt line belongs to the one around it, and D1 is back in A.
        if (word == ".ends") {
            if (!open.empty()) {
                open.pop_back();
            }
            continue;
        }
        enclosing[i] = open.empty() ? -1 : open.back();
        if (word == ".subckt") {
            open.push_back(static_cast<long>(i));
        }
    }
    return enclosing;
}

// Reads a constant expression of SPICE numbers: sum := product {(+|-) product},
// product := factor {(*|/) factor}, factor := [+|-] (number | "(" sum ")").
class ConstantExpression {
public:
    explicit ConstantExpression(const std::string& text) : text(text) {}

    bool evaluate(double& value) {
        if (!sum(value)) {
            return false;
        }
        // Whatever is left over makes the text no constant: "2*3 4" yields 6 and then fails at the
        // 4.
        skipSpace();
        return at == text.size();
    }

private:
    void skipSpace() {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
    }
    bool sum(double& value) {
        if (!product(value)) {
            return false;
        }
        // The loop makes the operators group from the left: 10-4-3 gives 3, where a recursion on
        // the right side would give 9.
        for (skipSpace(); at < text.size() && (text[at] == '+' || text[at] == '-'); skipSpace()) {
            const char op = text[at++];
            double right = 0;
            if (!product(right)) {
                return false;
            }
            value = op == '+' ? value + right : value - right;
        }
        return true;
    }
    bool product(double& value) {
        if (!factor(value)) {
            return false;
        }
        for (skipSpace(); at < text.size() && (text[at] == '*' || text[at] == '/'); skipSpace()) {
            const char op = text[at++];
            double right = 0;
            if (!factor(right)) {
                return false;
            }
            // A division by zero gives no number: HUGE_VAL stands for it, as for an overflow.
            value = op == '*' ? value * right : (right == 0 ? HUGE_VAL : value / right);
        }
        return true;
    }
    bool factor(double& value) {
        skipSpace();
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            // The sign belongs to the single factor after it, and signs may repeat: "-2*3" is
            // (-2)*3 and "--2" is 2.
            const bool negative = text[at++] == '-';
            if (!factor(value)) {
                return false;
            }
            value = negative ? -value : value;
            return true;
        }
        if (at < text.size() && text[at] == '(') {
            ++at;
            if (!sum(value)) {
                return false;
            }
            skipSpace();
            if (at >= text.size() || text[at] != ')') {
                return false;
            }
            ++at;
            return true;
        }
        size_t end = at;
        // A sign is part of the number only right after an e, so "1e-3" is read whole and "2-1"
        // stops after the 2. Letters are taken along for the scale and the unit; an ordinary name
        // is scanned the same way and then refused by number().
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                     ((text[end] == '+' || text[end] == '-') && end > at &&
                                      (text[end - 1] == 'e' || text[end - 1] == 'E')))) {
            ++end;
        }
        if (end == at || !number(text.substr(at, end - at), value)) {
            return false;
        }
        at = end;
        return true;
    }

public:
    // A SPICE number with its scale suffix and an ignored unit.
    static bool number(const std::string& word, double& value) {
        if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.' || word[0] == '+' ||
                              word[0] == '-')) {
            // Not a number (a name), except the words strtod takes for what is none.
            const std::string low = lowered(word);
            if (low == "nan" || low == "inf" || low == "infinity") {
                value = low == "nan" ? NAN : HUGE_VAL;
                return true;
            }
            return false;
        }
        char* end = nullptr;
        value = std::strtod(word.c_str(), &end);
        if (end == word.c_str()) {
            return false;
        }
        const std::string suffix = lowered(end);
        struct Scale {
            const char* prefix;
            double factor;
        };
        static const Scale scales[] = {{"meg", 1e6}, {"mil", 25.4e-6}, {"t", 1e12}, {"g", 1e9},
                                       {"k", 1e3},   {"m", 1e-3},      {"u", 1e-6}, {"n", 1e-9},
                                       {"p", 1e-12}, {"f", 1e-15},     {"a", 1e-18}};
        // The first match wins, so "meg" and "mil" have to stand before "m": "10MEG" is 1e7, not
        // 0.01. Only the start of the suffix counts, so "10uF" is 1e-5 and "1F" is 1e-15, while
        // "5V" matches nothing and stays 5.
        for (const Scale& scale : scales) {
            if (suffix.rfind(scale.prefix, 0) == 0) {
                value *= scale.factor;
                break;
            }
        }
        return std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isalpha(c); });
    }

private:
    const std::string& text;
    size_t at = 0;
};

struct Parameter {
    std::string name;   // in lower case
    std::string value;  // as written
};

// The NAME=VALUE pairs of a ".model NAME TYPE (...)" card; values in braces or quotes whole.
std::vector<Parameter> parameters(const std::string& card) {
    std::vector<Parameter> found;
    // Past ".model", the name and the type.
    size_t at = 0;
    // A "(" ends a word too, so for ".model M1 NMOS(VTO=2" the position stops right behind NMOS. A
    // card that ends early leaves at on its size, and no parameters are found.
    for (int word = 0; word < 3; ++word) {
        at = card.find_first_not_of(" \t", at);
        at = at == std::string::npos ? card.size() : card.find_first_of(" \t(", at);
        at = at == std::string::npos ? card.size() : at;
    }
    const auto separator = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',';
    };
    while (at < card.size()) {
        while (at < card.size() && separator(card[at])) {
            ++at;
        }
        size_t end = at;
        while (end < card.size() && !separator(card[end]) && card[end] != '=') {
            ++end;
        }
        const std::string name = lowered(card.substr(at, end - at));
        // Blanks around the "=" are allowed, so the look ahead skips them: "VTO = 2" is a pair,
        // while in "OFF VTO=2" OFF is passed over and the loop goes on at VTO.
        at = card.find_first_not_of(" \t", end);
        if (at == std::string::npos || card[at] != '=') {
            at = at == std::string::npos ? card.size() : at;
            if (end == at) {
                ++at;  // a stray character
            }
            continue;  // a flag without a value
        }
        at = card.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos) {
            break;
        }
        // Delimited values may contain blanks, commas and parentheses, as in {2 * (1+3)}, so they
        // run to the closing sign. The delimiters stay in the value because spiceValue recognizes
        // an expression by them; without a closing sign the rest of the card is taken.
        const char open = card[at];
        if (open == '{' || open == '\'') {
            const size_t close = card.find(open == '{' ? '}' : '\'', at + 1);
            end = close == std::string::npos ? card.size() : close + 1;
        } else {
            end = at;
            while (end < card.size() && !separator(card[end])) {
                ++end;
            }
        }
        found.push_back({name, card.substr(at, end - at)});
        at = end;
    }
    return found;
}

std::string shown(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

bool spiceValue(const std::string& text, double& value) {
    if (text.size() >= 2 &&
        ((text.front() == '{' && text.back() == '}') || (text.front() == '\'' && text.back() == '\''))) {
        // ConstantExpression keeps only a reference, and the temporary string lives until the end
        // of this whole expression, hence evaluate() is called right in it; a named object would
        // refer to a string already gone.
        return ConstantExpression(text.substr(1, text.size() - 2)).evaluate(value);
    }
    return ConstantExpression::number(text, value);
}

std::string modelValueProblem(const SpiceModel& model) {
    const std::string type = lowered(model.type);
    const bool mosfet = type == "nmos" || type == "pmos";
    const bool bipolar = type == "npn" || type == "pnp";
    for (const Parameter& p : parameters(model.card)) {
        double value = 0;
        // Values that are no constant, such as the name of a parameter, cannot be judged here and
        // pass without a message.
        if (!spiceValue(p.value, value)) {
            continue;
        }
        std::string upper = p.name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string named = "das Modell " + model.name + " hat " + upper + " = " + p.value;
        if (!std::isfinite(value)) {
            return named + ", das ist keine endliche Zahl (erlaubt sind Zahlen bis " + shown(1.7976931348623157e308) +
                   " im Betrag, ohne Division durch 0)";
        }
        if (mosfet && (p.name == "kp" || p.name == "w" || p.name == "l") && !(value > 0)) {
            return named + "; " + upper + " muss größer als 0 sein, sonst leitet der Transistor nicht sinnvoll";
        }
        // IS counts for bipolar transistors and diodes, BF for bipolar ones alone; a MOSFET card
        // with IS=0 passes.
        if (((bipolar || type == "d") && p.name == "is") || (bipolar && p.name == "bf")) {
            if (!(value > 0)) {
                return named + "; " + upper + " muss größer als 0 sein, sonst leitet das Bauteil nicht sinnvoll";
            }
        }
    }
    return "";
}

bool findModel(const std::string& text, const std::string& wanted, const circuit::Circuit& circuit, SpiceModel& model,
               std::string& error) {
    const std::string needed = lowered(circuit.spiceType);
    const std::string needs = "; die Schaltung " + circuit.name + " braucht ein " + circuit.spiceType + "-Modell";
    // What the circuit could use instead, for the reason: "für PMOS gibt es --circuit pmos".
    const auto otherCircuit = [](const std::string& type) {
        circuit::Circuit other;
        return circuit::circuitForSpiceType(type, other)
                   ? ", für " + other.spiceType + " gibt es --circuit " + other.name
                   : std::string();
    };
    std::string others;  // the device models of other types, "PMOS VELTRA_P3, D D1"
    std::string firstOtherType;
    const std::vector<std::string> lines = logicalLines(text);
    const std::vector<long> enclosing = enclosingSubcircuits(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // ".model NAME TYPE" with the type possibly followed straight by "(".
        std::string spaced = line;
        std::replace(spaced.begin(), spaced.end(), '(', ' ');
        std::replace(spaced.begin(), spaced.end(), '\t', ' ');
        std::istringstream words(spaced);
        std::string keyword, name, type;
        words >> keyword >> name >> type;
        if (lowered(keyword) != ".model" || name.empty()) {
            continue;
        }
        const bool fits = lowered(type) == needed;
        if (!wanted.empty()) {
            // With a name given, the first model of that name decides: if its type is wrong, the
            // search ends with the reason, even if a later card of the same name would fit.
            if (lowered(name) != lowered(wanted)) {
                continue;
            }
            if (!fits) {
                error = "das Modell " + name + " ist kein " + circuit.spiceType + "-Modell, sondern " +
                        (type.empty() ? "ohne Typ" : type) + needs + otherCircuit(type);
                return false;
            }
        } else if (!fits) {
            circuit::Circuit other;
            // Types that circuitForSpiceType does not know are left out of the list. The first one
            // listed also supplies the hint about the other circuit.
            if (circuit::circuitForSpiceType(type, other)) {
                others += (others.empty() ? "" : ", ") + type + " " + name;
                firstOtherType = firstOtherType.empty() ? type : firstOtherType;
            }
            continue;
        }
        model.name = name;
        model.type = type;
        model.card = line;
        // Cleared because the caller may pass a model that already holds an earlier find, and a
        // card outside any subcircuit sets neither field again.
        model.subcircuit.clear();
        model.subcircuitElements.clear();
        if (enclosing[i] >= 0) {
            std::istringstream head(lines[static_cast<size_t>(enclosing[i])]);
            std::string keyword;
            head >> keyword >> model.subcircuit;
            for (size_t j = 0; j < lines.size(); ++j) {
                // Takes the elements directly in this subcircuit: those of a nested one carry
                // another index, and lines with a dot, such as .param, are no elements.
                if (enclosing[j] == enclosing[i] && lines[j][0] != '.') {
                    std::istringstream element(lines[j]);
                    std::string elementName;
                    element >> elementName;
                    model.subcircuitElements.push_back(elementName);
                }
            }
        }
        return true;
    }
    if (!wanted.empty()) {
        error = "kein Modell namens " + wanted + " darin";
    } else {
        error = "kein " + circuit.spiceType + "-Modell (.model NAME " + circuit.spiceType + " ...) darin";
        // With nmos as the circuit and only a PMOS card P1 in the file, the message goes on with
        // ", nur PMOS P1", then what the circuit needs and the hint at --circuit pmos.
        if (!others.empty()) {
            error += ", nur " + others + needs + otherCircuit(firstOtherType);
        }
    }
    return false;
}

bool findNmosModel(const std::string& text, const std::string& wanted, NmosModel& model, std::string& error) {
    return findModel(text, wanted, circuit::circuitOf(circuit::Kind::Nmos), model, error);
}
