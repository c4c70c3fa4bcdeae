// veltra-fit --modell 3 and --arbeitspunkt as their own process: on a capture of a SPICE device
// made through veltra-sim --spice and the real driver, what is printed and written, checked
// against ngspice's batch mode; the operating point of the square law against the model's own
// derivatives; and the ways out without a card.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "board_capture.h"
#include "ngspice_point.h"
#include "process.h"
#include "spice_capture.h"
#include "square_law.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

const char* const thetaCard = ".model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=0.12 THETA=0.3)\n";

ProcessResult runFit(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BIN_DIR "/veltra-fit"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = dir.path();
    return runProcess(argv, options);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The JSON as Python's json module reads it, flattened into "path=value" lines (objects'
// keys joined by ".", a list's entries by "|", null as None).
std::map<std::string, std::string> flatJson(const std::string& text) {
    const char* script =
        "import json, sys\n"
        "def walk(prefix, v):\n"
        "    if isinstance(v, dict):\n"
        "        print(prefix + '{}=' + ','.join(v))\n"
        "        for k, x in v.items(): walk(prefix + k + '.', x)\n"
        "    elif isinstance(v, list): print(prefix[:-1] + '=' + '|'.join(v))\n"
        "    else: print(prefix[:-1] + '=' + (v if isinstance(v, str) else repr(v)))\n"
        "walk('', json.loads(sys.stdin.read()))\n";
    ProcessOptions options;
    options.input = text;
    const ProcessResult result = runProcess({"/usr/bin/python3", "-c", script}, options);
    EXPECT_EQ(result.status, 0) << result.err << text;
    return keyValueLines(result.out);
}

double number(const std::map<std::string, std::string>& json, const std::string& key) {
    const auto entry = json.find(key);
    EXPECT_NE(entry, json.end()) << key;
    return entry == json.end() ? NAN : std::stod(entry->second);
}

// One capture for the tests of this file, made once.
class Level3Program : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        capture = new BoardCapture(spiceCapture(thetaCard, 2, 4, dir->path()));
    }
    static void TearDownTestSuite() {
        delete capture;
        delete dir;
    }
    void SetUp() override {
        writeFile(work.file("m.zmf"), captureFile(*capture));
        writeFile(work.file("m-roh.zmf"), rawCaptureFile(*capture));
        writeFile(work.file("device.lib"), thetaCard);
    }

    static TempDir* dir;
    static BoardCapture* capture;
    TempDir work;
};

TempDir* Level3Program::dir = nullptr;
BoardCapture* Level3Program::capture = nullptr;

TEST_F(Level3Program, PrintsAndWritesTheCardItsCurvesAndTheJson) {
    const ProcessResult result = runFit(work, {"--modell", "3", "--arbeitspunkt", "2.542,0.3", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    // ngspice's own output stays off the terminal, and this card describes its device.
    EXPECT_EQ(result.err, "");
    const std::string& out = result.out;
    EXPECT_EQ(out.rfind("Modell: ngspice LEVEL=3, für M1 d g s s VELTRA_N ohne L und W (L = W = 100 \u00b5m)\nVTO = ",
                        0),
              0u)
        << out;
    // No series resistance in the device: the data do not determine one, and it is said so.
    EXPECT_NE(out.find("\nRS: nicht bestimmt, ngspices Vorgabe 0 \u03a9\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nSimulationen: [0-9]+ \\([0-9.]+ ms je Simulation\\)\n"))) << out;
    EXPECT_NE(out.find("\nArbeitspunkt U_GS = 2.542 V, U_DS = 0.300 V:\n  I_D = "), std::string::npos) << out;
    // At the top gate as the file labels it (2151 mV + 8 * 97.75 mV, in whole mV).
    EXPECT_NE(out.find("\nR_DS(on) bei U_GS = 2.934 V: "), std::string::npos) << out;
    EXPECT_NE(out.find("Modellkarte: m.lib\nModellkurven: m-modell.zmf\nErgebnis: m.json\n"), std::string::npos);

    const std::string card = readFile(work.file("m.lib"));
    EXPECT_NE(card.find("* Fuer eine Instanz ohne L und W, Bulk am Source: M1 d g s s VELTRA_N\n"), std::string::npos)
        << card;
    EXPECT_TRUE(
        std::regex_search(card, std::regex("\n\\* Von der Messung nicht bestimmt, auf ngspices Vorgaben: [A-Z, ]*RS")))
        << card;
    EXPECT_TRUE(
        std::regex_search(card, std::regex("\n\\.model VELTRA_N NMOS \\(LEVEL=3 VTO=[0-9.e-]+ KP=[0-9.e-]+ THETA=")))
        << card;
    EXPECT_EQ(card.find(" RS="), std::string::npos) << card;

    const auto json = flatJson(readFile(work.file("m.json")));
    EXPECT_EQ(json.at("{}"),
              "model,parameters,fixed_parameters,rms_residual_A,noise_A,adequate,points,warnings,"
              "simulations,operating_point");
    EXPECT_EQ(json.at("model"), "LEVEL3");
    EXPECT_EQ(json.at("adequate"), "True");
    EXPECT_EQ(json.at("parameters.VTO.{}"), "value,half_width,unit");
    EXPECT_EQ(json.at("parameters.KP.unit"), "A/V^2");
    EXPECT_EQ(json.at("fixed_parameters.RS.{}"), "value,unit");
    EXPECT_EQ(json.at("fixed_parameters.RS.value"), "0");
    EXPECT_EQ(json.count("parameters.RS.value"), 0u);
    EXPECT_NEAR(number(json, "parameters.VTO.value"), 1.9, 0.02);
    EXPECT_NEAR(number(json, "parameters.THETA.value"), 0.3, number(json, "parameters.THETA.half_width"));
    EXPECT_GT(number(json, "simulations.count"), 10);
    EXPECT_EQ(json.at("operating_point.{}"), "U_GS,U_DS,extrapolated,I_D,gm,gds,r_ds,R_DS_on");
    EXPECT_EQ(json.at("operating_point.extrapolated"), "False");

    // Against the device in ngspice's batch mode, at its terminals.
    const NgspicePoint truth = ngspicePoint(work.file("device.lib"), "VELTRA_N", 2.542, 0.3, work.path());
    struct Value {
        const char* name;
        double truth;
    };
    for (const Value& v :
         {Value{"I_D", truth.current}, Value{"gm", truth.gmTerminal}, Value{"gds", truth.gdsTerminal}}) {
        const double value = number(json, std::string("operating_point.") + v.name + ".value");
        const double half = number(json, std::string("operating_point.") + v.name + ".half_width");
        std::printf("%s %.6g +- %.3g, device %.6g\n", v.name, value, half, v.truth);
        EXPECT_NEAR(value, v.truth, 0.05 * v.truth) << v.name;
        EXPECT_NEAR(value, v.truth, half) << v.name;
    }
    EXPECT_NEAR(number(json, "operating_point.r_ds.value"), 1 / number(json, "operating_point.gds.value"), 1e-9);
    // R_DS(on) from the slope at U_DS -> 0 of the top gate, against ngspice's slope there.
    const NgspicePoint on = ngspicePoint(work.file("device.lib"), "VELTRA_N",
                                         number(json, "operating_point.R_DS_on.U_GS"), 0.0, work.path());
    EXPECT_NEAR(number(json, "operating_point.R_DS_on.value"), 1 / on.gdsTerminal,
                number(json, "operating_point.R_DS_on.half_width"));

    // The model's curves: the measurement's header, and its currents where it was measured.
    const std::string measured = readFile(work.file("m.zmf"));
    const std::string model = readFile(work.file("m-modell.zmf"));
    ASSERT_GT(model.size(), 256u);
    EXPECT_EQ(model.substr(0, 256), measured.substr(0, 256));
}

TEST_F(Level3Program, JsonOnStandardOutputAndAnExtrapolatedPoint) {
    const ProcessResult result = runFit(work, {"--json", "--modell", "3", "--arbeitspunkt", "3.5,1", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, readFile(work.file("m.json")));
    const std::string warning =
        "Der Arbeitspunkt U_GS = 3.500 V, U_DS = 1.000 V liegt außerhalb des gemessenen Bereichs; seine Werte sind "
        "extrapoliert, ihre Intervalle unbeschränkt (die Messung sagt dort nichts).";
    EXPECT_EQ(result.err, "veltra-fit: Warnung: " + warning + "\n");
    const auto json = flatJson(result.out);
    EXPECT_EQ(json.at("operating_point.extrapolated"), "True");
    EXPECT_EQ(json.at("warnings"), warning);
    // Nothing was measured there, so nothing bounds the values.
    for (const char* value : {"I_D", "gm", "gds", "r_ds"}) {
        EXPECT_EQ(json.at(std::string("operating_point.") + value + ".half_width"), "None") << value;
    }
}

// A device that the card cannot be (the square law's channel-length modulation): near the point
// the measurement departs from the card, the warning names the measured values (printed and in
// the JSON), and the intervals hold ngspice's own values for the device.
TEST(Level3Departure, MeasuredValuesNamedWhereTheCardMissesThem) {
    TempDir dir;
    const char* card = ".model VELTRA_N NMOS (LEVEL=1 VTO=1.9 KP=0.08 LAMBDA=0.05)\n";
    const BoardCapture capture = spiceCapture(card, 2, 1, dir.path());
    writeFile(dir.file("m.zmf"), captureFile(capture));
    writeFile(dir.file("m-roh.zmf"), rawCaptureFile(capture));
    const ProcessResult result = runFit(dir, {"--json", "--modell", "3", "--arbeitspunkt", "2.542,0.3", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string head = "Am Arbeitspunkt weicht die Messung vom LEVEL=3-Modell ab: sie ergibt g_m = ";
    EXPECT_NE(result.err.find("veltra-fit: Warnung: " + head), std::string::npos) << result.err;
    const auto json = flatJson(result.out);
    EXPECT_NE(json.at("warnings").find(head), std::string::npos) << json.at("warnings");
    const NgspicePoint truth = ngspicePoint(dir.file("device.lib"), "VELTRA_N", 2.542, 0.3, dir.path());
    EXPECT_NEAR(number(json, "operating_point.gm.value"), truth.gmTerminal,
                number(json, "operating_point.gm.half_width"));
    EXPECT_NEAR(number(json, "operating_point.gds.value"), truth.gdsTerminal,
                number(json, "operating_point.gds.half_width"));
    // The measured value in the warning lies nearer the device's than the card's does.
    std::smatch measured;
    ASSERT_TRUE(std::regex_search(result.err, measured,
                                  std::regex("g_m = ([0-9.]+) mS \\+- [0-9.]+ mS \\(Modell ([0-9.]+) mS\\)")))
        << result.err;
    EXPECT_LT(std::fabs(std::stod(measured[1]) * 1e-3 - truth.gmTerminal),
              std::fabs(std::stod(measured[2]) * 1e-3 - truth.gmTerminal));
}

// A fit that cannot be made: status 1, the reason, and nothing written (an old card stays).
TEST(Level3Failures, TooFewPointsForTheCard) {
    TempDir dir;
    ZmfHeader header;
    header.xRef = 5;
    header.xUnit = "V";
    header.yRef = 50;
    header.yUnit = "mA";
    header.firstParam = 2500;
    header.paramStep = 400;
    header.pUnit = "mV";
    std::string bytes = header.bytes();
    const SquareLawParams device{1.9, 0.08, 0.05};
    for (unsigned curve = 0; curve < 2; ++curve) {
        for (unsigned x = 100; x < 112; ++x) {
            const double amps = squareLawCurrent(device, 2.5 + 0.4 * curve, x * 5.0 / 1023);
            bytes += zmfPoint(curve, x, static_cast<unsigned>(std::lround(amps / 0.05 * 1023)));
        }
    }
    writeFile(dir.file("m.zmf"), bytes);
    writeFile(dir.file("m.lib"), "old card\n");
    const ProcessResult level1 = runFit(dir, {"--json", "m.zmf"});
    ASSERT_EQ(level1.status, 0) << "the square law fits these points: " << level1.err;
    ASSERT_EQ(::unlink(dir.file("m.json").c_str()), 0);
    ASSERT_EQ(::unlink(dir.file("m-modell.zmf").c_str()), 0);
    writeFile(dir.file("m.lib"), "old card\n");
    const ProcessResult result = runFit(dir, {"--modell", "3", "m.zmf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "veltra-fit: Die LEVEL=3-Anpassung an m.zmf ist nicht möglich (zu wenige Messpunkte); es "
              "wird keine Modellkarte geschrieben.\n");
    EXPECT_EQ(readFile(dir.file("m.lib")), "old card\n");
    EXPECT_FALSE(exists(dir.file("m.json")));
    EXPECT_FALSE(exists(dir.file("m-modell.zmf")));
}

// The square law's operating point against the model's own derivatives at the true parameters
// of the virtual board's device, and R_DS(on) against 1 / (k (U_GS - U_th)).
TEST(SquareLawOperatingPoint, ValuesAndIntervalsCoverTheDevice) {
    TempDir dir;
    const MosfetParams device{1.7, 0.06, 0.07, 100};
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily(device, 2, 3)));
    const ProcessResult result = runFit(dir, {"--json", "--arbeitspunkt", "2.542,2", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = flatJson(result.out);
    EXPECT_EQ(json.at("model"), "LEVEL1");
    const SquareLawParams p{device.threshold, device.k, device.lambda};
    const double vov = 2.542 - p.threshold;
    struct Value {
        const char* name;
        double truth;
    };
    for (const Value& v : {Value{"I_D", squareLawCurrent(p, 2.542, 2)}, Value{"gm", p.k * vov * (1 + p.lambda * 2)},
                           Value{"gds", p.k / 2 * vov * vov * p.lambda}}) {
        const double value = number(json, std::string("operating_point.") + v.name + ".value");
        const double half = number(json, std::string("operating_point.") + v.name + ".half_width");
        std::printf("%s %.6g +- %.3g, device %.6g\n", v.name, value, half, v.truth);
        EXPECT_NEAR(value, v.truth, half) << v.name;
    }
    EXPECT_NEAR(number(json, "operating_point.R_DS_on.value"),
                1 / (p.k * (number(json, "operating_point.R_DS_on.U_GS") - p.threshold)),
                number(json, "operating_point.R_DS_on.half_width"));
}

}  // namespace
