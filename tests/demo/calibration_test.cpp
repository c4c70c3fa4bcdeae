// The board calibration's arithmetic against a board model computed here, and its file format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "calibration.h"
#include "calibration_store.h"
#include "capture_calibration.h"
#include "system_error.h"
#include "temp_dir.h"

namespace {

// A board with a reference off 5 V, a gate DAC with gain and offset errors and an offset on
// the drain channel: what its outputs give and what its channels read.
struct ModelBoard {
    double vref = 4.87;
    double dacGain[2] = {1.0, 1.012};
    double dacOffset[2] = {0.0, -3.5};  // LSB
    double adcOffset[2] = {0.0, 1.6};   // LSB
    double adcGain[2] = {1.0, 1.0};
    double noise = 1.0;  // LSB
    std::mt19937 random{7};

    double outputVolts(int output, double code) const {
        return std::clamp((dacGain[output] * code + dacOffset[output]) * vref / 1023, 0.0, vref);
    }
    uint16_t read(int channel, double volts) {
        const double code = adcGain[channel] * volts * 1023 / vref + adcOffset[channel] +
                            std::normal_distribution<double>(0, noise)(random);
        return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
    }
};

BoardCalibration calibrate(ModelBoard& board, bool loopback) {
    const std::vector<ReferencePoint> multimeter = {{200, board.outputVolts(0, 200)}, {900, board.outputVolts(0, 900)}};
    std::vector<SweepSample> supply;
    for (uint16_t code = 0; code < 1024; ++code) {
        const double volts = board.outputVolts(0, code);
        supply.push_back({code, board.read(0, volts), board.read(1, volts)});
    }
    std::vector<SweepSample> gate;
    if (loopback) {
        for (uint16_t code = 0; code < 1024; code += 4) {
            gate.push_back({code, board.read(0, board.outputVolts(1, code)), 0});
        }
    }
    return calibrateBoard(multimeter, supply, gate);
}

TEST(Calibration, RecoversEveryLineOfABoardWithErrors) {
    ModelBoard board;
    const BoardCalibration c = calibrate(board, true);
    EXPECT_TRUE(c.gateMeasured);
    EXPECT_NEAR(c.referenceVolts(), board.vref, 0.002);
    for (double code : {0.0, 300.0, 700.0, 1023.0}) {
        EXPECT_NEAR(c.output0.volts(code), board.outputVolts(0, code), 1e-9) << code;
        EXPECT_NEAR(c.output1.volts(code), (1.012 * code - 3.5) * board.vref / 1023, 0.002) << code;
        // A noise-free reading of the drain channel at this code, turned back into volts.
        const double volts = code * board.vref / 1023;
        const double drainReading = volts * 1023 / board.vref + 1.6;
        EXPECT_NEAR(c.channel1.volts(drainReading), volts, 0.002) << code;
        EXPECT_NEAR(c.channel0.volts(code), volts, 0.002) << code;
    }
    EXPECT_TRUE(implausibilities(c).empty());
    EXPECT_EQ(calibrationRefusal(c), "");
}

// A supply output with 2 % too much gain reaches the rail before its last code, and one with a
// negative offset stays at 0 V for its first codes: there it no longer follows its line, and the
// channels' lines come from the codes where it does. Taking the flat ends would tilt the two
// channels' lines apart (by some 0.3 %, a λ 2.6 % off on a device).
TEST(Calibration, SupplyAtItsRailsLeavesTheChannelsStraight) {
    for (const double gain : {1.02, 0.985}) {
        ModelBoard board;
        board.vref = 5.0;
        board.dacGain[0] = gain;
        board.dacOffset[0] = -4;
        // Channel 0 reads the rail below its full scale, so its flat end is no clipped reading.
        board.adcGain[0] = 0.985;
        board.adcGain[1] = 1.01;
        const BoardCalibration c = calibrate(board, false);
        for (double volts : {0.2, 1.0, 2.5, 4.0, 4.9}) {
            const double supplyReading = 0.985 * volts * 1023 / board.vref;
            const double drainReading = 1.01 * volts * 1023 / board.vref + 1.6;
            EXPECT_NEAR(c.channel0.volts(supplyReading), volts, 0.002) << gain << " at " << volts << " V";
            EXPECT_NEAR(c.channel1.volts(drainReading), volts, 0.002) << gain << " at " << volts << " V";
        }
    }
}

// Three references check each other: one reading 50 mV off (which two references would take
// as a gain error, moving U_th by some 15 mV) is refused with both numbers; a board whose
// output has 2 % of gain error and an offset passes.
TEST(Calibration, ThirdReferenceFindsAWrongReading) {
    ModelBoard board;
    board.dacGain[0] = 1.02;
    board.dacOffset[0] = 3;
    const auto volts = [&board](uint16_t code) { return board.outputVolts(0, code); };
    std::vector<SweepSample> supply;
    for (uint16_t code = 0; code < 1024; ++code) {
        supply.push_back({code, board.read(0, volts(code)), board.read(1, volts(code))});
    }
    EXPECT_NO_THROW(calibrateBoard({{200, volts(200)}, {550, volts(550)}, {900, volts(900)}}, supply, {}));
    const auto refusal = [&supply](const std::vector<ReferencePoint>& references) {
        try {
            calibrateBoard(references, supply, {});
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("taken");
    };
    const auto comma = [](const char* format, double value) {
        char text[160];
        std::snprintf(text, sizeof text, format, value);
        std::string shown = text;
        std::replace(shown.begin(), shown.end(), '.', ',');
        return shown;
    };
    // Of three, which one is wrong stays open: the middle one against the line of the outer two.
    const std::string three = refusal({{200, volts(200)}, {550, volts(550)}, {900, volts(900) + 0.05}});
    EXPECT_EQ(three.rfind("Die drei Referenzen liegen nicht auf einer Geraden: bei Code 550 zeigte das Multimeter " +
                              comma("%.4f V", volts(550)),
                          0),
              0u)
        << three;
    EXPECT_NE(three.find("eine der drei Messungen ist falsch"), std::string::npos) << three;
    // Of four, the wrong one is named, with what the others expect there.
    const std::string four =
        refusal({{200, volts(200)}, {450, volts(450)}, {700, volts(700)}, {900, volts(900) + 0.05}});
    EXPECT_EQ(four, "Die Referenz bei Code 900 passt nicht zu den übrigen: bei Code 900 zeigte das Multimeter " +
                        comma("%.4f V", volts(900) + 0.05) + ", deren Gerade erwartet " + comma("%.4f V", volts(900)) +
                        ". Die Messung dieses Codes wiederholen; es wird nichts gespeichert.");
}

TEST(Calibration, WithoutLoopbackTheGateStaysNominal) {
    ModelBoard board;
    const BoardCalibration c = calibrate(board, false);
    EXPECT_FALSE(c.gateMeasured);
    EXPECT_EQ(c.output1, CodeLine{});
    EXPECT_DOUBLE_EQ(c.output1.volts(1023), 5.0);
}

TEST(Calibration, WarnsOfABoardFarFromWorking) {
    ModelBoard board;
    board.vref = 4.2;
    board.adcOffset[1] = 14;
    const std::vector<std::string> warnings = implausibilities(calibrate(board, false));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Referenz 4.2"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("Kanal 1: Offset -14"), std::string::npos) << warnings[1];
}

TEST(Calibration, LinesNeedTwoDistinctCodes) {
    EXPECT_THROW(fitLine({{100, 0.5}}), std::invalid_argument);
    EXPECT_THROW(fitLine({{100, 0.5}, {100, 0.6}}), std::invalid_argument);
    const CodeLine line = fitLine({{100, 0.5}, {300, 1.5}, {200, 1.0}});
    EXPECT_DOUBLE_EQ(line.gain, 0.005);
    EXPECT_NEAR(line.offset, 0.0, 1e-15);
    EXPECT_THROW(calibrateBoard({{512, 2.5}}, {}, {}), std::invalid_argument);
}

TEST(Calibration, FileRoundTripsExactly) {
    ModelBoard board;
    BoardCalibration c = calibrate(board, true);
    c.adapter = "/dev/serial/by-id/usb-FTDI_\"Veltra\"-if00";
    c.board = "1.4.2 14:32:07 Veltra Rev. C";
    c.created = "2026-12-20T11:58:31Z";
    const BoardCalibration back = parseCalibrationJson(calibrationJson(c));
    EXPECT_EQ(back.adapter, c.adapter);
    EXPECT_EQ(back.board, c.board);
    EXPECT_EQ(back.created, c.created);
    EXPECT_EQ(back.output0, c.output0);
    EXPECT_EQ(back.output1, c.output1);
    EXPECT_EQ(back.channel0, c.channel0);
    EXPECT_EQ(back.channel1, c.channel1);
    EXPECT_TRUE(back.gateMeasured);
    EXPECT_TRUE(back.resistors.empty());
    EXPECT_EQ(calibrationJson(c).find("resistors_ohm"), std::string::npos);

    // Measured resistors come back as stored, also from a capture's record of the calibration.
    c.resistors = {{"R_D", 99.3}, {"R_B", 21870}, {"R", 0.1 + 0.2}};
    EXPECT_EQ(parseCalibrationJson(calibrationJson(c)).resistors, c.resistors);
    EXPECT_EQ(parseCalibrationJson(calibrationRecordJson(&c, "/tmp/x.json", c.adapter, "")).resistors, c.resistors);
    EXPECT_EQ(calibrationRefusal(c), "");
}

// The calibrated current of the nmos families runs through the measured R_D where there is one.
TEST(Calibration, DrainCurrentThroughTheMeasuredDrainResistor) {
    BoardCalibration c;
    const double nominal = drainCurrentAmps(c, 800, 300);
    const uint16_t nominalReference = calibratedReferences(c).currentMilliamps;
    c.resistors["R_C"] = 50;  // not the drain's
    EXPECT_DOUBLE_EQ(drainCurrentAmps(c, 800, 300), nominal);
    c.resistors["R_D"] = 105;
    EXPECT_DOUBLE_EQ(drainCurrentAmps(c, 800, 300), nominal * 100 / 105);
    EXPECT_EQ(calibratedReferences(c).currentMilliamps, 48);
    EXPECT_EQ(nominalReference, 50);
}

// Each resistor's value comes from the option when given, else from the calibration under the
// circuit's own name for it, else the default.
TEST(Calibration, CaptureResistorsTakeOptionThenCalibrationThenDefault) {
    BoardCalibration c;
    c.resistors = {{"R_D", 105}, {"R_B", 21870}};
    const circuit::Resistors options{220, 47000};
    const struct {
        circuit::Kind kind;
        bool drainGiven, baseGiven;
        const BoardCalibration* calibration;
        double drain, base;
        const char *drainSource, *baseSource;
    } cases[] = {
        {circuit::Kind::Nmos, false, false, &c, 105, 47000, "kalibrierung", "option"},
        {circuit::Kind::Nmos, true, false, &c, 220, 47000, "option", "option"},
        {circuit::Kind::Nmos, false, false, nullptr, 220, 47000, "vorgabe", "option"},
        // npn names its output-0 resistor R_C, which the calibration does not hold.
        {circuit::Kind::Npn, false, false, &c, 220, 21870, "vorgabe", "kalibrierung"},
        {circuit::Kind::Npn, false, true, &c, 220, 47000, "vorgabe", "option"},
        {circuit::Kind::Diode, false, false, &c, 220, 47000, "vorgabe", "option"},
    };
    for (const auto& each : cases) {
        const CaptureResistors chosen =
            captureResistors(circuit::circuitOf(each.kind), options, each.drainGiven, each.baseGiven, each.calibration);
        const std::string name = circuit::circuitOf(each.kind).name;
        EXPECT_EQ(chosen.values.rDrain, each.drain) << name;
        EXPECT_EQ(chosen.values.rBase, each.base) << name;
        EXPECT_EQ(chosen.drainSource, each.drainSource) << name;
        if (each.kind == circuit::Kind::Npn) {
            EXPECT_EQ(chosen.baseSource, each.baseSource) << name;
        }
    }
}

// A capture's record holds the calibration it used, readable as one; the note of a capture
// without one is refused as a calibration.
TEST(Calibration, CaptureRecordReadsBackOrIsRefused) {
    ModelBoard board;
    BoardCalibration c = calibrate(board, true);
    c.adapter = "/tmp/veltra";
    c.board = "1.4.2 14:32:07 Veltra Rev. C";
    c.created = "2026-12-20T11:58:31Z";
    const std::string record = calibrationRecordJson(&c, "/home/lab/.config/veltra/x.json", c.adapter, "");
    EXPECT_NE(record.find("\"quelle\": \"/home/lab/.config/veltra/x.json\""), std::string::npos) << record;
    const BoardCalibration back = parseCalibrationJson(record);
    EXPECT_EQ(back.channel1, c.channel1);
    EXPECT_EQ(back.output1, c.output1);
    EXPECT_EQ(back.adapter, c.adapter);
    const std::string none = calibrationRecordJson(nullptr, "", "/tmp/veltra", "/home/lab/.config/veltra/y.json");
    EXPECT_NE(none.find("\"kalibriert\": false"), std::string::npos) << none;
    EXPECT_NE(none.find("\"gesucht\": \"/home/lab/.config/veltra/y.json\""), std::string::npos) << none;
    try {
        parseCalibrationJson(none);
        FAIL() << "a note taken for a calibration";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ohne Kalibrierung"), std::string::npos) << e.what();
    }
}

TEST(Calibration, MismatchNamesTheAdapterOrTheBoard) {
    BoardCalibration c;
    c.adapter = "/tmp/veltra";
    c.board = "1.4.2 14:32:07 Veltra Rev. C";
    EXPECT_EQ(calibrationMismatch(c, "/tmp/veltra", "1.4.2 14:32:07 Veltra Rev. C"), "");
    EXPECT_EQ(calibrationMismatch(c, "/tmp/andere", "1.4.2 14:32:07 Veltra Rev. C"),
              "sie gehört zum Adapter /tmp/veltra, nicht zu /tmp/andere");
    EXPECT_EQ(calibrationMismatch(c, "/tmp/veltra", "1.5.0 09:00:00 Veltra Rev. D"),
              "sie gehört zum Board \"1.4.2 14:32:07 Veltra Rev. C\", angeschlossen ist \"1.5.0 09:00:00 Veltra Rev. "
              "D\"");
    EXPECT_EQ(boardIdentification({"1.4.2", "14:32:07", "Veltra Rev. C"}), c.board);
}

// Each adapter its own file, whatever its name holds; nothing of it reaches outside the folder.
TEST(Calibration, FileNamesKeepAdaptersApart) {
    EXPECT_EQ(calibrationFileName("/tmp/veltra"), "%2Ftmp%2Fveltra.json");
    EXPECT_EQ(calibrationFileName("/dev/serial/by-id/usb-FTDI_FT232R_A10K-if00-port0"),
              "%2Fdev%2Fserial%2Fby-id%2Fusb-FTDI_FT232R_A10K-if00-port0.json");
    EXPECT_NE(calibrationFileName("/tmp/a_b"), calibrationFileName("/tmp/a/b"));
    EXPECT_NE(calibrationFileName("a%2Fb"), calibrationFileName("a/b"));
    EXPECT_EQ(calibrationFileName("../x y"), "..%2Fx%20y.json");
    EXPECT_THROW(calibrationFileName(""), std::invalid_argument);
}

// The file's references hold every reading of the board, and not much more.
TEST(Calibration, ReferencesHoldEveryReadingWithoutClipping) {
    ModelBoard board;
    const BoardCalibration c = calibrate(board, true);
    const CalibratedReferences r = calibratedReferences(c);
    const double drainTop = c.channel1.volts(1023) * 1000;
    const double currentTop = drainCurrentAmps(c, 1023, 0) * 1000;
    EXPECT_GE(r.drainMillivolts, drainTop);
    EXPECT_LT(r.drainMillivolts, drainTop + 1);
    EXPECT_GE(r.supplyMillivolts, c.channel0.volts(1023) * 1000);
    // The drain channel's offset puts its reading 0 below 0 V, so the largest current is above supply / 100 Ohm.
    EXPECT_GT(currentTop, c.channel0.volts(1023) * 10);
    EXPECT_GE(r.currentMilliamps, currentTop);
    EXPECT_LT(r.currentMilliamps, currentTop + 1);
    EXPECT_GE(r.gateMillivolts, c.output1.volts(1023) * 1000);
    // Values round to the nearest raw step and clamp to the file's range.
    EXPECT_EQ(requantised(r.currentMilliamps, r.currentMilliamps), 1023);
    EXPECT_EQ(requantised(-0.4, 50), 0);
    EXPECT_EQ(requantised(60, 50), 1023);
    EXPECT_EQ(requantised(25.0 * 100.6 / 1023, 25), 101);
    EXPECT_DOUBLE_EQ(drainCurrentAmps(c, 500, 500), (c.channel0.volts(500) - c.channel1.volts(500)) / 100);
}

class CorruptCalibration : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CorruptCalibration, IsRefusedWithTheReason) {
    ModelBoard board;
    std::string text = calibrationJson(calibrate(board, false));
    const auto [from, to] = GetParam();
    if (std::string(from).empty()) {
        text = to;
    } else {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, std::string(from).size(), to);
    }
    try {
        parseCalibrationJson(text);
        FAIL() << "accepted: " << text;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Kalibrierung unlesbar: ", 0), 0u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, CorruptCalibration,
    testing::Values(std::make_pair("", ""), std::make_pair("", "{\"format\": \"anderes\"}"),
                    std::make_pair("", "\x89PNG\r\n"), std::make_pair("\"version\": 1", "\"version\": 2"),
                    std::make_pair("\"channel1\"", "\"kanal1\""),
                    std::make_pair("\"gain_V_per_code\": ", "\"gain_V_per_code\": -"), std::make_pair("\n}\n", "\n"),
                    std::make_pair("\"gate_measured\": false", "\"gate_measured\": 0"),
                    std::make_pair("\n}\n", "\n} x"), std::make_pair("\n}\n", ",\n  \"resistors_ohm\": [100]\n}\n"),
                    std::make_pair("\n}\n", ",\n  \"resistors_ohm\": {\"R_D\": \"100\"}\n}\n")));

// What a board could be and what none is: each case changes an ideal 5 V board; refusal is the
// start of the reason ("" when the board must pass).
struct PhysicalCase {
    const char* name;
    void (*change)(BoardCalibration&);
    const char* refusal;
};

void PrintTo(const PhysicalCase& c, std::ostream* os) {
    *os << c.name;
}

class PhysicalSense : public testing::TestWithParam<PhysicalCase> {};

TEST_P(PhysicalSense, RefusesWhatNoBoardGivesAndPassesWhatOneMay) {
    BoardCalibration c;
    c.gateMeasured = true;
    GetParam().change(c);
    const std::string refusal = calibrationRefusal(c);
    if (GetParam().refusal[0] == '\0') {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_EQ(refusal.rfind(GetParam().refusal, 0), 0u) << refusal;
    }
}

constexpr double nominalLsb = 5.0 / 1023;

INSTANTIATE_TEST_SUITE_P(
    Calibration, PhysicalSense,
    testing::Values(
        PhysicalCase{"Ideal", [](BoardCalibration&) {}, ""},
        // A low USB supply scales every line alike; an unmeasured gate keeps 5 V / 1023 all the same.
        PhysicalCase{"LowestSupplyWithNominalGate",
                     [](BoardCalibration& c) {
                         c.gateMeasured = false;
                         for (CodeLine* line : {&c.output0, &c.channel0, &c.channel1}) {
                             line->gain = 4.41 / 1023;
                         }
                     },
                     ""},
        PhysicalCase{"GainNinePercentOffAndOffset45Lsb",
                     [](BoardCalibration& c) {
                         c.output1.gain *= 1.09;
                         c.channel1.gain *= 0.91;
                         c.channel1.offset = -45 * nominalLsb;
                     },
                     ""},
        PhysicalCase{"OutputGainHuge", [](BoardCalibration& c) { c.output0.gain = 1e9; },
                     "Ausgang 0 (output0.gain_V_per_code): 1e+09 V je Code liegt außerhalb von 0.00439883 bis "
                     "0.00537634 V je Code (Referenz 5 V / 1023 +-10 %)"},
        PhysicalCase{"OutputGainTiny", [](BoardCalibration& c) { c.output0.gain = 1e-12; },
                     "Ausgang 0 (output0.gain_V_per_code): 1e-12 V je Code liegt außerhalb"},
        PhysicalCase{"OutputGainNegative", [](BoardCalibration& c) { c.output0.gain = -nominalLsb; },
                     "Ausgang 0 (output0.gain_V_per_code): -0.00488759 V je Code"},
        PhysicalCase{"GateGainElevenPercentOff", [](BoardCalibration& c) { c.output1.gain *= 1.11; },
                     "Ausgang 1 (output1.gain_V_per_code): 0.00542522 V je Code liegt außerhalb"},
        PhysicalCase{"ChannelGainHuge", [](BoardCalibration& c) { c.channel1.gain = 1e9; },
                     "Kanal 1 (channel1.gain_V_per_code): 1e+09 V je Code liegt außerhalb"},
        PhysicalCase{"ChannelOffsetHuge", [](BoardCalibration& c) { c.channel1.offset = 1e9; },
                     "Kanal 1 (channel1.offset_V): 1e+09 V liegt außerhalb von -0.244379 bis 0.244379 V (+-50 LSB zu "
                     "Referenz 5 V / 1023)"},
        PhysicalCase{"GateOffsetMinus3V", [](BoardCalibration& c) { c.output1.offset = -3; },
                     "Ausgang 1 (output1.offset_V): -3 V liegt außerhalb"},
        PhysicalCase{"UnmeasuredGateOffsetMinus3V",
                     [](BoardCalibration& c) {
                         c.gateMeasured = false;
                         c.output1.offset = -3;
                     },
                     "Ausgang 1 (output1.offset_V): -3 V liegt außerhalb von -0.244379 bis 0.244379 V (+-50 LSB zu "
                     "nominal 5 V / 1023)"},
        // The reference is channel 0 at 1023: its gain or offset beyond sense shows there.
        PhysicalCase{"ReferenceChannelGainHuge", [](BoardCalibration& c) { c.channel0.gain = 1e9; },
                     "Kanal 0 (channel0): die Referenz (Spannung bei Code 1023) 1.023e+12 V aus 1e+09 V je Code "
                     "und 0 V Offset liegt außerhalb von 4.4 bis 5.5 V (USB-Versorgung)"},
        PhysicalCase{"ReferenceChannelOffsetHuge", [](BoardCalibration& c) { c.channel0.offset = 1e9; },
                     "Kanal 0 (channel0): die Referenz"},
        PhysicalCase{"ReferenceChannelOffset60Lsb", [](BoardCalibration& c) { c.channel0.offset = -60 * nominalLsb; },
                     "Kanal 0 (channel0.offset_V): -0.293255 V liegt außerhalb"},
        PhysicalCase{"SupplyBelowUsb",
                     [](BoardCalibration& c) {
                         for (CodeLine* line : {&c.output0, &c.output1, &c.channel0, &c.channel1}) {
                             line->gain = 4.35 / 1023;
                         }
                     },
                     "Kanal 0 (channel0): die Referenz (Spannung bei Code 1023) 4.35 V"},
        PhysicalCase{"SupplyAboveUsb",
                     [](BoardCalibration& c) {
                         for (CodeLine* line : {&c.output0, &c.output1, &c.channel0, &c.channel1}) {
                             line->gain = 5.6 / 1023;
                         }
                     },
                     "Kanal 0 (channel0): die Referenz (Spannung bei Code 1023) 5.6 V"},
        PhysicalCase{"NotANumber",
                     [](BoardCalibration& c) { c.channel1.offset = std::numeric_limits<double>::quiet_NaN(); },
                     "Kanal 1 (channel1.offset_V): nan ist keine endliche Zahl"},
        PhysicalCase{"Infinite", [](BoardCalibration& c) { c.output0.gain = std::numeric_limits<double>::infinity(); },
                     "Ausgang 0 (output0.gain_V_per_code): inf ist keine endliche Zahl"},
        // Every value beyond sense is named, not just the first.
        PhysicalCase{"TwoAtOnce",
                     [](BoardCalibration& c) {
                         c.output0.gain = 1e9;
                         c.channel1.offset = 1;
                     },
                     "Ausgang 0 (output0.gain_V_per_code): 1e+09 V je Code liegt außerhalb von 0.00439883 bis "
                     "0.00537634 V je Code (Referenz 5 V / 1023 +-10 %); Kanal 1 (channel1.offset_V): 1 V"},
        PhysicalCase{"MeasuredResistors",
                     [](BoardCalibration& c) {
                         c.resistors = {{"R_D", 99.3}, {"R_C", 1e-3}, {"R", 1e6}, {"R_B", 21870}};
                     },
                     ""},
        PhysicalCase{"ResistorZero", [](BoardCalibration& c) { c.resistors["R_D"] = 0; },
                     "Widerstand R_D (resistors_ohm.R_D): 0 Ohm ist nicht größer als 0"},
        PhysicalCase{"ResistorNegative", [](BoardCalibration& c) { c.resistors["R_B"] = -22000; },
                     "Widerstand R_B (resistors_ohm.R_B): -22000 Ohm ist nicht größer als 0"},
        PhysicalCase{"ResistorNotANumber",
                     [](BoardCalibration& c) { c.resistors["R"] = std::numeric_limits<double>::quiet_NaN(); },
                     "Widerstand R (resistors_ohm.R): nan Ohm ist keine endliche Zahl"},
        PhysicalCase{"ResistorInfinite",
                     [](BoardCalibration& c) { c.resistors["R_C"] = std::numeric_limits<double>::infinity(); },
                     "Widerstand R_C (resistors_ohm.R_C): inf Ohm ist keine endliche Zahl"},
        PhysicalCase{"ResistorNoCircuitHas", [](BoardCalibration& c) { c.resistors["R_G"] = 100; },
                     "Widerstand R_G: keine Schaltung hat einen Widerstand dieses Namens (es gibt R_D, R_C, R_B, R)"},
        // A line and a resistor at once: both are named, the line first.
        PhysicalCase{"LineAndResistor",
                     [](BoardCalibration& c) {
                         c.resistors["R_D"] = -1;
                         c.output0.gain = 1e9;
                     },
                     "Ausgang 0 (output0.gain_V_per_code): 1e+09 V je Code liegt außerhalb von 0.00439883 bis "
                     "0.00537634 V je Code (Referenz 5 V / 1023 +-10 %); Widerstand R_D (resistors_ohm.R_D): -1 Ohm"}),
    [](const testing::TestParamInfo<PhysicalCase>& info) { return std::string(info.param.name); });

// A file in the layout the toolchain wrote before its JSON went through nlohmann-json (each line
// object on one line, 17 digits), a capture's record of one, and a document of another JSON
// writer with escapes that writer chose: all are read as the same calibration.
TEST(Calibration, FilesOfEarlierWritersAndOtherToolsAreRead) {
    const std::string earlier =
        "{\n"
        "  \"format\": \"veltra-kalibrierung\",\n"
        "  \"version\": 1,\n"
        "  \"adapter\": \"/dev/serial/by-id/usb-FTDI_\\\"Veltra\\\"-if00\",\n"
        "  \"board\": \"1.4.2 14:32:07 Veltra Rev. C\",\n"
        "  \"created\": \"2026-12-20T11:58:31Z\",\n"
        "  \"reference_V\": 4.8718475073313787,\n"
        "  \"output0\": {\"gain_V_per_code\": 0.0047605083088954058, \"offset_V\": 0},\n"
        "  \"output1\": {\"gain_V_per_code\": 0.0048187548875855326, \"offset_V\": -0.016666666666666666},\n"
        "  \"gate_measured\": true,\n"
        "  \"channel0\": {\"gain_V_per_code\": 0.0047623123285742701, \"offset_V\": -0.00022},\n"
        "  \"channel1\": {\"gain_V_per_code\": 0.0047623123285742701, \"offset_V\": -0.0076121}\n"
        "}\n";
    const BoardCalibration c = parseCalibrationJson(earlier);
    EXPECT_EQ(c.adapter, "/dev/serial/by-id/usb-FTDI_\"Veltra\"-if00");
    EXPECT_EQ(c.board, "1.4.2 14:32:07 Veltra Rev. C");
    EXPECT_EQ(c.output0, (CodeLine{0.0047605083088954058, 0}));
    EXPECT_EQ(c.output1, (CodeLine{0.0048187548875855326, -0.016666666666666666}));
    EXPECT_EQ(c.channel1, (CodeLine{0.0047623123285742701, -0.0076121}));
    EXPECT_TRUE(c.gateMeasured);
    EXPECT_TRUE(c.resistors.empty());

    std::string record = earlier;
    record.insert(record.find("\"adapter\""), "\"quelle\": \"/home/lab/.config/veltra/x.json\",\n  ");
    EXPECT_EQ(parseCalibrationJson(record).channel0, c.channel0);

    // As Python's json.dumps writes it: on one line, non-ASCII as \\u escapes.
    const std::string other =
        R"({"format": "veltra-kalibrierung", "version": 1, "adapter": "/dev/ttyUSB0", "board": "Pr\u00fcfstand\r\nB",)"
        R"( "created": "2026-12-20T11:58:31Z", "output0": {"gain_V_per_code": 0.0048, "offset_V": 0.0},)"
        R"( "output1": {"gain_V_per_code": 0.0049, "offset_V": 0.0}, "gate_measured": false,)"
        R"( "channel0": {"gain_V_per_code": 0.0047, "offset_V": 0.0}, "channel1": {"gain_V_per_code": 0.0047, "offset_V": 0.0}})";
    EXPECT_EQ(parseCalibrationJson(other).board,
              "Pr\xc3\xbc"
              "fstand\r\nB");

    // What is written now reads back as the same, and keeps the earlier order of the members.
    const std::string now = calibrationJson(c);
    EXPECT_LT(now.find("\"format\""), now.find("\"version\""));
    EXPECT_LT(now.find("\"created\""), now.find("\"reference_V\""));
    EXPECT_LT(now.find("\"gate_measured\""), now.find("\"channel0\""));
    EXPECT_EQ(parseCalibrationJson(now).output1, c.output1);
}

// Each refusal of a calibration file is a sys::SystemError whose code is the OS's number for
// it, or 0 where the refusal is the toolchain's own judgement.
struct FileCase {
    const char* name;
    void (*make)(const std::string& path);
    int code;
    const char* reason;  // what follows "Kalibrierung PATH: "
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class CalibrationFileRefusal : public testing::TestWithParam<FileCase> {};

TEST_P(CalibrationFileRefusal, CarriesTheErrno) {
    const TempDir dir;
    const std::string path = dir.file("board.json");
    GetParam().make(path);
    try {
        readCalibration(path, true);
        FAIL() << "accepted";
    } catch (const sys::SystemError& e) {
        EXPECT_EQ(e.code(), GetParam().code) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Kalibrierung " + path + ": " + GetParam().reason, 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, CalibrationFileRefusal,
    testing::Values(
        FileCase{"Missing", [](const std::string&) {}, ENOENT, "No such file or directory"},
        FileCase{"Folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, EISDIR,
                 "keine Datei"},
        FileCase{"DanglingLink", [](const std::string& path) { ASSERT_EQ(::symlink("weg.json", path.c_str()), 0); },
                 ENOENT, "der Link zeigt ins Leere (auf weg.json)"},
        FileCase{"LinkLoop", [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); },
                 ELOOP, "Too many levels of symbolic links"},
        FileCase{"TooLarge", [](const std::string& path) { writeFile(path, std::string(64 * 1024 + 1, ' ')); }, EFBIG,
                 "größer als 64 KiB"},
        FileCase{"WritableByOthers",
                 [](const std::string& path) {
                     writeFile(path, "{}");
                     ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                 },
                 0, "die Datei ist für Gruppe oder andere beschreibbar"},
        FileCase{"Corrupt", [](const std::string& path) { writeFile(path, "{\"format\": "); }, 0,
                 "Kalibrierung unlesbar: "}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Storing keeps the number of what the OS refused: a folder that cannot be made, a record
// beside a capture in a folder that is not there.
TEST(Calibration, StoringKeepsTheErrno) {
    const TempDir dir;
    writeFile(dir.file("plain"), "");
    BoardCalibration c;
    try {
        storeCalibration(dir.file("plain/veltra/board.json"), c, true);
        FAIL() << "stored under a file";
    } catch (const sys::SystemError& e) {
        EXPECT_EQ(e.code(), ENOTDIR) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "Ordner für die Kalibrierung nicht anzulegen: " + dir.file("plain/veltra") + ": Not a directory");
    }
    try {
        writeCalibrationRecord(CaptureCalibration{}, dir.file("missing/capture.zmf"));
        FAIL() << "a record in a folder that is not there";
    } catch (const sys::SystemError& e) {
        EXPECT_EQ(e.code(), ENOENT) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Kalibrierung nicht vermerkt: " + dir.file("missing/capture.zmf"), 0), 0u)
            << e.what();
    }
}

}  // namespace
