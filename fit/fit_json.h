#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "channel.h"
#include "square_law_fit.h"

// The result for programs, one JSON object and a line end:
//   {"model": "LEVEL1", "parameters": {"VTO": {"value": V, "half_width": V, "unit": "V"},
//    "KP": {..., "unit": "A/V^2"}, "LAMBDA": {..., "unit": "1/V"}}, "rms_residual_A": ...,
//    "noise_A": ..., "adequate": true|false, "points": N, "warnings": [...]}
// Values in SI units with 17 significant digits (a double read back is the same double; null
// when not finite), half widths of the 95 % intervals; warnings in the order
// given, as UTF-8 JSON strings (a byte that is no UTF-8 becomes U+FFFD). For channel P (see
// channel.h) VTO has SPICE's sign, negative for a working PMOS, and "device": "PMOS" is added
// after "model"; an n-channel result stays as it has always been.
std::string fitJson(const SquareLawFit& fit, const std::vector<std::string>& warnings, Channel channel = Channel::N);

// A parameter's entry of such an object: {"value": ..., "half_width": ..., "unit": "..."}.
nlohmann::ordered_json jsonParameter(double value, double halfWidth, const char* unit);

// value as one line of JSON in the layout of the results, "{"a": 1, "b": [2, 3]}": members and
// entries in their order, separated by ", ", keys by ": "; a double with 17 significant digits
// (null when not finite), strings and other values as nlohmann-json writes them (bytes that are
// no UTF-8 as U+FFFD). No line end.
std::string jsonLine(const nlohmann::ordered_json& value);
