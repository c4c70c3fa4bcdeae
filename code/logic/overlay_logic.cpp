/*
 * Checks that a second measurement can share the plot's axes and writes the gnuplot clauses that
 * draw its curves. Both clause builders return text for the middle of a plot command, so an
 * overlay without curves gives an empty string and adds nothing.
 */
#include "overlay_logic.h"

#include "gnuplot_quote.h"
#include "kurvix_error.h"

void checkOverlayAxes(const DataHeader& plot, const DataHeader& overlay, const std::string& path) {
    if (plot.getXReference() == overlay.getXReference() && plot.getYReference() == overlay.getYReference() &&
        plot.getQuadrant() == overlay.getQuadrant()) {
        return;
    }
    throw KurvixError("Kurvix: --overlay " + path + ": andere Achsen als die Messung (x-Referenz " +
                          std::to_string(overlay.getXReference()) + " statt " + std::to_string(plot.getXReference()) +
                          ", y-Referenz " + std::to_string(overlay.getYReference()) + " statt " +
                          std::to_string(plot.getYReference()) + ", Quadrant " + std::to_string(overlay.getQuadrant()) +
                          " statt " + std::to_string(plot.getQuadrant()) + ").\n",
                      1);
}

std::string overlayClauses(const PlotOverlay& overlay, const std::string& usingText,
                           const std::map<int, std::string>& colours) {
    std::string clauses;
    // Indices and paths are read in parallel: at() throws std::out_of_range if there are fewer
    // paths than indices.
    for (size_t i = 0; i < overlay.curveIndices.size(); ++i) {
        clauses += "\"" + quoteDouble(overlay.curvePaths.at(i)) + "\" " + usingText + " notitle w l dt 2 lw 2";
        // A curve index that the plot did not draw has no entry here, so its clause ends without a
        // colour.
        const auto colour = colours.find(overlay.curveIndices[i]);
        if (colour != colours.end()) {
            clauses += " lc " + colour->second;
        }
        clauses += ",";
    }
    return clauses;
}

std::string modelClauses(const PlotOverlay& overlay, const std::string& usingText) {
    std::string clauses;
    for (size_t i = 0; i < overlay.curvePaths.size(); ++i) {
        // Only the first clause carries the title, so three curves still make one key entry.
        clauses += "\"" + quoteDouble(overlay.curvePaths[i]) + "\" " + usingText +
                   (i == 0 ? " title 'Modell'" : " notitle") + " w l dt solid lw 1.5 lc rgb 'black',";
    }
    return clauses;
}
