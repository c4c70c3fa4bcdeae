// Fuzz target: the options --out, --terminal, --title, --gp and --color, the axis texts
// and the curve file prefix from the input, through the option parser and the command
// list. Every quoted text must read back, as gnuplot reads it, as exactly the text given,
// and no command but those of --gp may hold an @, which gnuplot's macro expansion would take.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gnuplotTerminals.h"
#include "gnuplot_logic.h"
#include "gnuplot_string.h"
#include "measurement_file.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The input's fields, separated by zero bytes; missing ones are empty.
std::vector<std::string> fields(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::string> out(count);
    size_t field = 0;
    for (size_t i = 0; i < size && field < count; ++i) {
        if (data[i] == 0) {
            ++field;
        } else {
            out[field].push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

// The quoted value between a command's head and its tail.
std::string quotedValue(const std::string& command, const std::string& head, const std::string& tail) {
    check(command.compare(0, head.size(), head) == 0);
    check(command.size() >= head.size() + tail.size());
    check(command.compare(command.size() - tail.size(), tail.size(), tail) == 0);
    const std::optional<std::string> value = gnuplotStringValue(command, head.size() - 1, command.size() - tail.size() + 1);
    check(value.has_value());
    return *value;
}

int firstDraw() {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> in = fields(data, size, 8);
    const std::vector<std::string> tokens = {"--out", in[0], "--terminal", in[1], "--title", in[2],
                                             "--gp",  in[3], "--color",    in[4]};
    const PlotOptions options = parsePlotOptions(tokens);
    DataHeader header;
    header.setXLabel(in[5]);
    header.setXUnit(in[6]);
    Curve curve;
    curve.vals = {Point{0, 1023, 600}};
    std::vector<Curve> curves(3, curve);
    for (uint16_t i = 0; i < 3; ++i) {
        curves[i].curveIndex = static_cast<uint16_t>(2 * i);
    }
    const DataBody body({0, 2, 4}, curves);
    const std::vector<std::string> paths = curveFilePaths(in[7], body.getCurveindices());

    Reports reports;
    const std::vector<std::string> commands =
        buildCommandList(header, outline(body), options, paths, firstDraw, reports);
    check(commands.size() >= 13 && commands[0] == "set datafile nofpe_trap\n");
    for (const std::string& command : commands) {
        check(!command.empty() && command.back() == '\n');
    }
    std::vector<std::string> gpLines;
    for (size_t begin = 0; begin < options.gp.value.size();) {
        const size_t end = std::min(options.gp.value.find(';', begin), options.gp.value.size());
        gpLines.push_back(options.gp.value.substr(begin, end - begin) + "\n");
        begin = end + 1;
    }
    for (const std::string& command : commands) {
        check(command.find('@') == std::string::npos ||
              std::find(gpLines.begin(), gpLines.end(), command) != gpLines.end());
    }
    check(quotedValue(commands[4], "set title '", "'\n") == (options.title.isSet() ? in[2] : ""));
    check(quotedValue(commands[5], "set xlabel '", "'\n") == in[5] + " [" + in[6] + "]");

    // The terminal is always one of the table; the output path, if any, reads back.
    const std::string& plot = commands[commands.size() - 1];
    const std::string& outputCommand = commands[commands.size() - 2];
    const std::string& terminalCommand = commands[commands.size() - 3];
    check(terminalCommand.compare(0, 13, "set terminal ") == 0);
    const std::string terminal = terminalCommand.substr(13, terminalCommand.size() - 14);
    check(std::find(gpterminals.begin(), gpterminals.end(), terminal) != gpterminals.end());
    if (outputCommand != "unset output\n") {
        quotedValue(outputCommand, "set output '", "'\n");
    }

    // Each clause names its curve file and a colour that read back.
    check(plot.compare(0, 5, "plot ") == 0 && plot.find('\n') == plot.size() - 1);
    size_t pos = 5;
    for (const std::string& path : paths) {
        const std::optional<std::string> file = readGnuplotString(plot, pos);
        check(file.has_value() && *file == path);
        const size_t title = plot.find(" title ", pos);
        check(title != std::string::npos);
        pos = title + 7;
        check(readGnuplotString(plot, pos).has_value());
        if (options.color.isSet()) {
            check(plot.compare(pos, 13, " w l lc rgb '") == 0);
            pos += 12;
            check(readGnuplotString(plot, pos).has_value());
        } else {
            check(plot.compare(pos, 4, " w l") == 0);
            pos += 4;
        }
        check(pos < plot.size() && (plot[pos] == ',' || plot[pos] == '\n'));
        ++pos;
    }
    check(pos == plot.size());
    return 0;
}
