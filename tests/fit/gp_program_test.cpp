// veltra-fit --modell gp against captures that veltra-demo kennlinie1 takes from veltra-sim
// --circuit npn|pnp as its own process (2 LSB noise, seeds): the built-in Ebers-Moll transistor,
// whose parameters the test knows, and a SPICE card beyond the model's reach; the refusals. gnuplot
// is the recording stand-in of KurvixRun (the demo plots at its end).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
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

bool skippedUnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

#define SKIP_BIPOLAR_UNDER_ASAN()                                                                             \
    if (skippedUnderAddressSanitizer()) {                                                                     \
        GTEST_SKIP() << "under AddressSanitizer the built-in bipolar models' solver answers a new base code " \
                        "after the driver's time-out";                                                        \
    }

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

struct TruthCase {
    const char* name;
    const char* circuit;
    unsigned seed;
};

void PrintTo(const TruthCase& c, std::ostream* out) {
    *out << c.name;
}

class GpTruth : public GpRun, public testing::WithParamInterface<TruthCase> {};

// The built-in transistor of each kind: IS, BF, NF and VAF within their intervals of the truth,
// the parameters it does not have held out ("nicht bestimmt", half_width null), the card written
// for the circuit's type, the card adequate, and the operating point's values covering the truth.
TEST_P(GpTruth, FittedCardCoversTheBuiltInTransistor) {
    SKIP_BIPOLAR_UNDER_ASAN();
    const TruthCase& c = GetParam();
    capture(c.circuit, {"--seed", std::to_string(c.seed)}, "q.zmf");
    const ProcessResult result = fit({"--json", "--arbeitspunkt", "0,01;2", "q.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const json out = json::parse(result.out);
    EXPECT_EQ(out["type"], std::string(c.circuit) == "pnp" ? "PNP" : "NPN");
    EXPECT_TRUE(out["adequate"].get<bool>()) << result.out;
    const json& p = out["parameters"];
    const std::pair<const char*, double> truths[] = {{"IS", trueIs}, {"BF", trueBf}, {"NF", 1.0}, {"VAF", trueVaf}};
    for (const auto& [name, truth] : truths) {
        ASSERT_TRUE(p[name]["determined"].get<bool>()) << name;
        const double value = p[name]["value"].get<double>();
        const double half = p[name]["half_width"].get<double>();
        EXPECT_LE(std::fabs(value - truth), half) << name << " = " << value << " ± " << half;
        // An interval that says something: well below the value itself (IS only to a factor).
        EXPECT_LT(half, (std::string(name) == "IS" ? 1.0 : 0.1) * truth) << name;
    }
    // Nor a series resistance: one found here stands for something the fit does wrong near saturation.
    for (const char* name : {"IKF", "ISE", "NE", "RB", "RE", "RC"}) {
        EXPECT_FALSE(p[name]["determined"].get<bool>()) << name;
        EXPECT_TRUE(p[name]["half_width"].is_null()) << name;
    }
    const std::string card = readFile(path("q.lib"));
    EXPECT_NE(card.find(std::string(".model VELTRA_Q ") + (std::string(c.circuit) == "pnp" ? "PNP" : "NPN") + " (IS="),
              std::string::npos)
        << card;
    EXPECT_EQ(card.find("ISE="), std::string::npos) << card;

    const json& point = out["operating_point"];
    EXPECT_DOUBLE_EQ(point["I_C_A"].get<double>(), 0.01);
    const TruePoint truth = truePoint(0.01, 2);
    const std::pair<const char*, double> values[] = {{"h_FE", truth.hfe}, {"g_m", truth.gm}, {"g_o", truth.go}};
    for (const auto& [name, value] : values) {
        EXPECT_LE(std::fabs(point[name]["value"].get<double>() - value), point[name]["half_width"].get<double>())
            << name << ": " << point[name] << " against " << value;
    }
    // h_FE over I_C, per curve: the measured means against the card's, and the truth.
    ASSERT_EQ(out["hfe"].size(), 9u);
    for (const json& row : out["hfe"]) {
        const double measured = row["measured"].get<double>();
        const double model = row["model"]["value"].get<double>();
        EXPECT_NEAR(measured, model, 0.02 * model) << row;
        EXPECT_NEAR(model, truePoint(row["I_C_A"].get<double>(), row["U_CE_V"].get<double>()).hfe, 0.01 * model) << row;
    }
    EXPECT_TRUE(exists("q-modell.zmf") && exists("q-hfe.zmf") && exists("q-hfe-modell.zmf"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, GpTruth,
                         testing::Values(TruthCase{"npn_seed_1", "npn", 1}, TruthCase{"npn_seed_2", "npn", 2},
                                         TruthCase{"npn_seed_4", "npn", 4}, TruthCase{"npn_seed_5", "npn", 5},
                                         TruthCase{"npn_seed_6", "npn", 6}, TruthCase{"pnp_seed_3", "pnp", 3}),
                         [](const testing::TestParamInfo<TruthCase>& info) { return info.param.name; });

// A transistor whose current gain falls off at high currents in a way the fitted parameters
// cannot follow (NKF, the knee's exponent, is not fitted): called not adequate, with the test
// that decided it, and its card still written with the warning.
TEST_F(GpRun, TransistorBeyondTheModelIsNotAdequate) {
    SKIP_BIPOLAR_UNDER_ASAN();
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
