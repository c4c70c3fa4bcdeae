// veltra-demo kalibrieren and the calibrated captures, through the real programs: veltra-sim
// with a real board's errors, the demo, veltra-fit and kurvix with KurvixRun's recording
// gnuplot. The truth (what the board's outputs give, what its transistor draws) is computed
// here from the virtual board's stated formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "kurvix_run.h"
#include "sim_process.h"

namespace {

// A board on a low USB supply, with a gate DAC off in gain and offset, an offset on the drain
// channel and its gate wired to channel 2.
constexpr double vref = 4.87;
constexpr double gateGain = 1.02;
constexpr double gateOffsetLsb = -4;
constexpr double drainOffsetLsb = 2;
constexpr double threshold = 1.75;
constexpr double k = 0.065;
constexpr double lambda = 0.06;

std::vector<std::string> boardWithErrors(const std::string& log) {
    return {"--vref",     "4.87",  "--dac-gain", "1=1.02", "--dac-offset", "1=-4", "--adc-offset", "1=2",
            "--loopback", "1=2",   "--noise",    "1",      "--seed",       "11",   "--threshold",  "1.75",
            "--k",        "0.065", "--lambda",   "0.06",   "--log",        log};
}

// What the board's outputs give at a code, in V.
double supplyVolts(double code) {
    return code * vref / 1023;
}
double gateVolts(double code) {
    return std::clamp((gateGain * code + gateOffsetLsb) * vref / 1023, 0.0, vref);
}

// The square law with channel-length modulation, as the virtual board's transistor.
double drainAmps(double gate, double drain) {
    const double overdrive = gate - threshold;
    if (overdrive <= 0 || drain <= 0) {
        return 0;
    }
    const double modulation = 1 + lambda * drain;
    if (drain < overdrive) {
        return k * (overdrive * drain - drain * drain / 2) * modulation;
    }
    return k / 2 * overdrive * overdrive * modulation;
}

struct Fit {
    double threshold;  // V
    double k;          // A/V²
    double lambda;     // 1/V
};

double printed(const std::string& out, const std::string& name) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, std::regex("[\r\n]" + name + " = ([-0-9.]+) "))) << name << " in " << out;
    return match.empty() ? 0 : std::stod(match[1]);
}

Fit fitOf(const std::string& out) {
    return {printed(out, "U_th"), printed(out, "k") / 1000, printed(out, "\u03bb")};
}

// The fit's goals against the board's true transistor.
bool meetsGoals(const Fit& fit) {
    return std::fabs(fit.threshold - threshold) <= 0.010 && std::fabs(fit.k - k) / k <= 0.02 &&
           std::fabs(fit.lambda - lambda) <= std::max(0.1 * lambda, 0.005);
}

std::string figures(const Fit& fit) {
    char text[160];
    std::snprintf(text, sizeof text, "U_th %.4f V (%+.1f mV), k %.2f mA/V2 (%+.2f %%), lambda %.4f 1/V (%+.4f)",
                  fit.threshold, (fit.threshold - threshold) * 1000, fit.k * 1000, (fit.k - k) / k * 100, fit.lambda,
                  fit.lambda - lambda);
    return text;
}

unsigned little16(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}
unsigned big16(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
}
// A text field of the header, without its line feed and padding.
std::string field(const std::string& bytes, size_t at, size_t width) {
    const std::string raw = bytes.substr(at, width);
    return raw.substr(0, raw.find('\n'));
}

// A multimeter reading of output 0 at a code, as a user types it (four decimals, German comma).
std::string reference(uint16_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "%u=%.4f", code, supplyVolts(code));
    std::string typed = text;
    std::replace(typed.begin(), typed.end(), '.', ',');
    return typed;
}

// The board's last requests set the gate and then the supply to 0, and its outputs end there.
void expectSafeStateAtTheEnd(const std::string& logPath) {
    const std::vector<std::string> lines = logLines(logPath);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find(": 11 0"), std::string::npos) << lines[lines.size() - 3];
    EXPECT_NE(lines[lines.size() - 2].find(": 10 0"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().find("state: digital 0 0, analog 0 0"), 0u) << lines.back();
}

class Calibrated : public testing::Test {
protected:
    Calibrated() = default;
    // The board with its errors and these options of veltra-sim besides.
    explicit Calibrated(const std::vector<std::string>& boardOptions) : sim(withOptions(boardOptions)) {}

    std::vector<std::string> withOptions(const std::vector<std::string>& boardOptions) const {
        std::vector<std::string> options = boardWithErrors(kurvix.scratch().file("board.log"));
        options.insert(options.end(), boardOptions.begin(), boardOptions.end());
        return options;
    }

    void SetUp() override {
        ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0);
        ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", kurvix.scratch().file("veltra-fit").c_str()), 0);
    }

    ProcessResult demo(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = sim.device();
        options.env["XDG_CONFIG_HOME"] = kurvix.scratch().file("config");
        options.input = input;
        return runProcess(argv, kurvix.withEnvironment(options));
    }

    ProcessResult calibrate() {
        return demo({"--reference", reference(200), "--reference", reference(900), "--loopback", "2", "kalibrieren"});
    }

    // Where the calibration of the board's adapter is stored: its name with '/' as %2F.
    std::string storedPath() const {
        return kurvix.scratch().file("config") + "/veltra/" + std::regex_replace(sim.device(), std::regex("/"), "%2F") +
               ".json";
    }

    std::string file(const std::string& name) const { return readFile(kurvix.scratch().file(name)); }
    bool exists(const std::string& name) const { return fileExists(kurvix.scratch().file(name)); }
    std::string log() const { return kurvix.scratch().file("board.log"); }

    KurvixRun kurvix;
    SimProcess sim{boardWithErrors(kurvix.scratch().file("board.log"))};
};

double printedNumber(const std::string& out, const std::string& pattern) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, std::regex(pattern))) << pattern << " in " << out;
    return match.empty() ? 0 : std::stod(match[1]);
}

TEST_F(Calibrated, KennwerteMissesTheGoalsUncalibratedAndMeetsThemCalibrated) {
    const ProcessResult before = demo({"kennwerte"});
    ASSERT_EQ(before.status, 0) << before.err;
    const Fit uncalibrated = fitOf(before.out);
    EXPECT_EQ(before.out.find("Kalibrierung"), std::string::npos) << before.out;
    EXPECT_NE(file("kennwerte.zmf.kalibrierung.json").find("\"kalibriert\": false"), std::string::npos);

    const ProcessResult calibration = calibrate();
    ASSERT_EQ(calibration.status, 0) << calibration.err;
    std::printf("%s", calibration.out.substr(calibration.out.find("Kalibrierung von")).c_str());
    EXPECT_NEAR(printedNumber(calibration.out, "Referenz \\(Kanal 0 bei Code 1023\\): ([0-9.]+) V"), vref, 0.003);
    EXPECT_NEAR(printedNumber(calibration.out, "Ausgang 1 \\(Gate\\): +[0-9.]+ mV je Code \\(Faktor ([0-9.]+)\\)"),
                gateGain, 0.003);
    EXPECT_NEAR(printedNumber(calibration.out, "Ausgang 1 \\(Gate\\):.*\\(([-+0-9.]+) LSB\\)"), gateOffsetLsb, 0.5);
    EXPECT_NEAR(printedNumber(calibration.out, "Kanal 1 \\(Drain\\):.*\\(([-+0-9.]+) LSB\\)"), -drainOffsetLsb, 0.3);
    EXPECT_EQ(calibration.out.find("Warnung"), std::string::npos) << calibration.out;
    EXPECT_NE(calibration.out.find("Kalibrierung gespeichert in " + storedPath() + "\n"), std::string::npos)
        << calibration.out;
    const std::string stored = readFile(storedPath());
    EXPECT_NE(stored.find("\"adapter\": \"" + sim.device() + "\""), std::string::npos) << stored;

    const ProcessResult after = demo({"kennwerte"});
    ASSERT_EQ(after.status, 0) << after.err;
    // veltra-fit took the calibrated raw readings beside the capture.
    EXPECT_EQ(after.err.find("Rohmesswerte werden nicht verwendet"), std::string::npos) << after.err;
    const Fit calibrated = fitOf(after.out);
    std::printf("uncalibrated: %s\ncalibrated:   %s\n", figures(uncalibrated).c_str(), figures(calibrated).c_str());
    EXPECT_FALSE(meetsGoals(uncalibrated)) << figures(uncalibrated);
    EXPECT_GT(std::fabs(uncalibrated.threshold - threshold), 0.010) << figures(uncalibrated);
    EXPECT_TRUE(meetsGoals(calibrated)) << figures(calibrated);
    EXPECT_NE(after.out.find("[Veltra] Kalibrierung: " + storedPath() + " (vom "), std::string::npos) << after.out;

    // The record is the stored calibration with the file it came from.
    const std::string record = file("kennwerte.zmf.kalibrierung.json");
    EXPECT_NE(record.find("\"quelle\": \"" + storedPath() + "\",\n"), std::string::npos) << record;
    EXPECT_EQ(record.substr(record.find("  \"adapter\"")), stored.substr(stored.find("  \"adapter\"")));

    // The capture in calibrated mV and mA; the gate labels are the true gate voltages.
    const std::string capture = file("kennwerte.zmf");
    ASSERT_EQ(capture.size(), 256u + 9 * 1024 * 4);
    EXPECT_EQ(field(capture, 27, 10), "mV");
    EXPECT_EQ(field(capture, 57, 10), "mA");
    EXPECT_EQ(field(capture, 87, 10), "mV");
    // Drain reading 1023 stands for (1023 - 2) LSB of 4.87 V; the current's full scale holds the supply over 100 Ohm.
    EXPECT_NEAR(little16(capture, 19), 1021 * vref / 1023 * 1000, 3);
    EXPECT_NEAR(little16(capture, 21), vref / 100 * 1000, 1.01);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(little16(capture, 23) + i * little16(capture, 25), gateVolts(440 + 20 * i) * 1000, 1.5) << i;
    }
    // Each dot against the board's transistor at its curve's true gate voltage, where the
    // current hardly depends on the drain voltage (saturation), so the drain reading's own noise
    // barely moves the model's value: no bias beyond the readings' noise.
    double residualSum = 0;
    double residualSquares = 0;
    size_t saturated = 0;
    for (size_t at = 256; at < capture.size(); at += 4) {
        const unsigned curve = big16(capture, at) >> 10;
        const double drain = (big16(capture, at) & 0x3FF) * little16(capture, 19) / 1023.0 / 1000;
        const double milliamps = big16(capture, at + 2) * little16(capture, 21) / 1023.0;
        const double gate = gateVolts(440 + 20 * curve);
        if (drain > gate - threshold + 0.3) {
            const double residual = milliamps - drainAmps(gate, drain) * 1000;
            residualSum += residual;
            residualSquares += residual * residual;
            ++saturated;
        }
    }
    ASSERT_GT(saturated, 3000u);
    EXPECT_NEAR(residualSum / saturated, 0, 0.01) << "mA";
    EXPECT_LT(std::sqrt(residualSquares / saturated), 0.1) << "mA";
    // The raw twin: the supply of sample j is output 0 at code j, in calibrated mV.
    const std::string raw = file("kennwerte-roh.zmf");
    ASSERT_EQ(raw.size(), capture.size());
    const double supplyReference = little16(raw, 19);
    EXPECT_NEAR(supplyReference, vref * 1000, 3);
    EXPECT_EQ(little16(raw, 21), supplyReference) << "supply and drain share their reference";
    double deviation = 0;
    size_t samples = 0;
    for (size_t at = 256; at < raw.size(); at += 4) {
        const size_t j = (at - 256) / 4 % 1024;
        if (j > 0 && j < 1023) {
            deviation += (big16(raw, at) & 0x3FF) * supplyReference / 1023 - supplyVolts(j) * 1000;
            ++samples;
        }
    }
    // The whole-mV reference may stand up to 1 mV above the calibrated full scale.
    EXPECT_NEAR(deviation / samples, 0, 1.0);
}

// kennlinie2 calibrated: each dot at the true gate voltage of its code, and its current that of
// the board's transistor at the curve's drain voltage.
TEST_F(Calibrated, TransferCurvesAreInTrueVoltsAndAmperes) {
    ASSERT_EQ(calibrate().status, 0);
    const ProcessResult result = demo({"-o", "transfer.zmf", "kennlinie2"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string capture = file("transfer.zmf");
    EXPECT_EQ(field(capture, 27, 10), "mV");
    const double gateReference = little16(capture, 19);
    const double currentReference = little16(capture, 21);
    // The gate line's value at code 1023 (where the output itself would clamp at the supply).
    EXPECT_NEAR(gateReference, (gateGain * 1023 + gateOffsetLsb) * vref / 1023 * 1000, 3);
    size_t dots = 0;
    unsigned lowest = 63;
    for (size_t at = 256; at < capture.size(); at += 4) {
        lowest = std::min(lowest, big16(capture, at) >> 10);
    }
    for (size_t at = 256; at < capture.size(); at += 4) {
        const unsigned curve = big16(capture, at) >> 10;
        const double gateMv = (big16(capture, at) & 0x3FF) * gateReference / 1023;
        const double milliamps = big16(capture, at + 2) * currentReference / 1023;
        long code = 300;
        for (long p = 300; p <= 700; p += 10) {
            code = std::fabs(gateVolts(p) * 1000 - gateMv) < std::fabs(gateVolts(code) * 1000 - gateMv) ? p : code;
        }
        // Half a step of the file's gate axis, and what the calibration leaves.
        ASSERT_NEAR(gateMv, gateVolts(code) * 1000, gateReference / 1023 / 2 + 0.5) << at;
        // Curve c lies at c times the step's nominal 100 codes of 5 V; kurvix labels it by its
        // place among the curves, in whole mV.
        const double drain = curve * 100 * 5.0 / 1023;
        EXPECT_NEAR(little16(capture, 23) + (curve - lowest) * little16(capture, 25), drain * 1000, 4) << curve;
        EXPECT_NEAR(milliamps, drainAmps(gateVolts(code), drain) * 1000, 0.2) << "gate " << code << ", curve " << curve;
        ++dots;
    }
    EXPECT_GT(dots, 100u);
    EXPECT_NE(file("transfer.zmf.kalibrierung.json").find("\"quelle\": \"" + storedPath() + "\""), std::string::npos);
}

// Without --reference the routine sets each code and asks; a comma or a point both count, a
// reading that is no voltage is asked again. Without --loopback the gate stays nominal.
TEST_F(Calibrated, AsksForTheMultimeterReadings) {
    const std::string first = reference(200).substr(4);
    const std::string second = reference(900).substr(4);
    const ProcessResult result =
        demo({"kalibrieren"}, first + "\nviel\n" + std::regex_replace(second, std::regex(","), ".") + " V\n");
    sim.stop();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Ausgang 0 steht auf Code 200. Anzeige des Multimeters in V: "
                              "Ausgang 0 steht auf Code 900. Anzeige des Multimeters in V: "
                              "Keine Spannung: \"viel\". Bitte den Wert in V eingeben, etwa 4,87: "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Ausgang 1 (Gate):       nicht gemessen, bleibt nominal 5 V / 1023 je Code"),
              std::string::npos)
        << result.out;
    EXPECT_NEAR(printedNumber(result.out, "Referenz \\(Kanal 0 bei Code 1023\\): ([0-9.]+) V"), vref, 0.003);
    EXPECT_NE(readFile(storedPath()).find("\"gate_measured\": false"), std::string::npos);
    // Output 0 was at each code while its reading was asked for.
    const std::vector<std::string> lines = logLines(log());
    const auto request = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_LT(request(": 10 200"), request(": 10 900"));
    EXPECT_LT(request(": 10 900"), request(": 13 "));
    expectSafeStateAtTheEnd(log());
}

TEST_F(Calibrated, InputThatEndsEarlyStoresNothingAndLeavesTheBoardSafe) {
    const ProcessResult result = demo({"kalibrieren"}, "0,95\n");
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "[Veltra] Fehler: Eingabe zu Ende, bevor alle Multimeterwerte da waren (oder --reference "
              "CODE=VOLT angeben)\n");
    EXPECT_FALSE(fileExists(storedPath()));
    expectSafeStateAtTheEnd(log());
}

// The calibration belongs to the adapter as the user names it: a link given relative to the
// working folder is the same adapter by its absolute name, and the board's own device name is
// another.
TEST_F(Calibrated, BelongsToTheAdapterAsTheUserNamesIt) {
    const std::string link = kurvix.scratch().file("veltra");
    ASSERT_EQ(::symlink(sim.device().c_str(), link.c_str()), 0);
    const ProcessResult calibration =
        demo({"--device", "./veltra", "--reference", reference(200), "--reference", reference(900), "kalibrieren"});
    ASSERT_EQ(calibration.status, 0) << calibration.err;
    const std::string stored =
        kurvix.scratch().file("config") + "/veltra/" + std::regex_replace(link, std::regex("/"), "%2F") + ".json";
    EXPECT_NE(readFile(stored).find("\"adapter\": \"" + link + "\""), std::string::npos);
    const ProcessResult byLink = demo({"--device", link, "kennlinie1"});
    ASSERT_EQ(byLink.status, 0) << byLink.err;
    EXPECT_NE(byLink.out.find("[Veltra] Kalibrierung: " + stored + " (vom "), std::string::npos) << byLink.out;
    const ProcessResult byDevice = demo({"kennlinie1"});
    ASSERT_EQ(byDevice.status, 0) << byDevice.err;
    EXPECT_EQ(byDevice.out.find("Kalibrierung"), std::string::npos) << byDevice.out;
    EXPECT_NE(file("test_plot.kalibrierung.json").find("\"gesucht\": \"" + storedPath() + "\""), std::string::npos);
}

// SIGTERM while the gate is swept, at the line rate of a real adapter: nothing is stored, the
// outputs go to 0 and the status tells the signal.
TEST(CalibrationStop, StoresNothingAndLeavesTheBoardSafe) {
    KurvixRun kurvix;
    const std::string log = kurvix.scratch().file("board.log");
    std::vector<std::string> args = boardWithErrors(log);
    args.push_back("--pace");
    SimProcess sim(args);
    ProcessOptions options;
    options.cwd = kurvix.scratch().path();
    options.env["VELTRA_DEVICE"] = sim.device();
    options.env["XDG_CONFIG_HOME"] = kurvix.scratch().file("config");
    const char* const script =
        "\"$0\" --reference 200=0,95 --reference 900=4,28 --loopback 2 kalibrieren > out 2> err & demo=$!\n"
        "for i in $(seq 400); do grep -q 'Ausgang 1 über' out 2>/dev/null && break; sleep 0.02; done\n"
        "kill -TERM $demo; wait $demo; echo $? > status\n";
    const ProcessResult result = runProcess({"/bin/sh", "-c", script, BIN_DIR "/veltra-demo"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    sim.stop();
    EXPECT_EQ(readFile(kurvix.scratch().file("status")), "143\n");
    EXPECT_EQ(readFile(kurvix.scratch().file("err")), "[Veltra] Abgebrochen (SIGTERM)\n");
    EXPECT_FALSE(fileExists(kurvix.scratch().file("config/veltra"))) << "a calibration was stored";
    expectSafeStateAtTheEnd(log);
}

// A calibration that does not belong to the board, holds values no board has, or may come from
// another user is never applied: the capture ends before it measures, with the reason, and
// writes nothing.
enum class Change {
    Text,          // from replaced by to in the stored calibration
    Field,         // the number of from ("output0.gain_V_per_code") set to to
    Whole,         // the whole file is to
    None,          // no file at all
    Folder,        // a folder instead of the file
    DanglingLink,  // a link to a file that is not there instead of the file
    FileMode,      // the file's mode set to 0666
    FolderMode,    // the calibration folder's mode set to 0777
    FileOwner,     // the file given to another user
    FolderOwner,   // the calibration folder given to another user
};

struct RefusedCase {
    const char* name;
    Change change;
    const char* from;
    const char* to;
    bool chosen;          // given with --calibration instead of stored for the adapter
    const char* message;  // in the error, after the file's name; DEVICE, FILE and FOLDER stand for those
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uid_t anotherUser = 65534;

class RefusedCalibration : public Calibrated, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCalibration, EndsBeforeTheCaptureWithTheReason) {
    const RefusedCase& c = GetParam();
    const bool owner = c.change == Change::FileOwner || c.change == Change::FolderOwner;
    if (owner && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user takes root";
    }
    ASSERT_EQ(calibrate().status, 0);
    const std::string path = c.chosen ? kurvix.scratch().file("andere.json") : storedPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string text = readFile(storedPath());
    if (c.change == Change::Text) {
        const std::string from = std::regex_replace(c.from, std::regex("DEVICE"), sim.device());
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), c.to);
    } else if (c.change == Change::Field) {
        const std::string key(c.from);
        const std::regex number("(\"" + key.substr(0, key.find('.')) + "\": \\{[^}]*\"" +
                                key.substr(key.find('.') + 1) + "\": )[-+.0-9e]+");
        ASSERT_TRUE(std::regex_search(text, number)) << key;
        text = std::regex_replace(text, number, std::string("$01") + c.to);
    } else if (c.change == Change::Whole) {
        text = c.to;
    }
    if (c.chosen || c.change == Change::Text || c.change == Change::Field || c.change == Change::Whole) {
        writeFile(path, text);
    }
    if (c.change == Change::None) {
        ::unlink(path.c_str());
    } else if (c.change == Change::Folder) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (c.change == Change::DanglingLink) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink((folder + "/weg.json").c_str(), path.c_str()), 0);
    } else if (c.change == Change::FileMode) {
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    } else if (c.change == Change::FolderMode) {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    } else if (c.change == Change::FileOwner) {
        ASSERT_EQ(::chown(path.c_str(), anotherUser, anotherUser), 0);
    } else if (c.change == Change::FolderOwner) {
        ASSERT_EQ(::chown(folder.c_str(), anotherUser, anotherUser), 0);
    }
    std::string message = std::regex_replace(c.message, std::regex("DEVICE"), sim.device());
    message = std::regex_replace(message, std::regex("FOLDER"), folder);
    message = std::regex_replace(message, std::regex("FILE"), path);
    for (const char* routine : {"kennlinie1", "kennwerte"}) {
        std::vector<std::string> args = {routine};
        if (c.chosen) {
            args = {"--calibration", path, routine};
        }
        const ProcessResult result = demo(args);
        EXPECT_EQ(result.status, 1) << routine;
        const std::string expected = "[Veltra] Fehler: Kalibrierung " + path + message;
        EXPECT_EQ(result.err.rfind(expected, 0), 0u) << routine << ": " << result.err;
        EXPECT_FALSE(exists("test_plot") || exists("kennwerte.zmf")) << routine;
        EXPECT_FALSE(exists("test_plot.kalibrierung.json") || exists("kennwerte.zmf.kalibrierung.json")) << routine;
    }
    sim.stop();
    const std::vector<std::string> lines = logLines(log());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(": 13 ") != std::string::npos; }),
              1)
        << "only kalibrieren's sweep";
    expectSafeStateAtTheEnd(log());
}

INSTANTIATE_TEST_SUITE_P(
    Calibrated, RefusedCalibration,
    testing::Values(
        RefusedCase{"AnotherAdapter", Change::Text, "\"adapter\": \"DEVICE\"",
                    "\"adapter\": \"/dev/serial/by-id/usb-anderer-if00\"", true,
                    " passt nicht: sie gehört zum Adapter /dev/serial/by-id/usb-anderer-if00, nicht zu DEVICE. "
                    "Sie wird nicht angewandt und nichts gemessen"},
        RefusedCase{"AnotherBoard", Change::Text, "Veltra Rev. C", "Veltra Rev. D", false,
                    " passt nicht: sie gehört zum Board \"1.4.2 14:32:07 Veltra Rev. D\", angeschlossen ist \"1.4.2 "
                    "14:32:07 Veltra Rev. C\""},
        RefusedCase{"Corrupt", Change::Text, "\n}\n", "\n", false, ": Kalibrierung unlesbar: "},
        RefusedCase{"NotJson", Change::Whole, "", "\x89PNG\r\n", true, ": Kalibrierung unlesbar: "},
        RefusedCase{"MissingChosenFile", Change::None, "", "", true, ": No such file or directory\n"},
        RefusedCase{"AFolder", Change::Folder, "", "", false, ": keine Datei\n"},
        RefusedCase{"OutputGainHuge", Change::Field, "output0.gain_V_per_code", "1e9", false,
                    ": Werte, die kein Board hat: Ausgang 0 (output0.gain_V_per_code): 1e+09 V je Code liegt "
                    "außerhalb von 0.00428"},
        RefusedCase{"OutputGainTiny", Change::Field, "output0.gain_V_per_code", "1e-12", true,
                    ": Werte, die kein Board hat: Ausgang 0 (output0.gain_V_per_code): 1e-12 V je Code"},
        RefusedCase{"ChannelGainHuge", Change::Field, "channel1.gain_V_per_code", "1e9", false,
                    ": Werte, die kein Board hat: Kanal 1 (channel1.gain_V_per_code): 1e+09 V je Code"},
        RefusedCase{"ReferenceChannelGainHuge", Change::Field, "channel0.gain_V_per_code", "1e9", false,
                    ": Werte, die kein Board hat: Kanal 0 (channel0): die Referenz (Spannung bei Code 1023) 1.023e+12 "
                    "V"},
        RefusedCase{"ChannelOffsetHuge", Change::Field, "channel1.offset_V", "1e9", false,
                    ": Werte, die kein Board hat: Kanal 1 (channel1.offset_V): 1e+09 V liegt außerhalb"},
        RefusedCase{"GateOffsetMinus3V", Change::Field, "output1.offset_V", "-3", false,
                    ": Werte, die kein Board hat: Ausgang 1 (output1.offset_V): -3 V liegt außerhalb von -0.23"},
        RefusedCase{"DanglingLink", Change::DanglingLink, "", "", false,
                    ": der Link zeigt ins Leere (auf FOLDER/weg.json). Den Link entfernen, um ohne Kalibrierung zu "
                    "messen, oder neu kalibrieren (veltra-demo kalibrieren)\n"},
        RefusedCase{"DanglingChosenLink", Change::DanglingLink, "", "", true, ": der Link zeigt ins Leere"},
        RefusedCase{"FileWritableByOthers", Change::FileMode, "", "", false,
                    ": die Datei ist für Gruppe oder andere beschreibbar (Modus 0666). Sie wird nicht "
                    "angewandt: chmod go-w FILE, wenn ihr Inhalt stimmt"},
        RefusedCase{"FolderWritableByOthers", Change::FolderMode, "", "", false,
                    ": der Ordner FOLDER ist für Gruppe oder andere beschreibbar (Modus 0777): was darin liegt, "
                    "kann ein anderer Benutzer hineingelegt haben. Sie wird nicht angewandt: chmod go-w FOLDER, dann "
                    "neu kalibrieren (veltra-demo kalibrieren)\n"},
        RefusedCase{"ChosenFileWritableByOthers", Change::FileMode, "", "", true,
                    ": die Datei ist für Gruppe oder andere beschreibbar (Modus 0666)"},
        RefusedCase{"FileOfAnotherUser", Change::FileOwner, "", "", false, ": die Datei gehört "},
        RefusedCase{"FolderOfAnotherUser", Change::FolderOwner, "", "", false, ": der Ordner FOLDER gehört "}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// kalibrieren stores only into a folder of the user's own that nobody else may write to, and
// refuses another before it measures anything, so no multimeter reading is taken in vain.
struct StoreCase {
    const char* name;
    const char* folder;  // under the scratch folder
    mode_t mode;
    bool owner;           // given to another user
    bool chosen;          // --calibration FOLDER/k.json instead of the adapter's file
    const char* message;  // after "[Veltra] Fehler: Kalibrierung nicht zu speichern: der Ordner FOLDER "
};

void PrintTo(const StoreCase& c, std::ostream* os) {
    *os << c.name;
}

class StoringRefused : public Calibrated, public testing::WithParamInterface<StoreCase> {};

TEST_P(StoringRefused, BeforeAnythingIsMeasured) {
    const StoreCase& c = GetParam();
    if (c.owner && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user takes root";
    }
    const std::string folder = kurvix.scratch().file(c.folder);
    ASSERT_EQ(::mkdir(kurvix.scratch().file("config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner) {
        ASSERT_EQ(::chown(folder.c_str(), anotherUser, anotherUser), 0);
    }
    std::vector<std::string> args = {"--reference", reference(200), "--reference", reference(900), "kalibrieren"};
    if (c.chosen) {
        args.insert(args.begin(), {"--calibration", folder + "/k.json"});
    }
    const ProcessResult result = demo(args);
    sim.stop();
    EXPECT_EQ(result.status, 1);
    const std::string expected = "[Veltra] Fehler: Kalibrierung nicht zu speichern: der Ordner " + folder + " " +
                                 std::regex_replace(c.message, std::regex("FOLDER"), folder);
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_EQ(dirEntries(folder), std::vector<std::string>{});
    const std::vector<std::string> lines = logLines(log());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(": 13 ") != std::string::npos; }),
              0)
        << "measured before the refusal";
    expectSafeStateAtTheEnd(log());
}

INSTANTIATE_TEST_SUITE_P(
    Calibrated, StoringRefused,
    testing::Values(StoreCase{"FolderWritableByOthers", "config/veltra", 0777, false, false,
                              "ist für Gruppe oder andere beschreibbar (Modus 0777): ein anderer Benutzer könnte sie "
                              "dort austauschen. Abhilfe: chmod go-w FOLDER\n"},
                    StoreCase{"FolderWritableByTheGroup", "config/veltra", 0770, false, false,
                              "ist für Gruppe oder andere beschreibbar (Modus 0770)"},
                    StoreCase{"FolderOfAnotherUser", "config/veltra", 0755, true, false, "gehört "},
                    StoreCase{"ChosenFileInASharedFolder", "geteilt", 01777, false, true,
                              "ist für Gruppe oder andere beschreibbar (Modus 1777)"}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// A wrong multimeter reading gives a calibration no board has: it is not stored, and the one
// stored before stays.
TEST_F(Calibrated, ACalibrationNoBoardHasIsNotStored) {
    ASSERT_EQ(calibrate().status, 0);
    const std::string before = readFile(storedPath());
    const ProcessResult result = demo({"--reference", "200=0,5", "--reference", reference(900), "kalibrieren"});
    sim.stop();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("[Veltra] Fehler: Kalibrierung nicht gespeichert, kein Board hat solche Werte: Ausgang "
                               "0 "
                               "(output0.gain_V_per_code): ",
                               0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find("Multimeterwerte (--reference) und Anschlüsse prüfen und neu kalibrieren\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Kalibrierung gespeichert"), std::string::npos) << result.out;
    EXPECT_EQ(readFile(storedPath()), before);
    expectSafeStateAtTheEnd(log());
}

// A calibration file that others could write is replaced by one that they cannot, in a folder
// made for the user alone, and the next capture applies it.
TEST_F(Calibrated, RecalibratingLeavesAFileNobodyElseMayWrite) {
    ASSERT_EQ(calibrate().status, 0);
    struct stat info {};
    ASSERT_EQ(::stat((kurvix.scratch().file("config") + "/veltra").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::chmod(storedPath().c_str(), 0666), 0);
    ASSERT_EQ(calibrate().status, 0);
    ASSERT_EQ(::stat(storedPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 022, 0u) << std::oct << info.st_mode;
    const ProcessResult capture = demo({"kennlinie1"});
    EXPECT_EQ(capture.status, 0) << capture.err;
    EXPECT_NE(capture.out.find("[Veltra] Kalibrierung: " + storedPath() + " (vom "), std::string::npos) << capture.out;
}

// A board whose drain resistor is 105 Ohm instead of 100.
class DrainResistorOf105 : public Calibrated {
protected:
    DrainResistorOf105() : Calibrated({"--rdrain", "105"}) {}
};

// The measured R_D goes into the calibration file (a decimal comma as well) and stays there
// through a calibration without --resistor; a capture without --rdrain then draws the
// transistor's true current through 105 Ohm and records the value with its origin.
TEST_F(DrainResistorOf105, StoredResistorGivesTheCaptureTheTrueCurrent) {
    const ProcessResult stored = demo({"--reference", reference(200), "--reference", reference(900), "--loopback", "2",
                                       "--resistor", "R_D=105,0", "--resistor", "R_B=21870", "kalibrieren"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_NE(stored.out.find("  Widerstand R_D: 105 Ohm (gemessen)\n"), std::string::npos) << stored.out;
    ASSERT_EQ(calibrate().status, 0);
    const std::string calibration = readFile(storedPath());
    EXPECT_TRUE(std::regex_search(calibration, std::regex("\"resistors_ohm\": \\{\\s*\"R_B\": "
                                                          "21870(\\.0)?,\\s*\"R_D\": 105(\\.0)?\\s*\\}")))
        << calibration;

    const ProcessResult result = demo({"-o", "k.zmf", "kennlinie1"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string capture = file("k.zmf");
    EXPECT_EQ(field(capture, 27, 10), "mV");
    const double drainReference = little16(capture, 19);
    const double currentReference = little16(capture, 21);
    // The reference holds the largest current through 105 Ohm, the supply's full scale.
    EXPECT_NEAR(currentReference, vref / 105 * 1000, 1.5);
    double largest = 0;
    size_t saturated = 0;
    for (size_t at = 256; at < capture.size(); at += 4) {
        const unsigned curve = big16(capture, at) >> 10;
        const double drain = (big16(capture, at) & 0x3FF) * drainReference / 1023 / 1000;
        const double milliamps = big16(capture, at + 2) * currentReference / 1023;
        const double gate = gateVolts(440 + 20 * curve);
        // In saturation the current hardly depends on the drain, so a reading's noise does not
        // show; 100 Ohm would put every point 5 % high.
        if (drain > gate - threshold + 0.3 && drain < 4.5) {
            EXPECT_NEAR(milliamps, drainAmps(gate, drain) * 1000, 0.3) << "curve " << curve << ", " << drain << " V";
            largest = std::max(largest, milliamps);
            ++saturated;
        }
    }
    EXPECT_GT(saturated, 1000u);
    EXPECT_GT(largest, 20.0) << "too small a current to tell 105 from 100 Ohm";

    const std::string record = file("k.zmf.aufnahme.json");
    EXPECT_TRUE(std::regex_search(record, std::regex("\"widerstaende\":\\{\"R_D\":105(\\.0)?\\}"))) << record;
    EXPECT_NE(record.find("\"widerstaende_herkunft\":{\"R_D\":\"kalibrierung\"}"), std::string::npos) << record;
}

// An explicit --rdrain wins over the stored value, and the record says so.
TEST_F(DrainResistorOf105, OptionWinsOverTheStoredResistor) {
    ASSERT_EQ(demo(
                  {"--reference", reference(200), "--reference", reference(900), "--resistor", "R_D=90", "kalibrieren"})
                  .status,
              0);
    const ProcessResult result = demo({"-o", "k.zmf", "--rdrain", "105", "kennlinie1"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string record = file("k.zmf.aufnahme.json");
    EXPECT_TRUE(std::regex_search(record, std::regex("\"widerstaende\":\\{\"R_D\":105(\\.0)?\\}"))) << record;
    EXPECT_NE(record.find("\"widerstaende_herkunft\":{\"R_D\":\"option\"}"), std::string::npos) << record;
}

// Options of the calibration that the demo refuses before it starts.
TEST(CalibrationOptions, WrongOnesAreRefusedWithTheReason) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--reference", "200=0,95", "kalibrieren"},
         "kalibrieren braucht mindestens zwei --reference mit verschiedenen Codes"},
        {{"--reference", "200=0,95", "--reference", "200=0.96", "kalibrieren"},
         "kalibrieren braucht mindestens zwei --reference mit verschiedenen Codes"},
        {{"--reference", "1024=4,9", "kalibrieren"}, "--reference 1024=4,9: erwartet CODE=VOLT"},
        {{"--reference", "200=-1", "kalibrieren"}, "--reference 200=-1: erwartet CODE=VOLT"},
        {{"--reference", "200=4,8,7", "kalibrieren"}, "--reference 200=4,8,7: erwartet CODE=VOLT"},
        {{"--reference", "200", "kalibrieren"}, "--reference 200: erwartet CODE=VOLT"},
        {{"--loopback", "1", "kalibrieren"}, "--loopback 1: erwartet den Kanal 2 bis 7"},
        {{"--loopback", "8", "kalibrieren"}, "--loopback 8: erwartet den Kanal 2 bis 7"},
        {{"--loopback", "2", "kennlinie1"}, "--loopback gibt es nur für kalibrieren"},
        {{"--reference", "200=1", "--reference", "900=4", "kennwerte"}, "--reference gibt es nur für kalibrieren"},
        {{"--calibration", "k.json", "selbsttest"}, "--calibration gibt es nur für kalibrieren, kennlinie1"},
        {{"kalibrieren", "--", "--title", "x"}, "Optionen nach \"--\" gibt es nur für"},
        {{"--resistor", "R_X=100", "kalibrieren"},
         "--resistor R_X=100: Widerstand R_X: keine Schaltung hat einen Widerstand dieses Namens (es gibt R_D, R_C, "
         "R_B, R)"},
        {{"--resistor", "R_D=0", "kalibrieren"},
         "--resistor R_D=0: Widerstand R_D (resistors_ohm.R_D): 0 Ohm ist "
         "nicht größer als 0"},
        {{"--resistor", "R_B=-22000", "kalibrieren"}, "--resistor R_B=-22000: Widerstand R_B (resistors_ohm.R_B)"},
        {{"--resistor", "R_D=inf", "kalibrieren"}, "--resistor R_D=inf: erwartet NAME=OHM"},
        {{"--resistor", "R_D", "kalibrieren"}, "--resistor R_D: erwartet NAME=OHM"},
        {{"--resistor", "R_D=99", "kennlinie1"}, "--resistor gibt es nur für kalibrieren"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult result = runProcess(argv);
        EXPECT_EQ(result.status, 2) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.err.rfind(std::string("veltra-demo: ") + c.reason, 0), 0u) << result.err;
    }
}

}  // namespace
