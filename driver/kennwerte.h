#pragma once

#include <string>
#include <vector>

// Captures the output characteristics into "kennwerte.zmf", fits the transistor's parameters
// with veltra-fit (which prints them and writes the model card "kennwerte.lib"), and plots
// the measurement with the model's curves overlaid through kurvix. The board's analog
// outputs go to 0 once the capture has ended. Returns the exit status.
int kennwerte(const std::vector<std::string>& kurvixOptions);
