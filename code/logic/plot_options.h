#pragma once

#include <string>
#include <vector>

#include "kurvix_error.h"

// The value of one option as the command line gave it. A value that contains "--" is
// refused: it counts as missing, and every lookup of it reports so.
struct OptionValue {
    std::string value;
    bool refused = false;

    bool isSet() const { return !value.empty(); }
};

// The options the plot run reads, parsed from the command line's tokens.
struct PlotOptions {
    OptionValue out;
    OptionValue terminal;
    OptionValue title;
    OptionValue gp;
    OptionValue color;
    OptionValue overlay;
    OptionValue size;       // "W,H" in the terminal's units
    OptionValue note;       // lines under the title, separated by ';'
    OptionValue names;      // the curves' names in plot order, separated by ';'
    bool legend = false;    // a key instead of labels at the curves' ends, ranges that follow the data
    bool decimate = false;  // curve files thinned to what the picture's columns can show
    // Whether a window can be shown (DISPLAY or WAYLAND_DISPLAY is set); from the environment.
    bool display = true;
};

// The token after the first token equal to name; empty when there is none.
OptionValue lookUpOption(const std::vector<std::string>& tokens, const std::string& name);
PlotOptions parsePlotOptions(const std::vector<std::string>& tokens);

// The two lines a lookup of a refused value reports.
Report refusalReport(const std::string& name);

// Looks the option up as the plot run does: a refused value adds its report each time.
const std::string& readOption(const OptionValue& option, const std::string& name, Reports& reports);
