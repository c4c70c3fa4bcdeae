#pragma once

#include <initializer_list>
#include <string>

// Bytes as the serial line carries them.
std::string bytes(std::initializer_list<int> values);
// A word, low byte first.
std::string word(unsigned w);

// What the driver prints up to the connection test: adapter line, connection line
// completed by "OK", and the test message still open.
std::string startHead(const std::string& device);
// The four start-up lines of a clean start against veltra-sim's default board information.
std::string startLines(const std::string& device);
