#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// A value with the SI prefix (f to M) that puts its magnitude between 1 and 1000, with digits
// significant digits (trailing zeros dropped) in fixed notation, never an exponent, and its unit:
// withPrefix(2.52e-9, "A") is "2.52 nA", withPrefix(10000, "Ω") "10 kΩ", withPrefix(0.14, "Ω", 2)
// "140 mΩ"; 0 is "0 A". As veltra-fit prints the
// diode's values and the demo's plot notes them.
inline std::string withPrefix(double value, const char* unit, int digits = 4) {
    static const char* const prefixes[] = {"f", "p", "n", "µ", "m", "", "k", "M"};
    int index = 5;
    double scaled = value;
    while (index > 0 && std::fabs(scaled) < 1 && scaled != 0) {
        scaled *= 1000;
        --index;
    }
    while (index < 7 && std::fabs(scaled) >= 1000) {
        scaled /= 1000;
        ++index;
    }
    // digits significant digits in fixed notation, never an exponent: 140 with 2 digits is "140".
    const int whole = scaled == 0 ? 1 : static_cast<int>(std::floor(std::log10(std::fabs(scaled)))) + 1;
    const int decimals = std::max(0, digits - whole);
    char number[48];
    std::snprintf(number, sizeof number, "%.*f", decimals, scaled);
    std::string text = number;
    // Trailing zeros go, as %g drops them: "2.520" is "2.52", "10.00" "10".
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text + " " + prefixes[index] + unit;
}
