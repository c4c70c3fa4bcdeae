// Fuzz target: the options --out, --terminal, --title, --gp, --color and --names, the axis texts
// and the curve file prefix from the input, through the option parser and the command
// list. Any field may also be an option name of its own (--legend, --note, --out, ...), so
// the checks find each command by what it is, not where it stands. Every quoted text must
// read back, as gnuplot reads it, as exactly the text it stands for; the terminal and the
// output are the ones the options name; and no command but those of --gp may hold an @,
// which gnuplot's macro expansion would take.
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

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The items of a ';'-separated list, as --gp, --color, --note and --names take them.
std::vector<std::string> items(const std::string& list) {
    std::vector<std::string> out;
    for (size_t begin = 0; begin < list.size();) {
        const size_t end = std::min(list.find(';', begin), list.size());
        out.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// The quoted value between a command's head and its tail.
std::string quotedValue(const std::string& command, const std::string& head, const std::string& tail) {
    check(startsWith(command, head));
    check(command.size() >= head.size() + tail.size());
    check(command.compare(command.size() - tail.size(), tail.size(), tail) == 0);
    const std::optional<std::string> value =
        gnuplotStringValue(command, head.size() - 1, command.size() - tail.size() + 1);
    check(value.has_value());
    return *value;
}

// The first command that begins with head; the frame's own commands come before those of
// --gp, which may set the same things again.
size_t firstWith(const std::vector<std::string>& commands, const std::string& head) {
    const auto found =
        std::find_if(commands.begin(), commands.end(), [&](const std::string& c) { return startsWith(c, head); });
    check(found != commands.end());
    return static_cast<size_t>(found - commands.begin());
}

size_t countWith(const std::vector<std::string>& commands, const std::string& head) {
    return static_cast<size_t>(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return startsWith(c, head); }));
}

// A value the parser hands out is the token right after its option's name, and never one
// that holds "--"; a refused value is empty.
void checkParsed(const std::vector<std::string>& tokens, const std::string& name, const OptionValue& option) {
    if (option.refused || !option.isSet()) {
        check(!option.isSet());
        return;
    }
    check(option.value.find("--") == std::string::npos);
    bool follows = false;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        follows = follows || (tokens[i] == name && tokens[i + 1] == option.value);
    }
    check(follows);
}

int firstDraw() {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> in = fields(data, size, 9);
    const std::vector<std::string> tokens = {"--out", in[0], "--terminal", in[1], "--title", in[2],
                                             "--gp",  in[3], "--color",    in[4], "--names", in[8]};
    const PlotOptions options = parsePlotOptions(tokens);
    checkParsed(tokens, "--out", options.out);
    checkParsed(tokens, "--terminal", options.terminal);
    checkParsed(tokens, "--title", options.title);
    checkParsed(tokens, "--gp", options.gp);
    checkParsed(tokens, "--color", options.color);
    checkParsed(tokens, "--note", options.note);
    checkParsed(tokens, "--names", options.names);
    checkParsed(tokens, "--size", options.size);
    checkParsed(tokens, "--overlay", options.overlay);
    check(!options.legend || contains(tokens, "--legend"));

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
    check(!commands.empty() && commands[0] == "set datafile nofpe_trap\n");
    for (const std::string& command : commands) {
        check(!command.empty() && command.back() == '\n');
    }

    // --gp's lines are passed on as they are, all but those that name the terminal or the
    // output; the rest holds no @.
    const std::vector<std::string> gp = items(options.gp.value);
    const bool gpDropped = options.gp.value.find("unset output") != std::string::npos;
    std::vector<std::string> gpLines;
    bool gpNamesTerminal = false;
    for (const std::string& line : gp) {
        gpNamesTerminal = gpNamesTerminal || (!gpDropped && line.find("set term") != std::string::npos);
        if (!gpDropped && line.find("set term") == std::string::npos && line.find("set output") == std::string::npos) {
            gpLines.push_back(line + "\n");
        }
    }
    for (const std::string& line : gpLines) {
        check(contains(commands, line));
    }
    for (const std::string& command : commands) {
        check(command.find('@') == std::string::npos || contains(gpLines, command));
    }

    // The title holds --title and the lines of --note; the x axis names its label and unit.
    std::string heading = options.title.value;
    for (const std::string& line : items(options.note.value)) {
        heading += (heading.empty() ? "" : "\n") + line;
    }
    check(quotedValue(commands[firstWith(commands, "set title '")], "set title '", "'\n") == heading);
    check(quotedValue(commands[firstWith(commands, "set xlabel '")], "set xlabel '", "'\n") ==
          in[5] + " [" + in[6] + "]");

    // --legend puts a key beside the plot instead of labels at the curves' ends.
    const auto frameHas = [&](const std::string& head) {
        const size_t titleAt = firstWith(commands, "set title '");
        return std::any_of(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(titleAt),
                           [&](const std::string& c) { return startsWith(c, head); });
    };
    check(frameHas("set key ") == options.legend);
    check(frameHas("unset key\n") == !options.legend);

    // One terminal, from the table, then its output, then the plot as the last command.
    const std::string plot = commands.back();
    check(startsWith(plot, "plot "));
    check(countWith(commands, "set terminal ") == 1);
    const size_t terminalAt = firstWith(commands, "set terminal ");
    check(terminalAt + 2 == commands.size() - 1);
    const std::string& terminalCommand = commands[terminalAt];
    const std::string terminal = terminalCommand.substr(13, terminalCommand.find_first_of(" \n", 13) - 13);
    check(contains(gpterminals, terminal));
    const bool onScreen = contains(gpterminalsinteractive, terminal);
    const std::string& outputCommand = commands[terminalAt + 1];
    // On screen an output path is ignored (it is unset before the terminal is chosen); a file
    // terminal always has one.
    check(contains(commands, "unset output \n") == onScreen);
    if (onScreen) {
        check(outputCommand == "unset output\n" || !quotedValue(outputCommand, "set output '", "'\n").empty());
    } else {
        check(!quotedValue(outputCommand, "set output '", "'\n").empty());
    }
    // --terminal wins over --gp; a file terminal needs an output, which --out names.
    const std::string& asked = options.terminal.value;
    if (contains(gpterminalsinteractive, asked)) {
        check(terminal == asked);
    } else if (contains(gpterminals, asked) && options.out.isSet()) {
        check(terminal == asked);
        check(quotedValue(outputCommand, "set output '", "'\n") == options.out.value);
    } else if (!contains(gpterminals, asked) && !gpNamesTerminal) {
        check(terminal == "qt");
    }

    // Each clause names its curve file and a title that read back (the i-th name of --names
    // where it gives one); with --color, curve k has the k-th colour of the list, and one
    // without (a gap or a short list) still a colour.
    const std::vector<std::string> colours = items(options.color.value);
    const std::vector<std::string> names = items(options.names.value);
    size_t pos = 5;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::optional<std::string> file = readGnuplotString(plot, pos);
        check(file.has_value() && *file == paths[i]);
        const size_t title = plot.find(" title ", pos);
        check(title != std::string::npos);
        pos = title + 7;
        const std::optional<std::string> name = readGnuplotString(plot, pos);
        check(name.has_value());
        // A curve with a name of --names is titled with it.
        check(i >= names.size() || names[i].empty() || *name == names[i]);
        if (options.color.isSet()) {
            check(plot.compare(pos, 13, " w l lc rgb '") == 0);
            pos += 12;
            const std::optional<std::string> colour = readGnuplotString(plot, pos);
            const size_t index = body.getCurveindices()[i];
            check(colour.has_value() && !colour->empty());
            check(index >= colours.size() || colours[index].empty() || *colour == colours[index]);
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
