#pragma once

#include <string>
#include <vector>

#include "plot_options.h"

// Process-wide store of the command line; an option's value is the token after it.
class ArgumentHandler {
public:
    // The options that take a value; those without one are flagOptions (command_line.h).
    static const std::vector<std::string> options;

    // "--name=value" of an option that takes a value is stored as "--name" and "value".
    static void init(int& argc, char** argv);
    // Reports a refused value on standard error, at every lookup.
    static const std::string& getCmdOption(const std::string& option);
    static bool cmdOptionExists(const std::string& option);
    // The options of the plot run as a value; nothing is reported here.
    static PlotOptions plotOptions();
    // Whether the flag was given in an option's place.
    static bool flagGiven(const std::string& flag);
    // The tokens in an option's place that are no option at all.
    static std::vector<std::string> strayWords();
    // The tokens in an option's place that name no option.
    static std::vector<std::string> unknownOptions();

private:
    ArgumentHandler();
    ArgumentHandler(const ArgumentHandler&);
    ArgumentHandler& operator=(const ArgumentHandler&);
    ~ArgumentHandler();

    static std::vector<std::string> tokens;
    static const std::string emptyValue;
};
