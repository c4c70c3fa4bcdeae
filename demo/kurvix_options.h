#pragma once

#include <optional>
#include <string>
#include <vector>

// One option the demo gives kurvix: its name ("--legend") and, for an option that takes one,
// its value.
struct KurvixOption {
    std::string name;
    std::optional<std::string> value;
};

// kurvix's arguments after "--in FILE": the demo's own options, then the user's (the words after
// "--"). kurvix takes an option's first value, so a demo option that the user gives too
// ("--note X" or "--note=X") is left out: the user's value is the one that counts.
std::vector<std::string> kurvixArguments(const std::vector<KurvixOption>& demo, const std::vector<std::string>& user);
