#pragma once

#include <string>
#include <vector>

// veltra-demo's command line. One table of options drives both the parser and the usage text.

// One option: its long and short name (nullptr: none), the name of its value (nullptr: a
// flag) and its line in the usage text.
struct DemoOption {
    const char* longName;
    const char* shortName;
    const char* valueName;
    const char* help;
};
const std::vector<DemoOption>& demoOptions();

// What the command line asks for. A wrong command line has error set: the reason in German,
// for standard error before the usage.
struct DemoCommand {
    enum class Action { Run, Help, Version, ListDevices };
    Action action = Action::Run;
    std::string routine;                     // "" stands for selbsttest
    std::string device;                      // --device; empty: VELTRA_DEVICE, then discovery
    std::string output;                      // --output; empty: the routine's own file name
    std::string model;                       // --modell for kennwerte's fit ("1" or "3"); empty: veltra-fit's own
    std::vector<std::string> kurvixOptions;  // the words after "--"
    std::string error;
};

// Options before and after the routine, "--name VALUE", "--name=VALUE" or "-x VALUE"; the
// words after "--" go to kurvix and are allowed only after a routine that plots. --help,
// --version and --list-devices stand alone (--list-devices may come with --device).
DemoCommand parseDemoCommand(const std::vector<std::string>& args);

// Whether the routine captures and plots a family (and so takes --output and kurvix options).
bool plotsCurves(const std::string& routine);

// The text of --help, made from the table.
std::string demoUsage();
