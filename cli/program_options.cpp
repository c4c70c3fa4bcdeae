/*
 * Turns a table of options into a parser, an aligned usage text and ready-made value checks. parse
 * walks the arguments once, looks each option up in the table and hands its value to the row's
 * take, whose non-empty answer ends the run as an error. numberInto builds such a take from
 * takeNumber, which rests on parseNumber. Nothing is printed here: results and German reasons go
 * back to the caller.
 */
#include "program_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace cli {

namespace {

// The first matching row wins. The pointer leads into table, so it holds only while the table
// lives unchanged.
const Option* findLong(const std::vector<Option>& table, const std::string& name) {
    for (const Option& option : table) {
        if (!option.longName.empty() && option.longName == name) {
            return &option;
        }
    }
    return nullptr;
}

const Option* findShort(const std::vector<Option>& table, const std::string& name) {
    for (const Option& option : table) {
        if (!option.shortName.empty() && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

bool looksNumeric(const std::string& word) {
    // The cast matters because isdigit is undefined for negative char values. Only the second
    // character is looked at, so "-5abc" also counts as a word.
    return word.size() > 1 && word[0] == '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A number in the C locale's form (decimal point), the whole text; nothing otherwise.
std::optional<double> plainNumber(const std::string& text) {
    if (text.empty() || text.find_first_of(" \t,") != std::string::npos) {
        return std::nullopt;
    }
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> std::noskipws >> value;
    // Reading must stop at the end of the text: "5x" leaves the x unread and is refused, while
    // "1e999" overflows and sets fail.
    if (in.fail() || !in.eof() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The columns text takes on a terminal: its UTF-8 characters, each continuation byte
// (10xxxxxx) belonging to the character before it. "Gerät" is 6 bytes and 5 columns.
size_t columns(const std::string& text) {
    size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

}  // namespace

// Values are taken as the loop reaches them, so options before a faulty one have already had their
// effect when error is set.
Parsed parse(const std::vector<Option>& table, const std::vector<std::string>& args) {
    Parsed parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            parsed.dashes = true;
            parsed.passedOn.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // A lone "-" is a word too.
        if (arg.size() < 2 || arg[0] != '-' || looksNumeric(arg)) {
            parsed.words.push_back(arg);
            continue;
        }
        const Option* option = nullptr;
        std::optional<std::string> value;
        std::string shown;
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            // Without "=" the count is npos and the whole word is the name. Only the first "="
            // splits: "--name=a=b" gives the value "a=b".
            shown = arg.substr(0, equals);
            option = findLong(table, shown);
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            }
        } else {
            shown = arg.substr(0, 2);
            option = findShort(table, shown);
            // Everything after the second character is the value, so short flags can't be bundled:
            // "-ab" gives flag -a the value "b" and is refused.
            if (arg.size() > 2) {
                value = arg.substr(2);
            }
        }
        if (option == nullptr) {
            parsed.error = "unbekannte Option " + shown;
            return parsed;
        }
        if (option->valueName.empty()) {
            // The optional tells "--json=" from "--json": the first holds an empty value and is
            // refused for a flag.
            if (value) {
                parsed.error = option->longName + " nimmt keinen Wert";
                return parsed;
            }
            value = "";
        } else if (!value) {
            if (i + 1 >= args.size()) {
                parsed.error = option->longName + " braucht einen Wert (" + option->valueName + ")";
                return parsed;
            }
            // The next argument is taken whatever it looks like, so "-3" or even "--" becomes the
            // value here.
            value = args[++i];
        }
        // A row without a take accepts its value silently.
        const std::string reason = option->take ? option->take(*value) : "";
        if (!reason.empty()) {
            parsed.error =
                option->longName + (option->valueName.empty() || value->empty() ? "" : " " + *value) + ": " + reason;
            return parsed;
        }
    }
    return parsed;
}

std::string optionsText(const std::vector<Option>& table) {
    std::vector<std::string> heads;
    size_t width = 0;
    for (const Option& option : table) {
        if (option.longName.empty()) {
            // An empty entry for a heading keeps heads at the same indexes as table.
            heads.emplace_back();
            continue;
        }
        std::string head = "  ";
        head += option.shortName.empty() ? "    " : option.shortName + ", ";
        head += option.longName;
        if (!option.valueName.empty()) {
            head += " " + option.valueName;
        }
        width = std::max(width, columns(head));
        heads.push_back(head);
    }
    // Two spaces part the longest head from its help: "  -d, --device PFAD" has 19 columns, so
    // help starts after 21.
    width += 2;
    std::string text;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].longName.empty()) {
            text += table[i].help + "\n";
            continue;
        }
        const std::string head = heads[i] + std::string(width - columns(heads[i]), ' ');
        std::istringstream lines(table[i].help);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            text += (first ? head : std::string(width, ' ')) + line + "\n";
            first = false;
        }
        // Empty help yields no line at all, so the option is still listed by its head alone.
        if (first) {
            text += heads[i] + "\n";
        }
    }
    return text;
}

std::string usageError(const std::string& program, const std::string& reason) {
    return program + ": " + reason + " (mehr mit " + program + " --help)";
}

std::optional<double> parseNumber(const std::string& text) {
    std::string number = trimmed(text);
    const size_t comma = number.find(',');
    if (comma != std::string::npos) {
        // Thousands separators are refused rather than guessed: neither "1.234,5" nor "1,234,5" is
        // a number.
        if (number.find('.') != std::string::npos || number.find(',', comma + 1) != std::string::npos) {
            return std::nullopt;
        }
        number[comma] = '.';
    }
    return plainNumber(number);
}

std::optional<std::pair<double, double>> parseNumberPair(const std::string& text, std::string& reason) {
    const std::string hint = "zwei Zahlen wie 2.5,2 (Dezimalpunkt) oder 2,5;2 (Dezimalkomma, Semikolon dazwischen)";
    std::string first;
    std::string second;
    // A semicolon settles the split, leaving commas free as decimal commas. With "1;2;3" the
    // second half is "2;3", which fails as a number below.
    const size_t semicolon = text.find(';');
    if (semicolon != std::string::npos) {
        first = text.substr(0, semicolon);
        second = text.substr(semicolon + 1);
    } else {
        const size_t comma = text.find(',');
        if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
            reason = "erwartet " + hint;
            return std::nullopt;
        }
        // "2,5" has two readings and stops here; "2.5,2" has a point and goes on, and "2,x" gets
        // the general message further down.
        if (text.find('.') == std::string::npos && parseNumber(text.substr(0, comma)) &&
            parseNumber(text.substr(comma + 1))) {
            reason = "mehrdeutig (eine Zahl mit Dezimalkomma oder zwei Zahlen?); erwartet " + hint;
            return std::nullopt;
        }
        first = text.substr(0, comma);
        second = text.substr(comma + 1);
    }
    const std::optional<double> a = parseNumber(first);
    const std::optional<double> b = parseNumber(second);
    if (!a || !b) {
        reason = "erwartet " + hint;
        return std::nullopt;
    }
    return std::make_pair(*a, *b);
}

std::string takeNumber(const std::string& text, double low, double high, double& value) {
    const std::optional<double> number = parseNumber(text);
    if (!number) {
        return "erwartet eine Zahl wie 1.5 oder 1,5";
    }
    if (*number < low || *number > high) {
        std::ostringstream range;
        range.imbue(std::locale::classic());
        // The default of 6 digits would show a limit of 1234567 as 1.23457e+06.
        range.precision(12);
        range << "erlaubt sind " << low << " bis " << high;
        return range.str();
    }
    value = *number;
    return "";
}

std::function<std::string(const std::string&)> numberInto(double& target, double low, double high) {
    // target is held by reference and must outlive the returned function; the limits are copied.
    return [&target, low, high](const std::string& text) { return takeNumber(text, low, high, target); };
}

}  // namespace cli
