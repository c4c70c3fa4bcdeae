/*
 * Reads the tab-separated program list named at build time and extracts long option names from
 * usage texts. programName makes a listed name usable as a test name.
 */
#include "program_list.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

std::vector<DeclaredProgram> declaredPrograms() {
    std::ifstream list(PROGRAM_LIST);
    if (!list) {
        throw std::runtime_error("program list " PROGRAM_LIST " cannot be read");
    }
    std::vector<DeclaredProgram> programs;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        DeclaredProgram program;
        // The man page takes the rest of the line; a line with fewer than three fields, such as an
        // empty one, is skipped.
        if (std::getline(fields, program.name, '\t') && std::getline(fields, program.file, '\t') &&
            std::getline(fields, program.manPage)) {
            programs.push_back(program);
        }
    }
    return programs;
}

std::vector<std::string> listedOptions(const std::string& usage) {
    static const std::regex optionLine("^[ \t]+-");
    static const std::regex option("--[a-zA-Z0-9][a-zA-Z0-9-]*");
    std::vector<std::string> options;
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, optionLine)) {
            continue;
        }
        // "  -o, --out FILE" yields "--out"; a line with only a short option yields nothing.
        for (auto it = std::sregex_iterator(line.begin(), line.end(), option); it != std::sregex_iterator(); ++it) {
            options.push_back(it->str());
        }
    }
    return options;
}

std::string programName(const DeclaredProgram& program) {
    std::string name;
    for (char c : program.name) {
        // gtest allows only letters, digits and '_' here, so "a-b" becomes "a_b". The cast keeps
        // negative chars out of isalnum.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}
