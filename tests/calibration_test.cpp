// The board calibration's arithmetic against a board model computed here, and its file format.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calibration.h"

namespace {

// A board with a reference off 5 V, a gate DAC with gain and offset errors and an offset on
// the drain channel: what its outputs give and what its channels read.
struct ModelBoard {
    // At this reference one code is worth 4.87 / 1023 = 4.76 mV, against 4.89 mV on a nominal 5 V
    // board.
    double vref = 4.87;
    double dacGain[2] = {1.0, 1.012};
    double dacOffset[2] = {0.0, -3.5};  // LSB
    double adcOffset[2] = {0.0, 1.6};   // LSB
    double noise = 1.0;                 // LSB
    // The fixed seed makes the noise repeat from run to run. Every reading draws from this one
    // generator, so adding or reordering reads changes all later samples.
    std::mt19937 random{7};

    double outputVolts(int output, double code) const {
        // The clamp flattens both ends of output 1: codes 0 to 3 give 0 V and codes from 1015 up
        // give vref, because 1.012 * 1015 - 3.5 is already above 1023. A gate fit has to cope with
        // these flat samples.
        return std::clamp((dacGain[output] * code + dacOffset[output]) * vref / 1023, 0.0, vref);
    }
    uint16_t read(int channel, double volts) {
        const double code = volts * 1023 / vref + adcOffset[channel] + std::normal_distribution<double>(0, noise)(random);
        // Clamping comes before the cast, since a noisy -1 near 0 V would otherwise wrap to 65535.
        return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
    }
};

BoardCalibration calibrate(ModelBoard& board, bool loopback) {
    // These two points carry no noise, so the line of output 0 can be checked to 1e-9 V, while
    // lines fitted to noisy readings get 2 mV.
    const std::vector<ReferencePoint> multimeter = {{200, board.outputVolts(0, 200)}, {900, board.outputVolts(0, 900)}};
    std::vector<SweepSample> supply;
    for (uint16_t code = 0; code < 1024; ++code) {
        const double volts = board.outputVolts(0, code);
        supply.push_back({code, board.read(0, volts), board.read(1, volts)});
    }
    std::vector<SweepSample> gate;
    if (loopback) {
        for (uint16_t code = 0; code < 1024; code += 4) {
            // With the loopback, channel 0 reads the gate output. Channel 1 takes no part, hence
            // the 0 in its place.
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
        // The expected value is the unclamped line: -0.017 V at code 0 and 4.912 V at code 1023,
        // above vref. The fit must follow the slope between the flat ends.
        EXPECT_NEAR(c.output1.volts(code), (1.012 * code - 3.5) * board.vref / 1023, 0.002) << code;
        // A noise-free reading of the drain channel at this code, turned back into volts.
        const double volts = code * board.vref / 1023;
        // Code 300 stands for 1.428 V and reads as 301.6 here; the channel's line has to take the
        // 1.6 LSB off again.
        const double drainReading = volts * 1023 / board.vref + 1.6;
        EXPECT_NEAR(c.channel1.volts(drainReading), volts, 0.002) << code;
        EXPECT_NEAR(c.channel0.volts(code), volts, 0.002) << code;
    }
    EXPECT_TRUE(implausibilities(c).empty());
}

TEST(Calibration, WithoutLoopbackTheGateStaysNominal) {
    ModelBoard board;
    const BoardCalibration c = calibrate(board, false);
    EXPECT_FALSE(c.gateMeasured);
    EXPECT_EQ(c.output1, CodeLine{});
    // The nominal line ends at 5 V although this board's reference is 4.87 V.
    EXPECT_DOUBLE_EQ(c.output1.volts(1023), 5.0);
}

TEST(Calibration, WarnsOfABoardFarFromWorking) {
    ModelBoard board;
    board.vref = 4.2;
    board.adcOffset[1] = 14;
    const std::vector<std::string> warnings = implausibilities(calibrate(board, false));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Referenz 4.2"), std::string::npos) << warnings[0];
    // The sign turns round: a channel that reads 14 LSB too high needs -14 in the line from
    // reading to volts. The order of the warnings is checked too.
    EXPECT_NE(warnings[1].find("Kanal 1: Offset -14"), std::string::npos) << warnings[1];
}

TEST(Calibration, LinesNeedTwoDistinctCodes) {
    EXPECT_THROW(fitLine({{100, 0.5}}), std::invalid_argument);
    EXPECT_THROW(fitLine({{100, 0.5}, {100, 0.6}}), std::invalid_argument);
    // The points are deliberately out of order: (1.5 - 0.5) / (300 - 100) = 0.005 V per code, and
    // 0.5 - 100 * 0.005 leaves offset 0.
    const CodeLine line = fitLine({{100, 0.5}, {300, 1.5}, {200, 1.0}});
    EXPECT_DOUBLE_EQ(line.gain, 0.005);
    EXPECT_NEAR(line.offset, 0.0, 1e-15);
    EXPECT_THROW(calibrateBoard({{512, 2.5}}, {}, {}), std::invalid_argument);
}

TEST(Calibration, FileRoundTripsExactly) {
    ModelBoard board;
    BoardCalibration c = calibrate(board, true);
    // The quotes inside the name make the writer escape them and the reader undo it.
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
        // Just the first match is replaced. The check before it also catches a pattern that the
        // writer's format no longer contains, which would otherwise make replace throw.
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
                    std::make_pair("\"channel1\"", "\"kanal1\""), std::make_pair("\"gain_V_per_code\": ", "\"gain_V_per_code\": -"),
                    std::make_pair("\n}\n", "\n"), std::make_pair("\"gate_measured\": false", "\"gate_measured\": 0"),
                    std::make_pair("\n}\n", "\n} x")));

}  // namespace
