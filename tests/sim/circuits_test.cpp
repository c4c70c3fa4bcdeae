// veltra-sim --circuit: each measuring circuit on the virtual board, read through the real driver
// and pseudo-terminal, against ngspice's batch mode on a netlist written here, and against each
// built-in model computed here; cards and options that do not fit the circuit are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "usart.h"
#include "veltra.h"
#include "wire.h"

namespace {

constexpr double rail = 5.0;  // V: an exact board
constexpr double perCode = rail / 1023.0;
constexpr int codeCount = 1024;
constexpr double rDrain = 100;   // Ohm: R_D, R_C, R
constexpr double rBase = 22000;  // Ohm: R_B
// A reading is the code nearest to its voltage: half an LSB from the exact value at most, and a
// hundredth of an LSB more for what ngspice's convergence leaves between two runs.
constexpr double halfLsb = 0.51;

// Per code of output 0 (0 to 1023): what channels 1 and 2 read.
struct Sweep {
    std::vector<uint16_t> measured;
    std::vector<uint16_t> base;
};

// One full sweep of output 0 per code of output 1, channels 1 and 2 read at each step, through
// the real driver. The driver is one per process, and CTest runs each test in a process of its
// own.
std::vector<Sweep> captureThroughDriver(const std::string& device, const std::vector<uint16_t>& output1Codes) {
    ::setenv("VELTRA_DEVICE", device.c_str(), 1);
    Veltra& board = *Veltra::getInstance();
    std::vector<Sweep> sweeps;
    for (uint16_t code : output1Codes) {
        Sweep sweep{std::vector<uint16_t>(codeCount), std::vector<uint16_t>(codeCount)};
        board.analogWrite1(code);
        board.analogSequence(1, sweep.measured.data(), 0, 2, sweep.base.data(), 0, 0, 1, codeCount);
        sweeps.push_back(sweep);
    }
    return sweeps;
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The circuit as this test draws it, for ngspice: one copy per output-1 voltage, all on the
// one output-0 source "vo0" at node o0; "{n}" in an element stands for the copy's number, "{u1}"
// for its output-1 voltage. Nodes: o0, o1{n}, rail; m{n} the node of channel 1, b{n} of channel 2.
struct Drawing {
    std::vector<std::string> elements;
    bool readsBase = false;
};

Drawing drawingOf(const std::string& circuit, const std::string& model) {
    if (circuit == "nmos") {
        return {{"vg{n} o1{n} 0 dc {u1}", "rd{n} o0 m{n} 100", "m{n} m{n} o1{n} 0 0 " + model}};
    }
    if (circuit == "pmos") {
        return {{"vg{n} o1{n} 0 dc {u1}", "m{n} m{n} o1{n} rail rail " + model, "rd{n} m{n} o0 100"}};
    }
    if (circuit == "npn") {
        return {{"vb{n} o1{n} 0 dc {u1}", "rc{n} o0 m{n} 100", "rb{n} o1{n} b{n} 22k", "q{n} m{n} b{n} 0 " + model},
                true};
    }
    if (circuit == "pnp") {
        return {{"vb{n} o1{n} 0 dc {u1}", "q{n} m{n} b{n} rail " + model, "rb{n} o1{n} b{n} 22k", "rc{n} m{n} o0 100"},
                true};
    }
    return {{"r{n} o0 m{n} 100", "d{n} m{n} 0 " + model}};  // diode
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// Per output-1 voltage, the volts of channel 1 and 2 at each output-0 step, from `ngspice -b`.
struct BatchSweep {
    std::vector<double> measured;
    std::vector<double> base;
};

std::vector<BatchSweep> ngspiceBatch(const std::string& card, const std::string& circuit, const std::string& model,
                                     const std::vector<double>& output1Volts, const TempDir& dir) {
    const Drawing drawing = drawingOf(circuit, model);
    std::string netlist = "board circuit " + circuit + "\n" + card + "\nvo0 o0 0 dc 0\nvrail rail 0 dc 5\n";
    std::string vectors;
    for (size_t i = 0; i < output1Volts.size(); ++i) {
        for (const std::string& element : drawing.elements) {
            netlist += replaced(replaced(element, "{n}", std::to_string(i)), "{u1}", number(output1Volts[i])) + "\n";
        }
        vectors += " v(m" + std::to_string(i) + ")" + (drawing.readsBase ? " v(b" + std::to_string(i) + ")" : "");
    }
    const std::string data = dir.file("batch.data");
    netlist += ".dc vo0 0 5 " + number(perCode) + "\n.print dc v(m0)\n.control\nrun\nwrdata " + data + vectors +
               "\n.endc\n.end\n";
    writeFile(dir.file("batch.cir"), netlist);
    ProcessOptions options;
    options.cwd = dir.path();
    const ProcessResult result = runProcess({"/usr/bin/ngspice", "-b", dir.file("batch.cir")}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<BatchSweep> sweeps(output1Volts.size());
    std::ifstream rows(data);
    int step = 0;
    for (std::string line; std::getline(rows, line); ++step) {
        std::istringstream row(line);
        for (BatchSweep& sweep : sweeps) {
            double sweptVolts = 0;
            double volts = 0;
            row >> sweptVolts >> volts;
            EXPECT_NEAR(sweptVolts, step * perCode, 1e-6);
            sweep.measured.push_back(volts);
            if (drawing.readsBase) {
                row >> sweptVolts >> volts;
                sweep.base.push_back(volts);
            }
        }
    }
    EXPECT_EQ(step, codeCount) << "rows of ngspice's sweep";
    return sweeps;
}

// The reading of an exact board at a voltage: the code nearest to it, 0 to 1023.
double exactCode(double volts) {
    return std::clamp(volts / perCode, 0.0, 1023.0);
}

// Every reading within halfLsb of the volts it stands for; also that the device conducts
// somewhere (channel 1 departs from output 0 by more than 20 LSB), so the comparison means
// something. expected gives per output-1 code and output-0 code the volts of channel 1 and 2.
void expectReadings(const std::vector<Sweep>& captured, const std::vector<uint16_t>& output1Codes, bool readsBase,
                    const std::function<std::pair<double, double>(size_t, size_t)>& expected) {
    ASSERT_EQ(captured.size(), output1Codes.size());
    double worst = 0;
    int departing = 0;
    for (size_t i = 0; i < captured.size(); ++i) {
        for (size_t j = 0; j < size_t(codeCount); ++j) {
            const auto [measured, base] = expected(i, j);
            const double miss = std::fabs(captured[i].measured[j] - exactCode(measured));
            EXPECT_LE(miss, halfLsb) << "channel 1, output 1 at " << output1Codes[i] << ", output 0 at " << j;
            worst = std::max(worst, miss);
            departing += std::abs(int(captured[i].measured[j]) - int(j)) > 20;
            if (readsBase) {
                const double baseMiss = std::fabs(captured[i].base[j] - exactCode(base));
                EXPECT_LE(baseMiss, halfLsb) << "channel 2, output 1 at " << output1Codes[i] << ", output 0 at " << j;
                worst = std::max(worst, baseMiss);
            }
        }
    }
    std::printf("largest difference %.3f LSB\n", worst);
    EXPECT_GT(departing, 500) << "the device conducts in the sweeps";
}

struct CircuitCase {
    const char* circuit;
    const char* card;   // a SPICE file with the circuit's device and a model of another type before it
    const char* model;  // the name of the card's device model
    std::vector<uint16_t> output1Codes;
    bool readsBase;
};

void PrintTo(const CircuitCase& c, std::ostream* os) {
    *os << c.circuit;
}

const CircuitCase circuitCases[] = {
    {"nmos",
     "* short-channel, far from the square law\n.model OTHER PMOS (LEVEL=1 VTO=-1)\n"
     ".model TN NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u\n+ THETA=0.12 VMAX=1.5e5 KAPPA=0.3 RS=0.4 RD=0.4)\n",
     "TN",
     {0, 400, 440, 500, 560, 700, 1023},
     false},
    {"pmos",
     ".model OTHER NMOS (LEVEL=1 VTO=1)\n.model TP PMOS (LEVEL=3 VTO=-1.7 KP=40u W=2m L=1u THETA=0.1 RS=0.5 RD=0.5)\n",
     "TP",
     {1023, 700, 620, 560, 480, 300, 0},
     false},
    {"npn",
     ".model OTHER PNP (IS=1e-14)\n.model QN NPN (IS=1e-14 BF=180 BR=4 VAF=70 IKF=0.1 RB=10 RC=1 RE=0.5)\n",
     "QN",
     {0, 150, 250, 400, 600, 1023},
     true},
    {"pnp",
     ".model OTHER NPN (IS=1e-14)\n.model QP PNP (IS=2e-14 BF=150 BR=3 VAF=60 IKF=0.08 RC=1)\n",
     "QP",
     {1023, 870, 770, 620, 400, 0},
     true},
    {"diode", ".model OTHER NPN (IS=1e-14)\n.model DX D (IS=4n N=1.9 RS=0.8 BV=100)\n", "DX", {0, 1023}, false},
};

class CircuitSpice : public testing::TestWithParam<CircuitCase> {};

// The sim's noise-free readings of the card's device in each circuit, at several output-1 codes
// over a full sweep of output 0, within half an LSB of ngspice's batch mode on this test's own
// netlist of the circuit.
TEST_P(CircuitSpice, ReadingsAgreeWithNgspiceBatchModeWithinHalfAnLsb) {
    const CircuitCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("card.lib"), c.card);
    SimProcess sim({"--circuit", c.circuit, "--spice", dir.file("card.lib")});
    const std::vector<Sweep> captured = captureThroughDriver(sim.device(), c.output1Codes);
    std::vector<double> output1Volts;
    for (uint16_t code : c.output1Codes) {
        output1Volts.push_back(code * perCode);
    }
    const std::vector<BatchSweep> batch = ngspiceBatch(c.card, c.circuit, c.model, output1Volts, dir);
    ASSERT_EQ(batch.size(), c.output1Codes.size());
    for (const BatchSweep& sweep : batch) {
        ASSERT_EQ(sweep.measured.size(), size_t(codeCount));
    }
    expectReadings(captured, c.output1Codes, c.readsBase, [&](size_t i, size_t j) {
        return std::make_pair(batch[i].measured[j], c.readsBase ? batch[i].base[j] : 0.0);
    });
}

INSTANTIATE_TEST_SUITE_P(Circuits, CircuitSpice, testing::ValuesIn(circuitCases),
                         [](const testing::TestParamInfo<CircuitCase>& info) {
                             return std::string(info.param.circuit);
                         });

// The built-in models, written out here once more and solved another way than the sim solves
// them (bisection on the current where the sim bisects on a voltage, and the other way round).
constexpr double thermal = 1.38064852e-23 * 300.15 / 1.6021766208e-19;  // V at 27 degrees C

// Square law with channel-length modulation: --threshold 1.7 --k 0.06 --lambda 0.07.
double squareLaw(double gateSource, double drainSource) {
    const double overdrive = gateSource - 1.7;
    if (overdrive <= 0 || drainSource <= 0) {
        return 0;
    }
    const double triode =
        drainSource < overdrive ? overdrive * drainSource - drainSource * drainSource / 2 : overdrive * overdrive / 2;
    return 0.06 * triode * (1 + 0.07 * drainSource);
}

// x in [low, high] where a rising f crosses 0.
double risingRoot(double low, double high, const std::function<double(double)>& f) {
    for (int step = 0; step < 200 && high - low > 1e-15; ++step) {
        const double mid = (low + high) / 2;
        (f(mid) < 0 ? low : high) = mid;
    }
    return (low + high) / 2;
}

// The NPN of the sim's built-in model (IS 1e-14 A, BF 200, BR 3, VAF 80 V), emitter at 0:
// collector and base voltage with the collector behind 100 Ohm from u0, the base behind 22 kOhm
// from u1. The base current is the unknown: it fixes the base voltage, the collector follows.
std::pair<double, double> npn(double u0, double u1) {
    const auto currents = [](double vb, double vc) {
        const double f = 1e-14 * std::expm1(vb / thermal);
        const double r = 1e-14 * std::expm1((vb - vc) / thermal);
        return std::make_pair((f - r) * (1 - (vb - vc) / 80) - r / 3, f / 200 + r / 3);
    };
    const auto collectorAt = [&](double vb) {
        return risingRoot(-7, 7, [&](double vc) { return currents(vb, vc).first - (u0 - vc) / rDrain; });
    };
    const double ib = risingRoot(-1e-3, 1e-3, [&](double ib) {
        const double vb = u1 - rBase * ib;
        return ib - currents(vb, collectorAt(vb)).second;
    });
    const double vb = u1 - rBase * ib;
    return {collectorAt(vb), vb};
}

// Channel 1 and 2 of the built-in device at output 0 and output 1 volts.
std::pair<double, double> builtInVolts(const std::string& circuit, double u0, double u1) {
    if (circuit == "nmos") {  // the drain current as the unknown
        const double id = risingRoot(0, u0 / rDrain, [&](double id) { return id - squareLaw(u1, u0 - rDrain * id); });
        return {u0 - rDrain * id, 0};
    }
    if (circuit == "pmos") {  // the current out of the drain into the resistor
        const double id = risingRoot(0, (rail - u0) / rDrain,
                                     [&](double id) { return id - squareLaw(rail - u1, rail - u0 - rDrain * id); });
        return {u0 + rDrain * id, 0};
    }
    if (circuit == "npn") {
        return npn(u0, u1);
    }
    if (circuit == "pnp") {  // the NPN seen from the rail down
        const auto [collector, base] = npn(rail - u0, rail - u1);
        return {rail - collector, rail - base};
    }
    // Shockley with series resistance (IS 2.52 nA, N 1.752, RS 0.568 Ohm): the junction voltage
    // as the unknown.
    const auto current = [](double junction) { return 2.52e-9 * std::expm1(junction / (1.752 * thermal)); };
    const double junction =
        risingRoot(0, std::max(u0, 0.0), [&](double v) { return v + current(v) * (rDrain + 0.568) - u0; });
    return {junction + current(junction) * 0.568, 0};
}

class CircuitBuiltIn : public testing::TestWithParam<CircuitCase> {};

TEST_P(CircuitBuiltIn, ReadingsAgreeWithTheModelComputedHere) {
    const CircuitCase& c = GetParam();
    const bool mosfet = std::string(c.circuit) == "nmos" || std::string(c.circuit) == "pmos";
    std::vector<std::string> args = {"--circuit", c.circuit};
    if (mosfet) {
        args.insert(args.end(), {"--threshold", "1.7", "--k", "0.06", "--lambda", "0.07"});
    }
    SimProcess sim(args);
    const std::vector<Sweep> captured = captureThroughDriver(sim.device(), c.output1Codes);
    expectReadings(captured, c.output1Codes, c.readsBase, [&](size_t i, size_t j) {
        return builtInVolts(c.circuit, j * perCode, c.output1Codes[i] * perCode);
    });
}

INSTANTIATE_TEST_SUITE_P(Circuits, CircuitBuiltIn, testing::ValuesIn(circuitCases),
                         [](const testing::TestParamInfo<CircuitCase>& info) {
                             return std::string(info.param.circuit);
                         });

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;   // "@" stands for the test's folder
    std::vector<const char*> named;  // what the message names, each somewhere in it
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class CircuitRefusals : public testing::TestWithParam<RefusalCase> {};

// A card or option that does not fit the circuit ends the sim with status 2 and a message that
// names both, before any pseudo-terminal is made.
TEST_P(CircuitRefusals, EndWithStatusTwoNamingBoth) {
    TempDir dir;
    writeFile(dir.file("pnp.lib"), ".model QP PNP (IS=2e-14 BF=150)\n");
    writeFile(dir.file("d.lib"), "* a diode only\n.model D1N4148 D (IS=2.52n N=1.752 RS=0.568)\n");
    writeFile(dir.file("nmos.lib"), ".model TN NMOS (LEVEL=1 VTO=1.9 KP=80m)\n.model R1K R (R=1k)\n");
    writeFile(dir.file("both.lib"), ".model QN NPN (IS=1e-14)\n.model QP PNP (IS=1e-14)\n");
    writeFile(dir.file("is.lib"), ".model DZ D (IS=0 N=1)\n");
    std::vector<std::string> argv = {BIN_DIR "/veltra-sim"};
    for (const std::string& arg : GetParam().args) {
        argv.push_back(replaced(arg, "@", dir.path()));
    }
    const ProcessResult result = runProcess(argv);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "") << "no pseudo-terminal was announced";
    EXPECT_EQ(result.err.rfind("veltra-sim: ", 0), 0u) << result.err;
    for (const char* named : GetParam().named) {
        EXPECT_NE(result.err.find(named), std::string::npos) << "names " << named << ": " << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CircuitRefusals,
    testing::Values(
        RefusalCase{"PnpCardOnNpn",
                    {"--circuit", "npn", "--spice", "@/pnp.lib"},
                    {"kein NPN-Modell", "nur PNP QP", "die Schaltung npn", "--circuit pnp"}},
        RefusalCase{"DiodeCardOnNmos",
                    {"--spice", "@/d.lib"},
                    {"kein NMOS-Modell", "nur D D1N4148", "die Schaltung nmos", "--circuit diode"}},
        RefusalCase{"NmosCardOnDiode",
                    {"--circuit", "diode", "--spice", "@/nmos.lib"},
                    {"kein D-Modell", "nur NMOS TN", "die Schaltung diode", "--circuit nmos"}},
        RefusalCase{"NamedNpnOnPnp",
                    {"--circuit", "pnp", "--spice", "@/both.lib", "--model", "qn"},
                    {"das Modell QN ist kein PNP-Modell, sondern NPN", "die Schaltung pnp", "--circuit npn"}},
        RefusalCase{"NamedPnpOnPmos",
                    {"--circuit", "pmos", "--spice", "@/both.lib", "--model", "QP"},
                    {"das Modell QP ist kein PMOS-Modell, sondern PNP", "die Schaltung pmos", "--circuit pnp"}},
        RefusalCase{"DiodeWithoutSaturationCurrent",
                    {"--circuit", "diode", "--spice", "@/is.lib"},
                    {"das Modell DZ hat IS = 0", "größer als 0"}},
        RefusalCase{"UnknownCircuit", {"--circuit", "jfet"}, {"jfet", "nmos, pmos, npn, pnp, diode"}},
        RefusalCase{"SquareLawOnNpn", {"--circuit", "npn", "--k", "0.1"}, {"--k", "--circuit npn"}},
        RefusalCase{"BaseResistorOnNmos", {"--rbase", "10000"}, {"--rbase", "die Schaltung nmos"}},
        RefusalCase{"FixedBaseChannelOnPnp", {"--circuit", "pnp", "--adc", "2=100"}, {"Kanal 2", "pnp", "Basis"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Channel 2 reads the base in the bipolar circuits only; elsewhere it keeps its fixed value, and
// a smaller --rbase lifts the base as the larger base current through R_B does.
TEST(CircuitChannels, ChannelTwoReadsTheBaseOnlyInTheBipolarCircuits) {
    const auto baseReading = [](const std::vector<std::string>& args) {
        SimProcess sim(args);
        USART usart;
        usart.setBaudrate(115200);
        usart.setTimeout(10);
        usart.openDevice(sim.device());
        std::string reply;
        for (const std::string& request : {bytes({10}) + word(1023), bytes({11}) + word(1023), bytes({12, 2})}) {
            for (char c : request) {
                usart.writeByte(static_cast<uint8_t>(c));
            }
            reply.push_back(static_cast<char>(usart.readByte()));
        }
        reply.push_back(static_cast<char>(usart.readByte()));
        usart.closeDevice();
        EXPECT_EQ(reply.substr(0, 2), "\xFF\xFF");
        return uint8_t(reply[2]) | uint8_t(reply[3]) << 8;
    };
    EXPECT_EQ(baseReading({"--adc", "2=345"}), 345);
    EXPECT_EQ(baseReading({"--circuit", "diode", "--adc", "2=345"}), 345);
    const double base = npn(rail, rail).second;
    EXPECT_LE(std::fabs(baseReading({"--circuit", "npn"}) - exactCode(base)), halfLsb);
    EXPECT_GT(baseReading({"--circuit", "npn", "--rbase", "1000"}), exactCode(base) + 2);
    EXPECT_LE(std::fabs(baseReading({"--circuit", "pnp"}) - exactCode(rail - npn(0, 0).second)), halfLsb);
}

}  // namespace
