#pragma once

#include <string>
#include <vector>

#include "channel.h"
#include "square_law_fit.h"

// The printed result: the three values with their 95 % intervals, e.g.
// "U_th = 1.903 V ± 0.004 V", then the RMS residual beside what the reading noise alone gives,
// both as the current of one sample, and the number of points fitted. For channel P (see
// channel.h) the threshold has SPICE's sign: "U_th = -1.903 V ± 0.004 V".
std::string fitReport(const SquareLawFit& fit, Channel channel = Channel::N);

// Where the results of a measurement file go: its name without a trailing ".zmf", followed
// by ".lib" for the model card, ".json" for the result for programs and "-modell.zmf" for the
// model's curves; the raw readings are read from "-roh.zmf".
std::string modelCardPath(const std::string& measurementPath);
std::string modelCurvesPath(const std::string& measurementPath);
std::string resultJsonPath(const std::string& measurementPath);
std::string rawReadingsPath(const std::string& measurementPath);

// The model card with one SPICE comment line ("* Warnung: ...") per warning above it.
std::string annotatedModelCard(const std::string& card, const std::vector<std::string>& warnings);
