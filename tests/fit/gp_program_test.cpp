// veltra-fit --modell gp against captures that veltra-demo kennlinie1 takes from veltra-sim
// --circuit npn|pnp as its own process (2 LSB noise, seeds): the built-in Ebers-Moll transistor,
// whose parameters the test knows, and a SPICE card beyond the model's reach; the refusals. gnuplot
// is the recording stand-in of KurvixRun (the demo plots at its end).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "kurvix_run.h"
#include "sim_process.h"

namespace {

using nlohmann::json;

// The built-in transistor of veltra-sim (sim/junctions.h): Ebers-Moll with an Early voltage, which
// is Gummel-Poon with NF = 1 and neither knee current nor leakage.
constexpr double trueIs = 1e-14;
constexpr double trueBf = 200;
constexpr double trueVaf = 80;
constexpr double thermal = 1.38064852e-23 * 300.15 / 1.6021766208e-19;

class GpRun : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0); }

    std::string path(const std::string& name) const { return kurvix.scratch().file(name); }

    // kennlinie1 of the circuit into name, from a sim with these arguments.
    void capture(const std::string& circuit, const std::vector<std::string>& simArgs, const std::string& name) {
        std::vector<std::string> args = {"--circuit", circuit, "--noise", "2"};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        SimProcess sim(args);
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = sim.device();
        const ProcessResult result =
            runProcess({BIN_DIR "/veltra-demo", "--circuit", circuit, "-o", name, "kennlinie1"},
                       kurvix.withEnvironment(options));
        ASSERT_EQ(result.status, 0) << result.err;
    }

    ProcessResult fit(const std::vector<std::string>& args) {
        std::vector<std::string> line = {BIN_DIR "/veltra-fit", "--modell", "gp"};
        line.insert(line.end(), args.begin(), args.end());
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["TMPDIR"] = kurvix.tmpDir();
        return runProcess(line, options);
    }

    bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

    KurvixRun kurvix;
};

// The truth at an operating point of the built-in transistor: U_BE for I_C at U_CE, then h_FE,
// g_m and g_o of Ebers-Moll with the Early voltage (the reverse current is negligible there).
struct TruePoint {
    double hfe, gm, go;
};
TruePoint truePoint(double current, double voltage) {
    double ube = 0.7;
    for (int i = 0; i < 50; ++i) {
        ube = thermal * std::log(current / (trueIs * (1 + (voltage - ube) / trueVaf)));
    }
    const double early = 1 + (voltage - ube) / trueVaf;
    const double forward = trueIs * std::exp(ube / thermal);
    // dI_C/dU_BE at fixed U_CE: the forward current's slope through the Early factor, whose
    // U_BC moves with U_BE.
    const double gm = forward / thermal * early - forward / trueVaf;
    return {trueBf * early, gm, forward / trueVaf};
}

// What one seed's capture and fit gave, for the checks after all seeds are in.
struct SeedResult {
    std::string circuit;
    unsigned seed = 0;
    ProcessResult capture;
    ProcessResult fit;
    json out;
    std::string card;
    bool files = false;
};

// kennlinie1 of the built-in transistor on circuit with this seed, and veltra-fit --modell gp
// with the operating point 10 mA, 2 V, in a folder of its own.
SeedResult captureAndFit(KurvixRun& kurvix, const std::string& circuit, unsigned seed) {
    SeedResult r;
    r.circuit = circuit;
    r.seed = seed;
    SimProcess sim({"--circuit", circuit, "--noise", "2", "--seed", std::to_string(seed)});
    ProcessOptions options;
    options.cwd = kurvix.scratch().path();
    options.env["VELTRA_DEVICE"] = sim.device();
    r.capture = runProcess({BIN_DIR "/veltra-demo", "--circuit", circuit, "-o", "q.zmf", "kennlinie1"},
                           kurvix.withEnvironment(options));
    ProcessOptions fitOptions;
    fitOptions.cwd = kurvix.scratch().path();
    fitOptions.env["TMPDIR"] = kurvix.tmpDir();
    r.fit = runProcess({BIN_DIR "/veltra-fit", "--modell", "gp", "--json", "--arbeitspunkt", "0,01;2", "q.zmf"},
                       fitOptions);
    if (r.fit.status == 0) {
        r.out = json::parse(r.fit.out, nullptr, false);
        r.card = readFile(kurvix.scratch().file("q.lib"));
        r.files = true;
        for (const char* name : {"q-modell.zmf", "q-hfe.zmf", "q-hfe-modell.zmf"}) {
            r.files = r.files && ::access(kurvix.scratch().file(name).c_str(), F_OK) == 0;
        }
    }
    return r;
}

// The built-in transistor of each kind over seeds (six npn, one pnp; each its own sim, demo and
// fit, all at once): per seed the card written for the circuit's type and adequate, the
// parameters it does not have held out ("nicht bestimmt", half_width null: no knee current, no
// leakage, no series resistance, which would stand for something the fit does wrong near
// saturation), h_FE over I_C per curve against the card and the truth; over the seeds, each 95 %
// interval (IS, BF, NF, VAF, and h_FE, g_m, g_o at 10 mA, 2 V) covering the truth in at least 6 of
// the 7 seeds, as 95 % intervals do (7 of 7 in 70 % of such runs, 6 or more in 96 %).
TEST_F(GpRun, FittedCardsCoverTheBuiltInTransistorOverSeeds) {
    const std::vector<std::pair<const char*, unsigned>> seeds = {{"npn", 1}, {"npn", 2}, {"npn", 4}, {"npn", 5},
                                                                 {"npn", 6}, {"npn", 7}, {"pnp", 3}};
    // Every folder and its stand-in programs are written before the first child starts: a file
    // still open for writing in one thread cannot be run by a child another thread forks.
    std::vector<std::unique_ptr<KurvixRun>> folders;
    for (size_t i = 0; i < seeds.size(); ++i) {
        folders.push_back(std::make_unique<KurvixRun>());
        ASSERT_EQ(::symlink(KURVIX_BIN, folders.back()->scratch().file("kurvix").c_str()), 0);
    }
    std::vector<std::future<SeedResult>> running;
    for (size_t i = 0; i < seeds.size(); ++i) {
        running.push_back(std::async(std::launch::async, captureAndFit, std::ref(*folders[i]),
                                     std::string(seeds[i].first), seeds[i].second));
    }
    std::map<std::string, unsigned> covered;
    const TruePoint truth = truePoint(0.01, 2);
    const std::pair<const char*, double> truths[] = {{"IS", trueIs}, {"BF", trueBf}, {"NF", 1.0}, {"VAF", trueVaf}};
    const std::pair<const char*, double> pointTruths[] = {{"h_FE", truth.hfe}, {"g_m", truth.gm}, {"g_o", truth.go}};
    for (std::future<SeedResult>& future : running) {
        const SeedResult r = future.get();
        const std::string where = r.circuit + " seed " + std::to_string(r.seed);
        ASSERT_EQ(r.capture.status, 0) << where << ": " << r.capture.err;
        ASSERT_EQ(r.fit.status, 0) << where << ": " << r.fit.err;
        ASSERT_TRUE(r.out.is_object()) << where << ": " << r.fit.out;
        const json& out = r.out;
        const std::string type = r.circuit == "pnp" ? "PNP" : "NPN";
        EXPECT_EQ(out["type"], type) << where;
        EXPECT_TRUE(out["adequate"].get<bool>()) << where << ": " << r.fit.out;
        const json& p = out["parameters"];
        for (const auto& [name, value] : truths) {
            ASSERT_TRUE(p[name]["determined"].get<bool>()) << where << ": " << name;
            const double fitted = p[name]["value"].get<double>();
            const double half = p[name]["half_width"].get<double>();
            covered[name] += std::fabs(fitted - value) <= half;
            // An interval that says something: well below the value itself (IS only to a factor).
            EXPECT_LT(half, (std::string(name) == "IS" ? 1.0 : 0.1) * value) << where << ": " << name;
        }
        for (const char* name : {"IKF", "ISE", "NE", "RB", "RE", "RC"}) {
            EXPECT_FALSE(p[name]["determined"].get<bool>()) << where << ": " << name;
            EXPECT_TRUE(p[name]["half_width"].is_null()) << where << ": " << name;
        }
        EXPECT_NE(r.card.find(".model VELTRA_Q " + type + " (IS="), std::string::npos) << where << ": " << r.card;
        EXPECT_EQ(r.card.find("ISE="), std::string::npos) << where << ": " << r.card;
        const json& point = out["operating_point"];
        EXPECT_DOUBLE_EQ(point["I_C_A"].get<double>(), 0.01) << where;
        for (const auto& [name, value] : pointTruths) {
            covered[name] +=
                std::fabs(point[name]["value"].get<double>() - value) <= point[name]["half_width"].get<double>();
        }
        // h_FE over I_C, per curve: the measured means against the card's, and the truth.
        ASSERT_EQ(out["hfe"].size(), 9u) << where;
        for (const json& row : out["hfe"]) {
            const double measured = row["measured"].get<double>();
            const double model = row["model"]["value"].get<double>();
            EXPECT_NEAR(measured, model, 0.02 * model) << where << ": " << row;
            EXPECT_NEAR(model, truePoint(row["I_C_A"].get<double>(), row["U_CE_V"].get<double>()).hfe, 0.01 * model)
                << where << ": " << row;
        }
        EXPECT_TRUE(r.files) << where;
    }
    for (const char* name : {"IS", "BF", "NF", "VAF", "h_FE", "g_m", "g_o"}) {
        EXPECT_GE(covered[name], seeds.size() - 1) << name << " covered in " << covered[name] << " of " << seeds.size();
    }
}

// A transistor whose current gain falls off at high currents in a way the fitted parameters
// cannot follow (NKF, the knee's exponent, is not fitted): called not adequate, with the test
// that decided it, and its card still written with the warning.
TEST_F(GpRun, TransistorBeyondTheModelIsNotAdequate) {
    {
        std::ofstream card(path("knee.lib"));
        card << ".model QKNEE NPN(IS=10f BF=300 NF=1 VAF=60 IKF=4m NKF=0.9 BR=1)\n";
    }
    capture("npn", {"--seed", "4", "--spice", path("knee.lib")}, "k.zmf");
    const ProcessResult result = fit({"--json", "k.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const json out = json::parse(result.out);
    EXPECT_FALSE(out["adequate"].get<bool>());
    EXPECT_GT(out["adequacy_test"]["residual_to_noise"].get<double>(),
              out["adequacy_test"]["residual_to_noise_limit"].get<double>());
    ASSERT_FALSE(out["warnings"].empty());
    EXPECT_NE(out["warnings"][0].get<std::string>().find("beschreibt die Messung nicht"), std::string::npos);
    EXPECT_NE(result.err.find("Warnung: Das Gummel-Poon-Modell beschreibt die Messung nicht"), std::string::npos);
    EXPECT_NE(readFile(path("k.lib")).find("* Warnung: "), std::string::npos);
}

// What --modell gp refuses, with status 1, naming the file, and nothing written: a capture
// without its record, and the record of a MOSFET's capture.
TEST_F(GpRun, RefusesCapturesWithoutRecordOrOfAnotherCircuit) {
    capture("nmos", {}, "fet.zmf");
    {
        std::ofstream file(path("alone.zmf"));
        file << readFile(path("fet.zmf"));
    }
    const ProcessResult alone = fit({"alone.zmf"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("alone.zmf: keine Aufnahme daneben (alone.zmf.aufnahme.json: No such file or directory)"),
              std::string::npos)
        << alone.err;
    const ProcessResult fet = fit({"fet.zmf"});
    EXPECT_EQ(fet.status, 1);
    EXPECT_NE(fet.err.find("fet.zmf ist keine Aufnahme eines Bipolartransistors (Schaltung nmos)"), std::string::npos)
        << fet.err;
    EXPECT_FALSE(exists("alone.lib") || exists("fet.lib") || exists("alone.json") || exists("fet.json"));
}

}  // namespace
