#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A current on a logarithmic axis in a measurement file, which knows only linear axes: y is
// lg(|I| / 1 nA), from 0 (1 nA) to logCurrentReference (100 mA) over the file's 1023 steps.
// kurvix draws it with the tick labels of logCurrentTicsCommand() given as --gp.

constexpr uint16_t logCurrentReference = 8;         // the file's y reference: eight decades
constexpr const char* logCurrentUnit = "lg(I/nA)";  // the file's y unit
constexpr const char* logCurrentLabel = "|I|";      // the file's y label

// The y step of a current in A (its magnitude): round(lg(|I| / 1 nA) * 1023 / 8). None for a
// current below 1 nA or above 100 mA, which the axis does not hold, and for one that is not finite.
std::optional<uint16_t> logCurrentStep(double amps);

// The gnuplot commands for kurvix --gp that label the decades of that axis "1 nA", "10 nA", ...,
// "100 mA": "set ytics (\"1 nA\" 0, \"10 nA\" 1, ..., \"100 mA\" 8)".
std::string logCurrentTicsCommand();
