#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data_header.h"

// The file of "--overlay": its curves are drawn into the plot as dashed lines.
struct PlotOverlay {
    std::vector<uint16_t> curveIndices;
    std::vector<std::string> curvePaths;  // one per curve, in the same order

    bool isSet() const { return !curveIndices.empty(); }
};

// Throws KurvixError (status 1) unless the overlay at path has the plot's axes: the same
// references and quadrant.
void checkOverlayAxes(const DataHeader& plot, const DataHeader& overlay, const std::string& path);

// One plot clause per overlay curve, each ending in a comma: its curve file, the plot's
// using text, dashed and twice as wide (so it shows on a noisy curve), without title, in the colour the plot gave its
// curve of the same index (colours: curve index to the colour after "lc "), else in gnuplot's next one.
std::string overlayClauses(const PlotOverlay& overlay, const std::string& usingText,
                           const std::map<int, std::string>& colours);

// The overlay as the key layout draws it: over the measurement, thin, solid and black, so
// that both show at once; the key names it once, as "Modell". Each clause ends in a comma.
std::string modelClauses(const PlotOverlay& overlay, const std::string& usingText);
