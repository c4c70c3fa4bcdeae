#pragma once

#include <string>
#include <vector>

#include "captured_family.h"

class RawReadings;
struct BoardCalibration;
class Veltra;
struct DemoCommand;

// The demo's output family and its capture, as kennlinie1 takes it (main.cpp); the second form
// also keeps every sequence's supply and drain readings in raw. With a calibration (not
// nullptr) the family is in calibrated mV and mA (outputFamily(calibration) gives its settings).
constexpr size_t outputFamilyCurves = 9;
CapturedFamily outputFamily(const BoardCalibration* calibration = nullptr);
void captureOutputFamily(Veltra& board, CapturedFamily& family, const BoardCalibration* calibration);
void captureOutputFamily(Veltra& board, CapturedFamily& family, RawReadings& raw, const BoardCalibration* calibration);

// The model curves veltra-fit writes for a measurement file: its name without a trailing
// ".zmf", then "-modell.zmf".
std::string modelFileOf(const std::string& measurementFile);

// Captures the output characteristics on board into "kennwerte.zmf" (or command.output), and the raw
// readings of all its samples beside it (see raw_readings.h), both calibrated when the adapter
// has a calibration (or command.calibration names one), with its record beside, fits the transistor's parameters
// with veltra-fit (which prints them and writes the model card "kennwerte.lib"), and plots
// the measurement with the model's curves overlaid through kurvix. The board's analog
// outputs go to 0 once the capture has ended; after an error or a stop (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE) the finished curves go to "kennwerte.zmf.teil" and their raw readings to
// "kennwerte-roh.zmf.teil". Returns the exit status: 1 after an error or when the board may
// still be on, 128 + the signal after a stop.
int kennwerte(Veltra& board, const DemoCommand& command);
