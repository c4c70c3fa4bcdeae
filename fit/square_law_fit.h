#pragma once

#include <cstddef>
#include <string>

#include "family.h"
#include "square_law.h"

// Result of fitting the square-law model to a family by nonlinear least squares.
struct SquareLawFit {
    bool converged = false;
    std::string failure;            // why, when not converged
    SquareLawParams params;         // the solution
    SquareLawParams halfWidths95;   // half widths of the 95 % intervals: Jacobian, plus parameter rounding
    double rmsAmps = 0;             // RMS residual of the drain current
    size_t points = 0;
    size_t iterations = 0;
};

// Fits threshold, k and lambda over all points of the family. Start values come from a
// scan of the threshold, with k and lambda solved linearly at each step.
SquareLawFit fitSquareLaw(const OutputFamily& family);
