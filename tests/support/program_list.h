#pragma once

#include <ostream>
#include <string>
#include <vector>

// A program to which the build gives a man page; every such program answers --help and --version.
struct DeclaredProgram {
    std::string name;
    std::string file;     // the built program
    std::string manPage;  // the generated page, beside it the gzipped one that is installed
};

// The build's list of these programs; throws when the list cannot be read.
std::vector<DeclaredProgram> declaredPrograms();

// The "--option" names that a usage text lists on its option lines (lines that begin with
// blanks and a dash), in their order.
std::vector<std::string> listedOptions(const std::string& usage);

// gtest names its parameterised cases after this.
std::string programName(const DeclaredProgram& program);
inline std::ostream& operator<<(std::ostream& out, const DeclaredProgram& program) {
    return out << program.name;
}
