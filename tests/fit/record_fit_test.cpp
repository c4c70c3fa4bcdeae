// veltra-fit on the capture record that veltra-demo kennwerte leaves beside its capture, through
// the real programs: veltra-sim as the board (2 LSB noise, fixed seeds), veltra-demo, veltra-fit,
// kurvix with KurvixRun's recording gnuplot. The transistors' true values are the sim's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kurvix_run.h"
#include "sim_process.h"
#include "spice_cards.h"

namespace {

using Json = nlohmann::json;

constexpr double threshold = 1.75;  // V
constexpr double k = 0.065;         // A/V²
constexpr double lambda = 0.06;     // 1/V

std::vector<std::string> device(const std::string& circuit, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--circuit", circuit, "--noise", "2", "--seed", "9"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> builtIn(const std::string& circuit, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--threshold", "1.75", "--k", "0.065", "--lambda", "0.06"};
    args.insert(args.end(), more.begin(), more.end());
    return device(circuit, args);
}

class RecordFit : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0);
        ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", kurvix.scratch().file("veltra-fit").c_str()), 0);
    }

    ProcessOptions options(const std::string& board) const {
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = board;
        options.env["XDG_CONFIG_HOME"] = kurvix.scratch().file("config");
        return kurvix.withEnvironment(options);
    }

    // veltra-demo with args on the board; the run must succeed.
    ProcessResult demo(const std::vector<std::string>& args, const std::string& board) {
        std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult result = runProcess(argv, options(board));
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    ProcessResult fit(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {BIN_DIR "/veltra-fit"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, options(""));
    }

    // kennwerte into name.zmf on a sim with simArgs; its JSON result.
    Json kennwerte(const std::vector<std::string>& simArgs, const std::string& name,
                   const std::vector<std::string>& demoArgs = {}) {
        SimProcess sim(simArgs);
        std::vector<std::string> args = demoArgs;
        args.insert(args.end(), {"--output", name + ".zmf", "kennwerte"});
        demo(args, sim.device());
        return Json::parse(file(name + ".json"));
    }

    std::string file(const std::string& name) const { return readFile(kurvix.scratch().file(name)); }
    std::string path(const std::string& name) const { return kurvix.scratch().file(name); }

    KurvixRun kurvix;
};

double value(const Json& result, const char* name) {
    return result["parameters"][name]["value"].get<double>();
}
double halfWidth(const Json& result, const char* name) {
    return result["parameters"][name]["half_width"].get<double>();
}

// The truth within the 95 % interval, with the rounding of the 17 digits' text.
void expectCovers(const Json& result, const char* name, double truth) {
    EXPECT_LE(std::fabs(value(result, name) - truth), halfWidth(result, name) * (1 + 1e-9))
        << name << " = " << value(result, name) << " ± " << halfWidth(result, name) << ", truth " << truth;
}

// How the same device is given to the sim: the built-in square law, or mirrored LEVEL=1 cards.
struct Mirror {
    const char* name;
    bool spice;
};

class MirroredDevices : public RecordFit, public testing::WithParamInterface<Mirror> {};

// A PMOS and an NMOS of mirrored parameters give mirrored parameters, each within the fit's
// interval and goals, the PMOS with SPICE's signs; the pmos board ends in its safe state.
TEST_P(MirroredDevices, GiveMirroredParameters) {
    std::vector<std::string> nmos = builtIn("nmos");
    std::vector<std::string> pmos = builtIn("pmos", {"--log", path("pmos.log")});
    if (GetParam().spice) {
        writeFile(path("n.lib"), squareLawSpiceFile(threshold, k, lambda));
        writeFile(path("p.lib"), "* mirrored\n.MODEL Sq_P pmos (Level=1 VTO=-1.75 KP=0.065 LAMBDA=0.06)\n");
        nmos = device("nmos", {"--spice", path("n.lib")});
        pmos = device("pmos", {"--spice", path("p.lib"), "--log", path("pmos.log")});
    }
    const Json n = kennwerte(nmos, "n");
    const Json p = kennwerte(pmos, "p", {"--circuit", "pmos"});
    for (const Json* result : {&n, &p}) {
        EXPECT_TRUE((*result)["adequate"].get<bool>()) << result->dump();
        expectCovers(*result, "KP", k);
        expectCovers(*result, "LAMBDA", lambda);
        EXPECT_NEAR(value(*result, "KP"), k, k * 0.02);
        EXPECT_NEAR(value(*result, "LAMBDA"), lambda, 0.006);
    }
    expectCovers(n, "VTO", threshold);
    expectCovers(p, "VTO", -threshold);
    EXPECT_NEAR(value(p, "VTO"), -value(n, "VTO"), halfWidth(p, "VTO") + halfWidth(n, "VTO"));
    EXPECT_NEAR(value(p, "KP"), value(n, "KP"), halfWidth(p, "KP") + halfWidth(n, "KP"));
    EXPECT_NEAR(value(p, "LAMBDA"), value(n, "LAMBDA"), halfWidth(p, "LAMBDA") + halfWidth(n, "LAMBDA"));
    EXPECT_EQ(p["device"], "PMOS");
    EXPECT_FALSE(n.contains("device"));
    EXPECT_EQ(file("p.lib").rfind(".model VELTRA_P PMOS (LEVEL=1 VTO=-1.7", 0), 0u) << file("p.lib");
    EXPECT_EQ(file("n.lib").rfind(".model VELTRA_N NMOS (LEVEL=1 VTO=1.7", 0), 0u) << file("n.lib");
    EXPECT_EQ(Json::parse(file("p.zmf.aufnahme.json"))["routine"], "kennwerte");
    const std::vector<std::string> lines = logLines(path("pmos.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().find("state: digital 0 0, analog 1023 1023"), 0u) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Sim, MirroredDevices, testing::Values(Mirror{"BuiltIn", false}, Mirror{"Spice", true}),
                         [](const testing::TestParamInfo<Mirror>& info) { return std::string(info.param.name); });

// On a board with R_D = 105 Ohm: told so, the fit finds k as well as on 100 Ohm; told 100 Ohm,
// k is biased beyond its interval; with R_D = 105 stored by kalibrieren, right again.
TEST_F(RecordFit, DrainResistorReachesTheLoadLine) {
    SimProcess sim(builtIn("nmos", {"--rdrain", "105"}));
    demo({"--rdrain", "105", "--output", "told.zmf", "kennwerte"}, sim.device());
    const Json told = Json::parse(file("told.json"));
    expectCovers(told, "KP", k);
    expectCovers(told, "VTO", threshold);
    EXPECT_EQ(Json::parse(file("told.zmf.aufnahme.json"))["schaltung"]["widerstaende"]["R_D"], 105.0);

    demo({"--output", "untold.zmf", "kennwerte"}, sim.device());
    const Json untold = Json::parse(file("untold.json"));
    EXPECT_GT(value(untold, "KP") - k, 3 * halfWidth(untold, "KP")) << untold.dump();

    demo({"--reference", "200=0,9775", "--reference", "900=4,3988", "--resistor", "R_D=105", "kalibrieren"},
         sim.device());
    demo({"--output", "stored.zmf", "kennwerte"}, sim.device());
    const Json stored = Json::parse(file("stored.json"));
    expectCovers(stored, "KP", k);
    const Json record = Json::parse(file("stored.zmf.aufnahme.json"));
    EXPECT_EQ(record["schaltung"]["widerstaende_herkunft"]["R_D"], "kalibrierung");
    // The results name the calibration the capture applied, its file and date; an uncalibrated
    // capture says so.
    EXPECT_EQ(stored["calibration"]["calibrated"], true) << stored.dump();
    EXPECT_EQ(stored["calibration"]["source"], record["kalibrierung"]["quelle"]);
    EXPECT_EQ(stored["calibration"]["created"], record["kalibrierung"]["created"]);
    const std::string card = file("stored.lib");
    EXPECT_NE(card.find("\n* Gemessen mit der Kalibrierung " + record["kalibrierung"]["quelle"].get<std::string>() +
                        " vom " + record["kalibrierung"]["created"].get<std::string>() + "\n"),
              std::string::npos)
        << card;
    EXPECT_EQ(told["calibration"]["calibrated"], false) << told.dump();
    EXPECT_NE(file("told.lib").find("\n* Gemessen unkalibriert"), std::string::npos) << file("told.lib");
}

// --average 16 takes the noise of each averaged code down by 4, and so the intervals.
TEST_F(RecordFit, AveragingShrinksTheIntervals) {
    const Json once = kennwerte(builtIn("pmos"), "once", {"--circuit", "pmos"});
    const Json sixteen = kennwerte(builtIn("pmos"), "sixteen", {"--circuit", "pmos", "--average", "16"});
    for (const char* name : {"VTO", "KP", "LAMBDA"}) {
        const double ratio = halfWidth(once, name) / halfWidth(sixteen, name);
        EXPECT_GE(ratio, 3.0) << name;
        EXPECT_LE(ratio, 5.0) << name;
    }
    expectCovers(sixteen, "KP", k);
    expectCovers(sixteen, "VTO", -threshold);
}

// A short-channel LEVEL=3 device (THETA, VMAX, series resistances) is no square law: from the
// record's raw codes the LEVEL=1 fit says so.
TEST_F(RecordFit, SquareLawOfAShortChannelDeviceIsNotAdequate) {
    writeFile(path("short.lib"), level3SpiceFile);
    const Json result = kennwerte(device("nmos", {"--spice", path("short.lib")}), "short", {"--steps", "2:3:6"});
    EXPECT_FALSE(result["adequate"].get<bool>()) << result.dump();
    ASSERT_FALSE(result["warnings"].empty());
}

// The LEVEL=3 card of a pmos is a PMOS card: simulated by ngspice in the pmos circuit it gives
// the capture it was fitted to again, within the noise.
TEST_F(RecordFit, Level3PmosCardReproducesTheCapture) {
    kennwerte(builtIn("pmos"), "p3", {"--circuit", "pmos", "--modell", "3"});
    const std::string card = file("p3.lib");
    ASSERT_NE(card.find(".model VELTRA_P PMOS (LEVEL=3 VTO=-1.7"), std::string::npos) << card;
    {
        SimProcess again({"--circuit", "pmos", "--spice", path("p3.lib")});
        demo({"--circuit", "pmos", "--output", "again.zmf", "kennlinie1"}, again.device());
    }
    const Json measured = Json::parse(file("p3.zmf.aufnahme.json"));
    const Json simulated = Json::parse(file("again.zmf.aufnahme.json"));
    ASSERT_EQ(measured["sequenzen"].size(), simulated["sequenzen"].size());
    double squares = 0;
    size_t count = 0;
    for (size_t s = 0; s < measured["sequenzen"].size(); ++s) {
        const Json& a = measured["sequenzen"][s]["codes"][1];
        const Json& b = simulated["sequenzen"][s]["codes"][1];
        ASSERT_EQ(a.size(), b.size());
        double bias = 0;
        for (size_t j = 0; j < a.size(); ++j) {
            const double d = a[j].get<double>() - b[j].get<double>();
            bias += d;
            squares += d * d;
            ++count;
        }
        // The card's KAPPA and ETA stand in for lambda: a square law's curves within 1 LSB.
        EXPECT_LT(std::fabs(bias / double(a.size())), 1.0) << "curve " << s;
    }
    // 2 LSB of noise, and what the card misses of a square law.
    EXPECT_LT(std::sqrt(squares / double(count)), 2.5);
}

// veltra-fit's refusals of a record and of a pmos operating point with the wrong signs.
TEST_F(RecordFit, RefusesWhatItCannotFit) {
    {
        SimProcess sim(builtIn("pmos"));
        demo({"--circuit", "pmos", "--output", "p.zmf", "kennlinie1"}, sim.device());
    }
    const ProcessResult point = fit({"--arbeitspunkt", "-3.0,-2", "p.zmf"});
    ASSERT_EQ(point.status, 0) << point.err;
    EXPECT_NE(point.out.find("Arbeitspunkt U_GS = -3.000 V, U_DS = -2.000 V"), std::string::npos) << point.out;
    EXPECT_NE(point.out.find("  I_D = -"), std::string::npos) << point.out;
    const double current = Json::parse(file("p.json"))["operating_point"]["I_D"]["value"].get<double>();
    const double expected = -k / 2 * std::pow(3.0 - threshold, 2) * (1 + lambda * 2);
    EXPECT_NEAR(current, expected, 0.01 * std::fabs(expected));

    const ProcessResult positive = fit({"--arbeitspunkt", "3.0,2", "p.zmf"});
    EXPECT_EQ(positive.status, 2);
    EXPECT_EQ(positive.err,
              "veltra-fit: --arbeitspunkt: p.zmf ist ein PMOS; U_GS und U_DS sind dort negativ (wie in SPICE), etwa "
              "--arbeitspunkt -3.0,-2.0 (mehr mit veltra-fit --help)\n");

    const std::string record = file("p.zmf.aufnahme.json");
    Json npn = Json::parse(record);
    npn["schaltung"]["name"] = "npn";
    npn["schaltung"]["widerstaende"] = {{"R_C", 100.0}, {"R_B", 22000.0}};
    npn["schaltung"]["widerstaende_herkunft"] = {{"R_C", "vorgabe"}, {"R_B", "vorgabe"}};
    writeFile(path("p.zmf.aufnahme.json"), npn.dump());
    const ProcessResult bipolar = fit({"p.zmf"});
    EXPECT_EQ(bipolar.status, 1);
    EXPECT_EQ(bipolar.err,
              "veltra-fit: Die Aufnahme p.zmf.aufnahme.json ist von der Schaltung npn; einen Bipolartransistor "
              "passt veltra-fit --modell gp an.\n");

    writeFile(path("p.zmf.aufnahme.json"), record.substr(0, record.size() / 2));
    const ProcessResult broken = fit({"p.zmf"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err.find("veltra-fit: p.zmf.aufnahme.json: Aufnahme unlesbar: "), 0u) << broken.err;

    // Larger than any record: refused from its size, without reading it (a sparse file).
    ASSERT_EQ(::truncate(path("p.zmf.aufnahme.json").c_str(), 400 * 1000 * 1000), 0);
    const ProcessResult huge = fit({"p.zmf"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("ist größer als jede Aufnahme"), std::string::npos) << huge.err;
}

#if !defined(__SANITIZE_ADDRESS__)
// A record that would not fit into the memory left is refused before it is read (a sparse file
// of 60 MB, which takes about 570 MB to read, under an address-space limit of 300 MB).
TEST_F(RecordFit, RecordBeyondTheFreeMemoryIsRefused) {
    {
        SimProcess sim(builtIn("nmos"));
        demo({"--output", "m.zmf", "kennlinie1"}, sim.device());
    }
    ASSERT_EQ(::truncate(path("m.zmf.aufnahme.json").c_str(), 60 * 1000 * 1000), 0);
    ProcessOptions limited = options("");
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "ulimit -v 300000 && exec \"$0\" m.zmf", BIN_DIR "/veltra-fit"}, limited);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(
                  "veltra-fit: Die Aufnahme m.zmf.aufnahme.json ist zu groß für den freien Speicher: sie zu "
                  "lesen braucht "),
              std::string::npos)
        << result.err;
}
#endif

}  // namespace
