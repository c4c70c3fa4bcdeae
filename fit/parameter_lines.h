#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// The fitted parameters as veltra-fit prints them, each with the half width of its 95 %
// interval: the threshold in V with 3 decimals, k (given in A/V²) in mA/V² with 2, λ in 1/V
// with 4, or as many more (up to 9) as the half width needs to show its first digit: an
// interval narrower than the last decimal is never printed as "± 0.000". thresholdName is the threshold's name: "U_th"
// on the console, "U_{th}" where gnuplot's enhanced text sets the subscript. Each line without its line end.
struct ParameterLines {
    std::string threshold;
    std::string k;
    std::string lambda;
};

inline ParameterLines parameterLines(double threshold, double thresholdHalfWidth, double k, double kHalfWidth,
                                     double lambda, double lambdaHalfWidth, const char* thresholdName = "U_th") {
    const auto line = [](const char* format, int decimals, double value, double halfWidth) {
        if (std::isfinite(halfWidth) && halfWidth > 0) {
            decimals = std::max(decimals, std::min(9, static_cast<int>(std::ceil(-std::log10(halfWidth)))));
        }
        char text[160];
        std::snprintf(text, sizeof text, format, decimals, value, decimals, halfWidth);
        return std::string(text);
    };
    return {std::string(thresholdName) + line(" = %.*f V \u00b1 %.*f V", 3, threshold, thresholdHalfWidth),
            line("k = %.*f mA/V\u00b2 \u00b1 %.*f mA/V\u00b2", 2, k * 1e3, kHalfWidth * 1e3),
            line("\u03bb = %.*f 1/V \u00b1 %.*f 1/V", 4, lambda, lambdaHalfWidth)};
}
