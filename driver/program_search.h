#pragma once

#include <string>
#include <vector>

// The program name as the writer and the demo start it: ./name, then name beside the running
// program (/proc/self/exe), then the first on PATH. A program that others may write to (group
// or world) or that belongs to a user other than root and this one, or is reached through such
// a user's link, is passed over with a warning on standard error. Empty when none is there;
// searched then says where it looked.
std::string findProgram(const std::string& name, std::string& searched);

// Finds name as findProgram does, runs it with args (args[0] the name it sees) and waits for it.
// Throws std::runtime_error "Fehler beim Aufruf von NAME: ..." when none is found or it does not
// end with status 0 ("PROGRAM endete mit Status N", "... endete durch Signal S"), and
// sys::SystemError with the errno when it cannot be started.
void runFoundProgram(const std::string& name, const std::vector<std::string>& args);
