#pragma once

#include <string>

// The program name as the writer and the demo start it: ./name, then name beside the running
// program (/proc/self/exe), then the first on PATH. A program that others may write to (group
// or world) or that belongs to a user other than root and this one, or is reached through such
// a user's link, is passed over with a warning on standard error. Empty when none is there;
// searched then says where it looked.
std::string findProgram(const std::string& name, std::string& searched);
