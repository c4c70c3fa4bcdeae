#pragma once

#include <optional>
#include <string>

#include "kurvix_error.h"

// The picture's size from "--size W,H", in the units of the terminal that draws it: pixels
// for png, pngcairo, svg, qt and x11, inches for pdfcairo, characters for dumb.
struct PlotSize {
    double width = 0;
    double height = 0;

    // The terminal option as gnuplot takes it: " size W,H".
    std::string terminalOption() const;
};

// The size value for terminal. Returns nothing, with a warning in reports, for a value
// that is not two positive numbers "W,H" within the terminal's limits (whole numbers
// except for pdfcairo) and for a terminal that has no size; the terminal then draws in
// its default size. An empty value returns nothing and reports nothing.
std::optional<PlotSize> plotSize(const std::string& value, const std::string& terminal, Reports& reports);

// The size a terminal draws in when no size is given, in its units; nothing for a
// terminal without a size.
std::optional<PlotSize> defaultPlotSize(const std::string& terminal);

// How many columns a picture of that size on terminal has across: its width in pixels or
// characters; for pdfcairo the width at 300 dots per inch.
unsigned plotColumns(const PlotSize& size, const std::string& terminal);

// An axis range that holds low to high with round ends: both ends are multiples of a step
// of 1, 2 or 5 times a power of ten that gives about six to twelve intervals. A range of
// no width grows by one step to each side.
struct AxisSpan {
    double low;
    double high;
};
AxisSpan roundSpan(double low, double high);

// A number as a range end or size: at most ten significant digits, no trailing zeros.
std::string numberText(double value);
