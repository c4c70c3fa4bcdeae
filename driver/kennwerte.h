#pragma once

#include <string>
#include <vector>

// Captures the output characteristics into "kennwerte.zmf", fits the transistor's parameters
// with veltra-fit (which prints them and writes the model card "kennwerte.lib"), and plots
// the measurement with the model's curves overlaid through kurvix.
void kennwerte(const std::vector<std::string>& kurvixOptions = {});
