#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The gnuplot process behind a pipe, and the script file of a plot run.
class GnuplotHandler {
public:
    GnuplotHandler();
    ~GnuplotHandler();

    void startGnuplot(std::vector<std::string> commands);
    void writeScript(std::vector<std::string> commands);

private:
    std::FILE* pipe;
};
