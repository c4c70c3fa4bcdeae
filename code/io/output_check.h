#pragma once

#include <string>

// Whether gnuplot will be able to write the output file at path (relative to the working
// folder, "~/" for the home folder as gnuplot reads it): 0, or the errno that says why
// not. Nothing is left at the path: a file made for the test is removed again.
int outputProblem(const std::string& path);
