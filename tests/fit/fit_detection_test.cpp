// Devices that are not square-law, simulated by ngspice with LEVEL=3 cards in the board's
// circuit and read as the board reads them (both readings noisy, rounded to 10 bits): veltra-fit
// says that its model does not fit, in its JSON and on standard error, and keeps its status 0.
// A square-law device in the same circuit (a LEVEL=1 card) is not flagged. SEED_COUNT seeds
// per card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <regex>

#include "board_capture.h"
#include "ngspice.h"
#include "process.h"
#include "temp_dir.h"

#ifndef SEED_COUNT
#define SEED_COUNT 4
#endif

namespace {

// Highest code of a 10-bit reading, so 5 V corresponds to 1023 and not to 1024.
constexpr double fullScaleCode = 1023.0;

// One simulated transistor: the model card, the instance geometry handed to ngspice with it, and
// whether the fit is expected to call its model adequate (squareLaw) or not.
struct DeviceCase {
    const char* name;
    const char* card;
    const char* geometry;
    bool squareLaw;
};

// Rounds first, then clamps, and only then narrows: a noisy -1 would wrap to 65535 in uint16_t,
// and 1023.7 would round to 1024, which 10 bits cannot hold. Readings at either end of the range
// therefore pile up at 0 or 1023.
uint16_t reading(double code, double noise, std::mt19937& random) {
    const double noisy = code + std::normal_distribution<double>(0, noise)(random);
    return static_cast<uint16_t>(std::clamp(std::lround(noisy), 0L, 1023L));
}

// The board's capture of the simulated drain voltages: gate codes 440 + 20 i, the supply at
// every code, each reading with its own noise.
BoardCapture noisyCapture(const std::vector<std::vector<double>>& drains, double noiseLsb, unsigned seed) {
    // One generator runs through the whole capture, so a seed reproduces it exactly as long as the
    // order of the readings stays the same: supply before drain, point by point, curve by curve.
    std::mt19937 random(seed);
    BoardCapture capture;
    for (size_t i = 0; i < drains.size(); ++i) {
        // Must stay in step with the gate voltages simulated in the test, which use the same
        // formula: curve 0 is code 440, curve 8 is code 600.
        capture.gateCodes.push_back(static_cast<uint16_t>(440 + 20 * i));
        capture.curves.emplace_back();
        for (size_t j = 0; j < drains[i].size(); ++j) {
            const uint16_t supply = reading(double(j), noiseLsb, random);
            // The drain voltage becomes an unrounded code first, so that noise is added before
            // rounding: 2.5 V gives 511.5.
            const uint16_t drain = reading(drains[i][j] * fullScaleCode / 5.0, noiseLsb, random);
            capture.curves.back().push_back({supply, drain});
        }
    }
    return capture;
}

class Detection : public testing::TestWithParam<DeviceCase> {};

TEST_P(Detection, AdequateOnlyForTheSquareLawDevice) {
    const DeviceCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("device.lib"), std::string(c.card) + "\n");
    std::vector<double> gates;
    for (unsigned i = 0; i < 9; ++i) {
        gates.push_back(codeVolts(440 + 20 * i));
    }
    // Simulated once per card; the seeds below differ only in their reading noise. The model name
    // passed here has to match the one in the card.
    const auto drains = ngspiceDrainVolts(dir.file("device.lib"), gates, 100, dir.path(), "VELTRA_N", c.geometry);
    ASSERT_EQ(drains.size(), 9u);
    int adequate = 0;
    std::printf("%s: %s %s\n", c.name, c.card, c.geometry);
    for (unsigned seed = 1; seed <= SEED_COUNT; ++seed) {
        const BoardCapture capture = noisyCapture(drains, 2, seed);
        writeFile(dir.file("m.zmf"), captureFile(capture));
        writeFile(dir.file("m-roh.zmf"), rawCaptureFile(capture));
        ProcessOptions options;
        options.cwd = dir.path();
        const ProcessResult result = runProcess({BIN_DIR "/veltra-fit", "--json", "m.zmf"}, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(readFile(dir.file("m.json")), result.out);
        const bool called = result.out.find("\"adequate\": true") != std::string::npos;
        // Comparing the two searches for inequality demands that exactly one of the two verdicts
        // appears in the output.
        EXPECT_NE(called, result.out.find("\"adequate\": false") != std::string::npos) << result.out;
        adequate += called;
        const std::string card = readFile(dir.file("m.lib"));
        std::smatch vto;
        // The captured values serve the printed table alone; without a match they print as empty
        // strings.
        std::regex_search(card, vto, std::regex("VTO=([-0-9.e]+) KP=([-0-9.e]+) LAMBDA=([-0-9.e]+)"));
        std::printf("  seed %2u: %s VTO %s KP %s LAMBDA %s\n%s", seed, called ? "adequate  " : "inadequate",
                    vto[1].str().c_str(), vto[2].str().c_str(), vto[3].str().c_str(), result.err.c_str());
        if (called) {
            EXPECT_EQ(result.err, "");
            // rfind with start position 0 can match only at the beginning, so this tests that the
            // card opens with the model line, with no warning ahead of it.
            EXPECT_EQ(card.rfind(".model VELTRA_N", 0), 0u) << card;
        } else {
            EXPECT_NE(result.err.find("veltra-fit: Warnung: Das quadratische Modell beschreibt die Messung nicht"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(card.rfind("* Warnung: Das quadratische Modell beschreibt die Messung nicht", 0), 0u) << card;
        }
    }
    std::printf("%s: called adequate in %d of %d seeds\n", c.name, adequate, SEED_COUNT);
    // One seed may go the other way: of 4 seeds the square-law device needs at least 3 adequate
    // verdicts and the others may get at most 1; of 20 it is 19 and 1.
    const int allButOne = SEED_COUNT >= 20 ? 19 : SEED_COUNT - 1;
    if (c.squareLaw) {
        EXPECT_GE(adequate, allButOne);
    } else {
        EXPECT_LE(adequate, SEED_COUNT - allButOne);
    }
}

// W equals L on every device, so W/L is 1 and KP alone sets the current factor. The three middle
// cards each add a single departure from the square law with KAPPA at 0; the last one mixes them.
INSTANTIATE_TEST_SUITE_P(
    Level3, Detection,
    testing::Values(
        DeviceCase{"squareLaw", ".model VELTRA_N NMOS (LEVEL=1 VTO=1.8 KP=0.08 LAMBDA=0.04)", "W=10u L=10u", true},
        DeviceCase{"mobilityDegradation", ".model VELTRA_N NMOS (LEVEL=3 VTO=1.8 KP=0.08 THETA=0.2 KAPPA=0)",
                   "W=10u L=10u", false},
        DeviceCase{"velocitySaturation", ".model VELTRA_N NMOS (LEVEL=3 VTO=1.8 KP=0.08 VMAX=1e5 KAPPA=0)", "W=1u L=1u",
                   false},
        DeviceCase{"seriesResistance", ".model VELTRA_N NMOS (LEVEL=3 VTO=1.8 KP=0.08 RS=3 RD=3 KAPPA=0)",
                   "W=10u L=10u", false},
        DeviceCase{"allCombined",
                   ".model VELTRA_N NMOS (LEVEL=3 VTO=1.8 KP=0.08 THETA=0.1 VMAX=1.5e5 RS=2 RD=2 KAPPA=0.2)",
                   "W=1u L=1u", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
