// veltra-demo against veltra-sim as its own process, through the real driver, writer and
// kurvix. gnuplot is the recording stand-in of KurvixRun: only the commands matter here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "kurvix_run.h"
#include "live_process.h"
#include "mosfet.h"
#include "sim_process.h"
#include "transfer_point.h"
#include "wire.h"
#include "xvfb.h"
#include "zmf.h"

namespace {

using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// The sample pairs of every sequence the board sent, from its log lines
// "N: 13 chA chB start delta count : a,b a,b ...".
std::vector<Pairs> loggedSequences(const std::string& logPath) {
    std::vector<Pairs> sequences;
    for (const std::string& line : logLines(logPath)) {
        if (line.find(": 13 ") == std::string::npos) {
            continue;
        }
        std::istringstream in(line.substr(line.find(" :") + 2));
        Pairs pairs;
        for (std::string item; in >> item;) {
            const size_t comma = item.find(',');
            pairs.emplace_back(std::stoul(item.substr(0, comma)), std::stoul(item.substr(comma + 1)));
        }
        sequences.push_back(pairs);
    }
    return sequences;
}

constexpr double lsbMillivolt = 5000.0 / 1023;

// Each label first + k * step names its curve's true value (board code * 5 V / 1023) within 1 LSB.
void expectLabelsWithinOneLsb(long first, long step, const std::vector<unsigned>& codes) {
    for (size_t k = 0; k < codes.size(); ++k) {
        const double exact = codes[k] * 5000.0 / 1023;
        EXPECT_LE(std::fabs(static_cast<double>(first + static_cast<long>(k) * step) - exact), lsbMillivolt)
            << "curve " << k << " of code " << codes[k] << ": label " << first + static_cast<long>(k) * step;
    }
}

// The values in the plot titles kurvix gave its curves, in plot order.
std::vector<long> titleValues(const std::string& commands, const std::string& head) {
    std::vector<long> values;
    const std::regex title("title '" + head + " = ([0-9]+)'");
    for (auto it = std::sregex_iterator(commands.begin(), commands.end(), title); it != std::sregex_iterator(); ++it) {
        values.push_back(std::stol((*it)[1]));
    }
    return values;
}

void expectTitlesWithinOneLsb(const std::string& commands, const std::string& head,
                              const std::vector<unsigned>& codes) {
    const std::vector<long> values = titleValues(commands, head);
    ASSERT_EQ(values.size(), codes.size()) << commands;
    for (size_t k = 0; k < codes.size(); ++k) {
        EXPECT_LE(std::fabs(static_cast<double>(values[k]) - codes[k] * 5000.0 / 1023), lsbMillivolt)
            << "curve " << k << " of code " << codes[k] << ": title " << values[k];
    }
}

uint16_t little16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The board's last requests set the gate and then the supply to 0, and its outputs end there.
void expectSafeStateAtTheEnd(const std::string& logPath) {
    const std::vector<std::string> lines = logLines(logPath);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find(": 11 0"), std::string::npos) << lines[lines.size() - 3];
    EXPECT_NE(lines[lines.size() - 2].find(": 10 0"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().find("state: digital 0 0, analog 0 0"), 0u) << lines.back();
}

// The first-quadrant dots of the first count logged sequences.
std::string outputFamilyBody(const std::vector<Pairs>& sequences, size_t count) {
    std::string body;
    for (unsigned curve = 0; curve < count; ++curve) {
        for (const auto& [supply, drain] : sequences.at(curve)) {
            body += zmfPoint(curve, drain, drain > supply ? 0 : supply - drain);
        }
    }
    return body;
}

// The second-quadrant dots of the first count logged runs, and the drain codes of their curves:
// per run, one dot on each drain step's curve that the estimate from the run's readings reaches.
std::string transferFamilyBody(const std::vector<Pairs>& sequences, size_t count, std::vector<unsigned>& curveCodes) {
    std::string body;
    std::vector<bool> present(11, false);
    for (unsigned run = 0; run < count; ++run) {
        const unsigned gate = 300 + 10 * run;
        std::vector<uint16_t> supply;
        std::vector<uint16_t> drain;
        for (const auto& [a, b] : sequences.at(run)) {
            supply.push_back(static_cast<uint16_t>(a));
            drain.push_back(static_cast<uint16_t>(b));
        }
        for (unsigned curve = 1; curve < present.size(); ++curve) {
            const std::optional<double> current =
                currentAtDrainReading(supply.data(), drain.data(), supply.size(), 100.0 * curve);
            if (current) {
                body += zmfPoint(curve, gate, static_cast<unsigned>(std::clamp(std::lround(*current), 0L, 1023L)));
                present[curve] = true;
            }
        }
    }
    curveCodes.clear();
    for (unsigned curve = 1; curve < present.size() && present[curve]; ++curve) {
        curveCodes.push_back(100 * curve);
    }
    return body;
}

class DemoRun : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0); }

    ProcessResult demo(const std::vector<std::string>& args, const std::string& device,
                       const std::string& program = BIN_DIR "/veltra-demo") {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, demoOptions(device));
    }

    ProcessOptions demoOptions(const std::string& device) const {
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = device;
        return kurvix.withEnvironment(options);
    }

    // Requests the driver makes at start-up, before the first request of a routine.
    unsigned startupRequests() {
        SimProcess sim({"--log", logPath()});
        EXPECT_EQ(demo({"selbsttest"}, sim.device()).status, 0);
        sim.stop();
        const std::vector<std::string> lines = logLines(logPath());
        for (const std::string& line : lines) {
            if (line.size() > 3 && line.compare(line.size() - 3, 3, ": 4") == 0) {
                return static_cast<unsigned>(std::stoul(line)) - 1;
            }
        }
        ADD_FAILURE() << "no self-test request in the log";
        return 0;
    }

    std::string logPath() const { return kurvix.scratch().file("board.log"); }
    std::string plotPath() const { return kurvix.scratch().file("test_plot"); }
    std::string partialPath() const { return kurvix.scratch().file("test_plot.teil"); }

    KurvixRun kurvix;
};

// The header the demo's writer settings give: voltage over current, parameter in millivolts.
std::string demoHeader(uint8_t quadrant, const char* xLabel, const char* pLabel, uint16_t first, uint16_t step) {
    ZmfHeader header;
    header.quadrant = quadrant;
    header.xRef = 5;
    header.yRef = 50;
    header.firstParam = first;
    header.paramStep = step;
    header.xUnit = "V";
    header.xLabel = xLabel;
    header.yUnit = "mA";
    header.yLabel = "I_D";
    header.pUnit = "mV";
    header.pLabel = pLabel;
    return header.bytes();
}

std::string progress(double step, int count) {
    std::ostringstream out;
    for (int i = 0; i < count; ++i) {
        out << "\x1b[1K\r" << i * step << "%";
    }
    out << "\x1b[1K\r";
    return out.str();
}

// The header of a written file with its own label values, which the label checks judge.
std::string headerOf(const std::string& file, uint8_t quadrant, const char* xLabel, const char* pLabel) {
    return demoHeader(quadrant, xLabel, pLabel, little16(file, 23), little16(file, 25));
}

TEST_F(DemoRun, FirstQuadrantFileProgressLabelsAndSafeState) {
    SimProcess sim({"--log", logPath(), "--noise", "2", "--seed", "11"});
    ProcessResult result = demo({"kennlinie1"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, startLines(sim.device()) + "Erfasse Kennlinie erster Quadrant...\n" + progress(12.5, 9) +
                              "PROGRAMMVERSION: 1.0\nTerminal: qt\nweiter mit 'e'\n");
    sim.stop();
    expectSafeStateAtTheEnd(logPath());

    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 9u);
    int mended = 0;
    for (const Pairs& sequence : sequences) {
        ASSERT_EQ(sequence.size(), 1024u);
        for (const auto& [supply, drain] : sequence) {
            mended += drain > supply;
        }
    }
    EXPECT_GT(mended, 0) << "the noise gave no sample with input 1 above input 0";
    const std::string file = readFile(plotPath());
    EXPECT_TRUE(file == headerOf(file, 1, "U_{DS}", "U_{GS}") + outputFamilyBody(sequences, 9));
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set xlabel 'U_{DS} [V]'\n"), std::string::npos);
    expectTitlesWithinOneLsb(commands, "U_\\{GS\\} \\[mV\\]", {440, 460, 480, 500, 520, 540, 560, 580, 600});
}

// Behind a USB adapter's latency timer every sample still arrives, each sequence in packets.
TEST_F(DemoRun, WorksBehindAnAdapterLatency) {
    SimProcess sim({"--log", logPath(), "--pace", "--adapter-latency", "16"});
    ProcessResult result = demo({"kennlinie1"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    sim.stop();
    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 9u);
    EXPECT_EQ(readFile(kurvix.scratch().file("test_plot")).size(), 256u + 9u * 1024u * 4u);
}

TEST_F(DemoRun, SecondQuadrantFiltersLabelsAndPassesKurvixOptions) {
    SimProcess sim({"--log", logPath()});
    ProcessResult result = demo({"kennlinie2", "--", "--title", "Transfer", "--terminal", "dumb"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, startLines(sim.device()) + "Erfasse Kennlinie zweiter Quadrant...\n" + progress(2.5, 41) +
                              "PROGRAMMVERSION: 1.0\nTerminal: dumb\nweiter mit 'e'\n");
    sim.stop();
    expectSafeStateAtTheEnd(logPath());

    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 41u);
    std::vector<unsigned> curveCodes;
    const std::string body = transferFamilyBody(sequences, 41, curveCodes);
    EXPECT_EQ(curveCodes.size(), 10u);
    const std::string file = readFile(plotPath());
    EXPECT_TRUE(file == headerOf(file, 2, "U_{GS}", "U_{DS}") + body);
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set title 'Transfer'\n"), std::string::npos);
    // Drawn with the key, whose x range follows the data and keeps the quadrant's direction.
    std::smatch range;
    ASSERT_TRUE(std::regex_search(commands, range, std::regex("set xrange \\[([0-9.]+):([0-9.]+)\\]\n"))) << commands;
    EXPECT_GT(std::stod(range[1]), std::stod(range[2])) << range[0];
    EXPECT_LT(std::stod(range[1]) - std::stod(range[2]), 5.0) << range[0];
    EXPECT_NE(commands.find("set key "), std::string::npos) << commands;
    expectTitlesWithinOneLsb(commands, "U_\\{DS\\} \\[mV\\]", curveCodes);
}

struct NoisyTransferCase {
    const char* name;
    MosfetParams device;
    unsigned seed;
};

void PrintTo(const NoisyTransferCase& c, std::ostream* os) {
    *os << c.name;
}

class NoisyTransfer : public DemoRun, public testing::WithParamInterface<NoisyTransferCase> {};

// At 2 LSB of reading noise each dot lies within a few LSB of the transfer curve that the
// virtual board's transistor model gives at the curve's drain voltage, none claims a current of
// more than 2 LSB below the threshold, each gate step has one dot on every curve that its sweep
// clearly reaches and none on a curve it clearly does not, and the labels stay within 1 LSB.
TEST_P(NoisyTransfer, DotsFollowTheModelsTransferCurve) {
    const NoisyTransferCase& c = GetParam();
    const MosfetParams& p = c.device;
    SimProcess sim({"--noise", "2", "--seed", std::to_string(c.seed), "--threshold", std::to_string(p.threshold), "--k",
                    std::to_string(p.k), "--lambda", std::to_string(p.lambda)});
    const ProcessResult result = demo({"kennlinie2"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("Hinweis"), std::string::npos) << result.out;
    const std::string file = readFile(plotPath());
    ASSERT_GE(file.size(), 256u);

    std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>> dots;  // (gate, curve) -> currents
    unsigned lowest = 64;
    unsigned highest = 0;
    for (size_t at = 256; at + 4 <= file.size(); at += 4) {
        const unsigned xWord = static_cast<uint8_t>(file[at]) << 8 | static_cast<uint8_t>(file[at + 1]);
        const unsigned yWord = static_cast<uint8_t>(file[at + 2]) << 8 | static_cast<uint8_t>(file[at + 3]);
        const unsigned curve = xWord >> 10;
        dots[{xWord & 0x3FF, curve}].push_back(yWord & 0x3FF);
        lowest = std::min(lowest, curve);
        highest = std::max(highest, curve);
    }
    ASSERT_LE(lowest, highest);

    const Mosfet model(p);
    const double codesPerVolt = 1023 / 5.0;
    const double codesPerAmp = p.rDrain * codesPerVolt;
    double squares = 0;
    size_t count = 0;
    for (unsigned gate = 300; gate <= 700; gate += 10) {
        const double gateVolts = gate / codesPerVolt;
        const double reach = model.drainVoltage(5.0, gateVolts) * codesPerVolt;
        for (unsigned curve = 1; curve <= 10; ++curve) {
            const double target = 100.0 * curve;
            const auto found = dots.find({gate, curve});
            const size_t n = found == dots.end() ? 0 : found->second.size();
            if (reach >= target + 4) {
                EXPECT_EQ(n, 1u) << "gate " << gate << ", drain " << target << ", reached up to " << reach;
            } else if (reach <= target - 4) {
                EXPECT_EQ(n, 0u) << "gate " << gate << ", drain " << target << ", reached up to " << reach;
            }
            const double truth = model.drainCurrent(gateVolts, target / codesPerVolt) * codesPerAmp;
            for (size_t i = 0; i < n; ++i) {
                const double current = found->second[i];
                EXPECT_LE(std::fabs(current - truth), 6) << "gate " << gate << ", drain " << target;
                if (truth == 0) {
                    EXPECT_LE(current, 2) << "gate " << gate << ", drain " << target;
                }
                squares += (current - truth) * (current - truth);
                ++count;
            }
        }
    }
    ASSERT_GT(count, 0u);
    EXPECT_LE(std::sqrt(squares / static_cast<double>(count)), 1.5);
    std::vector<unsigned> codes;
    for (unsigned curve = lowest; curve <= highest; ++curve) {
        codes.push_back(100 * curve);
    }
    expectLabelsWithinOneLsb(little16(file, 23), little16(file, 25), codes);
}

INSTANTIATE_TEST_SUITE_P(DemoRun, NoisyTransfer,
                         testing::Values(NoisyTransferCase{"Default", {1.9, 0.08, 0.05, 100}, 1},
                                         NoisyTransferCase{"StrongLowThreshold", {1.2, 0.3, 0.1, 100}, 2},
                                         NoisyTransferCase{"WeakHighThreshold", {2.8, 0.02, 0.02, 100}, 3},
                                         NoisyTransferCase{"NoModulation", {1.6, 0.05, 0, 100}, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LostLinkCase {
    const char* name;
    const char* routine;
    // The sim's fault options, from the number of start-up requests.
    std::vector<std::string> (*faults)(unsigned startup);
    size_t finished;    // sequences finished before the fault
    const char* error;  // the end of the driver's message
};

void PrintTo(const LostLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LostLink : public DemoRun, public testing::WithParamInterface<LostLinkCase> {};

// The board goes silent or the adapter is unplugged during a curve: the curves finished before
// go to test_plot.teil, byte for byte, and an earlier complete test_plot stays as it was.
TEST_P(LostLink, KeepsExactlyTheFinishedCurves) {
    const LostLinkCase& c = GetParam();
    const unsigned startup = startupRequests();
    writeFile(plotPath(), "an earlier complete plot file");
    std::vector<std::string> args = {"--log", logPath()};
    for (const std::string& fault : c.faults(startup)) {
        args.push_back(fault);
    }
    SimProcess sim(args);
    ProcessResult result = demo({c.routine}, sim.device());
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("[Veltra] Fehler: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(std::string(c.error) + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(plotPath()), "an earlier complete plot file");

    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_GT(sequences.size(), c.finished);
    const std::string kept = readFile(partialPath());
    ASSERT_GT(kept.size(), 256u) << result.err;
    std::vector<unsigned> codes;
    std::string expected;
    if (std::string(c.routine) == "kennlinie1") {
        expected = headerOf(kept, 1, "U_{DS}", "U_{GS}") + outputFamilyBody(sequences, c.finished);
        for (unsigned curve = 0; curve < c.finished; ++curve) {
            codes.push_back(440 + 20 * curve);
        }
    } else {
        const std::string body = transferFamilyBody(sequences, c.finished, codes);
        expected = headerOf(kept, 2, "U_{GS}", "U_{DS}") + body;
    }
    EXPECT_TRUE(kept == expected);
    const std::string total = std::string(c.routine) == "kennlinie1" ? "9" : "10";
    EXPECT_NE(result.err.find("\n[Veltra] Teilmessung: " + std::to_string(codes.size()) + " von " + total +
                              " Kurven gesichert in test_plot.teil\n"),
              std::string::npos)
        << result.err;
    expectLabelsWithinOneLsb(little16(kept, 23), little16(kept, 25), codes);
}

std::vector<std::string> silentFromFourthSequence(unsigned startup) {
    return {"--silent-from", std::to_string(startup + 8)};
}

// Each curve costs the sim 1 + 4097 bytes; 2000 bytes after three curves and the start-up's
// few hundred lies within the fourth sequence.
std::vector<std::string> unpluggedInFourthSequence(unsigned) {
    return {"--hangup-after", std::to_string(3 * 4098 + 2000)};
}

std::vector<std::string> plugPulledInFourthSequence(unsigned) {
    return {"--unplug-after", std::to_string(3 * 4098 + 2000)};
}

std::vector<std::string> silentFromTwentiethRun(unsigned startup) {
    return {"--silent-from", std::to_string(startup + 40)};
}

INSTANTIATE_TEST_SUITE_P(
    DemoRun, LostLink,
    testing::Values(LostLinkCase{"SilentBoard", "kennlinie1", silentFromFourthSequence, 3, "Verbindung unterbrochen."},
                    LostLinkCase{"Unplugged", "kennlinie1", unpluggedInFourthSequence, 3, "ist er abgezogen?"},
                    LostLinkCase{"PlugPulled", "kennlinie1", plugPulledInFourthSequence, 3, "ist er abgezogen?"},
                    LostLinkCase{"SilentBoardTransfer", "kennlinie2", silentFromTwentiethRun, 19,
                                 "Verbindung unterbrochen."}),
    [](const auto& info) { return std::string(info.param.name); });

// A gate setting the board refuses ends the routine with its name and value; the finished
// curves are kept and the outputs are set to 0.
TEST_F(DemoRun, RefusedRequestEndsTheRoutine) {
    const unsigned startup = startupRequests();
    SimProcess sim({"--log", logPath(), "--refuse-request", std::to_string(startup + 9)});
    ProcessResult result = demo({"kennlinie1"}, sim.device());
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "[Veltra] Fehler: Anfrage analogWrite1(520) vom Board abgelehnt\n"
              "[Veltra] Teilmessung: 4 von 9 Kurven gesichert in test_plot.teil\n");
    EXPECT_FALSE(fileExists(plotPath()));
    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 4u);
    const std::string kept = readFile(partialPath());
    EXPECT_TRUE(kept == headerOf(kept, 1, "U_{DS}", "U_{GS}") + outputFamilyBody(sequences, 4));
    expectSafeStateAtTheEnd(logPath());
}

// Under a file size limit neither the plot file nor the partial copy nor its stand-in in TMPDIR
// can be completed: each failure is named, the earlier plot file stays whole and no new file is
// left behind.
TEST_F(DemoRun, FileSizeLimitKeepsTheEarlierPlotFile) {
    SimProcess sim({"--log", logPath()});
    writeFile(plotPath(), "an earlier complete plot file");
    ProcessResult result =
        runProcess({"/bin/sh", "-c", "ulimit -f 20 && exec \"$0\" kennlinie1", BIN_DIR "/veltra-demo"},
                   demoOptions(sim.device()));
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex("\\[Veltra\\] Fehler: Datei konnte nicht geschrieben werden: test_plot: File too large\n"
                   "\\[Veltra\\] Fehler: Datei konnte nicht geschrieben werden: test_plot\\.teil: File too large\n"
                   "\\[Veltra\\] Teilmessung: 9 von 9 Kurven fertig, nicht gesichert: Datei konnte nicht geschrieben "
                   "werden: " +
                   kurvix.tmpDir() + "/test_plot-[A-Za-z0-9]{6}\\.teil: File too large\n")))
        << result.err;
    EXPECT_EQ(readFile(plotPath()), "an earlier complete plot file");
    EXPECT_FALSE(fileExists(partialPath()));
    for (const auto& entry : std::filesystem::directory_iterator(kurvix.scratch().path())) {
        EXPECT_EQ(entry.path().filename().string().find("test_plot."), std::string::npos) << entry.path();
    }
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{}) << "no stand-in left in TMPDIR";
    expectSafeStateAtTheEnd(logPath());
}

// The board's requests that move it: the outputs and the sequences.
size_t movingRequests(const std::string& logPath) {
    const std::vector<std::string> lines = logLines(logPath);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(": 10 ") != std::string::npos || line.find(": 11 ") != std::string::npos ||
               line.find(": 13 ") != std::string::npos;
    }));
}

struct UnwritableCase {
    const char* name;
    const char* routine;
    const char* output;
    void (*prepare)(const std::string& scratch);
    const char* reason;  // what follows "OUTPUT kann nicht geschrieben werden: "
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnwritableOutput : public DemoRun, public testing::WithParamInterface<UnwritableCase> {};

// An output that cannot be written is refused with its path and the reason before the board is
// set at all, so no capture is measured only to be lost.
TEST_P(UnwritableOutput, IsRefusedBeforeTheBoardMoves) {
    const UnwritableCase& c = GetParam();
    if (c.prepare != nullptr) {
        c.prepare(kurvix.scratch().path());
    }
    SimProcess sim({"--log", logPath()});
    ProcessOptions options = demoOptions(sim.device());
    options.env["XDG_CONFIG_HOME"] = kurvix.scratch().file("config");
    const ProcessResult result = runProcess({BIN_DIR "/veltra-demo", "-o", c.output, c.routine}, options);
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "[Veltra] Fehler: Messung nicht begonnen: " + std::string(c.reason) +
                              ". Mit --output eine andere Datei angeben.\n");
    EXPECT_EQ(movingRequests(logPath()), 0u) << "the board was set";
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    DemoRun, UnwritableOutput,
    testing::Values(
        UnwritableCase{"MissingFolder", "kennlinie1", "fehlt/x.zmf", nullptr,
                       "fehlt/x.zmf kann nicht geschrieben werden: Ordner fehlt: No such file or directory"},
        UnwritableCase{"MissingFolderKennwerte", "kennwerte", "fehlt/x.zmf", nullptr,
                       "fehlt/x.zmf kann nicht geschrieben werden: Ordner fehlt: No such file or directory"},
        UnwritableCase{"FolderIsAFile", "kennlinie2", "datei/x.zmf",
                       [](const std::string& scratch) { writeFile(scratch + "/datei", "text"); },
                       "datei/x.zmf kann nicht geschrieben werden: Ordner datei: Not a directory"},
        UnwritableCase{"TargetIsAFifo", "kennlinie1", "fifo",
                       [](const std::string& scratch) { ASSERT_EQ(::mkfifo((scratch + "/fifo").c_str(), 0600), 0); },
                       "fifo kann nicht geschrieben werden: keine reguläre Datei, sondern eine FIFO"},
        UnwritableCase{"PartialIsAFolder", "kennlinie1", "x.zmf",
                       [](const std::string& scratch) {
                           ASSERT_EQ(::mkdir((scratch + "/x.zmf.teil").c_str(), 0700), 0);
                       },
                       "x.zmf.teil (für eine Teilmessung) kann nicht geschrieben werden: keine reguläre Datei, "
                       "sondern ein Ordner"}),
    [](const auto& info) { return std::string(info.param.name); });

// The output's folder goes during the capture: neither the file nor its partial copy can be
// written, so the finished curves go to a new file in TMPDIR, which is named. Works as root too,
// where a read-only folder would not stop the writes.
TEST_F(DemoRun, FinishedCurvesGoToTmpdirWhenNeitherFileCanBeWritten) {
    const std::string folder = kurvix.scratch().file("messungen");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    SimProcess sim({"--log", logPath(), "--pace"});
    LiveProcess demo({BIN_DIR "/veltra-demo", "-o", "messungen/x.zmf", "kennlinie1"}, demoOptions(sim.device()));
    demo.closeInput();
    ASSERT_TRUE(demo.waitForOutput("\x1b[1K\r25%", 60000));
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    const ProcessResult result = demo.finish(60000);
    sim.stop();
    EXPECT_EQ(result.status, 1);
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(
        result.err, kept,
        std::regex("^\\[Veltra\\] Fehler: Datei konnte nicht geschrieben werden: messungen/x\\.zmf: No such file or "
                   "directory\n"
                   "\\[Veltra\\] Fehler: Datei konnte nicht geschrieben werden: messungen/x\\.zmf\\.teil: No such file "
                   "or directory\n"
                   "\\[Veltra\\] Teilmessung: 9 von 9 Kurven gesichert in (" +
                   kurvix.tmpDir() + "/x\\.zmf-[A-Za-z0-9]{6}\\.teil)\n$")))
        << result.err;
    const std::string file = readFile(kept[1]);
    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 9u);
    EXPECT_TRUE(file == headerOf(file, 1, "U_{DS}", "U_{GS}") + outputFamilyBody(sequences, 9));
    struct stat info {};
    ASSERT_EQ(::stat(std::string(kept[1]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a capture in a shared folder is the user's own";
    expectSafeStateAtTheEnd(logPath());
}

struct ImpossibleCase {
    const char* name;
    std::vector<std::string> args;  // "K" stands for the calibration file's path
    const char* err;
    const char* output;  // the routine's file, which must not come into being
};

void PrintTo(const ImpossibleCase& c, std::ostream* os) {
    *os << c.name;
}

class ImpossibleReading : public DemoRun, public testing::WithParamInterface<ImpossibleCase> {};

// A reading above the converter's range (1024 on channel 0 at sample 5 of every sequence) never
// becomes a point: the routine names the curve and the sample, keeps no curve made of it, stores
// no calibration from it, sets the board's outputs to 0 and ends with 1.
TEST_P(ImpossibleReading, EndsTheRoutineWithoutAPointOfIt) {
    const ImpossibleCase& c = GetParam();
    ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", kurvix.scratch().file("veltra-fit").c_str()), 0);
    SimProcess sim({"--log", logPath(), "--bad-sample", "5"});
    ProcessOptions options = demoOptions(sim.device());
    options.env["XDG_CONFIG_HOME"] = kurvix.scratch().file("config");
    std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
    for (const std::string& arg : c.args) {
        argv.push_back(arg == "K" ? kurvix.scratch().file("k.json") : arg);
    }
    const ProcessResult result = runProcess(argv, options);
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(loggedSequences(logPath()).size(), 1u) << "the routine goes on after the impossible reading";
    EXPECT_FALSE(fileExists(kurvix.scratch().file(c.output)));
    EXPECT_FALSE(fileExists(kurvix.scratch().file(std::string(c.output) + ".teil")));
    EXPECT_FALSE(fileExists(kurvix.scratch().file("config")));
    EXPECT_EQ(kurvix.received(), "") << "nothing is plotted";
    expectSafeStateAtTheEnd(logPath());
}

INSTANTIATE_TEST_SUITE_P(
    DemoRun, ImpossibleReading,
    testing::Values(
        ImpossibleCase{"OutputFamily",
                       {"kennlinie1"},
                       "[Veltra] Fehler: Kurve 1 (U_GS 2,15 V): Messpaar 5 unmöglich (Kanal 0 liest 1024, der "
                       "Wandler reicht bis 1023); die Sequenz wird verworfen\n"
                       "[Veltra] Teilmessung: 0 von 9 Kurven fertig, nichts gesichert.\n",
                       "test_plot"},
        ImpossibleCase{"TransferFamily",
                       {"kennlinie2"},
                       "[Veltra] Fehler: Messlauf 1 (U_GS 1,47 V): Messpaar 5 unmöglich (Kanal 0 liest 1024, der "
                       "Wandler reicht bis 1023); die Sequenz wird verworfen\n"
                       "[Veltra] Teilmessung: 0 von 10 Kurven fertig, nichts gesichert.\n",
                       "test_plot"},
        ImpossibleCase{"Kennwerte",
                       {"kennwerte"},
                       "[Veltra] Fehler: Kurve 1 (U_GS 2,15 V): Messpaar 5 unmöglich (Kanal 0 liest 1024, der "
                       "Wandler reicht bis 1023); die Sequenz wird verworfen\n"
                       "[Veltra] Teilmessung: 0 von 9 Kurven fertig, nichts gesichert.\n",
                       "kennwerte.zmf"},
        ImpossibleCase{"Kalibrieren",
                       {"--reference", "200=0,98", "--reference", "900=4,40", "--calibration", "K", "kalibrieren"},
                       "[Veltra] Fehler: Lauf von Ausgang 0 über alle Codes (Gate aus): Messpaar 5 unmöglich "
                       "(Kanal 0 liest 1024, der Wandler reicht bis 1023); die Sequenz wird verworfen, die "
                       "Kalibrierung nicht gespeichert\n",
                       "k.json"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    int signal;
    int status;
    const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSignal : public DemoRun, public testing::WithParamInterface<StopCase> {};

// A stop signal during the capture, on the line rate of a real adapter: the finished curves
// are kept, the outputs go to 0, one line says how far it got, no error, and the status tells
// the signal.
TEST_P(StopSignal, KeepsTheFinishedCurvesAndLeavesTheBoardSafe) {
    const StopCase& c = GetParam();
    SimProcess sim({"--log", logPath(), "--pace"});
    LiveProcess demo({BIN_DIR "/veltra-demo", "kennlinie1"}, demoOptions(sim.device()));
    demo.closeInput();
    ASSERT_TRUE(demo.waitForOutput("\x1b[1K\r25%", 60000));
    demo.signal(c.signal);
    const ProcessResult result = demo.finish(60000);
    sim.stop();
    EXPECT_EQ(result.status, c.status) << result.err;
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(result.err, kept,
                                  std::regex(std::string("^\\[Veltra\\] Messung abgebrochen \\(") + c.message +
                                             "\\): ([0-9]) von 9 Kurven gesichert in test_plot.teil\n$")))
        << result.err;
    const size_t finished = std::stoul(kept[1]);
    EXPECT_GE(finished, 3u);
    EXPECT_LT(finished, 9u);
    // The board logs a sequence when it starts to send it; one the signal cut short is not kept.
    const std::vector<Pairs> sequences = loggedSequences(logPath());
    EXPECT_GE(sequences.size(), finished);
    EXPECT_LE(sequences.size(), finished + 1);
    const std::string file = readFile(partialPath());
    EXPECT_TRUE(file == headerOf(file, 1, "U_{DS}", "U_{GS}") + outputFamilyBody(sequences, finished));
    EXPECT_FALSE(fileExists(plotPath()));
    expectSafeStateAtTheEnd(logPath());
}

INSTANTIATE_TEST_SUITE_P(DemoRun, StopSignal,
                         testing::Values(StopCase{"Sigint", SIGINT, 130, "SIGINT"},
                                         StopCase{"Sigterm", SIGTERM, 143, "SIGTERM"},
                                         StopCase{"Sighup", SIGHUP, 129, "SIGHUP"},
                                         StopCase{"Sigquit", SIGQUIT, 131, "SIGQUIT"},
                                         StopCase{"Sigpipe", SIGPIPE, 141, "SIGPIPE"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under nohup a dropped session's SIGHUP is ignored, and the capture goes on to its plot.
TEST_F(DemoRun, NohupKeepsCapturingThroughSighup) {
    SimProcess sim({"--log", logPath(), "--pace"});
    LiveProcess demo({"/usr/bin/nohup", BIN_DIR "/veltra-demo", "kennlinie1"}, demoOptions(sim.device()));
    demo.closeInput();
    ASSERT_TRUE(demo.waitForOutput("\x1b[1K\r25%", 60000));
    demo.signal(SIGHUP);
    const ProcessResult result = demo.finish(60000);
    sim.stop();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(plotPath()).size(), 256u + 9u * 1024u * 4u);
    EXPECT_FALSE(fileExists(partialPath()));
    expectSafeStateAtTheEnd(logPath());
}

struct SwitchOffCase {
    const char* name;
    // The sim's fault options, from the request number of the gate's switch-off after the curves.
    std::vector<std::string> faults;
    int status;
    const char* err;       // all of standard error
    const char* endState;  // the board's outputs as its log ends
};

void PrintTo(const SwitchOffCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchOff : public DemoRun, public testing::WithParamInterface<SwitchOffCase> {};

// After kennlinie1's nine curves the gate and then the supply are switched off. Each is tried
// on its own until the board acknowledges it; one that it never does ends the routine with 1
// and names what may still be on, and the complete file is kept but not plotted.
TEST_P(SwitchOff, SupplyGoesOffAndTheStatusTellsWhatIsStillOn) {
    const SwitchOffCase& c = GetParam();
    const unsigned gateOff = startupRequests() + 2 * 9 + 1;
    std::vector<std::string> args = {"--log", logPath()};
    for (const std::string& fault : c.faults) {
        args.push_back(fault == "GATE_OFF"     ? std::to_string(gateOff)
                       : fault == "SUPPLY_OFF" ? std::to_string(gateOff + 1)
                                               : fault);
    }
    SimProcess sim(args);
    const ProcessResult result = demo({"kennlinie1"}, sim.device());
    sim.stop();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(readFile(plotPath()).size(), 256u + 9u * 1024u * 4u);
    EXPECT_EQ(kurvix.received().empty(), c.status != 0) << "plotted only when the board is off";
    const std::vector<std::string> lines = logLines(logPath());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.endState, 0), 0u) << lines.back();
    // The supply's switch-off is sent whatever became of the gate's.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(": 10 0"), std::string::npos) << lines[lines.size() - 2];
}

INSTANTIATE_TEST_SUITE_P(
    DemoRun, SwitchOff,
    testing::Values(
        SwitchOffCase{"GateReplyLostOnce",
                      {"--silent-from", "GATE_OFF", "--silent-count", "1"},
                      0,
                      "",
                      "state: digital 0 0, analog 0 0"},
        SwitchOffCase{"GateRefusedOnce", {"--refuse-request", "GATE_OFF"}, 0, "", "state: digital 0 0, analog 0 0"},
        SwitchOffCase{"GateRefused",
                      {"--refuse-request", "GATE_OFF", "--refuse-count", "5"},
                      1,
                      "[Veltra] Fehler: Das Board ist möglicherweise noch eingeschaltet: Gate (Analogausgang 1) "
                      "nicht abgeschaltet (vom Board abgelehnt). Das Board von der Versorgung trennen.\n",
                      "state: digital 0 0, analog 0 600"},
        SwitchOffCase{"SupplyRefused",
                      {"--refuse-request", "SUPPLY_OFF", "--refuse-count", "5"},
                      1,
                      "[Veltra] Fehler: Das Board ist möglicherweise noch eingeschaltet: Versorgung (Analogausgang 0) "
                      "nicht abgeschaltet (vom Board abgelehnt). Das Board von der Versorgung trennen.\n",
                      "state: digital 0 0, analog 1023 0"},
        SwitchOffCase{"BoardSilentFromGate",
                      {"--silent-from", "GATE_OFF"},
                      1,
                      "[Veltra] Fehler: Das Board ist möglicherweise noch eingeschaltet: Gate (Analogausgang 1) "
                      "nicht abgeschaltet (Verbindung unterbrochen.); Versorgung (Analogausgang 0) nicht abgeschaltet "
                      "(Verbindung unterbrochen.). Das Board von der Versorgung trennen.\n",
                      // The silent board still carried the requests out.
                      "state: digital 0 0, analog 0 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoRun, SelfTestAndSchluss) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"selbsttest"}}) {
        SimProcess sim({"--log", logPath()});
        ProcessResult result = demo(args, sim.device());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, startLines(sim.device()) + "Schluss.\n");
        sim.stop();
        const std::vector<std::string> lines = logLines(logPath());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "4: 4");
        EXPECT_EQ(lines.back(), "state: digital 0 0, analog 0 0, self-test 1");
    }
}

TEST_F(DemoRun, ErrorsEndWithStatusOne) {
    ProcessResult noBoard = demo({}, "/nonexistent/tty");
    EXPECT_EQ(noBoard.status, 1);
    EXPECT_EQ(noBoard.err,
              "[Veltra] Fehler: Fehler beim Öffnen des Gerätes: /nonexistent/tty: No such file or directory\n");
    EXPECT_EQ(noBoard.out.find("Schluss."), std::string::npos);

    // A copy of the demo with no kurvix beside it, in the working folder or on PATH.
    SimProcess sim;
    ASSERT_EQ(::unlink(kurvix.scratch().file("kurvix").c_str()), 0);
    const std::string copy = kurvix.scratch().file("veltra-demo");
    writeFile(copy, readFile(BIN_DIR "/veltra-demo"), true);
    ProcessResult noKurvix = demo({"kennlinie1"}, sim.device(), copy);
    EXPECT_EQ(noKurvix.status, 1);
    EXPECT_EQ(noKurvix.err,
              "[Veltra] Fehler: Fehler beim Aufruf von kurvix: kein Programm kurvix gefunden, gesucht in "
              "./kurvix, " +
                  kurvix.scratch().path() + "/kurvix und im Suchpfad PATH\n");
    EXPECT_TRUE(fileExists(plotPath()));
    EXPECT_FALSE(fileExists(partialPath())) << "the complete plot file needs no partial copy";
}

// Without ./kurvix the demo takes the kurvix beside its own program file, else the one on PATH.
TEST_F(DemoRun, FindsKurvixBesideItselfThenOnPath) {
    SimProcess sim;
    ASSERT_EQ(::unlink(kurvix.scratch().file("kurvix").c_str()), 0);
    const std::string recorder = "#!/bin/sh\necho \"$0 $*\" > " + kurvix.scratch().file("ran") + "\n";
    writeFile(kurvix.binDir() + "/kurvix", recorder, true);
    for (const char* folder : {"beside", "alone"}) {
        ASSERT_EQ(::mkdir(kurvix.scratch().file(folder).c_str(), 0700), 0);
    }
    const std::string beside = kurvix.scratch().file("beside/kurvix");
    writeFile(beside, recorder, true);
    const std::string withKurvix = kurvix.scratch().file("beside/veltra-demo");
    const std::string alone = kurvix.scratch().file("alone/veltra-demo");
    writeFile(withKurvix, readFile(BIN_DIR "/veltra-demo"), true);
    writeFile(alone, readFile(BIN_DIR "/veltra-demo"), true);

    ProcessResult besideRun = demo({"kennlinie1"}, sim.device(), withKurvix);
    EXPECT_EQ(besideRun.status, 0) << besideRun.err;
    EXPECT_EQ(readFile(kurvix.scratch().file("ran")), beside + " --in test_plot --legend\n");
    ProcessResult pathRun = demo({"kennlinie1"}, sim.device(), alone);
    EXPECT_EQ(pathRun.status, 0) << pathRun.err;
    EXPECT_EQ(readFile(kurvix.scratch().file("ran")), kurvix.binDir() + "/kurvix --in test_plot --legend\n");
}

struct PlantedCase {
    const char* name;
    mode_t mode;
    uid_t fileOwner;
    bool throughLink;  // ./kurvix is a link, owned by linkOwner, to the program
    uid_t linkOwner;
    const char* reason;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedKurvix : public DemoRun, public testing::WithParamInterface<PlantedCase> {};

constexpr uid_t nobody = 65534;

// A ./kurvix that others could have planted or changed is not run: the demo says why and takes
// the kurvix beside its own program, which plots.
TEST_P(PlantedKurvix, IsPassedOverWithAWarning) {
    const PlantedCase& c = GetParam();
    const std::string planted = kurvix.scratch().file("kurvix");
    ASSERT_EQ(::unlink(planted.c_str()), 0);
    const std::string program = c.throughLink ? kurvix.scratch().file("planted-kurvix") : planted;
    writeFile(program, "#!/bin/sh\ntouch " + kurvix.scratch().file("ran") + "\n", true);
    ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(program.c_str(), c.fileOwner, c.fileOwner), 0) << "needs root";
    if (c.throughLink) {
        ASSERT_EQ(::symlink(program.c_str(), planted.c_str()), 0);
        ASSERT_EQ(::lchown(planted.c_str(), c.linkOwner, c.linkOwner), 0);
    }
    SimProcess sim;
    const ProcessResult result = demo({"kennlinie1"}, sim.device());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "[Veltra] Warnung: ./kurvix wird nicht gestartet: " + std::string(c.reason) + "; suche weiter.\n");
    EXPECT_FALSE(fileExists(kurvix.scratch().file("ran")));
    EXPECT_NE(kurvix.received().find("plot "), std::string::npos) << "the kurvix beside the demo plots";
}

INSTANTIATE_TEST_SUITE_P(
    DemoRun, PlantedKurvix,
    testing::Values(
        PlantedCase{"WorldWritable", 0777, 0, false, 0, "die Datei ist für andere beschreibbar"},
        PlantedCase{"GroupWritable", 0775, 0, false, 0, "die Datei ist für andere beschreibbar"},
        PlantedCase{"OtherUsersFile", 0755, nobody, false, 0, "die Datei gehört einem anderen Benutzer (uid 65534)"},
        PlantedCase{"OtherUsersLink", 0755, 0, true, nobody, "der Link gehört einem anderen Benutzer (uid 65534)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong command line names what is wrong, then the usage, on standard error, and touches no board.
TEST_F(DemoRun, UsageForWrongCommandLines) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"bogus"}, "unbekannte Routine bogus"},
        {{"selbsttest", "--", "x"}, "Optionen nach \"--\" gibt es nur für kennlinie1, kennlinie2 und kennwerte"},
        {{"kennlinie1", "x"}, "überzähliges Argument x"},
        {{"--"}, "Optionen nach \"--\" gibt es nur für kennlinie1, kennlinie2 und kennwerte"},
        {{"--help", "x"}, "unbekannte Routine x"},
        {{"-h", "selbsttest"}, "--help steht allein"},
        {{"--list-devices", "kennlinie1"}, "--list-devices steht allein (oder mit --device)"},
        {{"--output", "a.zmf"}, "--output gibt es nur für kennlinie1, kennlinie2 und kennwerte"},
        {{"kennlinie1", "-o"}, "--output braucht einen Wert (DATEI)"},
        {{"--device=", "kennlinie1"}, "--device: braucht einen Wert"},
        {{"--list-devices=1"}, "--list-devices nimmt keinen Wert"},
        {{"--devices", "x"}, "unbekannte Option --devices"},
        {{"--modell=4", "kennwerte"}, "--modell 4: erwartet 1 oder 3"},
        {{"-dX", "-q"}, "unbekannte Option -q"},
    };
    // One line says what was wrong and where to read more; the help itself is not repeated.
    for (const auto& [args, reason] : cases) {
        ProcessResult result = demo(args, "/nonexistent/tty");
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_EQ(result.err, "veltra-demo: " + reason + " (mehr mit veltra-demo --help)\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(DemoRun, HelpAndVersionOnStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        ProcessResult result = demo({option}, "/nonexistent/tty");
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.out.rfind("Aufruf: veltra-demo [OPTION]... [selbsttest | kennlinie1 | kennlinie2", 0), 0u)
            << result.out;
        for (const char* named : {"\n  -d, --device PFAD ", "\n  -o, --output DATEI ", "\n      --list-devices ",
                                  "\n  VELTRA_DEVICE ", "\n      --version "}) {
            EXPECT_NE(result.out.find(named), std::string::npos) << named;
        }
        EXPECT_EQ(result.err, "");
    }
    ProcessResult version = demo({"--version"}, "/nonexistent/tty");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "veltra-demo " VELTRA_VERSION "\n");
}
}  // namespace
