/*
 * Turns a size option into gnuplot's terms and picks round axis ranges. One table of terminals
 * drives the size functions: plotSize checks a value against its terminal's row, and
 * defaultPlotSize returns the standard size from the same row. A terminal without a row counts as
 * having no size. roundSpan stands apart from the table and works on plain numbers.
 */
#include "plot_layout.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

struct SizeRule {
    PlotSize standard;
    double largest;  // in the terminal's units, for width and height alike
    bool wholeNumbers;
};

// gnuplot 5.4's default sizes; the limits keep a picture within what fits in memory.
const std::map<std::string, SizeRule>& sizeRules() {
    static const std::map<std::string, SizeRule> rules = {
        {"png", {{640, 480}, 16384, true}}, {"pngcairo", {{640, 480}, 16384, true}}, {"svg", {{600, 480}, 16384, true}},
        {"qt", {{640, 480}, 16384, true}},  {"x11", {{640, 450}, 16384, true}},      {"pdfcairo", {{5, 3}, 200, false}},
        {"dumb", {{79, 24}, 1024, true}},
    };
    return rules;
}

// Accepts the text only if all of it is one number: "640px" stops at the p and gives nothing, as
// do leading spaces. Writing the test as !(value > 0) also turns away NaN, which a test for value
// <= 0 would let through. There is no upper limit here, so the caller has to apply one, also
// against infinity.
std::optional<double> readNumber(const std::string& text, bool whole) {
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end || !(value > 0) || (whole && value != std::floor(value))) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string numberText(double value) {
    // Ten significant digits with sign, point and exponent fit well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string PlotSize::terminalOption() const {
    return " size " + numberText(width) + "," + numberText(height);
}

std::optional<PlotSize> plotSize(const std::string& value, const std::string& terminal, Reports& reports) {
    if (value.empty()) {
        return std::nullopt;
    }
    const auto rule = sizeRules().find(terminal);
    if (rule == sizeRules().end()) {
        reports.push_back(warning("Kurvix: Warnung: --size gilt nicht für das Terminal " + terminal +
                                  ", es zeichnet in seiner eigenen Größe.\n"));
        return std::nullopt;
    }
    // The split is at the first comma. A second one stays in the height's text, where readNumber
    // refuses it, so "800,600,1" is no size.
    const size_t comma = value.find(',');
    const bool whole = rule->second.wholeNumbers;
    const std::optional<double> width =
        comma == std::string::npos ? std::nullopt : readNumber(value.substr(0, comma), whole);
    const std::optional<double> height =
        comma == std::string::npos ? std::nullopt : readNumber(value.substr(comma + 1), whole);
    // The empty checks come first because the comparisons dereference both values.
    if (!width || !height || *width > rule->second.largest || *height > rule->second.largest) {
        reports.push_back(warning("Kurvix: Warnung: --size " + value + " ist keine Größe für das Terminal " + terminal +
                                  " (Breite,Höhe als " + (whole ? "ganze " : "") + "Zahlen größer 0 bis " +
                                  numberText(rule->second.largest) + ", etwa " +
                                  numberText(rule->second.standard.width * 2) + "," +
                                  numberText(rule->second.standard.height * 2) + "); es gilt die Standardgröße.\n"));
        return std::nullopt;
    }
    return PlotSize{*width, *height};
}

std::optional<PlotSize> defaultPlotSize(const std::string& terminal) {
    const auto rule = sizeRules().find(terminal);
    if (rule == sizeRules().end()) {
        return std::nullopt;
    }
    return rule->second.standard;
}

unsigned plotColumns(const PlotSize& size, const std::string& terminal) {
    // The default pdfcairo width of 5 gives 1500 columns. Rounding up counts a partly covered
    // column as a whole one.
    const double columns = terminal == "pdfcairo" ? size.width * 300 : size.width;
    return static_cast<unsigned>(std::ceil(columns));
}

AxisSpan roundSpan(double low, double high) {
    if (high < low) {
        std::swap(low, high);
    }
    const double width = high - low;
    // A range of no width takes its scale from the value itself, at least 1, so that the logarithm
    // below never gets zero.
    const double magnitude = width > 0 ? width : std::max(std::fabs(low), 1.0);
    const double rough = magnitude / 8;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // magnitude / power lies between 8 and 80, so the factor 10 meets the limit at the latest. For
    // 30 to 180 the width is 150 and power 10: step 10 would give 15 intervals, step 20 gives 7.5
    // and is taken, and the ends become 20 and 180.
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (magnitude / step <= 12) {
            break;
        }
    }
    AxisSpan span{std::floor(low / step) * step, std::ceil(high / step) * step};
    // A single value on a multiple of the step would leave both ends equal. For 50 the step is 5,
    // and the range becomes 45 to 55.
    if (width <= 0) {
        span.low -= step;
        span.high += step;
    }
    // Round off what the division left behind, so that the ends read as round numbers.
    span.low = std::round(span.low / step) * step;
    span.high = std::round(span.high / step) * step;
    return span;
}
