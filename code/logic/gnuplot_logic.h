#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "curve_records.h"
#include "data_body.h"
#include "data_header.h"
#include "kurvix_error.h"
#include "overlay_logic.h"
#include "plot_options.h"

// Curves whose end lies at or below this share of the y reference get no label.
constexpr double LABEL_THRESHOLD_FACTOR = 0.02;

// What the command list needs of a curve: its index and, if it has points, its last one.
// With points, also the lowest and highest raw x and y among them (only the last point's
// where outline was asked for no extents).
struct CurveOutline {
    uint16_t curveIndex;
    bool hasPoints;
    Point last;
    uint16_t xLow = 0;
    uint16_t xHigh = 0;
    uint16_t yLow = 0;
    uint16_t yHigh = 0;
};
std::vector<CurveOutline> outline(const DataBody& body);
// The extents take a pass over every point; only the key layout (--legend) needs them.
std::vector<CurveOutline> outline(const CurveRecords& records, bool withExtents = true);

// Draws a colour of the palette; kurvix passes the C library's unseeded rand().
using PaletteDraw = int (*)();

// Where gnuplot draws: the terminal and the output path of the commands.
struct PlotTarget {
    std::string terminal;
    std::string output;

    // A file terminal with its path: the one case in which gnuplot writes a file.
    bool toFile() const;
    // How many columns the picture has across (see plotColumns); 0 for a terminal without a size.
    unsigned columns = 0;
    // The raw x range the frame shows.
    unsigned xLow = 0;
    unsigned xHigh = 0;
};

// Where a plot goes, and the commands of --gp that are about neither the terminal nor the output
// (each with its line end), in their order.
struct TargetChoice {
    PlotTarget target;
    std::vector<std::string> gpCommands;
};

// Decides the terminal and the output from the options alone: --gp's "set term" and "set output",
// then --terminal and --out over them; a terminal that needs a path gets one or falls back to
// the window (qt), as does an unknown one; without a display (options.display) the default
// window becomes the console (dumb). The warnings and the refusals of option values are added
// to reports in the order kurvix prints them. Throws KurvixError (status 1) for a window
// terminal asked for without a display. target's columns and frame are left 0.
TargetChoice choosePlotTarget(const PlotOptions& options, Reports& reports);

// Builds the gnuplot command list of a plot run from the header, the curves (in plot
// order), the options and the curve files' paths (one per curve). The warnings and the
// chosen terminal are added to reports in the order kurvix prints them, and where it
// draws to target when one is given. Throws KurvixError for a quadrant outside 1 to 4
// and for a window terminal asked for without a display; the reports before it are
// then in reports. The curves of an overlay, when there is one, close the plot command.
std::vector<std::string> buildCommandList(const DataHeader& header, const std::vector<CurveOutline>& curves,
                                          const PlotOptions& options, const std::vector<std::string>& curvePaths,
                                          PaletteDraw draw, Reports& reports, PlotTarget* target = nullptr,
                                          const PlotOverlay& overlay = {});

// Builds the gnuplot command list from a header and its curves; no I/O.
class GnuplotLogic {
public:
    GnuplotLogic() = default;

    // Builds the list; the reports then hold its warnings and the terminal's note.
    void build(const DataHeader& header, const std::vector<CurveOutline>& curves, const PlotOptions& options,
               const std::vector<std::string>& curvePaths, PaletteDraw draw, const PlotOverlay& overlay = {});
    const std::vector<std::string>& getCommands() const { return commands; }
    const Reports& getReports() const { return reports; }
    PlotTarget getTarget() const;

    void setTerminal(const std::string& term, int xsize, int ysize);
    void setOutput(const std::string& out);

private:
    void generateGeneralCommands();
    void setQuadrant(uint8_t quadrant);
    void setCurveLabels(const std::string& pLabel, const std::string& pUnit, int xOffset, int yOffset,
                        const std::string& flush);
    std::string generatePlotCommand(const std::vector<CurveOutline>& curves);
    std::string curveLabelText(int param) const;
    // The name --names gives the curve at this place of the plot; empty when it gives none.
    std::string givenName(size_t place) const;
    void setKey();
    void chooseSize();
    // The range commands of the quadrant: the header's references, or with --legend the data's.
    std::vector<std::string> rangeCommands(uint8_t quadrant) const;
    std::string getColorCmd(int curveindex);
    int parameterValue(int incrParam) const;
    const std::string& option(const OptionValue& value, const char* name);

    DataHeader header;
    std::vector<std::string> commands;
    std::string terminal;
    std::string output;
    std::string title;
    float xFactor = 0;
    float yFactor = 0;

    PlotOptions options;
    std::vector<CurveOutline> curves;
    std::vector<std::string> curvePaths;
    PaletteDraw draw = nullptr;
    Reports reports;
    PlotOverlay overlay;
    std::vector<std::string> curveNames;     // --names, read once
    std::map<int, std::string> lineColours;  // what each curve index was drawn in, for the overlay
    std::string sizeOption;                  // " size W,H", or empty for the terminal's default
    unsigned columns = 0;
    unsigned frameXLow = 0;
    unsigned frameXHigh = 0;
};
