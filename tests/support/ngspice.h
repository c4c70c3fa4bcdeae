#pragma once

#include <string>
#include <vector>

// The board's circuit in ngspice's batch mode: a supply swept from 0 to 5 V in the 1024
// steps of the analog codes, through a drain resistor to each transistor's drain, one
// transistor (W = L = 10 um unless geometry says otherwise) per gate voltage, all of the
// card's model VELTRA_N. Gives per gate the drain voltage at each supply step; fails the
// calling test when ngspice does not run.
std::vector<std::vector<double>> ngspiceDrainVolts(const std::string& cardPath, const std::vector<double>& gateVolts,
                                                   double rDrain, const std::string& workDir,
                                                   const std::string& geometry = "W=10u L=10u");
