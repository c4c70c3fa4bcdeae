// Checks against ngspice, a circuit simulator no one here wrote: the virtual board's drain
// readings, and the model card veltra-fit extracts from a capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "board_capture.h"
#include "model_card.h"
#include "ngspice.h"
#include "ngspice_init_files.h"
#include "process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "veltra.h"

namespace {

constexpr double fullScaleCode = 1023.0;

std::vector<double> gateVolts(const std::vector<uint16_t>& codes) {
    std::vector<double> volts;
    for (uint16_t code : codes) {
        volts.push_back(codeVolts(code));
    }
    return volts;
}

// The family as veltra-sim sends it through the real driver, captured as the demo does. The
// driver is one per process, and CTest runs each test in a process of its own.
BoardCapture captureThroughDriver(const std::string& device) {
    ::setenv("VELTRA_DEVICE", device.c_str(), 1);
    Veltra& board = *Veltra::getInstance();
    BoardCapture capture;
    for (uint16_t i = 0; i < 9; ++i) {
        const uint16_t gate = static_cast<uint16_t>(440 + 20 * i);
        std::vector<uint16_t> supply(1024), drain(1024);
        board.analogWrite1(gate);
        board.analogSequence(0, supply.data(), 0, 1, drain.data(), 0, 0, 1, 1024);
        capture.gateCodes.push_back(gate);
        capture.curves.emplace_back();
        for (size_t j = 0; j < supply.size(); ++j) {
            capture.curves.back().push_back({supply[j], drain[j]});
        }
    }
    return capture;
}

TEST(Ngspice, VirtualBoardAgreesWithinHalfAPercentOfFullScale) {
    const MosfetParams truth{1.7, 0.06, 0.07, 100};
    SimProcess sim({"--threshold", "1.7", "--k", "0.06", "--lambda", "0.07", "--rdrain", "100"});
    const BoardCapture capture = captureThroughDriver(sim.device());
    TempDir dir;
    writeFile(dir.file("truth.lib"), spiceModelCard(asSquareLaw(truth)));
    const auto spice = ngspiceDrainVolts(dir.file("truth.lib"), gateVolts(capture.gateCodes), truth.rDrain, dir.path());
    ASSERT_EQ(spice.size(), capture.curves.size());
    double worst = 0;
    for (size_t i = 0; i < spice.size(); ++i) {
        ASSERT_EQ(spice[i].size(), capture.curves[i].size());
        for (size_t j = 0; j < spice[i].size(); ++j) {
            worst = std::max(worst, std::fabs(capture.curves[i][j].drain - spice[i][j] * fullScaleCode / 5.0));
        }
    }
    std::printf("largest difference of the drain readings: %.3f %% of full scale\n", worst / fullScaleCode * 100);
    EXPECT_LE(worst / fullScaleCode, 0.005);
}

// The card veltra-fit extracts from a noisy capture, simulated in the same circuit, gives
// back the captured family: the drain and the current readings at each supply step.
TEST(Ngspice, FittedCardReproducesTheCaptureWithinTwoPercentRms) {
    SimProcess sim({"--threshold", "2.05", "--k", "0.12", "--lambda", "0.03", "--noise", "2", "--seed", "3"});
    const BoardCapture capture = captureThroughDriver(sim.device());
    TempDir dir;
    writeFile(dir.file("kennwerte.zmf"), captureFile(capture));
    ProcessOptions options;
    options.cwd = dir.path();
    const ProcessResult fit = runProcess({BIN_DIR "/veltra-fit", "kennwerte.zmf"}, options);
    ASSERT_EQ(fit.status, 0) << fit.err;
    const auto spice = ngspiceDrainVolts(dir.file("kennwerte.lib"), gateVolts(capture.gateCodes), 100, dir.path());
    ASSERT_EQ(spice.size(), capture.curves.size());
    double drainSquares = 0;
    double currentSquares = 0;
    size_t count = 0;
    for (size_t i = 0; i < spice.size(); ++i) {
        ASSERT_EQ(spice[i].size(), capture.curves[i].size());
        for (size_t j = 0; j < spice[i].size(); ++j) {
            const BoardCapture::Sample& s = capture.curves[i][j];
            const double drain = spice[i][j] * fullScaleCode / 5.0;
            const double current = double(j) - drain;
            const double capturedCurrent = s.drain > s.supply ? 0 : s.supply - s.drain;
            drainSquares += std::pow(s.drain - drain, 2);
            currentSquares += std::pow(capturedCurrent - current, 2);
            ++count;
        }
    }
    const double drainRms = std::sqrt(drainSquares / count) / fullScaleCode;
    const double currentRms = std::sqrt(currentSquares / count) / fullScaleCode;
    std::printf("%s", fit.out.c_str());
    std::printf("RMS against the capture: drain %.3f %%, current %.3f %% of full scale\n", drainRms * 100,
                currentRms * 100);
    EXPECT_LE(drainRms, 0.02);
    EXPECT_LE(currentRms, 0.02);
}

class FitNgspiceInitFiles : public testing::TestWithParam<PlantedInitFiles::Places> {};

// veltra-fit --modell 3 (which veltra-demo --modell 3 kennwerte runs in its own working folder),
// started in the planted working folder with the planted environment, fits the card, and none
// of the planted init files' commands has run; nothing is left in TMPDIR.
TEST_P(FitNgspiceInitFiles, NoneRunsInTheLevel3Fit) {
    TempDir dir;
    TempDir tmp;
    PlantedInitFiles planted(dir, GetParam());
    std::string why;
    if (GetParam() == PlantedInitFiles::Places::HomesAndLibrary && !planted.homeReplaced(why)) {
        GTEST_SKIP() << why;
    }
    writeFile(planted.workingFolder() + "/m.zmf", captureFile(captureOutputFamily({1.9, 0.08, 0.05, 100}, 1, 5)));
    ProcessOptions options;
    options.cwd = planted.workingFolder();
    options.env = planted.environment();
    options.env["TMPDIR"] = tmp.path();
    const ProcessResult fit = runProcess({BIN_DIR "/veltra-fit", "--modell", "3", "m.zmf"}, options);
    EXPECT_EQ(fit.status, 0) << fit.err;
    EXPECT_NE(fit.out.find("Modellkarte: m.lib"), std::string::npos) << fit.out;
    EXPECT_EQ(planted.ran(), std::vector<std::string>{});
    EXPECT_EQ(dirEntries(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Places, FitNgspiceInitFiles,
                         testing::Values(PlantedInitFiles::Places::WorkingFolderAndScripts,
                                         PlantedInitFiles::Places::HomesAndLibrary),
                         [](const testing::TestParamInfo<PlantedInitFiles::Places>& info) {
                             return placesName(info.param);
                         });

}  // namespace
