/*
 * Lets a simulator play the transistor of a SPICE card, runs the capture driver against it and
 * sorts the printed samples into one curve per gate code.
 */
#include "spice_capture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "process.h"
#include "sim_process.h"
#include "temp_dir.h"

BoardCapture spiceCapture(const std::string& card, double noiseLsb, unsigned seed, const std::string& dir) {
    const std::string cardPath = dir + "/device.lib";
    writeFile(cardPath, card);
    SimProcess sim({"--spice", cardPath, "--noise", std::to_string(noiseLsb), "--seed", std::to_string(seed)});
    ProcessOptions options;
    // The driver finds the simulator through the environment; sim stays alive until this function
    // returns.
    options.env["VELTRA_DEVICE"] = sim.device();
    const ProcessResult result = runProcess({BIN_DIR "/driver_capture"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    BoardCapture capture;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        unsigned gate = 0, supply = 0, drain = 0;
        if (!(words >> tag >> gate >> supply >> drain) || tag != "sample") {
            continue;  // the driver's own messages
        }
        // Only the previous gate code is compared, so samples must come grouped by gate; a code
        // that returned later would open a second curve.
        if (capture.gateCodes.empty() || capture.gateCodes.back() != gate) {
            capture.gateCodes.push_back(static_cast<uint16_t>(gate));
            capture.curves.emplace_back();
        }
        capture.curves.back().push_back({static_cast<uint16_t>(supply), static_cast<uint16_t>(drain)});
    }
    // An EXPECT does not stop the function: the caller still gets whatever was parsed.
    EXPECT_EQ(capture.curves.size(), 9u) << result.out.substr(0, 200);
    return capture;
}
