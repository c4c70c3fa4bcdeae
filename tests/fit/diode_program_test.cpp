// veltra-fit --modell diode end to end: veltra-sim --circuit diode as the board (its built-in
// diode, or a D card through ngspice), veltra-demo --circuit diode kennlinie1 as the capture with
// its record, veltra-fit on the captures. The truth is the sim's diode (sim/junctions.h) or the
// card's parameters; kurvix is started by the demo with the recording stand-in for gnuplot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fit_program_run.h"
#include "kurvix_run.h"
#include "sim_process.h"

namespace {

using nlohmann::json;

struct Diode {
    double is, n, rs;
};
// veltra-sim's built-in diode.
const Diode builtIn{2.52e-9, 1.752, 0.568};

class DiodeProgram : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0); }

    std::string path(const std::string& name) const { return kurvix.scratch().file(name); }

    // Captures the diode through r into name; simArgs beside --circuit diode --rdrain r.
    void capture(const std::string& name, double r, unsigned seed, std::vector<std::string> simArgs = {},
                 const std::string& circuit = "diode") {
        const std::string ohms = std::to_string(static_cast<long>(r));
        simArgs.insert(simArgs.end(),
                       {"--circuit", circuit, "--rdrain", ohms, "--noise", "2", "--seed", std::to_string(seed)});
        SimProcess sim(simArgs);
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = sim.device();
        const ProcessResult result =
            runProcess({BIN_DIR "/veltra-demo", "--circuit", circuit, "--rdrain", ohms, "-o", name, "kennlinie1"},
                       kurvix.withEnvironment(options));
        ASSERT_EQ(result.status, 0) << result.err;
    }

    ProcessResult fit(std::vector<std::string> args) {
        args.insert(args.begin(), "--modell");
        args.insert(args.begin() + 1, "diode");
        return runFit(kurvix.scratch(), args);
    }

    json fitJson(std::vector<std::string> args) {
        args.insert(args.begin(), "--json");
        const ProcessResult result = fit(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? json::parse(result.out) : json();
    }

    KurvixRun kurvix;
};

bool covers(const json& p, double truth, bool logarithmic = false) {
    const double value = p["value"].get<double>();
    const double half = p["half_width"].get<double>();
    return logarithmic ? std::fabs(std::log(value / truth)) <= half : std::fabs(value - truth) <= half;
}

// The built-in diode through 100 Ω and 10 kΩ, fitted together at the sim's 27 °C: the intervals
// hold the truth, the 10 kΩ capture narrows IS and N against the 100 Ω one alone, and the set of
// files is there: the card with the values, the model and the log-current pictures.
TEST_F(DiodeProgram, BuiltInDiodeFromTwoCaptures) {
    capture("d100.zmf", 100, 4);
    capture("d10k.zmf", 10000, 5);
    const json alone = fitJson({"--temperature", "27", "d100.zmf"});
    const json both = fitJson({"--temperature", "27", "d100.zmf", "d10k.zmf"});
    ASSERT_FALSE(both.is_null() || alone.is_null());
    const json& p = both["parameters"];
    EXPECT_TRUE(covers(p["IS"], builtIn.is, true)) << p;
    EXPECT_TRUE(covers(p["N"], builtIn.n)) << p;
    EXPECT_TRUE(covers(p["RS"], builtIn.rs)) << p;
    EXPECT_EQ(both["adequate"], true) << both;
    EXPECT_DOUBLE_EQ(both["temperature_C"].get<double>(), 27);
    EXPECT_EQ(both["captures"].size(), 2u);
    EXPECT_LT(p["IS"]["half_width"].get<double>(), 0.6 * alone["parameters"]["IS"]["half_width"].get<double>());
    EXPECT_LT(p["N"]["half_width"].get<double>(), 0.6 * alone["parameters"]["N"]["half_width"].get<double>());

    const std::string card = readFile(path("d100.lib"));
    char line[200];
    std::snprintf(line, sizeof line, ".model VELTRA_D D(IS=%.6g N=%.6g RS=%.6g TNOM=27)\n",
                  p["IS"]["value"].get<double>(), p["N"]["value"].get<double>(), p["RS"]["value"].get<double>());
    EXPECT_NE(card.find(line), std::string::npos) << card;
    EXPECT_EQ(json::parse(readFile(path("d100.json"))), both);
    for (const char* name : {"d100-modell.zmf", "d100-log.zmf", "d100-log-modell.zmf"}) {
        const std::string bytes = readFile(path(name));
        ASSERT_GT(bytes.size(), 256u + 4 * 100) << name;
    }
    // The log file's y axis: reference 8 decades from 1 nA, unit and label.
    const std::string log = readFile(path("d100-log.zmf"));
    EXPECT_NE(log.find("lg(I/nA)"), std::string::npos);
    EXPECT_NE(log.find("|I|"), std::string::npos);

    const ProcessResult text = fit({"--temperature", "27", "d100.zmf", "d10k.zmf"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("IS = "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" ×/÷ "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("d10k.zmf (R = 10 kΩ): RMS-Residuum = "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Das Modell beschreibt die Messung"), std::string::npos) << text.out;
}

// A D card in ngspice: its IS, N and RS are the truth.
TEST_F(DiodeProgram, SpiceCardFromTwoCaptures) {
    writeFile(path("d.lib"), ".model DX D(IS=1e-12 N=1.4 RS=1.5)\n");
    capture("s100.zmf", 100, 6, {"--spice", path("d.lib")});
    capture("s10k.zmf", 10000, 7, {"--spice", path("d.lib")});
    const json result = fitJson({"--temperature", "27", "s100.zmf", "s10k.zmf"});
    ASSERT_FALSE(result.is_null());
    const json& p = result["parameters"];
    EXPECT_TRUE(covers(p["IS"], 1e-12, true)) << p;
    EXPECT_TRUE(covers(p["N"], 1.4)) << p;
    EXPECT_TRUE(covers(p["RS"], 1.5)) << p;
    EXPECT_EQ(result["adequate"], true) << result;
}

// ngspice's recombination current (ISR, NR) beside the ideal diode: not adequate, with the
// halves of low and high currents disagreeing, and said on standard error and in the card.
TEST_F(DiodeProgram, RecombinationCurrentIsNotAdequate) {
    writeFile(path("r.lib"), ".model DR D(IS=1e-14 N=1 ISR=2e-9 NR=2 RS=0.5)\n");
    capture("r100.zmf", 100, 8, {"--spice", path("r.lib")});
    capture("r10k.zmf", 10000, 9, {"--spice", path("r.lib")});
    const ProcessResult result = fit({"--json", "--temperature", "27", "r100.zmf", "r10k.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const json j = json::parse(result.out);
    EXPECT_EQ(j["adequate"], false);
    EXPECT_NE(j["adequacy"]["failed"].dump().find("halves"), std::string::npos) << j["adequacy"];
    EXPECT_NE(result.err.find("veltra-fit: Warnung: Das Shockley-Modell mit Serienwiderstand beschreibt die Messung "
                              "nicht"),
              std::string::npos)
        << result.err;
    EXPECT_NE(readFile(path("r100.lib")).find("* Warnung: Das Shockley-Modell"), std::string::npos);
}

// Through 1 MΩ the current stays below 5 µA, far from the knee: RS is not determined, said in
// the text, null in the JSON and 0 on the card, while IS and N still hold the truth.
TEST_F(DiodeProgram, FarBelowTheKneeRsIsNotDetermined) {
    capture("m.zmf", 1e6, 10);
    const ProcessResult text = fit({"--temperature", "27", "m.zmf"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("RS: nicht bestimmt"), std::string::npos) << text.out;
    const json j = json::parse(readFile(path("m.json")));
    const json& rs = j["parameters"]["RS"];
    EXPECT_TRUE(rs["value"].is_null()) << rs;
    EXPECT_TRUE(rs["half_width"].is_null()) << rs;
    EXPECT_EQ(rs["determined"], false);
    EXPECT_TRUE(covers(j["parameters"]["IS"], builtIn.is, true)) << j;
    EXPECT_TRUE(covers(j["parameters"]["N"], builtIn.n)) << j;
    EXPECT_NE(readFile(path("m.lib")).find(" RS=0 "), std::string::npos);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after --modell diode
    int status;
    const char* said;  // a piece of the message on standard error
};

void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.name;
}

class DiodeRefusal : public DiodeProgram, public testing::WithParamInterface<Refusal> {};

// Each refusal names what is wrong, with its status, and writes no result.
TEST_P(DiodeRefusal, NamesTheFileAndWritesNothing) {
    const Refusal& r = GetParam();
    capture("d.zmf", 100, 11);
    capture("n.zmf", 100, 12, {}, "nmos");
    writeFile(path("kaputt.zmf"), readFile(path("d.zmf")));
    writeFile(path("kaputt.zmf.aufnahme.json"), "{\"format\": \"veltra-aufnahme\", \"version\": ");
    writeFile(path("ohne.zmf"), readFile(path("d.zmf")));
    const ProcessResult result = fit(r.args);
    EXPECT_EQ(result.status, r.status) << result.err;
    EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    for (const char* name : {"d.lib", "d.json", "n.lib", "ohne.lib", "kaputt.lib"}) {
        EXPECT_FALSE(fileExists(path(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DiodeRefusal,
    testing::Values(
        Refusal{"no_record", {"d.zmf", "ohne.zmf"}, 1, "Neben ohne.zmf liegt keine Aufnahme"},
        Refusal{"another_circuit", {"d.zmf", "n.zmf"}, 1, "n.zmf ist keine Aufnahme der Diode"},
        Refusal{"broken_record", {"kaputt.zmf"}, 1, "kaputt.zmf.aufnahme.json: Aufnahme unlesbar"},
        Refusal{"temperature_no_number", {"--temperature", "warm", "d.zmf"}, 2, "--temperature"},
        Refusal{"temperature_below_absolute_zero", {"--temperature", "-300", "d.zmf"}, 2, "erlaubt sind -273 bis 1000"},
        Refusal{"no_capture", {}, 2, "Keine DATEI angegeben"},
        Refusal{"no_such_capture", {"fehlt.zmf"}, 1, "fehlt.zmf"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// --temperature belongs to the diode.
TEST_F(DiodeProgram, TemperatureOnlyWithTheDiode) {
    const ProcessResult result = runFit(kurvix.scratch(), {"--temperature", "30", "x.zmf"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--temperature gilt nur zusammen mit --modell diode"), std::string::npos) << result.err;
}

}  // namespace
