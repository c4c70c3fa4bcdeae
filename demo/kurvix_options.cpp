/*
 * Joins two option lists by comparing names alone, so a match drops the demo's option together
 * with its value.
 */
#include "kurvix_options.h"

#include <algorithm>

namespace {

bool givenByUser(const std::string& name, const std::vector<std::string>& user) {
    // With the "=" in the prefix, --note=X matches --note while --notes=X does not.
    return std::any_of(user.begin(), user.end(),
                       [&](const std::string& word) { return word == name || word.rfind(name + "=", 0) == 0; });
}

}  // namespace

std::vector<std::string> kurvixArguments(const std::vector<KurvixOption>& demo, const std::vector<std::string>& user) {
    std::vector<std::string> arguments;
    for (const KurvixOption& option : demo) {
        if (givenByUser(option.name, user)) {
            continue;
        }
        arguments.push_back(option.name);
        // The value becomes a word of its own.
        if (option.value) {
            arguments.push_back(*option.value);
        }
    }
    arguments.insert(arguments.end(), user.begin(), user.end());
    return arguments;
}
