#pragma once

#include <string>

#include "square_law_fit.h"

// The printed result: the three values with their 95 % intervals and the RMS residual, e.g.
// "U_th = 1.903 V ± 0.004 V".
std::string fitReport(const SquareLawFit& fit);

// Where the results of a measurement file go: its name without a trailing ".zmf", followed
// by ".lib" for the model card and by "-modell.zmf" for the model's curves.
std::string modelCardPath(const std::string& measurementPath);
std::string modelCurvesPath(const std::string& measurementPath);
