/*
 * Formats a fit as German text, names the companion files of a measurement and puts warnings above
 * a model card. It works on strings alone and opens no file. The path functions share stem, so the
 * companions lie beside the measurement under the same base name.
 */
#include "fit_report.h"

#include <cstdio>

namespace {

// The format must take exactly two doubles, value first; output beyond 119 bytes is cut off.
std::string line(const char* format, double value, double halfWidth) {
    char text[120];
    std::snprintf(text, sizeof text, format, value, halfWidth);
    return text;
}

// "data/a.zmf" gives "data/a", while "a.dat" stays whole and leads to "a.dat.lib". A bare ".zmf"
// or "data/.zmf" also stays whole, as nothing would be left of the name. The size test must come
// first, because the later subtractions would wrap around on a short path.
std::string stem(const std::string& path) {
    const std::string extension = ".zmf";
    const bool named = path.size() > extension.size() && path.compare(path.size() - extension.size(), extension.size(), extension) == 0 &&
                       path[path.size() - extension.size() - 1] != '/';
    return named ? path.substr(0, path.size() - extension.size()) : path;
}

}  // namespace

std::string fitReport(const SquareLawFit& fit) {
    const SquareLawParams& p = fit.params;
    const SquareLawParams& h = fit.halfWidths95;
    char rms[160];
    std::snprintf(rms, sizeof rms, "RMS-Residuum = %.3f mA, Rauschen allein = %.3f mA (%zu Punkte)\n",
                  fit.rmsAmps * 1e3, fit.noiseAmps * 1e3, fit.points);
    return line("U_th = %.3f V \u00b1 %.3f V\n", p.threshold, h.threshold) +
           line("k = %.2f mA/V\u00b2 \u00b1 %.2f mA/V\u00b2\n", p.k * 1e3, h.k * 1e3) +
           line("\u03bb = %.4f 1/V \u00b1 %.4f 1/V\n", p.lambda, h.lambda) + rms;
}

std::string modelCardPath(const std::string& measurementPath) {
    return stem(measurementPath) + ".lib";
}

std::string modelCurvesPath(const std::string& measurementPath) {
    return stem(measurementPath) + "-modell.zmf";
}

std::string resultJsonPath(const std::string& measurementPath) {
    return stem(measurementPath) + ".json";
}

std::string rawReadingsPath(const std::string& measurementPath) {
    return stem(measurementPath) + "-roh.zmf";
}

std::string annotatedModelCard(const std::string& card, const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings) {
        std::string line = warning;
        for (char& c : line) {
            // A line break would end the SPICE comment, and the rest of the warning would be read
            // as part of the card.
            c = c == '\n' || c == '\r' ? ' ' : c;
        }
        text += "* Warnung: " + line + "\n";
    }
    return text + card;
}
