#pragma once

#include <string>

// The program name as the writer and the demo start it: ./name, then name beside the running
// program (/proc/self/exe), then the first on PATH. Empty when none is there; searched then
// says where it looked.
std::string findProgram(const std::string& name, std::string& searched);
