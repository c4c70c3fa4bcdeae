#pragma once

#include <string>
#include <vector>

// Options that take the next token as their value, and options without a value.
const std::vector<std::string>& valueOptions();
const std::vector<std::string>& flagOptions();

// The tokens with each "--name=value" of a value option split into "--name" and "value", so
// that every option that takes a value takes it either way.
std::vector<std::string> splitOptionValues(const std::vector<std::string>& tokens);
// Tokens in an option's place that are no option (they do not begin with '-'), in their order.
std::vector<std::string> strayWords(const std::vector<std::string>& tokens);

// Whether the flag stands in an option's place, not as another option's value.
bool flagGiven(const std::vector<std::string>& tokens, const std::string& flag);
// Tokens in an option's place that begin with '-' but name no option, in their order.
std::vector<std::string> unknownOptions(const std::vector<std::string>& tokens);
