/*
 * Picks the plot options out of the command line's tokens by searching for each name separately,
 * so their order does not matter. Parsing only marks a refused value; the report arises later,
 * when readOption looks at it.
 */
#include "plot_options.h"

#include <algorithm>

#include "command_line.h"

OptionValue lookUpOption(const std::vector<std::string>& tokens, const std::string& name) {
    auto it = std::find(tokens.begin(), tokens.end(), name);
    // A name that is the last token gives an empty value that is not refused, so reading it
    // reports nothing.
    if (it == tokens.end() || ++it == tokens.end()) {
        return {};
    }
    // The dashes count anywhere in the token: "a--b.png" is refused just like a following option
    // name.
    if (it->find("--") != std::string::npos) {
        return OptionValue{"", true};
    }
    return OptionValue{*it, false};
}

PlotOptions parsePlotOptions(const std::vector<std::string>& tokens) {
    PlotOptions options;
    options.out = lookUpOption(tokens, "--out");
    options.terminal = lookUpOption(tokens, "--terminal");
    options.title = lookUpOption(tokens, "--title");
    options.gp = lookUpOption(tokens, "--gp");
    options.color = lookUpOption(tokens, "--color");
    options.overlay = lookUpOption(tokens, "--overlay");
    options.size = lookUpOption(tokens, "--size");
    options.note = lookUpOption(tokens, "--note");
    options.names = lookUpOption(tokens, "--names");
    options.legend = flagGiven(tokens, "--legend");
    options.decimate = flagGiven(tokens, "--decimate");
    return options;
}

Report refusalReport(const std::string& name) {
    return warning("Kurvix: Argument fuer Option " + name + " fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n");
}

// The result refers into option, which must outlive its use.
const std::string& readOption(const OptionValue& option, const std::string& name, Reports& reports) {
    if (option.refused) {
        reports.push_back(refusalReport(name));
    }
    return option.value;
}
