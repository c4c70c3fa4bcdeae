#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The command line of every program but kurvix: one table of options drives the parser, the
// usage text and, through help2man, the man page. Pure: no I/O, no exits.
//
// Forms taken for an option with a value: "--name VALUE", "--name=VALUE", "-x VALUE" and
// "-xVALUE"; a flag is "--name" or "-x". Words that are not options are the program's own
// (its routine, its file), in order; after "--" every word is passed on as it stands.
namespace cli {

// One option. take gets the value ("" for a flag) and returns "" when it took it, otherwise
// the reason in German (without the option's name, which the parser puts in front). A row
// without a longName is a heading: its help is a line of the usage text, and it takes nothing.
struct Option {
    std::string longName;   // "--device"
    std::string shortName;  // "-d", or "" for none
    std::string valueName;  // "PFAD", or "" for a flag
    std::string help;       // the usage lines; "\n" between lines
    std::function<std::string(const std::string& value)> take;
};

// What the parser found: the other words in order, the words after "--" (passedOn, and
// whether "--" came at all), or the reason for a wrong command line (error, then the rest is
// unspecified).
struct Parsed {
    std::vector<std::string> words;
    std::vector<std::string> passedOn;
    bool dashes = false;
    std::string error;
};

// Parses args (without the program's name) against table. An unknown option, a missing value,
// a value given to a flag ("--json=1") and every reason a take returns end the parse with error.
// A word starting with "-" that is a number ("-3") is a word, not an option.
Parsed parse(const std::vector<Option>& table, const std::vector<std::string>& args);

// The options part of the usage text: per option "  -x, --name VALUE" and its help, aligned in
// one column. Widths are counted in characters of the UTF-8 text, not in bytes, so a value name
// with umlauts lines up with the others on a terminal.
std::string optionsText(const std::vector<Option>& table);

// The one line a wrong command line gets on standard error:
// "PROGRAM: REASON (mehr mit PROGRAM --help)".
std::string usageError(const std::string& program, const std::string& reason);

// A number as a user types it: with a decimal point or a decimal comma ("4,87", "4.87", "5",
// "-0,5", "1e-3"), spaces around allowed; nothing for anything else (also inf and nan).
std::optional<double> parseNumber(const std::string& text);

// A pair of numbers: "2.5,2" (decimal points, a comma between), "2,5;2" or "2.5;2" (a semicolon
// between, decimal commas or points). A text whose only separator is one comma and that has no
// decimal point ("2,5") could be either 2.5 alone or 2 and 5: refused with how to write it.
// first is the pair, or nothing with reason set.
std::optional<std::pair<double, double>> parseNumberPair(const std::string& text, std::string& reason);

// A number within [low, high] (parseNumber) into value: "" when taken, else the reason, which
// names the range; value is unchanged then.
std::string takeNumber(const std::string& text, double low, double high, double& value);

// A take for a number within [low, high] into target (takeNumber).
std::function<std::string(const std::string&)> numberInto(double& target, double low, double high);

}  // namespace cli
