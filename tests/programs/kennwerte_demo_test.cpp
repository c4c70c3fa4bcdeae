// veltra-demo kennwerte against veltra-sim with known transistor parameters, through the
// real driver, writer, veltra-fit and kurvix; gnuplot is KurvixRun's recording stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "kurvix_run.h"
#include "sim_process.h"
#include "spice_cards.h"
#include "zmf.h"

namespace {

class KennwerteRun : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0);
        ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", kurvix.scratch().file("veltra-fit").c_str()), 0);
    }

    // The demo in the scratch folder on device, with the recording kurvix on PATH.
    ProcessOptions demoOptions(const std::string& device) {
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = device;
        options.env["PATH"] = kurvix.binDir() + ":/usr/bin:/bin";
        options.env["TMPDIR"] = kurvix.tmpDir();
        options.env["KURVIX_RECORD"] = kurvix.scratch().file("record");
        return options;
    }

    ProcessResult demo(const std::vector<std::string>& args, const std::string& device,
                       const std::string& program = BIN_DIR "/veltra-demo") {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, demoOptions(device));
    }

    // kennwerte on device with its output in the files "out" and "err"; once a quarter of the
    // capture is done the shell runs then ($demo is the demo's process), and the demo's status
    // lands in the file "status". The result is the shell's.
    ProcessResult kennwerteThen(const std::string& device, const std::string& then) {
        const std::string script =
            "\"$0\" kennwerte > out 2> err & demo=$!\n"
            "for i in $(seq 400); do grep -q '25%' out 2>/dev/null && break; sleep 0.05; done\n" +
            then + "; wait $demo; echo $? > status\n";
        return runProcess({"/bin/sh", "-c", script, BIN_DIR "/veltra-demo"}, demoOptions(device));
    }

    std::string file(const char* name) const { return readFile(kurvix.scratch().file(name)); }

    KurvixRun kurvix;
};

unsigned bigWord(const std::string& bytes, size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

// The raw readings beside a capture: the raw layout's header with the capture's curve parameter,
// then every sample of the capture with the supply reading as x and the drain reading as y. The
// capture's point k holds drain k as x and, where the drain reads below the supply, their
// difference as y; the raw file also keeps the supply where the drain reads at or above it,
// which reading noise makes happen.
void expectRawReadingsOf(const std::string& capture, const std::string& raw, bool noisy) {
    ASSERT_GE(capture.size(), 256u);
    const ZmfHeader header = rawReadingsHeader(static_cast<uint16_t>(uint8_t(capture[23]) | uint8_t(capture[24]) << 8),
                                               static_cast<uint16_t>(uint8_t(capture[25]) | uint8_t(capture[26]) << 8));
    ASSERT_EQ(raw.size(), capture.size());
    EXPECT_TRUE(raw.substr(0, 256) == header.bytes());
    size_t drainAbove = 0;
    for (size_t at = 256; at < raw.size(); at += 4) {
        const size_t sample = (at - 256) / 4 % 1024;
        const unsigned curve = bigWord(raw, at) >> 10;
        const unsigned supply = bigWord(raw, at) & 0x3FF;
        const unsigned drain = bigWord(raw, at + 2);
        ASSERT_EQ(curve, (at - 256) / 4 / 1024) << at;
        ASSERT_EQ(bigWord(capture, at), curve << 10 | drain) << at;
        ASSERT_EQ(bigWord(capture, at + 2), drain < supply ? supply - drain : 0) << at;
        // The supply steps through the codes, so its reading stays near the sample's place.
        EXPECT_NEAR(supply, sample, 16.0) << at;
        drainAbove += drain > supply;
    }
    if (noisy) {
        EXPECT_GT(drainAbove, 0u) << "no sample with the drain reading above the supply";
    }
}

// A value and its half width from veltra-fit's JSON result, scaled to the unit shown.
struct Shown {
    double value;
    double halfWidth;
};

Shown fromResult(const std::string& json, const std::string& name, double scale) {
    const std::regex entry("\"" + name + "\": \\{\"value\": ([-0-9.eE+]+), \"half_width\": ([-0-9.eE+]+)");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(json, match, entry)) << name << " in " << json;
    return match.empty() ? Shown{0, 0} : Shown{std::stod(match[1]) * scale, std::stod(match[2]) * scale};
}

// The note in the plot's title holds each fitted value and half width of the JSON result,
// rounded to the decimals veltra-fit prints, and the very text veltra-fit printed.
void expectNoteHoldsTheResult(const std::string& commands, const std::string& json, const std::string& printedText) {
    struct Line {
        const char* note;     // the line's head in the note
        const char* console;  // the same line's head on the console
        const char* unit;
        const char* jsonName;
        double scale;
        int decimals;
    };
    const Line lines[] = {{"U_\\{th\\}", "U_th", "V", "VTO", 1, 3},
                          {"k", "k", "mA/V\u00b2", "KP", 1e3, 2},
                          {"\u03bb", "\u03bb", "1/V", "LAMBDA", 1, 4}};
    for (const Line& line : lines) {
        const std::string number = "(-?[0-9]+\\.[0-9]+)";
        const std::string tail = " = " + number + " " + line.unit + " \u00b1 " + number + " " + line.unit;
        std::smatch note;
        ASSERT_TRUE(std::regex_search(commands, note, std::regex("'" + std::string(line.note) + tail + "'")))
            << line.jsonName << " in " << commands;
        const Shown result = fromResult(json, line.jsonName, line.scale);
        // The usual decimals, or more where the half width needs them to show its first digit.
        const int decimals = static_cast<int>(note[1].length() - note[1].str().find('.') - 1);
        EXPECT_GE(decimals, line.decimals) << note[0];
        const double rounding = 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9);
        EXPECT_NEAR(std::stod(note[1]), result.value, rounding) << note[0];
        EXPECT_NEAR(std::stod(note[2]), result.halfWidth, rounding) << note[0];
        if (result.halfWidth > 0) {
            EXPECT_GT(std::stod(note[2]), 0) << note[0] << ": an interval printed as none";
        }
        std::smatch console;
        ASSERT_TRUE(std::regex_search(printedText, console, std::regex(std::string(line.console) + tail)))
            << printedText;
        EXPECT_EQ(console[1], note[1]);
        EXPECT_EQ(console[2], note[2]);
    }
}

double printed(const std::string& out, const std::string& name) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, std::regex("[\r\n]" + name + " = ([-0-9.]+) "))) << name << " in " << out;
    return match.empty() ? 0 : std::stod(match[1]);
}

TEST_F(KennwerteRun, CapturesFitsAndPlotsWithTheModel) {
    SimProcess sim({"--threshold", "1.75", "--k", "0.065", "--lambda", "0.06", "--noise", "2", "--seed", "9"});
    const ProcessResult result = demo({"kennwerte", "--", "--title", "Kennwerte"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Erfasse Ausgangskennlinien...\n"), std::string::npos);
    EXPECT_NEAR(printed(result.out, "U_th"), 1.75, 0.010);
    EXPECT_NEAR(printed(result.out, "k"), 65, 65 * 0.02);
    EXPECT_NEAR(printed(result.out, "\u03bb"), 0.06, 0.006);
    EXPECT_NE(result.out.find("Modellkarte: kennwerte.lib\n"), std::string::npos);
    EXPECT_NE(result.out.find("weiter mit 'e'\n"), std::string::npos);

    // The gate of each curve in whole mV, close to the codes 440 + 20 i at 5 V full scale.
    const std::string measured = file("kennwerte.zmf");
    ASSERT_EQ(measured.size(), 256u + 9 * 1024 * 4);
    const ZmfHeader header =
        outputFamilyHeader(static_cast<uint16_t>(uint8_t(measured[23]) | uint8_t(measured[24]) << 8),
                           static_cast<uint16_t>(uint8_t(measured[25]) | uint8_t(measured[26]) << 8));
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(header.firstParam + i * header.paramStep, (440 + 20 * i) * 5000.0 / 1023, 1.5) << i;
    }
    EXPECT_TRUE(measured.substr(0, 256) == header.bytes());
    expectRawReadingsOf(measured, file("kennwerte-roh.zmf"), true);
    EXPECT_EQ(file("kennwerte.lib").rfind(".model VELTRA_N NMOS (LEVEL=1 VTO=1.7", 0), 0u) << file("kennwerte.lib");
    EXPECT_TRUE(file("kennwerte-modell.zmf").substr(0, 256) == header.bytes());
    const std::string commands = kurvix.received();
    // The key layout, the model on top as thin black lines named once, the title's first line.
    EXPECT_NE(commands.find("set key "), std::string::npos) << commands;
    EXPECT_NE(commands.find("set title 'Kennwerte'.\"\\n\".'U_{th} = "), std::string::npos) << commands;
    for (int curve = 0; curve < 9; ++curve) {
        EXPECT_NE(commands.find("tempfileoverlay" + std::to_string(curve) + "\" using"), std::string::npos) << curve;
    }
    EXPECT_NE(commands.find(" title 'Modell' w l dt solid lw 1.5 lc rgb 'black'"), std::string::npos) << commands;
    expectNoteHoldsTheResult(commands, file("kennwerte.json"), result.out);
}

// The diode: captured, fitted by veltra-fit --modell diode at the temperature given, the values'
// intervals holding the virtual board's built-in diode (IS 2.52 nA, N 1.752, RS 0.568 Ω at
// 27 °C), drawn twice (the second picture, the log view, named with "-log"), the note holding
// the printed values, and both outputs at 0 at the end.
TEST_F(KennwerteRun, DiodeFittedAndDrawnTwice) {
    SimProcess sim({"--circuit", "diode", "--noise", "2", "--seed", "4", "--log", kurvix.scratch().file("board.log")});
    const ProcessResult result = demo({"--circuit", "diode", "--temperature", "27", "--average", "4", "-o", "d.zmf",
                                       "kennwerte", "--", "--terminal", "pngcairo", "--out", "d.png"},
                                      sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("Warnung"), std::string::npos) << result.err;
    const nlohmann::json json = nlohmann::json::parse(file("d.json"));
    EXPECT_EQ(json["model"], "DIODE");
    EXPECT_EQ(json["temperature_C"], 27);
    const nlohmann::json& p = json["parameters"];
    EXPECT_LE(p["IS"]["lower"].get<double>(), 2.52e-9) << p;
    EXPECT_GE(p["IS"]["upper"].get<double>(), 2.52e-9) << p;
    EXPECT_NEAR(p["N"]["value"].get<double>(), 1.752, p["N"]["half_width"].get<double>()) << p;
    EXPECT_NEAR(p["RS"]["value"].get<double>(), 0.568, p["RS"]["half_width"].get<double>()) << p;
    EXPECT_EQ(file("d.lib").find(".model VELTRA_D D(IS="), file("d.lib").find(".model")) << file("d.lib");
    EXPECT_TRUE(std::ifstream(kurvix.scratch().file("d.png")).good());
    EXPECT_TRUE(std::ifstream(kurvix.scratch().file("d-log.png")).good());
    // The log view was drawn last: its tics, its label, the model on top, the printed values.
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set ytics (\"1 nA\" 0, \"10 nA\" 1"), std::string::npos) << commands;
    EXPECT_NE(commands.find("set ylabel '|I| [A]'"), std::string::npos) << commands;
    EXPECT_NE(commands.find(" title 'Modell' w l"), std::string::npos) << commands;
    std::smatch printedIs;
    ASSERT_TRUE(std::regex_search(result.out, printedIs, std::regex("IS = ([0-9.]+ nA ×/÷ [0-9.]+)"))) << result.out;
    EXPECT_NE(commands.find("IS = " + printedIs[1].str()), std::string::npos) << commands;
    sim.stop();
    const std::string log = file("board.log");
    EXPECT_NE(log.rfind("state: digital 0 0, analog 0 0"), std::string::npos) << log.substr(log.size() - 200);
}

// An npn: captured, fitted with veltra-fit --modell gp, its output family drawn with the card's
// curves and the fitted values, then h_FE over I_C (the second picture named with "-hfe") on an
// x axis of currents; IS, BF, NF and VAF determined with intervals holding the built-in
// transistor's (Ebers-Moll: IS 10 fA, BF 200, NF 1, VAF 80 V), which has no knee current.
TEST_F(KennwerteRun, NpnFittedAndDrawnWithItsCurrentGain) {
    SimProcess sim({"--circuit", "npn", "--noise", "2", "--seed", "2"});
    const ProcessResult result =
        demo({"--circuit", "npn", "-o", "q.zmf", "kennwerte", "--", "--terminal", "pngcairo", "--out", "q.png"},
             sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json json = nlohmann::json::parse(file("q.json"));
    EXPECT_EQ(json["type"], "NPN");
    const nlohmann::json& p = json["parameters"];
    for (const auto& [name, truth] :
         std::vector<std::pair<const char*, double>>{{"IS", 1e-14}, {"BF", 200}, {"NF", 1}, {"VAF", 80}}) {
        ASSERT_TRUE(p[name]["value"].is_number()) << name << ": " << p;
        EXPECT_NEAR(p[name]["value"].get<double>(), truth, p[name]["half_width"].get<double>()) << name;
    }
    EXPECT_TRUE(p["IKF"]["half_width"].is_null()) << p;
    EXPECT_NE(file("q.lib").find(".model VELTRA_Q NPN"), std::string::npos) << file("q.lib");
    EXPECT_TRUE(std::ifstream(kurvix.scratch().file("q.png")).good());
    EXPECT_TRUE(std::ifstream(kurvix.scratch().file("q-hfe.png")).good());
    // The h_FE picture was drawn last: currents on x, the measured curve named, the card on top.
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set xtics (\"1 nA\" 0, \"10 nA\" 1"), std::string::npos) << commands;
    EXPECT_NE(commands.find("set xlabel 'I_C [A]'"), std::string::npos) << commands;
    EXPECT_NE(commands.find("title 'h_{FE} gemessen'"), std::string::npos) << commands;
    EXPECT_NE(commands.find(" title 'Modell' w l"), std::string::npos) << commands;
}

// A strong device (low threshold, large k) keeps the drain within a few codes; the fit lands at
// its minimum in each seed, not hundreds of mV below with lambda at the load line's pole, and
// calls the model adequate.
TEST_F(KennwerteRun, StrongDeviceAtItsMinimum) {
    for (const char* seed : {"1", "2", "3"}) {
        SimProcess sim({"--threshold", "0.8", "--k", "0.35", "--lambda", "0.05", "--noise", "2", "--seed", seed});
        const ProcessResult result = demo({"kennwerte"}, sim.device());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("beschreibt die Messung nicht"), std::string::npos) << result.err;
        const Shown threshold = fromResult(file("kennwerte.json"), "VTO", 1);
        const Shown k = fromResult(file("kennwerte.json"), "KP", 1);
        // The false minimum lay 300 to 600 mV below with k 17 % low; the intervals' coverage
        // over many seeds is fit_seeds_test's.
        EXPECT_LT(std::fabs(threshold.value - 0.8), 0.15) << "seed " << seed;
        EXPECT_LT(std::fabs(k.value - 0.35), 0.1 * 0.35) << "seed " << seed;
        EXPECT_LT(threshold.halfWidth, 0.15) << "seed " << seed;
        EXPECT_NE(file("kennwerte.json").find("\"adequate\": true"), std::string::npos) << "seed " << seed;
    }
}

// A threshold above every gate: no current flows, and kennwerte ends with status 1 where
// veltra-fit says so, without values and without a plot.
TEST_F(KennwerteRun, DeviceThatNeverConductsEndsWithOne) {
    SimProcess sim({"--threshold", "3.2", "--noise", "2", "--seed", "4"});
    const ProcessResult result = demo({"kennwerte"}, sim.device());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("veltra-fit: Die Anpassung an kennwerte.zmf ist nicht möglich (der Transistor leitet "
                              "im gemessenen Bereich nicht: kein Strom über dem Rauschen bis U_GS = 2,93 V); es "
                              "werden keine Werte ausgegeben.\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte.lib")));
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands"))) << "nothing is plotted";
}

// Options after "--" come after the demo's and win over them: a note of the user's own
// replaces the fitted values, and the model is still overlaid.
TEST_F(KennwerteRun, UserNoteReplacesTheFittedValues) {
    SimProcess sim({"--noise", "2", "--seed", "3"});
    const ProcessResult result = demo({"kennwerte", "--", "--note=Probe 7"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set title 'Probe 7'\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("U_{th}"), std::string::npos) << commands;
    EXPECT_NE(commands.find("title 'Modell'"), std::string::npos) << commands;
}

// A copy of the demo in the scratch folder, so that no veltra-fit lies beside it either.
TEST_F(KennwerteRun, MissingFitProgramKeepsTheCapture) {
    SimProcess sim;
    ASSERT_EQ(::unlink(kurvix.scratch().file("veltra-fit").c_str()), 0);
    const std::string copy = kurvix.scratch().file("veltra-demo");
    writeFile(copy, readFile(BIN_DIR "/veltra-demo"), true);
    const ProcessResult result = demo({"kennwerte"}, sim.device(), copy);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "[Veltra] Fehler: Fehler beim Aufruf von veltra-fit: kein Programm veltra-fit gefunden, "
              "gesucht in ./veltra-fit, " +
                  kurvix.scratch().path() + "/veltra-fit und im Suchpfad PATH\n");
    EXPECT_EQ(file("kennwerte.zmf").size(), 256u + 9 * 1024 * 4);
    EXPECT_EQ(file("kennwerte-roh.zmf").size(), 256u + 9 * 1024 * 4) << "both files are complete before the fit";
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands"))) << "nothing is plotted";
}

// Raw readings that cannot be written (here a folder holds their name) end the run before the
// fit, with the file and the reason; the folder is left as it was.
TEST_F(KennwerteRun, UnwritableRawReadingsStopBeforeTheFit) {
    SimProcess sim;
    ASSERT_EQ(::mkdir(kurvix.scratch().file("kennwerte-roh.zmf").c_str(), 0700), 0);
    const ProcessResult result = demo({"kennwerte"}, sim.device());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "[Veltra] Fehler: Datei konnte nicht geschrieben werden: kennwerte-roh.zmf: keine reguläre Datei, "
              "sondern ein Verzeichnis; nichts geändert\n");
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte.lib"))) << "veltra-fit ran";
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands"))) << "nothing is plotted";
    struct stat folder {};
    EXPECT_EQ(::stat(kurvix.scratch().file("kennwerte-roh.zmf").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
}

// A measurement file that cannot be written (a folder takes its name during the capture, after
// the check at the start) keeps the complete capture as the partial file, with its raw readings
// beside it, as kennlinie1 does: one capture path for every routine. No fit, no plot.
TEST_F(KennwerteRun, UnwritableMeasurementFileKeepsTheCurvesAsAPartialFile) {
    SimProcess sim({"--pace"});
    // The folder appears once a quarter of the capture is done.
    const ProcessResult run = kennwerteThen(sim.device(), "mkdir kennwerte.zmf");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(file("status"), "1\n");
    EXPECT_EQ(file("err"),
              "[Veltra] Fehler: Datei konnte nicht geschrieben werden: kennwerte.zmf: keine reguläre "
              "Datei, sondern ein Verzeichnis; nichts geändert\n"
              "[Veltra] Teilmessung: 9 von 9 Kurven gesichert in kennwerte.zmf.teil\n"
              "[Veltra] Rohwerte der Teilmessung gesichert in kennwerte-roh.zmf.teil\n");
    EXPECT_EQ(file("kennwerte.zmf.teil").size(), 256u + 9 * 1024 * 4);
    expectRawReadingsOf(file("kennwerte.zmf.teil"), file("kennwerte-roh.zmf.teil"), false);
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte-roh.zmf")));
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte.lib"))) << "veltra-fit ran";
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands"))) << "nothing is plotted";
}

// The board never acknowledges the gate's switch-off after the capture: the supply still goes
// off, the measurement is kept, and the routine ends with 1 naming the gate, without a fit.
TEST_F(KennwerteRun, BoardThatMayStillBeOnEndsWithOneBeforeTheFit) {
    const std::string log = kurvix.scratch().file("board.log");
    // Three requests of the start-up, two per curve, then the gate's switch-off.
    SimProcess sim({"--log", log, "--refuse-request", std::to_string(3 + 2 * 9 + 1), "--refuse-count", "5"});
    const ProcessResult result = demo({"kennwerte"}, sim.device());
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "[Veltra] Fehler: Das Board ist möglicherweise noch eingeschaltet: Gate (Analogausgang 1) "
              "nicht abgeschaltet (vom Board abgelehnt). Das Board von der Versorgung trennen.\n");
    EXPECT_EQ(file("kennwerte.zmf").size(), 256u + 9 * 1024 * 4);
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte.lib"))) << "no fit";
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands"))) << "no plot";
    const std::vector<std::string> lines = logLines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(": 10 0"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind("state: digital 0 0, analog 0 600", 0), 0u) << lines.back();
}

// SIGTERM in the middle of a capture at the line rate of a real adapter: the finished curves
// are kept, the outputs go to 0, and the status tells the signal.
TEST_F(KennwerteRun, StopSignalKeepsTheFinishedCurvesAndLeavesTheBoardSafe) {
    const std::string log = kurvix.scratch().file("board.log");
    SimProcess sim({"--log", log, "--pace"});
    // The demo is signalled once a quarter of the capture is done.
    const ProcessResult result = kennwerteThen(sim.device(), "kill -TERM $demo");
    ASSERT_EQ(result.status, 0) << result.err;
    sim.stop();
    EXPECT_EQ(file("status"), "143\n");
    const std::string err = file("err");
    std::smatch kept;
    ASSERT_TRUE(std::regex_match(err, kept,
                                 std::regex("\\[Veltra\\] Messung abgebrochen \\(SIGTERM\\): ([0-9]) von 9 "
                                            "Kurven gesichert in kennwerte.zmf.teil\n"
                                            "\\[Veltra\\] Rohwerte der Teilmessung gesichert in "
                                            "kennwerte-roh.zmf.teil\n")))
        << err;
    // Under load the signal may come as late as after the last curve; the capture then still
    // counts as stopped.
    EXPECT_GE(std::stoul(kept[1]), 2u);
    EXPECT_LE(std::stoul(kept[1]), 9u);
    EXPECT_EQ(file("kennwerte.zmf.teil").size(), 256 + std::stoul(kept[1]) * 1024 * 4);
    expectRawReadingsOf(file("kennwerte.zmf.teil"), file("kennwerte-roh.zmf.teil"), false);
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte.zmf")));
    EXPECT_FALSE(fileExists(kurvix.scratch().file("kennwerte-roh.zmf")));
    const std::vector<std::string> lines = logLines(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find(": 11 0"), std::string::npos) << lines[lines.size() - 3];
    EXPECT_NE(lines[lines.size() - 2].find(": 10 0"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().find("state: digital 0 0, analog 0 0"), 0u) << lines.back();
}

}  // namespace

namespace {

// The script runs the programs of this build and leaves the source tree's build/ alone.
TEST(KennwerteScript, DrawsThePngEndToEnd) {
    TempDir plots;
    ProcessOptions options;
    options.env["VELTRA_BIN"] = BIN_DIR;
    options.env["VELTRA_PLOT_DIR"] = plots.path();
    options.env["DISPLAY"] = std::nullopt;
    const std::string png = plots.file("kennwerte.png");
    const ProcessResult result = runProcess({"/bin/sh", SOURCE_DIR "/scripts/demo", "kennwerte"}, options);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("U_th = "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Plot gespeichert: " + png), std::string::npos) << result.out;
    const std::string bytes = readFile(png);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace

// On a transistor that is not square-law (a LEVEL=3 SPICE card on the board) the whole
// chain runs too: capture, fit, card and the plot with the model overlaid.
TEST_F(KennwerteRun, RunsOnASpiceTransistor) {
    writeFile(kurvix.scratch().file("n3.lib"), level3SpiceFile);
    SimProcess sim({"--spice", kurvix.scratch().file("n3.lib"), "--noise", "1", "--seed", "4"});
    const ProcessResult result = demo({"kennwerte"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(file("kennwerte.zmf").size(), 256u + 9 * 1024 * 4);
    // The square law does not describe this device, and the card says so at its top.
    const std::string card = file("kennwerte.lib");
    EXPECT_EQ(card.rfind("* Warnung: Das quadratische Modell beschreibt die Messung nicht", 0), 0u) << card;
    EXPECT_NE(card.find("\n.model VELTRA_N NMOS (LEVEL=1 VTO="), std::string::npos) << card;
    EXPECT_NE(result.err.find("beschreibt die Messung nicht"), std::string::npos) << result.err;
    EXPECT_NE(kurvix.received().find("tempfileoverlay8\""), std::string::npos) << "the model drawn over the capture";
    // The plot says so as well, under the fitted values.
    EXPECT_NE(kurvix.received().find("'.\"\\n\".'Warnung: das quadratische Modell beschreibt die Messung nicht'"),
              std::string::npos)
        << kurvix.received();
    const size_t fit = result.out.find("U_th = ");
    ASSERT_NE(fit, std::string::npos) << result.out;
    std::printf("%s", result.out.substr(fit, result.out.find("Modellkarte") - fit).c_str());
}
