// veltra-demo's kennlinie1 and kennlinie2 on every measuring circuit, against veltra-sim --circuit as its own
// process: the plot file's points against the circuit's own quantities of the readings the board
// logged, the capture record against the same log, the sweep the user asks for, the averaging,
// the refusals and the safe state. gnuplot is the recording stand-in of KurvixRun.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "circuit.h"
#include "kurvix_run.h"
#include "live_process.h"
#include "sim_process.h"
#include "zmf.h"

namespace {

using nlohmann::json;

// One request of the board's log: "N: CODE ARGS" and, for a sequence, " : a,b a,b ...".
struct Logged {
    unsigned code = 0;
    std::vector<long> args;
    std::vector<uint16_t> a;
    std::vector<uint16_t> b;
};

std::vector<Logged> loggedRequests(const std::string& logPath) {
    std::vector<Logged> requests;
    for (const std::string& line : logLines(logPath)) {
        if (line.rfind("state:", 0) == 0) {
            continue;
        }
        Logged request;
        const size_t samples = line.find(" :");
        std::istringstream head(line.substr(line.find(": ") + 2, samples == std::string::npos
                                                                     ? std::string::npos
                                                                     : samples - line.find(": ") - 2));
        head >> request.code;
        for (long value; head >> value;) {
            request.args.push_back(value);
        }
        if (samples != std::string::npos) {
            std::istringstream in(line.substr(samples + 2));
            for (std::string item; in >> item;) {
                const size_t comma = item.find(',');
                request.a.push_back(static_cast<uint16_t>(std::stoul(item.substr(0, comma))));
                request.b.push_back(static_cast<uint16_t>(std::stoul(item.substr(comma + 1))));
            }
        }
        requests.push_back(request);
    }
    return requests;
}

// The last line of the log: the outputs as the board ends, and the two requests before it.
void expectSafeStateAtTheEnd(const std::string& logPath, unsigned safeCode) {
    const std::vector<std::string> lines = logLines(logPath);
    ASSERT_GE(lines.size(), 3u);
    const std::string code = std::to_string(safeCode);
    EXPECT_NE(lines[lines.size() - 3].find(": 11 " + code), std::string::npos) << lines[lines.size() - 3];
    EXPECT_NE(lines[lines.size() - 2].find(": 10 " + code), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().find("state: digital 0 0, analog " + code + " " + code), 0u) << lines.back();
}

// A value requantised to a file's reference, as the file stores it.
unsigned stored(double value, double reference) {
    return static_cast<unsigned>(std::clamp(std::lround(value * 1023 / reference), 0L, 1023L));
}

// The points of a file's body, in the writer's order: curve, x, y.
struct Point {
    unsigned curve, x, y;
};
std::vector<Point> bodyPoints(const std::string& file) {
    std::vector<Point> points;
    for (size_t at = 256; at + 4 <= file.size(); at += 4) {
        const auto word = [&](size_t i) {
            return static_cast<unsigned>(static_cast<uint8_t>(file[i]) << 8 | static_cast<uint8_t>(file[i + 1]));
        };
        points.push_back({word(at) >> 10, word(at) & 0x3FF, word(at + 2)});
    }
    return points;
}

// The header's fields a reader shows (offsets of the measurement file format).
struct ZmfFields {
    unsigned xRef, yRef, firstParam, paramStep;
    std::string xUnit, xLabel, yUnit, yLabel, pUnit, pLabel;
};
ZmfFields zmfFields(const std::string& file) {
    const auto word = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(file.at(at)) | static_cast<uint8_t>(file.at(at + 1)) << 8);
    };
    const auto text = [&](size_t at, size_t width) {
        const std::string field = file.substr(at, width);
        return field.substr(0, field.find_first_of(std::string("\n\0", 2)));
    };
    return {word(19),     word(21),     word(23),     word(25),     text(27, 10),
            text(37, 20), text(57, 10), text(67, 20), text(87, 10), text(97, 20)};
}

class CircuitRun : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0); }

    ProcessResult demo(std::vector<std::string> args, const std::string& device) {
        args.insert(args.begin(), BIN_DIR "/veltra-demo");
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = device;
        return runProcess(args, kurvix.withEnvironment(options));
    }
    std::string path(const std::string& name) const { return kurvix.scratch().file(name); }
    std::string logPath() const { return path("board.log"); }
    json record(const std::string& name) const { return json::parse(readFile(path(name))); }

    KurvixRun kurvix;
};

struct FamilyCase {
    const char* name;
    std::vector<std::string> simArgs;   // beside --circuit
    std::vector<std::string> demoArgs;  // beside --circuit
    std::vector<double> steps;          // the stepped quantity per curve (|U_GS| V, |I_B| µA); empty: diode
    double rDrain;
    double rBase;
};

void PrintTo(const FamilyCase& c, std::ostream* out) {
    *out << c.name;
}

class CircuitFamily : public CircuitRun, public testing::WithParamInterface<FamilyCase> {};

// The family of each circuit, with its defaults and with the sweep asked for: every sequence of
// the log is in the record, every point of the file is the circuit's quantity of the logged
// readings, output 1 gives each curve its step, the labels name the steps, and the outputs end
// in the circuit's safe state.
TEST_P(CircuitFamily, PointsRecordStepsAndSafeState) {
    const FamilyCase& c = GetParam();
    const std::string name = std::string(c.name).substr(0, std::string(c.name).find('_'));
    circuit::Circuit circuit;
    ASSERT_TRUE(circuit::findCircuit(name, circuit));
    std::vector<std::string> simArgs = {"--circuit", name, "--noise", "1", "--seed", "5", "--log", logPath()};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    SimProcess sim(simArgs);
    std::vector<std::string> demoArgs = {"--circuit", name, "--id", "Probe 7", "-o", "k.zmf"};
    demoArgs.insert(demoArgs.end(), c.demoArgs.begin(), c.demoArgs.end());
    demoArgs.push_back("kennlinie1");
    const ProcessResult result = demo(demoArgs, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    sim.stop();
    const bool bipolar = circuit.kind == circuit::Kind::Npn || circuit.kind == circuit::Kind::Pnp;
    const unsigned safeCode = circuit.sweepsDown ? 1023 : 0;
    expectSafeStateAtTheEnd(logPath(), safeCode);

    // The sequences of the log, each with output 1's code as last written before it.
    const std::vector<Logged> requests = loggedRequests(logPath());
    std::vector<Logged> sequences;
    std::vector<long> output1;
    long lastOutput1 = 0;
    for (const Logged& request : requests) {
        if (request.code == 11) {
            lastOutput1 = request.args.at(0);
        } else if (request.code == 13) {
            sequences.push_back(request);
            output1.push_back(lastOutput1);
        }
    }
    const size_t curves = c.steps.empty() ? 1 : c.steps.size();
    ASSERT_EQ(sequences.size(), curves * (bipolar ? 2 : 1));

    const json kept = record("k.zmf.aufnahme.json");
    EXPECT_EQ(kept["format"], "veltra-aufnahme");
    EXPECT_EQ(kept["version"], 1);
    EXPECT_EQ(kept["vollstaendig"], true);
    EXPECT_EQ(kept["id"], "Probe 7");
    EXPECT_EQ(kept["schaltung"]["name"], name);
    EXPECT_EQ(kept["kalibrierung"]["kalibriert"], false);
    const json& resistors = kept["schaltung"]["widerstaende"];
    EXPECT_EQ(resistors.size(), bipolar ? 2u : 1u);
    EXPECT_DOUBLE_EQ(resistors[circuit.resistors.front().label].get<double>(), c.rDrain);
    if (bipolar) {
        EXPECT_DOUBLE_EQ(resistors["R_B"].get<double>(), c.rBase);
    }
    EXPECT_EQ(kept["sweep"]["ausgang0"]["start"], safeCode);
    ASSERT_EQ(kept["sequenzen"].size(), sequences.size());
    for (size_t i = 0; i < sequences.size(); ++i) {
        const json& sequence = kept["sequenzen"][i];
        const Logged& logged = sequences[i];
        // Logged: channel A, channel B, start, delta, count.
        EXPECT_EQ(sequence["kanaele"], json({logged.args.at(0), logged.args.at(1)})) << i;
        EXPECT_EQ(logged.args.at(2), safeCode) << i;
        EXPECT_EQ(logged.args.at(3), circuit.sweepsDown ? -1 : 1) << i;
        EXPECT_TRUE(sequence["codes"][0].get<std::vector<uint16_t>>() == logged.a) << i;
        EXPECT_TRUE(sequence["codes"][1].get<std::vector<uint16_t>>() == logged.b) << i;
        if (circuit.usesOutput1) {
            EXPECT_EQ(sequence["ausgang1"], output1[i]) << i;
        } else {
            EXPECT_TRUE(sequence["ausgang1"].is_null()) << i;
        }
    }

    // The points: the circuit's quantities of the logged codes, as magnitudes for a p-device.
    const double sign = circuit.sweepsDown ? -1 : 1;
    const double currentReference = std::ceil(5.0 / c.rDrain * 1000 - 1e-9);  // mA
    const std::vector<Point> points = bodyPoints(readFile(path("k.zmf")));
    ASSERT_EQ(points.size(), curves * 1024);
    for (size_t k = 0; k < curves; ++k) {
        const Logged& logged = sequences[k * (bipolar ? 2 : 1)];
        for (size_t j = 0; j < 1024; ++j) {
            circuit::PointCodes codes;
            codes.output0 = logged.a[j];
            codes.measured = logged.b[j];
            const circuit::Quantities q = circuit::quantitiesFromCodes(circuit, codes, {c.rDrain, c.rBase}, 5.0);
            const Point& point = points[k * 1024 + j];
            ASSERT_EQ(point.curve, k);
            ASSERT_EQ(point.x, stored(sign * q.voltage, 5)) << "curve " << k << " point " << j;
            ASSERT_EQ(point.y, stored(sign * q.current * 1000, currentReference)) << "curve " << k << " point " << j;
        }
    }

    // Each curve's step: output 1 at the gate's code, or the base current measured near the one asked for.
    for (size_t k = 0; k < c.steps.size(); ++k) {
        if (bipolar) {
            const Logged& base = sequences[2 * k + 1];
            double sum = 0;
            for (size_t j = 0; j < 1024; ++j) {
                circuit::PointCodes codes;
                codes.base = base.b[j];
                codes.output1 = static_cast<double>(output1[2 * k + 1]);
                sum += circuit::quantitiesFromCodes(circuit, codes, {c.rDrain, c.rBase}, 5.0).controlCurrent;
            }
            // Output 1's code is good to half a code (0.11 µA through 22 kΩ), and U_BE varies over the sweep.
            EXPECT_NEAR(sign * sum / 1024 * 1e6, c.steps[k], 0.6 + 0.02 * c.steps[k]) << "curve " << k;
        } else {
            const double volts = circuit.sweepsDown ? 5.0 - c.steps[k] : c.steps[k];
            EXPECT_EQ(output1[k], std::lround(volts / 5.0 * 1023)) << "curve " << k;
        }
    }
    if (!c.steps.empty()) {
        const std::string commands = kurvix.received();
        std::vector<double> titles;
        const std::string head = bipolar ? "I_B [µA] = " : "U_{GS} [mV] = ";
        for (size_t at = commands.find(head); at != std::string::npos; at = commands.find(head, at + 1)) {
            titles.push_back(std::stod(commands.substr(at + head.size())));
        }
        ASSERT_EQ(titles.size(), curves) << commands;
        for (size_t k = 0; k < curves; ++k) {
            // Whole µA, or mV within an LSB of the step asked for.
            EXPECT_NEAR(titles[k], c.steps[k] * (bipolar ? 1 : 1000), bipolar ? 0.5 : 5000.0 / 1023) << commands;
        }
    }
}

std::vector<double> nmosDefault() {
    std::vector<double> volts;
    for (int k = 0; k < 9; ++k) {
        volts.push_back((440 + 20 * k) * 5.0 / 1023);
    }
    return volts;
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, CircuitFamily,
    testing::Values(FamilyCase{"nmos_defaults", {}, {}, nmosDefault(), 100, 22000},
                    FamilyCase{"nmos_steps_and_rdrain",
                               {"--rdrain", "220"},
                               {"--rdrain", "220", "--steps", "2:3,5:4"},
                               {2, 2.5, 3, 3.5},
                               220,
                               22000},
                    FamilyCase{"pmos_defaults", {}, {}, nmosDefault(), 100, 22000},
                    FamilyCase{"pmos_steps", {}, {"--steps", "2,2:3:5"}, {2.2, 2.4, 2.6, 2.8, 3.0}, 100, 22000},
                    FamilyCase{"npn_defaults", {}, {}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 100, 22000},
                    FamilyCase{"npn_steps_and_rbase",
                               {"--rbase", "10000"},
                               {"--rbase", "10000", "--steps", "50:200:4"},
                               {50, 100, 150, 200},
                               100,
                               10000},
                    FamilyCase{"pnp_defaults", {}, {}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 100, 22000},
                    FamilyCase{"pnp_steps", {}, {"--steps", "5:25:3"}, {5, 15, 25}, 100, 22000},
                    FamilyCase{"diode", {}, {}, {}, 100, 22000}),
    [](const testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

struct TransferCase {
    const char* name;
    const char* circuit;
    std::vector<std::string> demoArgs;  // beside --circuit
    size_t points;                      // output 1's steps
    unsigned output0;                   // output 0's code during them
    unsigned average;                   // sequences per point and channel pair
};

void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << c.name;
}

class CircuitTransfer : public CircuitRun, public testing::WithParamInterface<TransferCase> {};

// The standard error, in codes, of the mean of values.
double standardErrorOf(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values) {
        squares += (v - mean) * (v - mean);
    }
    return std::sqrt(squares / static_cast<double>(values.size() - 1) / static_cast<double>(values.size()));
}

// kennlinie2 on pmos, npn and pnp against the sim's built-in devices with noise: per step of
// output 1 short sequences with output 0 standing still (and of the base beside them), every
// sequence in the record, every point of the file the circuit's quantities of the recorded codes
// averaged; for the Gummel plot lg(|I| / 1 nA) of the resolved currents only (half a code across
// the resistor, or three standard errors of the mean), the left-out count said once, the gain
// read from the file's two curves the built-in BF = 200 with the Early effect, the y axis in
// currents, the curves named; a header kurvix reads without a warning; the safe state at the end.
TEST_P(CircuitTransfer, PointsRecordGainAndSafeState) {
    const TransferCase& c = GetParam();
    circuit::Circuit circuit;
    ASSERT_TRUE(circuit::findCircuit(c.circuit, circuit));
    const bool bipolar = circuit.kind != circuit::Kind::Pmos;
    SimProcess sim({"--circuit", c.circuit, "--noise", "2", "--seed", "9", "--log", logPath()});
    std::vector<std::string> args = {"--circuit", c.circuit, "-o", "t.zmf"};
    args.insert(args.end(), c.demoArgs.begin(), c.demoArgs.end());
    args.push_back("kennlinie2");
    const ProcessResult result = demo(args, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "kurvix reads the header without a warning";
    sim.stop();
    const unsigned safeCode = circuit.sweepsDown ? 1023 : 0;
    expectSafeStateAtTheEnd(logPath(), safeCode);

    std::vector<Logged> sequences;
    std::vector<long> output1;
    long lastOutput1 = -1;
    for (const Logged& request : loggedRequests(logPath())) {
        if (request.code == 11) {
            lastOutput1 = request.args.at(0);
        } else if (request.code == 13) {
            sequences.push_back(request);
            output1.push_back(lastOutput1);
        }
    }
    const size_t pairs = bipolar ? 2 : 1;
    const size_t perPoint = pairs * c.average;
    ASSERT_EQ(sequences.size(), c.points * perPoint);

    const json kept = record("t.zmf.aufnahme.json");
    EXPECT_EQ(kept["routine"], "kennlinie2");
    EXPECT_EQ(kept["vollstaendig"], true);
    EXPECT_EQ(kept["schaltung"]["name"], c.circuit);
    EXPECT_EQ(kept["sweep"]["ausgang0"]["start"], c.output0);
    EXPECT_EQ(kept["sweep"]["ausgang0"]["schritt"], 0);
    EXPECT_EQ(kept["sweep"]["mittelung"], c.average);
    EXPECT_EQ(kept["sweep"]["stufen"]["werte"].size(), c.points);
    ASSERT_EQ(kept["sequenzen"].size(), sequences.size());
    for (size_t i = 0; i < sequences.size(); ++i) {
        const json& sequence = kept["sequenzen"][i];
        const Logged& logged = sequences[i];
        // Logged: channel A, channel B, start, delta, count.
        EXPECT_EQ(logged.args.at(1), i % pairs == 0 ? 1 : 2) << i;
        EXPECT_EQ(logged.args.at(2), c.output0) << i;
        EXPECT_EQ(logged.args.at(3), 0) << i;
        EXPECT_EQ(sequence["kurve"], i / perPoint) << i;
        EXPECT_EQ(sequence["wiederholung"], i % perPoint / pairs) << i;
        EXPECT_EQ(sequence["ausgang1"], output1[i]) << i;
        EXPECT_TRUE(sequence["codes"][0].get<std::vector<uint16_t>>() == logged.a) << i;
        EXPECT_TRUE(sequence["codes"][1].get<std::vector<uint16_t>>() == logged.b) << i;
    }
    // Output 1 steps one way, towards more current; the Gummel plot's over its whole range.
    for (size_t k = 1; k < c.points; ++k) {
        EXPECT_TRUE(circuit.sweepsDown ? output1[k * perPoint] < output1[(k - 1) * perPoint]
                                       : output1[k * perPoint] > output1[(k - 1) * perPoint])
            << k;
    }
    if (bipolar) {
        EXPECT_EQ(output1.front(), circuit.sweepsDown ? 1023 : 0);
        EXPECT_EQ(output1.back(), circuit.sweepsDown ? 0 : 1023);
    }

    // Per point, from the record's codes: the quantities of the means, and the standard errors of
    // the collector's difference and of the base.
    struct Expected {
        circuit::Quantities q;
        double collectorError;
        double baseError;
    };
    std::vector<Expected> expected;
    for (size_t k = 0; k < c.points; ++k) {
        std::vector<double> supply, measured, difference, base;
        for (size_t i = k * perPoint; i < (k + 1) * perPoint; ++i) {
            const std::vector<uint16_t> a = kept["sequenzen"][i]["codes"][0].get<std::vector<uint16_t>>();
            const std::vector<uint16_t> b = kept["sequenzen"][i]["codes"][1].get<std::vector<uint16_t>>();
            for (size_t j = 0; j < a.size(); ++j) {
                if (i % pairs == 0) {
                    supply.push_back(a[j]);
                    measured.push_back(b[j]);
                    difference.push_back(static_cast<double>(a[j]) - b[j]);
                } else {
                    base.push_back(b[j]);
                }
            }
        }
        const auto mean = [](const std::vector<double>& values) {
            double sum = 0;
            for (const double v : values) {
                sum += v;
            }
            return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
        };
        circuit::PointCodes codes;
        codes.output0 = mean(supply);
        codes.measured = mean(measured);
        codes.base = mean(base);
        codes.output1 = static_cast<double>(output1[k * perPoint]);
        expected.push_back({circuit::quantitiesFromCodes(circuit, codes, {100, 22000}, 5.0),
                            standardErrorOf(difference), bipolar ? standardErrorOf(base) : 0});
    }

    const std::string file = readFile(path("t.zmf"));
    const ZmfFields header = zmfFields(file);
    const std::vector<Point> points = bodyPoints(file);
    const double sign = circuit.sweepsDown ? -1 : 1;
    const std::string commands = kurvix.received();
    EXPECT_EQ(header.pLabel, circuit.sweepsDown ? (bipolar ? "-U_{CC}" : "-U_{DD}") : "U_{CC}");
    EXPECT_EQ(header.pUnit, "mV");
    EXPECT_EQ(header.firstParam, 5000);
    EXPECT_EQ(header.paramStep, 0);
    if (!bipolar) {
        EXPECT_EQ(header.yLabel, "-I_D");
        EXPECT_EQ(header.yRef, 50);
        ASSERT_EQ(points.size(), c.points);
        for (size_t k = 0; k < c.points; ++k) {
            EXPECT_EQ(points[k].curve, 0u) << k;
            EXPECT_EQ(points[k].x, stored(sign * expected[k].q.controlVoltage, 5)) << k;
            EXPECT_EQ(points[k].y, stored(sign * expected[k].q.current * 1e3, 50)) << k;
        }
        EXPECT_NE(commands.find("title '-I_D'"), std::string::npos) << commands;
        return;
    }
    EXPECT_EQ(header.yLabel, circuit.sweepsDown ? "-I_C, -I_B" : "|I_C|, |I_B|");
    EXPECT_EQ(header.yUnit, "lg(I/nA)");
    EXPECT_EQ(header.yRef, 8);
    EXPECT_EQ(header.xUnit, "mV");
    EXPECT_EQ(header.xRef, 1000);

    // The file: first I_C's resolved points, then I_B's, in the order measured.
    const double lsb = 5.0 / 1023;
    std::vector<Point> drawn;
    size_t leftOut[2] = {0, 0};
    std::map<unsigned, unsigned> collectorAt;  // point -> stored lg(I_C)
    std::map<unsigned, unsigned> baseAt;
    for (unsigned curve = 0; curve < 2; ++curve) {
        // Drawn: from the last point down to the first one below the resolution.
        size_t firstDrawn = c.points;
        while (firstDrawn > 0) {
            const Expected& e = expected[firstDrawn - 1];
            const double current = sign * (curve == 0 ? e.q.current : e.q.controlCurrent);
            const double smallest =
                std::max(0.5, 3 * (curve == 0 ? e.collectorError : e.baseError)) * lsb / (curve == 0 ? 100.0 : 22000.0);
            if (current < smallest) {
                break;
            }
            --firstDrawn;
        }
        for (size_t k = 0; k < c.points; ++k) {
            const Expected& e = expected[k];
            const double current = sign * (curve == 0 ? e.q.current : e.q.controlCurrent);
            if (k < firstDrawn) {
                ++leftOut[curve];
                continue;
            }
            const unsigned y = stored(std::log10(current / 1e-9), 8);
            drawn.push_back({curve, stored(sign * e.q.controlVoltage * 1e3, 1000), y});
            (curve == 0 ? collectorAt : baseAt)[static_cast<unsigned>(k)] = y;
        }
    }
    ASSERT_EQ(points.size(), drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(points[i].curve, drawn[i].curve) << i;
        EXPECT_EQ(points[i].x, drawn[i].x) << i;
        EXPECT_EQ(points[i].y, drawn[i].y) << i;
    }
    // Several decades of each current, and the points below them said once.
    EXPECT_GE(collectorAt.size(), 25u);
    EXPECT_GE(baseAt.size(), 25u);
    EXPECT_GT(leftOut[0], 5u);
    const std::string prefix = circuit.sweepsDown ? "-" : "";
    const std::string said = prefix + "I_C " + std::to_string(leftOut[0]) + ", " + prefix + "I_B " +
                             std::to_string(leftOut[1]) + " von " + std::to_string(c.points) + " Punkten";
    const size_t at = result.out.find("Gummel-Plot: nicht gezeichnet");
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_NE(result.out.find(said, at), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Gummel-Plot", at + 1), std::string::npos) << "said once";
    unsigned lowest = 1023, highest = 0;
    for (const Point& p : drawn) {
        lowest = std::min(lowest, p.y);
        highest = std::max(highest, p.y);
    }
    EXPECT_GE((highest - lowest) * 8.0 / 1023, 5.0) << "the two curves span five decades";

    // Forward-active (the collector well above the base) and both currents well resolved: the gain
    // read from the file's two curves is the transistor's BF, the Early effect on top.
    size_t gainsChecked = 0;
    for (const auto& [k, collector] : collectorAt) {
        const circuit::Quantities& q = expected[k].q;
        const auto base = baseAt.find(k);
        const double baseCollector = sign * (q.controlVoltage - q.voltage);
        if (base == baseAt.end() || baseCollector > -0.3 || sign * q.controlCurrent < 5e-6) {
            continue;
        }
        const double gain = std::pow(10.0, (static_cast<double>(collector) - base->second) * 8 / 1023);
        EXPECT_GT(gain, 190) << k;
        EXPECT_LT(gain, 225) << k;
        ++gainsChecked;
    }
    EXPECT_GE(gainsChecked, 10u) << "too few forward-active points to read the gain from";

    // kurvix draws the key with the names and the y axis in currents over whole decades.
    EXPECT_NE(commands.find("title '" + prefix + "I_C'"), std::string::npos) << commands;
    EXPECT_NE(commands.find("title '" + prefix + "I_B'"), std::string::npos) << commands;
    EXPECT_NE(commands.find("set ytics (\"1 nA\" 0, \"10 nA\" 1, \"100 nA\" 2, \"1 µA\" 3, \"10 µA\" 4, \"100 µA\" "
                            "5, \"1 mA\" 6, \"10 mA\" 7, \"100 mA\" 8)\n"),
              std::string::npos)
        << commands;
    EXPECT_NE(commands.find("set ytics add (\"\" 0.3010 1, \"\" 0.4771 1, "), std::string::npos) << commands;
    EXPECT_NE(commands.find("\"\" 7.9542 1)\n"), std::string::npos) << commands;
    EXPECT_NE(commands.find(std::string("set ylabel \"") + (circuit.sweepsDown ? "-I_C, -I_B" : "|I_C|, |I_B|") +
                            " [A]\"\n"),
              std::string::npos)
        << commands;
    const std::string range = "set yrange [" + std::to_string(static_cast<int>(std::floor(lowest * 8.0 / 1023))) + ":" +
                              std::to_string(static_cast<int>(std::ceil(highest * 8.0 / 1023))) + "]\n";
    EXPECT_NE(commands.find(range), std::string::npos) << range << commands;
    // The demo's commands come after kurvix's own frame, so they take effect.
    EXPECT_LT(commands.find("set ylabel '"), commands.find("set ylabel \"")) << commands;
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, CircuitTransfer,
    testing::Values(TransferCase{"pmos", "pmos", {}, 41, 0, 1}, TransferCase{"npn", "npn", {}, 53, 1023, 1},
                    TransferCase{"pnp", "pnp", {}, 53, 0, 1},
                    TransferCase{"npn_average_and_settle", "npn", {"--average", "3", "--settle", "2"}, 53, 1023, 3}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// A user's own --gp wins over the demo's axis commands, the demo's key and names stay.
TEST_F(CircuitRun, GummelPlotTakesTheUsersOwnGp) {
    SimProcess sim({"--circuit", "npn", "--log", logPath()});
    const ProcessResult result =
        demo({"--circuit", "npn", "-o", "g.zmf", "kennlinie2", "--", "--gp", "set logscale x"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    sim.stop();
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set logscale x\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("set ytics"), std::string::npos) << commands;
    EXPECT_NE(commands.find("title 'I_C'"), std::string::npos) << commands;
}

struct TransferStop {
    const char* name;
    const char* circuit;
    int signal;  // 0: the board refuses a write of output 1 instead
    int status;
};

void PrintTo(const TransferStop& c, std::ostream* out) {
    *out << c.name;
}

class TransferEnd : public CircuitRun, public testing::WithParamInterface<TransferStop> {};

// kennlinie2 that ends by an error or by SIGINT midway leaves the board in the circuit's safe state
// (pmos and pnp: both outputs at the rail), writes no plot file and plots nothing.
TEST_P(TransferEnd, LeavesTheBoardSafe) {
    const TransferStop& c = GetParam();
    ProcessResult result;
    if (c.signal == 0) {
        SimProcess probe({"--log", logPath(), "--circuit", c.circuit});
        ASSERT_EQ(demo({"selbsttest"}, probe.device()).status, 0);
        probe.stop();
        // Startup, then per point: 11 and 13 (bipolar: 11, 13, 13); the fifth point's 11 is refused.
        const unsigned startup = static_cast<unsigned>(logLines(logPath()).size()) - 2;
        const unsigned perPoint = std::string(c.circuit) == "pmos" ? 2 : 3;
        SimProcess sim({"--log", logPath(), "--circuit", c.circuit, "--refuse-request",
                        std::to_string(startup + 4 * perPoint + 1)});
        result = demo({"--circuit", c.circuit, "kennlinie2"}, sim.device());
        sim.stop();
        EXPECT_NE(result.err.find("[Veltra] Fehler: Anfrage analogWrite1("), std::string::npos) << result.err;
    } else {
        SimProcess sim({"--log", logPath(), "--circuit", c.circuit, "--pace"});
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = sim.device();
        LiveProcess run({BIN_DIR "/veltra-demo", "--circuit", c.circuit, "kennlinie2"},
                        kurvix.withEnvironment(options));
        run.closeInput();
        ASSERT_TRUE(run.waitForOutput("\x1b[1K\r9", 60000));
        run.signal(c.signal);
        result = run.finish(60000);
        sim.stop();
        EXPECT_NE(result.err.find("[Veltra] Messung abgebrochen (SIGINT)"), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.status, c.status) << result.err;
    circuit::Circuit circuit;
    ASSERT_TRUE(circuit::findCircuit(c.circuit, circuit));
    expectSafeStateAtTheEnd(logPath(), circuit.sweepsDown ? 1023 : 0);
    EXPECT_FALSE(std::ifstream(path("test_plot")).good());
    EXPECT_EQ(kurvix.received(), "") << "nothing is plotted";
}

INSTANTIATE_TEST_SUITE_P(Circuits, TransferEnd,
                         testing::Values(TransferStop{"pmos_error", "pmos", 0, 1},
                                         TransferStop{"pmos_sigint", "pmos", SIGINT, 130},
                                         TransferStop{"pnp_error", "pnp", 0, 1},
                                         TransferStop{"pnp_sigint", "pnp", SIGINT, 130}),
                         [](const testing::TestParamInfo<TransferStop>& info) { return std::string(info.param.name); });

// The rms difference of the currents of two captures of the same family, in stored units.
double currentNoise(const std::vector<Point>& noisy, const std::vector<Point>& exact) {
    double sum = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        sum += (static_cast<double>(noisy[i].y) - exact[i].y) * (static_cast<double>(noisy[i].y) - exact[i].y);
    }
    return std::sqrt(sum / static_cast<double>(exact.size()));
}

// --average 16 averages 16 sequences per curve code by code: the noise of the points falls by
// about sqrt(16) = 4 against one sequence per curve.
TEST_F(CircuitRun, AverageSixteenShrinksTheNoiseFourfold) {
    std::vector<std::vector<Point>> runs;
    for (const auto& [noise, average] : {std::pair{"0", "1"}, {"2", "1"}, {"2", "16"}}) {
        SimProcess sim({"--noise", noise, "--seed", "3", "--log", logPath()});
        const ProcessResult result =
            demo({"--steps", "3:3:1", "--average", average, "-o", "n.zmf", "kennlinie1"}, sim.device());
        ASSERT_EQ(result.status, 0) << result.err;
        sim.stop();
        unsigned sequences = 0;
        for (const Logged& request : loggedRequests(logPath())) {
            sequences += request.code == 13;
        }
        EXPECT_EQ(sequences, std::stoul(average));
        EXPECT_EQ(record("n.zmf.aufnahme.json")["sequenzen"].size(), std::stoul(average));
        runs.push_back(bodyPoints(readFile(path("n.zmf"))));
        ASSERT_EQ(runs.back().size(), 1024u);
    }
    const double single = currentNoise(runs[1], runs[0]);
    const double averaged = currentNoise(runs[2], runs[0]);
    EXPECT_GT(single, 2.0);
    EXPECT_GT(single / averaged, 3.2) << single << " against " << averaged;
    EXPECT_LT(single / averaged, 5.0) << single << " against " << averaged;
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRequest : public CircuitRun, public testing::WithParamInterface<Refusal> {};

// A sweep out of the circuit's reach, or a routine the circuit does not have yet, ends with
// status 2 and the reason before the board is asked to set or sweep anything.
TEST_P(RefusedRequest, EndsBeforeTheBoardMoves) {
    SimProcess sim({"--log", logPath(), "--circuit", "npn"});
    const ProcessResult result = demo(GetParam().args, sim.device());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    sim.stop();
    for (const Logged& request : loggedRequests(logPath())) {
        EXPECT_TRUE(request.code != 10 && request.code != 11 && request.code != 13) << request.code;
    }
    EXPECT_FALSE(std::ifstream(path("test_plot")).good());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    testing::Values(Refusal{"base_current_beyond_rbase",
                            {"--circuit", "npn", "--steps", "10:400:5", "kennlinie1"},
                            "|I_B| bis 400 µA ist nicht erreichbar; durch R_B = 22000 Ω reicht Ausgang 1 für |I_B| von "
                            "0 bis 195,4 µA"},
                    Refusal{"default_family_beyond_a_large_rbase",
                            {"--circuit", "pnp", "--rbase", "100000", "kennlinie1"},
                            "die vorgegebenen Stufen (--steps 10:90:9): |I_B| bis 90 µA ist nicht erreichbar; durch "
                            "R_B = 100000 Ω reicht Ausgang 1 für |I_B| von 0 bis 42,9 µA"},
                    Refusal{"gate_above_the_rail", {"--steps", "1:6:3", "kennlinie1"}, "für |U_GS| von 0 bis 5 V"},
                    Refusal{"level3_on_the_pnp",
                            {"--circuit", "pnp", "--modell", "3", "kennwerte"},
                            "--modell gibt es für --circuit pnp nicht: kennwerte passt den Transistor mit veltra-fit "
                            "--modell gp (Gummel-Poon) an"},
                    Refusal{"square_law_on_the_diode",
                            {"--circuit", "diode", "--modell", "1", "kennwerte"},
                            "--modell gibt es für --circuit diode nicht"},
                    Refusal{"temperature_without_the_diode",
                            {"--circuit", "npn", "--temperature", "30", "kennlinie1"},
                            "--temperature gibt es nur für kennwerte mit --circuit diode"},
                    Refusal{"kennlinie2_on_diode",
                            {"--circuit", "diode", "kennlinie2"},
                            "kennlinie2 gibt es für --circuit diode nicht: eine Diode hat keine "
                            "Übertragungskennlinie (kennlinie1 misst ihre Kennlinie I über U)"},
                    Refusal{"steps_on_the_diode", {"--circuit", "diode", "--steps", "1:2:2", "kennlinie1"}, "Diode"},
                    Refusal{"unknown_circuit", {"--circuit", "jfet", "kennlinie1"}, "nmos, pmos, npn, pnp, diode"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// How a capture ends before its last curve.
enum class WayOut { RefusedWrite, ImpossibleReading, Sigint };

struct EndCase {
    const char* circuit;
    WayOut way;
    const char* routine = "kennlinie1";
};

std::string endCaseName(const EndCase& c) {
    const char* way = c.way == WayOut::RefusedWrite        ? "refused_write"
                      : c.way == WayOut::ImpossibleReading ? "impossible_reading"
                                                           : "sigint";
    const std::string routine = c.routine;
    return std::string(c.circuit) + "_" + way + (routine == "kennlinie1" ? "" : "_" + routine);
}

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << endCaseName(c);
}

// Every circuit with every way out; the diode's capture writes no output before its one sequence,
// so no write of it can be refused.
std::vector<EndCase> endCases() {
    std::vector<EndCase> cases;
    for (const char* circuit : {"nmos", "pmos", "npn", "pnp", "diode"}) {
        for (const WayOut way : {WayOut::RefusedWrite, WayOut::ImpossibleReading, WayOut::Sigint}) {
            if (way != WayOut::RefusedWrite || std::string(circuit) != "diode") {
                cases.push_back({circuit, way});
            }
        }
    }
    // The other routines share the capture path; each circuit they take once with an error and
    // once with a stop.
    for (const WayOut way : {WayOut::ImpossibleReading, WayOut::Sigint}) {
        for (const char* circuit : {"pmos", "diode"}) {
            cases.push_back({circuit, way, "kennwerte"});
        }
        for (const char* circuit : {"pmos", "npn"}) {
            cases.push_back({circuit, way, "kennlinie2"});
        }
    }
    return cases;
}

class CaptureEnd : public CircuitRun, public testing::WithParamInterface<EndCase> {
protected:
    // The number of the request that sets output 1 for the second curve, from a whole capture
    // on a board of the same circuit.
    unsigned secondCurvesOutput1() {
        SimProcess probe({"--log", logPath(), "--circuit", GetParam().circuit});
        const ProcessResult result = demo({"--circuit", GetParam().circuit, "kennlinie1"}, probe.device());
        EXPECT_EQ(result.status, 0) << result.err;
        probe.stop();
        const std::vector<Logged> requests = loggedRequests(logPath());
        const auto sequence =
            std::find_if(requests.begin(), requests.end(), [](const Logged& r) { return r.code == 13; });
        const auto output1 = std::find_if(sequence, requests.end(), [](const Logged& r) { return r.code == 11; });
        EXPECT_NE(output1, requests.end()) << "no second curve";
        return static_cast<unsigned>(output1 - requests.begin()) + 1;
    }
};

// A routine that ends by a refused write of output 1, an impossible reading or SIGINT during a
// sequence (on a paced board): status 1 or 130 naming why, and the board's outputs, as it ends,
// at the circuit's safe codes (pmos and pnp at the rail, the others at 0), set last by the demo.
TEST_P(CaptureEnd, LeavesTheBoardInTheCircuitsSafeState) {
    const EndCase& c = GetParam();
    circuit::Circuit circuit;
    ASSERT_TRUE(circuit::findCircuit(c.circuit, circuit));
    const unsigned safeCode = circuit.sweepsDown ? 1023 : 0;
    const std::vector<std::string> demoArgs = {"--circuit", c.circuit, c.routine};
    std::vector<std::string> simArgs = {"--log", logPath(), "--circuit", c.circuit};
    ProcessResult result;
    switch (c.way) {
    case WayOut::RefusedWrite: {
        const unsigned refused = secondCurvesOutput1();
        simArgs.insert(simArgs.end(), {"--refuse-request", std::to_string(refused)});
        SimProcess sim(simArgs);
        result = demo(demoArgs, sim.device());
        sim.stop();
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("vom Board abgelehnt"), std::string::npos) << result.err;
        const std::vector<Logged> requests = loggedRequests(logPath());
        ASSERT_GT(requests.size(), refused);
        EXPECT_EQ(requests[refused - 1].code, 11u) << "the refused request";
        break;
    }
    case WayOut::ImpossibleReading: {
        simArgs.insert(simArgs.end(), {"--bad-sample", "5"});
        SimProcess sim(simArgs);
        result = demo(demoArgs, sim.device());
        sim.stop();
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("Messpaar 5 unmöglich"), std::string::npos) << result.err;
        break;
    }
    case WayOut::Sigint: {
        simArgs.push_back("--pace");
        SimProcess sim(simArgs);
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = sim.device();
        std::vector<std::string> argv = demoArgs;
        argv.insert(argv.begin(), BIN_DIR "/veltra-demo");
        LiveProcess running(argv, kurvix.withEnvironment(options));
        running.closeInput();
        // The board logs a sequence as it starts to send it: the signal comes while it does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto sequenceLogged = [this] {
            const std::vector<std::string> lines = loggedSoFar(logPath());
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.find(": 13 ") != std::string::npos; });
        };
        while (!sequenceLogged() && std::chrono::steady_clock::now() < deadline) {
            ::usleep(5000);
        }
        running.signal(SIGINT);
        result = running.finish(60000);
        sim.stop();
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_NE(result.err.find("Messung abgebrochen (SIGINT)"), std::string::npos) << result.err;
        break;
    }
    }
    expectSafeStateAtTheEnd(logPath(), safeCode);
}

INSTANTIATE_TEST_SUITE_P(Circuits, CaptureEnd, testing::ValuesIn(endCases()),
                         [](const testing::TestParamInfo<EndCase>& info) { return endCaseName(info.param); });

// A capture that ends by an error keeps its finished curves and their record (not complete), and
// leaves the board in the circuit's safe state: for pnp both outputs at the rail.
TEST_F(CircuitRun, FailedCaptureKeepsItsRecordAndLeavesPnpSafe) {
    // Startup, then per curve: 11, 10, 12, 11, 13, 13; the write of the third curve's output 1 is refused.
    SimProcess probe({"--log", logPath(), "--circuit", "pnp"});
    ASSERT_EQ(demo({"selbsttest"}, probe.device()).status, 0);
    probe.stop();
    const unsigned startup = static_cast<unsigned>(logLines(logPath()).size()) - 2;  // less self-test and state
    const unsigned refused = startup + 2 * 6 + 1;
    SimProcess sim({"--log", logPath(), "--circuit", "pnp", "--refuse-request", std::to_string(refused)});
    const ProcessResult result = demo({"--circuit", "pnp", "kennlinie1"}, sim.device());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("2 von 9 Kurven gesichert in test_plot.teil"), std::string::npos) << result.err;
    sim.stop();
    expectSafeStateAtTheEnd(logPath(), 1023);
    const json kept = record("test_plot.teil.aufnahme.json");
    EXPECT_EQ(kept["vollstaendig"], false);
    EXPECT_EQ(kept["sequenzen"].size(), 4u);
    EXPECT_EQ(bodyPoints(readFile(path("test_plot.teil"))).size(), 2 * 1024u);
    EXPECT_FALSE(std::ifstream(path("test_plot.aufnahme.json")).good());
}

}  // namespace
