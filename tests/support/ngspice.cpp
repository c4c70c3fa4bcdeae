/*
 * Builds a netlist, runs ngspice on it and reads back the table that the netlist's wrdata command
 * writes. Netlist and table have fixed names in workDir, so runs that share a folder overwrite
 * each other's files. The expectations do not stop the function: after a failure it still returns
 * what it could read, with one possibly empty vector per gate voltage.
 */
#include "ngspice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "process.h"
#include "temp_dir.h"

namespace {

// Counts points, not intervals: the supply advances by 5 / 1023 V, about 4.89 mV, so that point 0
// is 0 V and point 1023 is 5 V.
constexpr int supplySteps = 1024;

std::string number(double value) {
    // 17 significant digits bring a double back unchanged when it is read again.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string netlist(const std::string& cardPath, const std::vector<double>& gateVolts, double rDrain,
                    const std::string& dataPath, const std::string& geometry) {
    // SPICE takes the first line of a netlist as its title, so the circuit has to begin on the
    // second.
    std::string text = "output characteristics of the board\n.include " + cardPath + "\nVsup s 0 DC 0\n";
    std::string vectors;
    for (size_t i = 0; i < gateVolts.size(); ++i) {
        const std::string n = std::to_string(i);
        text += "R" + n + " s d" + n + " " + number(rDrain) + "\n";
        text += "VG" + n + " g" + n + " 0 DC " + number(gateVolts[i]) + "\n";
        text += "M" + n + " d" + n + " g" + n + " 0 0 VELTRA_N " + geometry + "\n";
        // The order of the vectors here is the order of the columns that the reader below relies
        // on.
        vectors += " v(d" + n + ")";
    }
    // Batch mode wants an output line of the netlist; the control block writes the table.
    text += ".dc Vsup 0 5 " + number(5.0 / (supplySteps - 1)) + "\n.print dc v(d0)\n";
    text += ".control\nrun\nwrdata " + dataPath + vectors + "\n.endc\n.end\n";
    return text;
}

}  // namespace

std::vector<std::vector<double>> ngspiceDrainVolts(const std::string& cardPath, const std::vector<double>& gateVolts,
                                                   double rDrain, const std::string& workDir,
                                                   const std::string& geometry) {
    const std::string circuit = workDir + "/board.cir";
    const std::string data = workDir + "/board.data";
    writeFile(circuit, netlist(cardPath, gateVolts, rDrain, data, geometry));
    ProcessOptions options;
    options.cwd = workDir;
    const ProcessResult result = runProcess({"/usr/bin/ngspice", "-b", circuit}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::vector<double>> drains(gateVolts.size());
    std::ifstream rows(data);
    int step = 0;
    for (std::string line; std::getline(rows, line); ++step) {
        std::istringstream row(line);
        // wrdata repeats the sweep value before every vector: with two gates a row holds supply,
        // v(d0), supply, v(d1). Checking each supply value catches a row that is out of step.
        for (auto& drain : drains) {
            double supply = 0;
            double volts = 0;
            row >> supply >> volts;
            EXPECT_NEAR(supply, step * 5.0 / (supplySteps - 1), 1e-6);
            drain.push_back(volts);
        }
    }
    EXPECT_EQ(step, supplySteps) << "rows of ngspice's sweep";
    return drains;
}
