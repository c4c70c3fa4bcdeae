#pragma once

#include <cstdio>
#include <string>

// The fitted parameters as veltra-fit prints them, each with the half width of its 95 %
// interval: the threshold in V with 3 decimals, k (given in A/V²) in mA/V² with 2, λ in 1/V
// with 4. thresholdName is the threshold's name: "U_th" on the console, "U_{th}" where
// gnuplot's enhanced text sets the subscript. Each line without its line end.
struct ParameterLines {
    std::string threshold;
    std::string k;
    std::string lambda;
};

inline ParameterLines parameterLines(double threshold, double thresholdHalfWidth, double k, double kHalfWidth,
                                     double lambda, double lambdaHalfWidth, const char* thresholdName = "U_th") {
    const auto line = [](const char* format, double value, double halfWidth) {
        char text[120];
        std::snprintf(text, sizeof text, format, value, halfWidth);
        return std::string(text);
    };
    return {std::string(thresholdName) + line(" = %.3f V \u00b1 %.3f V", threshold, thresholdHalfWidth),
            line("k = %.2f mA/V\u00b2 \u00b1 %.2f mA/V\u00b2", k * 1e3, kHalfWidth * 1e3),
            line("\u03bb = %.4f 1/V \u00b1 %.4f 1/V", lambda, lambdaHalfWidth)};
}
