// The C++ example of docs/driver.md, taken from the page's own text after its marks, built with
// its build line and run with its run line against the virtual board; kurvix draws through
// the recording gnuplot of KurvixRun.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <sstream>

#include "kurvix_run.h"
#include "sim_process.h"
#include "zmf.h"

namespace {

// The fenced block after the mark line, without its fences.
std::string block(const std::string& text, const std::string& marker) {
    const size_t mark = text.find(marker + "\n");
    const size_t begin = text.find('\n', mark + marker.size() + 1);
    const size_t end = text.find("\n```\n", begin);
    if (mark == std::string::npos || begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "docs/driver.md has no " << marker;
        return "";
    }
    return text.substr(begin + 1, end - begin);
}

std::string exampleProgram(const std::string& page) {
    return block(page, "<!-- example: kennlinie.cpp -->");
}

// The build line and the run line of the page's shell block.
std::vector<std::string> exampleCommands(const std::string& page) {
    std::vector<std::string> commands;
    std::istringstream lines(block(page, "<!-- example: build -->"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("g++ ", 0) == 0 || line.rfind("VELTRA_DEVICE=", 0) == 0) {
            commands.push_back(line);
        }
    }
    return commands;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The sample pairs of the first sequence in the board's log: "N: 13 ... : a,b a,b ...".
std::vector<std::pair<unsigned, unsigned>> loggedSequence(const std::string& logPath) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (const std::string& line : logLines(logPath)) {
        if (line.find(": 13 ") != std::string::npos) {
            std::istringstream in(line.substr(line.find(" :") + 2));
            for (std::string item; in >> item;) {
                const size_t comma = item.find(',');
                pairs.emplace_back(std::stoul(item.substr(0, comma)), std::stoul(item.substr(comma + 1)));
            }
            break;
        }
    }
    return pairs;
}

TEST(DriverPageExample, CppProgramBuildsRunsAndPlotsLabelledCurves) {
    const std::string page = readFile(SOURCE_DIR "/docs/driver.md");
    const std::vector<std::string> commands = exampleCommands(page);
    ASSERT_EQ(commands.size(), 2u);
    KurvixRun kurvix;
    const std::string dir = kurvix.scratch().path();
    // The project root as the example sees it: a fresh build/ with its headers and objects.
    ASSERT_EQ(::symlink(BUILD_DIR, (dir + "/build").c_str()), 0);
    writeFile(dir + "/kennlinie.cpp", exampleProgram(page));

    std::string build = commands[0];
    ASSERT_EQ(build.rfind("g++ ", 0), 0u) << build;
    build.replace(0, 4, CXX_COMPILER " " CONSUMER_FLAGS " ");
    ProcessOptions inRoot;
    inRoot.cwd = dir;
    const ProcessResult built = runProcess({"/bin/sh", "-c", build}, inRoot);
    ASSERT_EQ(built.status, 0) << build << "\n" << built.err;
    EXPECT_EQ(built.err, "") << "the example compiles with warnings";

    SimProcess sim({"--log", dir + "/board.log"});
    std::string run = commands[1];
    ASSERT_EQ(run.rfind("VELTRA_DEVICE=board ", 0), 0u) << run;
    replaceAll(run, "VELTRA_DEVICE=board", "VELTRA_DEVICE=" + sim.device());
    const ProcessResult ran = runProcess({"/bin/sh", "-c", run}, kurvix.withEnvironment(inRoot));
    ASSERT_EQ(ran.status, 0) << run << "\n" << ran.err;
    EXPECT_EQ(ran.err, "") << "kurvix warned about the file";
    sim.stop();

    // The labels in units: volts and milliamperes on the axes, the gate's code 600 in mV.
    const std::string plotted = kurvix.received();
    EXPECT_NE(plotted.find("set xlabel 'U_{DS} [V]'\n"), std::string::npos) << plotted;
    EXPECT_NE(plotted.find("set ylabel 'I_D [mA]'\n"), std::string::npos) << plotted;
    const long gateMillivolts = std::lround(600 * 5000.0 / 1023);
    EXPECT_NE(plotted.find("title 'U_{GS} [mV] = " + std::to_string(gateMillivolts) + "'"), std::string::npos)
        << plotted;

    // The file holds the board's samples: x the drain, y supply minus drain, never negative.
    const std::vector<std::pair<unsigned, unsigned>> samples = loggedSequence(dir + "/board.log");
    ASSERT_EQ(samples.size(), 1024u);
    std::string body;
    for (const auto& [supply, drain] : samples) {
        body += zmfPoint(0, drain, drain > supply ? 0 : supply - drain);
    }
    const std::string file = readFile(dir + "/messung.zmf");
    ASSERT_EQ(file.size(), 256u + body.size());
    EXPECT_TRUE(file.substr(256) == body);
    EXPECT_EQ(file.substr(27, 2), "V\n");

    // Without kurvix to be found the catch reports the German message.
    const std::string bare = run.substr(0, run.find(" PATH=")) + " ./kennlinie";
    SimProcess second;
    std::string again = bare;
    replaceAll(again, sim.device(), second.device());
    ProcessOptions noKurvix = kurvix.withEnvironment(inRoot);
    noKurvix.env["PATH"] = "/usr/bin:/bin";
    const ProcessResult failed = runProcess({"/bin/sh", "-c", again}, noKurvix);
    EXPECT_EQ(failed.status, 1) << again;
    EXPECT_EQ(failed.err.rfind("Fehler: Fehler beim Aufruf von kurvix: kein Programm kurvix gefunden, gesucht in ", 0),
              0u)
        << failed.err;
}

}  // namespace
