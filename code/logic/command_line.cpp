/*
 * Sorts command line tokens into options, values and stray words by two fixed lists of names. The
 * lookups share one walk that drops tokens consumed as values, so the title in "--title -h" does
 * not count as a flag. The walk compares whole tokens, so splitOptionValues has to come first: an
 * unsplit "--out=x" would be reported as unknown.
 */
#include "command_line.h"

#include <algorithm>

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Every token but those that a lookup hands out as a value: the token after a value
// option, unless it holds "--" and so is refused as a value.
std::vector<std::string> optionPlaces(const std::vector<std::string>& tokens) {
    std::vector<std::string> places;
    for (size_t i = 0; i < tokens.size(); ++i) {
        places.push_back(tokens[i]);
        // In "--title a--b" the second token is not skipped and so turns up as a stray word. A
        // value option at the end has nothing to skip.
        if (contains(valueOptions(), tokens[i]) && i + 1 < tokens.size() &&
            tokens[i + 1].find("--") == std::string::npos) {
            ++i;
        }
    }
    return places;
}

}  // namespace

std::vector<std::string> splitOptionValues(const std::vector<std::string>& tokens) {
    std::vector<std::string> split;
    for (const std::string& token : tokens) {
        // The first "=" splits: "--title=a=b" gives "--title" and "a=b", and "--title=" gives an
        // empty value. A flag such as "--legend=1" stays whole and ends among the unknown options.
        const size_t equals = token.rfind("--", 0) == 0 ? token.find('=') : std::string::npos;
        if (equals != std::string::npos && contains(valueOptions(), token.substr(0, equals))) {
            split.push_back(token.substr(0, equals));
            split.push_back(token.substr(equals + 1));
        } else {
            split.push_back(token);
        }
    }
    return split;
}

std::vector<std::string> strayWords(const std::vector<std::string>& tokens) {
    std::vector<std::string> words;
    for (const std::string& token : optionPlaces(tokens)) {
        if (!token.empty() && token[0] != '-') {
            words.push_back(token);
        }
    }
    return words;
}

const std::vector<std::string>& valueOptions() {
    static const std::vector<std::string> names = {"--in",   "--out",   "--terminal", "--title",
                                                   "--gp",   "--color", "--export",   "--overlay",
                                                   "--size", "--note",  "--names"};
    return names;
}

const std::vector<std::string>& flagOptions() {
    static const std::vector<std::string> names = {"--decimal-comma", "--help",   "-h",        "--version",
                                                   "--no-wait",       "--legend", "--decimate"};
    return names;
}

bool flagGiven(const std::vector<std::string>& tokens, const std::string& flag) {
    return contains(optionPlaces(tokens), flag);
}

std::vector<std::string> unknownOptions(const std::vector<std::string>& tokens) {
    std::vector<std::string> unknown;
    for (const std::string& token : optionPlaces(tokens)) {
        // A lone "-" is reported neither here nor by strayWords.
        if (token.size() > 1 && token[0] == '-' && !contains(valueOptions(), token) &&
            !contains(flagOptions(), token)) {
            unknown.push_back(token);
        }
    }
    return unknown;
}
