#pragma once

#include <string>

#include "board_capture.h"

// The demo's output family of a SPICE card's transistor, captured through the real driver from
// veltra-sim --spice (the card written into dir as "device.lib") with the given reading noise
// (LSB, on both readings) and seed. Fails the calling test when a program fails.
BoardCapture spiceCapture(const std::string& card, double noiseLsb, unsigned seed, const std::string& dir);
