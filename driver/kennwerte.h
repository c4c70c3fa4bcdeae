#pragma once

#include <string>
#include <vector>

#include "captured_family.h"

class Veltra;

// The demo's output family and its capture, as kennlinie1 takes it (main.cpp).
constexpr size_t outputFamilyCurves = 9;
CapturedFamily outputFamily();
void captureOutputFamily(Veltra& board, CapturedFamily& family);

// Captures the output characteristics into "kennwerte.zmf", fits the transistor's parameters
// with veltra-fit (which prints them and writes the model card "kennwerte.lib"), and plots
// the measurement with the model's curves overlaid through kurvix. The board's analog
// outputs go to 0 once the capture has ended; after an error or a stop (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE) the finished curves go to "kennwerte.zmf.teil". Returns the exit status: 1
// after an error or when the board may still be on, 128 + the signal after a stop.
int kennwerte(const std::vector<std::string>& kurvixOptions);
