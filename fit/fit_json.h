#pragma once

#include <string>

#include "square_law_fit.h"

// The result for programs, one JSON object and a line end:
//   {"model": "LEVEL1", "parameters": {"VTO": {"value": V, "half_width": V, "unit": "V"},
//    "KP": {..., "unit": "A/V^2"}, "LAMBDA": {..., "unit": "1/V"}}, "rms_residual_A": ...,
//    "noise_A": ..., "adequate": true|false, "points": N, "warnings": [...]}
// Values in SI units with 17 significant digits (a double read back is the same double), half
// widths of the 95 % intervals; warnings in the order given, as UTF-8 JSON strings.
std::string fitJson(const SquareLawFit& fit, const std::vector<std::string>& warnings);

// The parts of such an object: a number (17 significant digits; null when not finite), a
// string, and a parameter member "NAME": {"value": ..., "half_width": ..., "unit": "..."}.
std::string jsonNumber(double value);
std::string jsonString(const std::string& text);
std::string jsonParameter(const char* name, double value, double halfWidth, const char* unit);
