#pragma once

#include <string>
#include <vector>

#include "plot_options.h"

// Process-wide store of the command line; an option's value is the token after it.
class ArgumentHandler {
public:
    static const std::vector<std::string> options;

    static void init(int& argc, char** argv);
    // Reports a refused value on standard error, at every lookup.
    static const std::string& getCmdOption(const std::string& option);
    static bool cmdOptionExists(const std::string& option);
    // The options of the plot run as a value; nothing is reported here.
    static PlotOptions plotOptions();

private:
    ArgumentHandler();
    ArgumentHandler(const ArgumentHandler&);
    ArgumentHandler& operator=(const ArgumentHandler&);
    ~ArgumentHandler();

    static std::vector<std::string> tokens;
    static const std::string emptyValue;
};
