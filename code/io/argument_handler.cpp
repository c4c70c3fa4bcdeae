/*
 * Keeps the command line as one process-wide token list: init fills it and the lookups read it, so
 * init has to run before they can see any argument.
 */
#include "argument_handler.h"

#include <algorithm>
#include <iterator>

#include "command_line.h"
#include "console.h"

const std::vector<std::string> ArgumentHandler::options = valueOptions();
std::vector<std::string> ArgumentHandler::tokens;
const std::string ArgumentHandler::emptyValue;

void ArgumentHandler::init(int& argc, char** argv) {
    // Leaves out argv[0], the program's name; argc must be at least 1.
    tokens = splitOptionValues(std::vector<std::string>(argv + 1, argv + argc));
}

// The result refers to a stored token or to emptyValue, so a later init can leave an earlier
// reference dangling.
const std::string& ArgumentHandler::getCmdOption(const std::string& option) {
    const OptionValue found = lookUpOption(tokens, option);
    if (found.refused) {
        printReports({refusalReport(option)});
    }
    if (!found.isSet()) {
        return emptyValue;
    }
    // The value is the token after the first occurrence; hand out that token itself.
    return *std::next(std::find(tokens.begin(), tokens.end(), option));
}

bool ArgumentHandler::cmdOptionExists(const std::string& option) {
    return std::find(tokens.begin(), tokens.end(), option) != tokens.end();
}

PlotOptions ArgumentHandler::plotOptions() {
    return parsePlotOptions(tokens);
}

bool ArgumentHandler::flagGiven(const std::string& flag) {
    // The leading :: picks the free function; without it the name would mean this member.
    return ::flagGiven(tokens, flag);
}

std::vector<std::string> ArgumentHandler::strayWords() {
    return ::strayWords(tokens);
}

std::vector<std::string> ArgumentHandler::unknownOptions() {
    return ::unknownOptions(tokens);
}
