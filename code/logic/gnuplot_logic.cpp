/*
 * Builds the list of gnuplot commands that draws a decoded measurement file. buildCommandList runs
 * a GnuplotLogic once: build stores the inputs and the scale factors, generateGeneralCommands adds
 * key, titles, ranges, labels, terminal and output, and generatePlotCommand adds the plot command
 * last, since it must find all settings made. The curves come in as outlines (last point and
 * extents), while gnuplot reads the points themselves from the files in curvePaths. Warnings
 * collect in the reports along the way, and the chosen target with its width and raw x frame goes
 * back to the caller.
 */
#include "gnuplot_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "gnuplotTerminals.h"
#include "gnuplot_quote.h"
#include "plot_layout.h"
#include "plot_output.h"

namespace {

// Terminals that open a window and so need a display.
const std::vector<std::string> windowTerminals = {"qt", "x11"};
// Stands in for a window terminal when there is no display.
const std::string consoleTerminal = "dumb";

// Colours drawn at random when --color is given but leaves a curve without one.
const std::vector<std::string> randcols = {"orange", "green", "dark-green", "dark-magenta", "red", "blue", "skyblue"};

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The bounds are written in the order given; passing the larger one first makes gnuplot run the
// axis backwards, which setQuadrant uses for the mirrored quadrants.
std::string rangeCmd(const char* axis, const std::string& low, const std::string& high) {
    return std::string("set ") + axis + "range [" + low + ":" + high + "]\n";
}

// With --legend, gnuplot's line types 1 to 7 and three more instead of its black 8, so that
// ten curves differ and black stays the model's.
const std::vector<std::string> legendLineTypes = {"set linetype 8 lc rgb '#8c564b'\n",
                                                  "set linetype 9 lc rgb '#e377c2'\n",
                                                  "set linetype 10 lc rgb '#7f7f7f'\n", "set linetype cycle 10\n"};

// Grows the extents to take in point. The curve must already hold real extents, as outlineOf sets
// them, or the start values would count as data.
void widen(CurveOutline& curve, const Point& point) {
    curve.xLow = std::min(curve.xLow, point.x);
    curve.xHigh = std::max(curve.xHigh, point.x);
    curve.yLow = std::min(curve.yLow, point.y);
    curve.yHigh = std::max(curve.yHigh, point.y);
}

// Starts the extents as the single point last, ready for widen. With count 0 hasPoints is false
// and the extents come from a default point, so callers must test hasPoints before using them.
CurveOutline outlineOf(uint16_t index, size_t count, const Point& last) {
    CurveOutline curve{index, count > 0, count > 0 ? last : Point{}};
    curve.xLow = curve.xHigh = curve.last.x;
    curve.yLow = curve.yHigh = curve.last.y;
    return curve;
}

// Fixed notation with six decimals: a reference of 500 gives 500 / 1023, written 0.488759.
std::string factorText(float factor) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(factor));
    return text;
}

// Empty items between separators are kept, so positions still match the curves: "a;;b" gives "a",
// "" and "b". A separator at the end adds no item, and an empty list gives none.
std::vector<std::string> splitItems(const std::string& list, char separator) {
    std::vector<std::string> items;
    size_t begin = 0;
    while (begin < list.size()) {
        size_t end = list.find(separator, begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        items.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return items;
}

// The clamp matters for a text shorter than the prefix: substr would throw for a start past the
// end, here the result is empty.
std::string dropPrefix(const std::string& text, size_t length) {
    return text.substr(std::min(length, text.size()));
}

}  // namespace

std::vector<CurveOutline> outline(const DataBody& body) {
    std::vector<CurveOutline> curves;
    for (const Curve& curve : body.getCurves()) {
        curves.push_back(
            outlineOf(curve.curveIndex, curve.vals.size(), curve.vals.empty() ? Point{} : curve.vals.back()));
        for (const Point& point : curve.vals) {
            widen(curves.back(), point);
        }
    }
    return curves;
}

// Works on the packed records without unpacking them into a DataBody. Without withExtents the pass
// over the points is skipped and the extents stay at the last point, so they must not be used as
// the curve's range.
std::vector<CurveOutline> outline(const CurveRecords& records, bool withExtents) {
    std::vector<CurveOutline> curves;
    for (const CurveSpan& span : records.curves()) {
        const bool hasPoints = span.count > 0;
        CurveOutline curve =
            outlineOf(span.curveIndex, span.count, hasPoints ? records.point(span, span.count - 1) : Point{});
        // One pass over the big-endian words.
        const uint8_t* at = records.bytes(span);
        // Zero turns the loop below into no pass at all, and the start values are written back
        // unchanged.
        const size_t count = withExtents ? span.count : 0;
        unsigned xLow = curve.xLow, xHigh = curve.xHigh, yLow = curve.yLow, yHigh = curve.yHigh;
        for (size_t i = 0; i < count; ++i, at += zmf::pointSize) {
            const unsigned x = (unsigned(at[0]) << 8) | at[1];
            const unsigned y = (unsigned(at[2]) << 8) | at[3];
            xLow = std::min(xLow, x);
            xHigh = std::max(xHigh, x);
            yLow = std::min(yLow, y);
            yHigh = std::max(yHigh, y);
        }
        curve.xLow = static_cast<uint16_t>(xLow);
        curve.xHigh = static_cast<uint16_t>(xHigh);
        curve.yLow = static_cast<uint16_t>(yLow);
        curve.yHigh = static_cast<uint16_t>(yHigh);
        curves.push_back(curve);
    }
    return curves;
}

std::vector<std::string> buildCommandList(const DataHeader& header, const std::vector<CurveOutline>& curves,
                                          const PlotOptions& options, const std::vector<std::string>& curvePaths,
                                          PaletteDraw draw, Reports& reports, PlotTarget* target,
                                          const PlotOverlay& overlay) {
    GnuplotLogic logic;
    // Warnings gathered before a failure are handed over before the exception goes on; they would
    // be lost with logic otherwise.
    try {
        logic.build(header, curves, options, curvePaths, draw, overlay);
    } catch (const KurvixError&) {
        reports.insert(reports.end(), logic.getReports().begin(), logic.getReports().end());
        throw;
    }
    reports.insert(reports.end(), logic.getReports().begin(), logic.getReports().end());
    if (target != nullptr) {
        *target = logic.getTarget();
    }
    return logic.getCommands();
}

// Meaningful after build, which sets the terminal, output, columns and frame that are copied here.
PlotTarget GnuplotLogic::getTarget() const {
    PlotTarget target{terminal, output};
    target.columns = columns;
    target.xLow = frameXLow;
    target.xHigh = frameXHigh;
    return target;
}

// gpterminals holds the interactive names as well, so they have to be excluded by the second test.
// A file terminal without an output path does not count as drawing to a file.
bool PlotTarget::toFile() const {
    return contains(gpterminals, terminal) && !contains(gpterminalsinteractive, terminal) && !output.empty();
}

// The order matters: the options, header, curves, names and factors must be stored before
// generateGeneralCommands, which reads them for labels and ranges, and the plot command has to
// follow the settings.
void GnuplotLogic::build(const DataHeader& fileHeader, const std::vector<CurveOutline>& fileCurves,
                         const PlotOptions& plotOptions, const std::vector<std::string>& paths, PaletteDraw paletteDraw,
                         const PlotOverlay& plotOverlay) {
    options = plotOptions;
    overlay = plotOverlay;
    curves = fileCurves;
    curvePaths = paths;
    draw = paletteDraw;
    // An absent or empty --title leaves the title as it was.
    if (!option(options.title, "--title").empty()) {
        title = options.title.value;
    }
    header = fileHeader;
    curveNames = splitItems(option(options.names, "--names"), ';');
    // Raw values are scaled so that 1023 falls on the reference: with a reference of 500, raw 1023
    // becomes 500 and raw 0 stays 0. A reference of 0 gives a factor of 0, which setQuadrant has
    // to guard against.
    xFactor = static_cast<float>(header.getXReference()) / 1023.0f;
    yFactor = static_cast<float>(header.getYReference()) / 1023.0f;
    generateGeneralCommands();
    commands.push_back(generatePlotCommand(curves));
}

// Reads an option through readOption with this object's reports, so what it reports ends up with
// the other warnings.
const std::string& GnuplotLogic::option(const OptionValue& value, const char* name) {
    return readOption(value, name, reports);
}

// Adds all settings that precede the plot command. Target, size, terminal and output come in that
// order at the end, each step using what the one before it stored.
void GnuplotLogic::generateGeneralCommands() {
    // Without it gnuplot re-arms its floating-point trap twice per point of every using
    // expression, which is most of its time on a large file; the picture is the same.
    commands.push_back("set datafile nofpe_trap\n");
    if (options.legend) {
        setKey();
    } else {
        commands.push_back("set margin 10,10\n");
        commands.push_back("unset key\n");
    }
    commands.push_back("set grid\n");
    std::string heading = title;
    // Each item of the note becomes a line of its own under the title: title "T" and note "a;b"
    // give three lines. Without a title the first item starts the heading, with no blank line
    // above it.
    for (const std::string& line : splitItems(option(options.note, "--note"), ';')) {
        heading += (heading.empty() ? "" : "\n") + line;
    }
    commands.push_back("set title '" + quoteSingle(heading) + "'\n");
    commands.push_back("set xlabel '" + quoteSingle(header.getXLabel()) + " [" + quoteSingle(header.getXUnit()) +
                       "]'\n");
    commands.push_back("set ylabel '" + quoteSingle(header.getYLabel()) + " [" + quoteSingle(header.getYUnit()) +
                       "]'\n");
    setQuadrant(header.getQuadrant());
    const TargetChoice choice = choosePlotTarget(options, reports);
    // The commands from --gp come after the ranges, labels and titles, so they can override them,
    // but before the terminal and output are set.
    commands.insert(commands.end(), choice.gpCommands.begin(), choice.gpCommands.end());
    if (!choice.target.toFile()) {
        commands.push_back("unset output \n");
    }
    terminal = choice.target.terminal;
    output = choice.target.output;
    reports.push_back(Report{Report::Stream::out, "Terminal: " + terminal + "\n"});
    // Needs terminal, and must come before setTerminal, which appends the size option found here.
    chooseSize();
    setTerminal(terminal, 0, 0);
    // After the terminal, the order gnuplot asks for, because some terminals decide how the output
    // file is opened.
    setOutput(output);
}

// Without --legend the frame spans 0 to the references; with it, the curves in round numbers.
void GnuplotLogic::setQuadrant(uint8_t quadrant) {
    std::string x0 = "0";
    std::string x = std::to_string(header.getXReference());
    std::string y0 = "0";
    std::string y = std::to_string(header.getYReference());
    // The frame is in raw units, unlike the ranges: 0 to 1023 is the same span as 0 to the
    // reference.
    frameXLow = 0;
    frameXHigh = 1023;
    bool anyPoints = false;
    CurveOutline all{0, false, Point{}};
    for (const CurveOutline& curve : curves) {
        if (curve.hasPoints) {
            if (!anyPoints) {
                // The first curve with points replaces the placeholder outline; widening from the
                // placeholder would pull the extents towards its default point.
                all = curve;
                anyPoints = true;
            }
            // The two opposite corners of a curve's extents are enough to take in all of it.
            widen(all, Point{0, curve.xLow, curve.yLow});
            widen(all, Point{0, curve.xHigh, curve.yHigh});
        }
    }
    if (options.legend && anyPoints) {
        const AxisSpan xs =
            roundSpan(all.xLow * static_cast<double>(xFactor), all.xHigh * static_cast<double>(xFactor));
        const AxisSpan ys =
            roundSpan(all.yLow * static_cast<double>(yFactor), all.yHigh * static_cast<double>(yFactor));
        x0 = numberText(xs.low);
        x = numberText(xs.high);
        y0 = numberText(ys.low);
        y = numberText(ys.high);
        // With a factor of 0 the division below has no meaning, and the frame stays at 0 to 1023.
        if (xFactor > 0) {
            // Back from axis units to raw ones, rounded outwards so that the frame does not cut
            // off part of the range. With a reference of 500, an upper bound of 200 is 409.2 raw
            // and becomes 410. The lower limit of 0 is needed because a negative double must not
            // be converted to unsigned.
            frameXLow = static_cast<unsigned>(std::max(0.0, std::floor(xs.low / static_cast<double>(xFactor))));
            frameXHigh = static_cast<unsigned>(std::max(0.0, std::ceil(xs.high / static_cast<double>(xFactor))));
        }
    }
    const std::string& pLabel = header.getPLabel();
    const std::string& pUnit = header.getPUnit();
    // The quadrant places the origin: 1 bottom left, 2 bottom right, 3 top right, 4 top left. A
    // mirrored axis gets its bounds swapped. Curve labels are flush left where x rises to the
    // right and flush right where it is mirrored, so the text runs on outwards from the curve's
    // end.
    switch (quadrant) {
    case 1:
        commands.insert(commands.end(), {rangeCmd("x", x0, x), rangeCmd("y", y0, y)});
        setCurveLabels(pLabel, pUnit, 0, 0, "left");
        break;
    // Origin at the bottom right: the y numbers move to the right side, so y2 needs the same range
    // as y, or its tics would not match the curves.
    case 2:
        commands.insert(commands.end(),
                        {rangeCmd("x", x, x0), rangeCmd("x2", x, x0), rangeCmd("y2", y0, y), rangeCmd("y", y0, y)});
        setCurveLabels(pLabel, pUnit, 0, 0, "right");
        commands.insert(commands.end(), {"set y2tics\n", "unset ytics\n", "set ytics format ''\n"});
        break;
    // Both axes run backwards from the top right corner; the numbers appear on the x2 and y2 axes,
    // and empty formats blank those on the usual sides.
    case 3:
        commands.insert(commands.end(),
                        {rangeCmd("x", x, x0), rangeCmd("y", y, y0), rangeCmd("x2", x, x0), rangeCmd("y2", y, y0)});
        setCurveLabels(pLabel, pUnit, 0, 0, "right");
        commands.insert(commands.end(),
                        {"set x2tics\n", "set y2tics\n", "set ytics format ''\n", "set xtics format ''\n"});
        break;
    // Here just y runs backwards. The x numbers move to the top, while the y numbers stay on the
    // left and the y2 format is blanked.
    case 4:
        commands.insert(commands.end(),
                        {rangeCmd("x", x0, x), rangeCmd("y", y, y0), rangeCmd("x2", x0, x), rangeCmd("y2", y, y0)});
        setCurveLabels(pLabel, pUnit, 0, 0, "left");
        commands.insert(commands.end(), {"set x2tics\n", "set format x ''\n", "set format y2 ''\n"});
        break;
    // decodeHeader stores 1 to 4 in the header, so this catches a header filled in some other way.
    default:
        throw KurvixError("Kurvix: Fehler bei Befehlserstellung Quadrant nicht im Bereich 1-4\n", 1);
    }
}

// The parameter rises by a fixed step per curve: first value 10 and step 5 give 20 for the curve
// at place 2. Computed in int, so a sum above 65535 does not wrap round.
int GnuplotLogic::parameterValue(int incrParam) const {
    return static_cast<int>(header.getFirstCurveParameter()) + incrParam * static_cast<int>(header.getParameterSteps());
}

// With a unit the text reads like "label [unit] = 20"; without one the number follows the label
// directly. The result is not quoted yet, so callers pass it through quoteSingle.
std::string GnuplotLogic::curveLabelText(int param) const {
    std::string text = header.getPLabel();
    if (!header.getPUnit().empty()) {
        text += " [" + header.getPUnit() + "] = ";
    }
    return text + std::to_string(param);
}

// An empty result stands both for a place past the end of --names and for an item left empty;
// callers then use the parameter text instead.
std::string GnuplotLogic::givenName(size_t place) const {
    return place < curveNames.size() ? curveNames[place] : std::string();
}

// Writes a label at the last point of each curve that ends above the threshold, a fixed share of
// the y reference. Curves that end lower get none. Coordinates are in axis units, so both factors
// must be set before.
void GnuplotLogic::setCurveLabels(const std::string& pLabel, const std::string& pUnit, int xOffset, int yOffset,
                                  const std::string& flush) {
    if (options.legend) {
        return;  // the key names the curves
    }
    const double threshold = static_cast<double>(header.getYReference()) * LABEL_THRESHOLD_FACTOR;
    int incrParam = 0;
    for (const CurveOutline& curve : curves) {
        const size_t place = static_cast<size_t>(incrParam);
        // Counted before the test for points: a curve without points still uses up its name and
        // parameter value, and the labels after it stay with the right curves.
        const int param = parameterValue(incrParam++);
        if (!curve.hasPoints) {
            continue;
        }
        // The cast cuts off the fraction: raw 1000 at a reference of 500 is 488.76 and gives 488.
        // The threshold test uses the cut value too.
        const int x = static_cast<int>(static_cast<float>(curve.last.x) * xFactor);
        const int y = static_cast<int>(static_cast<float>(curve.last.y) * yFactor);
        std::string text = givenName(place);
        if (text.empty()) {
            text = pLabel;
            if (!header.getPUnit().empty()) {
                text += " [" + pUnit + "] = ";
            }
            text += std::to_string(param);
        }
        if (static_cast<double>(y) > threshold) {
            commands.push_back("set label at " + std::to_string(xOffset + x) + "," + std::to_string(yOffset + y) +
                               " '" + quoteSingle(text) + "' " + flush + "\n");
        }
    }
}

// Settles where the plot goes: --gp is read first, then --terminal and --out replace what it
// named, then the pair is checked. Combinations that do not work fall back to the standard window
// with a warning; the one error thrown is for a window terminal asked for by name when there is no
// display.
TargetChoice choosePlotTarget(const PlotOptions& options, Reports& reports) {
    const std::string standardTerminal = "qt";
    TargetChoice choice;
    choice.target.terminal = standardTerminal;
    std::string& terminal = choice.target.terminal;
    std::string& output = choice.target.output;
    bool terminalAskedFor = false;  // the terminal is the one --terminal or --gp named

    // --gp: "set term" and "set output" segments name the target, the others are commands.
    const std::string& gpcmd = readOption(options.gp, "--gp", reports);
    // This discards the whole of --gp, the other commands in it included.
    if (gpcmd.find("unset output") != std::string::npos) {
        reports.push_back(
            warning("Kurvix: --gp: Wenn kein Output gesetzt werden soll, lassen Sie die Option --out weg.\n"
                    "Ausgabe auf Standard gesetzt\n"));
    } else {
        for (const std::string& segment : splitItems(gpcmd, ';')) {
            if (segment.find("set term") != std::string::npos) {
                // Nine characters are "set term ", so "set term png" leaves "png". A segment with
                // nothing after the prefix leaves an empty terminal, which is handled below.
                terminal = dropPrefix(segment, 9);
                terminalAskedFor = true;
            } else if (segment.find("set output") != std::string::npos) {
                // Eleven characters are "set output ": "set output a.png" leaves "a.png".
                output = dropPrefix(segment, 11);
            } else {
                choice.gpCommands.push_back(segment + "\n");
            }
        }
    }

    // The options come after --gp and take its place.
    if (!readOption(options.terminal, "--terminal", reports).empty()) {
        terminal = options.terminal.value;
        terminalAskedFor = true;
    }
    if (!readOption(options.out, "--out", reports).empty()) {
        output = options.out.value;
    }
    // Four cases follow: a known screen terminal, a known file terminal, an unknown name, and no
    // name at all.
    const bool found = !terminal.empty() && contains(gpterminals, terminal);
    if (found && contains(gpterminalsinteractive, terminal)) {
        if (!output.empty()) {
            reports.push_back(warning("Kurvix: Ausgabepfad wird bei Ausgabe auf Bildschirm ignoriert.\n"));
        }
    } else if (found) {
        if (output.empty()) {
            reports.push_back(
                warning("Kurvix: Fuer Ausgabe in Datei muss gnuplot Ausgabepfad (mit der option --out) festgelegt "
                        "werden.\nTerminal wird auf Standardfenster zurueckgesetzt.\n"));
            terminal = standardTerminal;
            // The window is now the fallback and not the user's choice, so a missing display leads
            // to the console below and not to an error. The other two resets work the same way.
            terminalAskedFor = false;
        }
    } else if (!terminal.empty()) {
        reports.push_back(
            warning("Kurvix: Terminal nicht unterstuetzt\nAusgabe wird auf Standardfenster zurueckgesetzt.\n"));
        terminal = standardTerminal;
        terminalAskedFor = false;
    } else {
        // terminal starts out as the standard one, so it is empty here just when a "set term"
        // segment named nothing.
        if (!output.empty()) {
            reports.push_back(
                warning("Kurvix: Fuer Ausgabe in Datei muss gnuplot terminal festgelegt werden.\n"
                        "Ausgabe wird auf Standardfenster zurueckgesetzt.\n"));
        }
        terminal = standardTerminal;
        terminalAskedFor = false;
    }

    // Without a display a window never opens, and gnuplot would wait for one in vain.
    if (options.display || !contains(windowTerminals, terminal)) {
        return choice;
    }
    // A terminal asked for by name is not swapped silently for another; the standard one, which
    // nobody chose, gives way to the console with a warning.
    if (terminalAskedFor) {
        throw KurvixError("Kurvix: Terminal " + terminal +
                              " braucht eine Anzeige, aber weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt.\n"
                              "Zeichnen Sie mit --terminal dumb in der Konsole oder mit einem Datei-Terminal und "
                              "--out in eine Datei.\n",
                          1);
    }
    reports.push_back(
        warning("Kurvix: Warnung: keine Anzeige (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt), "
                "es wird mit dem Terminal dumb in der Konsole gezeichnet.\n"));
    terminal = consoleTerminal;
    output.clear();  // an output path is ignored on screen, and so it is in the console
    return choice;
}

// The key outside the frame on the right, where it covers no curve; gnuplot widens the
// right margin to hold it. A family whose last curve ends higher lists it first, as drawn.
void GnuplotLogic::setKey() {
    commands.push_back("set lmargin 10\n");
    std::string key = "set key outside right top vertical Left reverse samplen 2 spacing 1.2";
    // Curves without points have no end to compare, so the first and the last curve that have
    // points stand for the family.
    const auto first = std::find_if(curves.begin(), curves.end(), [](const CurveOutline& c) { return c.hasPoints; });
    const auto last = std::find_if(curves.rbegin(), curves.rend(), [](const CurveOutline& c) { return c.hasPoints; });
    // If first is not at the end, some curve has points, so last can be dereferenced as well. Ends
    // at raw y 100 for the first and 900 for the last curve add "invert", and the last is then
    // listed on top.
    if (first != curves.end() && last->last.y > first->last.y) {
        key += " invert";
    }
    commands.push_back(key + "\n");
    commands.insert(commands.end(), legendLineTypes.begin(), legendLineTypes.end());
}

// Without --size the terminal gets no size option, yet columns is still worked out from the
// terminal's default size. It is 0 when no size is known, and decimate returns records unthinned
// for 0 columns.
void GnuplotLogic::chooseSize() {
    const std::optional<PlotSize> size = plotSize(option(options.size, "--size"), terminal, reports);
    sizeOption = size ? size->terminalOption() : "";
    const std::optional<PlotSize> drawn = size ? size : defaultPlotSize(terminal);
    columns = drawn ? plotColumns(*drawn, terminal) : 0;
}

// An explicit size counts when both numbers are positive; otherwise sizeOption from chooseSize is
// used, which may be empty.
void GnuplotLogic::setTerminal(const std::string& term, int xsize, int ysize) {
    terminal = term;
    std::string terminalcmd = "set terminal " + terminal;
    if (xsize > 0 && ysize > 0) {
        terminalcmd += " size " + std::to_string(xsize) + "," + std::to_string(ysize);
    } else {
        terminalcmd += sizeOption;
    }
    commands.push_back(terminalcmd + "\n");
}

// An empty out keeps the output stored before; a command is added in either case.
void GnuplotLogic::setOutput(const std::string& out) {
    if (!out.empty()) {
        output = out;
    }
    if (output.empty()) {
        commands.push_back("unset output\n");
    } else {
        commands.push_back(outputCommand(output));
    }
}

// Builds one plot command with a clause per curve and then the clauses of the overlay. Curves,
// paths, names and parameter values are matched by place in the list, while colours are looked up
// by curveIndex.
std::string GnuplotLogic::generatePlotCommand(const std::vector<CurveOutline>& plotCurves) {
    std::string plotCommand = "plot ";
    // The points are read as big-endian 16-bit pairs, as the records store them, and gnuplot does
    // the scaling to axis units.
    const std::string usingText = "using ($1*" + factorText(xFactor) + "):($2*" + factorText(yFactor) +
                                  ") binary format=\"%int16%int16\" endian=big";
    // Closes the double quote of the path and opens the single quote of the title, which the text
    // from getColorCmd closes. The three pieces have to be changed together.
    const std::string factors = "\" " + usingText + " title '";
    const std::string titleHead = quoteSingle(header.getPLabel()) + " [" + quoteSingle(header.getPUnit()) + "] = ";
    for (size_t i = 0; i < plotCurves.size(); ++i) {
        // Without a colour of its own, the i-th curve gets gnuplot's line type i + 1.
        lineColours[plotCurves[i].curveIndex] = std::to_string(i + 1);
        const int param = parameterValue(static_cast<int>(i));
        // The key names each curve as its label would.
        const std::string given = givenName(i);
        const std::string name = !given.empty()   ? quoteSingle(given)
                                 : options.legend ? quoteSingle(curveLabelText(param))
                                                  : titleHead + std::to_string(param);
        // at() throws if there are fewer paths than curves. This call may also replace the line
        // type number just stored in lineColours by an rgb colour, so the overlay clauses have to
        // be built after the loop.
        plotCommand += "\"" + quoteDouble(curvePaths.at(i)) + factors + name + getColorCmd(plotCurves[i].curveIndex);
    }
    plotCommand += options.legend ? modelClauses(overlay, usingText) : overlayClauses(overlay, usingText, lineColours);
    // Each curve clause ends in a comma to separate it from the next; the last one has to go, or
    // gnuplot would expect another clause.
    plotCommand.pop_back();
    return plotCommand + "\n";
}

// Returns the end of a curve's clause, from the title's closing quote to the comma. Without
// --color gnuplot picks the line type itself, and nothing is drawn at random.
std::string GnuplotLogic::getColorCmd(int curveindex) {
    const std::string& colorOption = option(options.color, "--color");
    if (colorOption.empty()) {
        return "' w l,";
    }
    std::map<int, std::string> colors;
    const std::vector<std::string> items = splitItems(colorOption, ';');
    for (size_t i = 0; i < items.size(); ++i) {
        colors[static_cast<int>(i)] = items[i];
    }
    // Curves past the end of the list get drawn colours: two items and five curves mean three
    // draws. The map is rebuilt on each call, so these draws repeat for every curve, and the
    // colour sequence depends on how often draw is called.
    for (size_t i = items.size(); i < curves.size(); ++i) {
        colors[static_cast<int>(i)] = randcols[static_cast<size_t>(draw()) % randcols.size()];
    }
    auto entry = colors.find(curveindex);
    // An item left empty, as the middle one of "red;;blue", counts as no colour and is drawn too,
    // as is an index not in the map.
    const std::string color = (entry != colors.end() && !entry->second.empty())
                                  ? entry->second
                                  : randcols[static_cast<size_t>(draw()) % randcols.size()];
    // Stored so that overlayClauses, which receives lineColours, knows the colour this curve
    // really got.
    lineColours[curveindex] = "rgb '" + quoteSingle(color) + "'";
    return "' w l lc rgb '" + quoteSingle(color) + "',";
}
