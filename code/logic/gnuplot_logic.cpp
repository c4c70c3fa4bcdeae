#include "gnuplot_logic.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "gnuplotTerminals.h"
#include "gnuplot_quote.h"

namespace {

// Terminals that open a window and so need a display.
const std::vector<std::string> windowTerminals = {"qt", "x11"};
const std::string consoleTerminal = "dumb";

const std::vector<std::string> randcols = {"orange", "green", "dark-green", "dark-magenta", "red", "blue", "skyblue"};

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string rangeCmd(const char* axis, unsigned low, unsigned high) {
    return std::string("set ") + axis + "range [" + std::to_string(low) + ":" + std::to_string(high) + "]\n";
}

std::string factorText(float factor) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(factor));
    return text;
}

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

std::string dropPrefix(const std::string& text, size_t length) {
    return text.substr(std::min(length, text.size()));
}

}  // namespace

std::vector<CurveOutline> outline(const DataBody& body) {
    std::vector<CurveOutline> curves;
    for (const Curve& curve : body.getCurves()) {
        const bool hasPoints = !curve.vals.empty();
        curves.push_back(CurveOutline{curve.curveIndex, hasPoints, hasPoints ? curve.vals.back() : Point{}});
    }
    return curves;
}

std::vector<CurveOutline> outline(const CurveRecords& records) {
    std::vector<CurveOutline> curves;
    for (const CurveSpan& span : records.curves()) {
        const bool hasPoints = span.count > 0;
        curves.push_back(
            CurveOutline{span.curveIndex, hasPoints, hasPoints ? records.point(span, span.count - 1) : Point{}});
    }
    return curves;
}

std::vector<std::string> buildCommandList(const DataHeader& header, const std::vector<CurveOutline>& curves,
                                          const PlotOptions& options, const std::vector<std::string>& curvePaths,
                                          PaletteDraw draw, Reports& reports, PlotTarget* target,
                                          const PlotOverlay& overlay) {
    GnuplotLogic logic;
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

bool PlotTarget::toFile() const {
    return contains(gpterminals, terminal) && !contains(gpterminalsinteractive, terminal) && !output.empty();
}

void GnuplotLogic::build(const DataHeader& fileHeader, const std::vector<CurveOutline>& fileCurves,
                         const PlotOptions& plotOptions, const std::vector<std::string>& paths,
                         PaletteDraw paletteDraw, const PlotOverlay& plotOverlay) {
    options = plotOptions;
    overlay = plotOverlay;
    curves = fileCurves;
    curvePaths = paths;
    draw = paletteDraw;
    terminal = standardterminal;
    if (!option(options.title, "--title").empty()) {
        title = options.title.value;
    }
    header = fileHeader;
    xFactor = static_cast<float>(header.getXReference()) / 1023.0f;
    yFactor = static_cast<float>(header.getYReference()) / 1023.0f;
    generateGeneralCommands();
    commands.push_back(generatePlotCommand(curves));
}

const std::string& GnuplotLogic::option(const OptionValue& value, const char* name) {
    return readOption(value, name, reports);
}

void GnuplotLogic::generateGeneralCommands() {
    // Without it gnuplot re-arms its floating-point trap twice per point of every using
    // expression, which is most of its time on a large file; the picture is the same.
    commands.push_back("set datafile nofpe_trap\n");
    commands.push_back("set margin 10,10\n");
    commands.push_back("unset key\n");
    commands.push_back("set grid\n");
    commands.push_back("set title '" + quoteSingle(title) + "'\n");
    commands.push_back("set xlabel '" + quoteSingle(header.getXLabel()) + " [" + quoteSingle(header.getXUnit()) +
                       "]'\n");
    commands.push_back("set ylabel '" + quoteSingle(header.getYLabel()) + " [" + quoteSingle(header.getYUnit()) +
                       "]'\n");
    setQuadrant(header.getQuadrant());
    getCmdFromArgs(';');
    handleOutputArgs();
    drawInConsoleWithoutDisplay();
    reports.push_back(Report{Report::Stream::out, "Terminal: " + terminal + "\n"});
    setTerminal(terminal, 0, 0);
    setOutput(output);
}

void GnuplotLogic::setQuadrant(uint8_t quadrant) {
    const unsigned x = header.getXReference();
    const unsigned y = header.getYReference();
    const std::string& pLabel = header.getPLabel();
    const std::string& pUnit = header.getPUnit();
    switch (quadrant) {
    case 1:
        commands.insert(commands.end(), {rangeCmd("x", 0, x), rangeCmd("y", 0, y)});
        setCurveLabels(pLabel, pUnit, 0, 0, "left");
        break;
    case 2:
        commands.insert(commands.end(),
                        {rangeCmd("x", x, 0), rangeCmd("x2", x, 0), rangeCmd("y2", 0, y), rangeCmd("y", 0, y)});
        setCurveLabels(pLabel, pUnit, 0, 0, "right");
        commands.insert(commands.end(), {"set y2tics\n", "unset ytics\n", "set ytics format ''\n"});
        break;
    case 3:
        commands.insert(commands.end(),
                        {rangeCmd("x", x, 0), rangeCmd("y", y, 0), rangeCmd("x2", x, 0), rangeCmd("y2", y, 0)});
        setCurveLabels(pLabel, pUnit, 0, 0, "right");
        commands.insert(commands.end(),
                        {"set x2tics\n", "set y2tics\n", "set ytics format ''\n", "set xtics format ''\n"});
        break;
    case 4:
        commands.insert(commands.end(),
                        {rangeCmd("x", 0, x), rangeCmd("y", y, 0), rangeCmd("x2", 0, x), rangeCmd("y2", y, 0)});
        setCurveLabels(pLabel, pUnit, 0, 0, "left");
        commands.insert(commands.end(), {"set x2tics\n", "set format x ''\n", "set format y2 ''\n"});
        break;
    default:
        throw KurvixError("Kurvix: Fehler bei Befehlserstellung Quadrant nicht im Bereich 1-4\n", 1);
    }
}

int GnuplotLogic::parameterValue(int incrParam) const {
    return static_cast<int>(header.getFirstCurveParameter()) + incrParam * static_cast<int>(header.getParameterSteps());
}

void GnuplotLogic::setCurveLabels(const std::string& pLabel, const std::string& pUnit, int xOffset, int yOffset,
                                  const std::string& flush) {
    const double threshold = static_cast<double>(header.getYReference()) * LABEL_THRESHOLD_FACTOR;
    int incrParam = 0;
    for (const CurveOutline& curve : curves) {
        const int param = parameterValue(incrParam++);
        if (!curve.hasPoints) {
            continue;
        }
        const int x = static_cast<int>(static_cast<float>(curve.last.x) * xFactor);
        const int y = static_cast<int>(static_cast<float>(curve.last.y) * yFactor);
        std::string text = pLabel;
        if (!header.getPUnit().empty()) {
            text += " [" + pUnit + "] = ";
        }
        text += std::to_string(param);
        if (static_cast<double>(y) > threshold) {
            commands.push_back("set label at " + std::to_string(xOffset + x) + "," + std::to_string(yOffset + y) +
                               " '" + quoteSingle(text) + "' " + flush + "\n");
        }
    }
}

void GnuplotLogic::getCmdFromArgs(char separator) {
    const std::string& gpcmd = option(options.gp, "--gp");
    if (gpcmd.empty()) {
        return;
    }
    if (gpcmd.find("unset output") != std::string::npos) {
        reports.push_back(
            warning("Kurvix: --gp: Wenn kein Output gesetzt werden soll, lassen Sie die Option --out weg.\n"
                    "Ausgabe auf Standard gesetzt\n"));
        return;
    }
    for (const std::string& segment : splitItems(gpcmd, separator)) {
        if (segment.find("set term") != std::string::npos) {
            terminal = dropPrefix(segment, 9);
            terminalAskedFor = true;
        } else if (segment.find("set output") != std::string::npos) {
            output = dropPrefix(segment, 11);
        } else {
            commands.push_back(segment + "\n");
        }
    }
}

void GnuplotLogic::handleOutputArgs() {
    if (!option(options.terminal, "--terminal").empty()) {
        terminal = options.terminal.value;
        terminalAskedFor = true;
    }
    if (!option(options.out, "--out").empty()) {
        output = options.out.value;
    }
    const bool found = !terminal.empty() && contains(gpterminals, terminal);
    if (found && contains(gpterminalsinteractive, terminal)) {
        if (!output.empty()) {
            reports.push_back(warning("Kurvix: Ausgabepfad wird bei Ausgabe auf Bildschirm ignoriert.\n"));
        }
    } else if (found) {
        if (!output.empty()) {
            return;
        }
        reports.push_back(
            warning("Kurvix: Fuer Ausgabe in Datei muss gnuplot Ausgabepfad (mit der option --out) festgelegt "
                    "werden.\nTerminal wird auf Standardfenster zurueckgesetzt.\n"));
        terminal = standardterminal;
        terminalAskedFor = false;
    } else if (!terminal.empty()) {
        reports.push_back(
            warning("Kurvix: Terminal nicht unterstuetzt\nAusgabe wird auf Standardfenster zurueckgesetzt.\n"));
        terminal = standardterminal;
        terminalAskedFor = false;
    } else {
        if (!output.empty()) {
            reports.push_back(warning("Kurvix: Fuer Ausgabe in Datei muss gnuplot terminal festgelegt werden.\n"
                                      "Ausgabe wird auf Standardfenster zurueckgesetzt.\n"));
        }
        terminal = standardterminal;
        terminalAskedFor = false;
    }
    commands.push_back("unset output \n");
}

// Without a display a window never opens, and gnuplot would wait for one in vain.
void GnuplotLogic::drawInConsoleWithoutDisplay() {
    if (options.display || !contains(windowTerminals, terminal)) {
        return;
    }
    if (terminalAskedFor) {
        throw KurvixError("Kurvix: Terminal " + terminal +
                              " braucht eine Anzeige, aber weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt.\n"
                              "Zeichnen Sie mit --terminal dumb in der Konsole oder mit einem Datei-Terminal und "
                              "--out in eine Datei.\n",
                          1);
    }
    reports.push_back(warning("Kurvix: Warnung: keine Anzeige (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt), "
                              "es wird mit dem Terminal dumb in der Konsole gezeichnet.\n"));
    terminal = consoleTerminal;
    output.clear();  // an output path is ignored on screen, and so it is in the console
}

void GnuplotLogic::setTerminal(const std::string& term, int xsize, int ysize) {
    terminal = term;
    std::string terminalcmd = "set terminal " + terminal;
    if (xsize > 0 && ysize > 0) {
        terminalcmd += " size " + std::to_string(xsize) + "," + std::to_string(ysize);
    }
    commands.push_back(terminalcmd + "\n");
}

void GnuplotLogic::setOutput(const std::string& out) {
    if (!out.empty()) {
        output = out;
    }
    if (output.empty()) {
        commands.push_back("unset output\n");
    } else {
        commands.push_back("set output '" + quoteSingle(output) + "'\n");
    }
}

std::string GnuplotLogic::generatePlotCommand(const std::vector<CurveOutline>& plotCurves) {
    std::string plotCommand = "plot ";
    const std::string usingText = "using ($1*" + factorText(xFactor) + "):($2*" + factorText(yFactor) +
                                  ") binary format=\"%int16%int16\" endian=big";
    const std::string factors = "\" " + usingText + " title '";
    const std::string titleHead = quoteSingle(header.getPLabel()) + " [" + quoteSingle(header.getPUnit()) + "] = ";
    for (size_t i = 0; i < plotCurves.size(); ++i) {
        // Without a colour of its own, the i-th curve gets gnuplot's line type i + 1.
        lineColours[plotCurves[i].curveIndex] = std::to_string(i + 1);
        plotCommand += "\"" + quoteDouble(curvePaths.at(i)) + factors + titleHead +
                       std::to_string(parameterValue(static_cast<int>(i))) + getColorCmd(plotCurves[i].curveIndex);
    }
    plotCommand += overlayClauses(overlay, usingText, lineColours);
    plotCommand.pop_back();
    return plotCommand + "\n";
}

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
    for (size_t i = items.size(); i < curves.size(); ++i) {
        colors[static_cast<int>(i)] = randcols[static_cast<size_t>(draw()) % randcols.size()];
    }
    auto entry = colors.find(curveindex);
    const std::string color = (entry != colors.end() && !entry->second.empty())
                                  ? entry->second
                                  : randcols[static_cast<size_t>(draw()) % randcols.size()];
    lineColours[curveindex] = "rgb '" + quoteSingle(color) + "'";
    return "' w l lc rgb '" + quoteSingle(color) + "',";
}
