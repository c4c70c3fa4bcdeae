#include "argument_handler.h"

#include <algorithm>
#include <iterator>

#include "console.h"

const std::vector<std::string> ArgumentHandler::options = {"--in",    "--out", "--terminal",
                                                           "--title", "--gp",  "--color"};
std::vector<std::string> ArgumentHandler::tokens;
const std::string ArgumentHandler::emptyValue;

void ArgumentHandler::init(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        tokens.emplace_back(argv[i]);
    }
}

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
