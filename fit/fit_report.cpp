/*
 * Turns a finished fit into the text a user reads, and derives the names of a measurement's
 * companion files from one shared stem, so that they stay side by side.
 */
#include "fit_report.h"

#include <cstdio>

#include "parameter_lines.h"

namespace {

std::string stem(const std::string& path) {
    const std::string extension = ".zmf";
    // The size test comes first because the last test indexes the character before the extension.
    // "a/m.zmf" gives "a/m", while ".zmf" and "a/.zmf" have no name before the extension and stay
    // whole.
    const bool named = path.size() > extension.size() &&
                       path.compare(path.size() - extension.size(), extension.size(), extension) == 0 &&
                       path[path.size() - extension.size() - 1] != '/';
    return named ? path.substr(0, path.size() - extension.size()) : path;
}

}  // namespace

std::string fitReport(const SquareLawFit& fit, Channel channel) {
    const SquareLawParams& p = fit.params;
    const SquareLawParams& h = fit.halfWidths95;
    char rms[160];
    std::snprintf(rms, sizeof rms, "RMS-Residuum = %.3f mA, Rauschen allein = %.3f mA (%zu Punkte)\n",
                  fit.rmsAmps * 1e3, fit.noiseAmps * 1e3, fit.points);
    // Only the threshold takes the channel's sign; its half width is a distance and stays as it
    // is.
    const ParameterLines lines =
        parameterLines(channelSign(channel) * p.threshold, h.threshold, p.k, h.k, p.lambda, h.lambda);
    return lines.threshold + "\n" + lines.k + "\n" + lines.lambda + "\n" + rms;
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
        // A line break inside a warning would end the SPICE comment and leave the rest to be read
        // as netlist. Each break character becomes one space, so "\r\n" gives two.
        for (char& c : line) {
            c = c == '\n' || c == '\r' ? ' ' : c;
        }
        text += "* Warnung: " + line + "\n";
    }
    return text + card;
}
