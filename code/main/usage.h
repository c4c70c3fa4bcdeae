#pragma once

#include <string>

// The answers to --help (the German usage text, for people and help2man) and to --version.
std::string usageText();
std::string versionText();
