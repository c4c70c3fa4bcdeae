#pragma once

#include <string>
#include <vector>

#include "captured_family.h"

class CaptureRecord;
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
void captureOutputFamily(Veltra& board, CapturedFamily& family, RawReadings& raw, const BoardCalibration* calibration,
                         CaptureRecord* record = nullptr);

// The model curves veltra-fit writes for a measurement file: its name without a trailing
// ".zmf", then "-modell.zmf".
std::string modelFileOf(const std::string& measurementFile);
// The diode's capture and model curves on a logarithmic current axis (y = lg(|I| / 1 nA)) that
// veltra-fit --modell diode writes: "-log.zmf" and "-log-modell.zmf" in place of ".zmf".
std::string logFileOf(const std::string& measurementFile);
std::string logModelFileOf(const std::string& measurementFile);
// The user's kurvix options for the second picture, the log view: an output file named with
// --out (or --out=) gets "-log" before its extension ("bild.png" becomes "bild-log.png"), so the
// two pictures do not overwrite each other; every other option stays.
std::vector<std::string> logPictureOptions(const std::vector<std::string>& kurvixOptions);

// Captures the output characteristics of command.circuit (nmos, pmos or diode) on board into
// "kennwerte.zmf" (or command.output), with its capture record FILE.aufnahme.json (routine
// "kennwerte"; firmware is the board's firmware line for it) and the record of the calibration
// applied (FILE.kalibrierung.json) beside it, fits the transistor's parameters with veltra-fit
// (which takes the record, prints the values and writes the model card "kennwerte.lib"), and
// plots the measurement with the model's curves overlaid through kurvix. Without --steps,
// --average, --settle and --rdrain an nmos is the demo's historic family (outputFamily, gate
// codes 440 to 600), with the raw readings of all its samples beside it (see raw_readings.h);
// otherwise the circuit path (captureCircuitFamily: --steps, --average, --settle, --rdrain, a
// pmos in magnitudes), which writes no raw twin and removes one of an earlier capture. Both
// are calibrated when the adapter has a calibration (or command.calibration names one). The
// board's analog outputs go to the safe state (0, pmos 1023) on every way out. The diode is
// fitted with veltra-fit --modell diode (--temperature passed on) and drawn twice: its I over U
// with the model, then the same on a logarithmic current axis (logFileOf, with logPictureOptions); after an error
// or a stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) the finished curves go to
// "kennwerte.zmf.teil", their record beside it, and the historic family's raw readings to
// "kennwerte-roh.zmf.teil". Returns the exit status: 1 after an error or when the board may
// still be on, 128 + the signal after a stop.
int kennwerte(Veltra& board, const DemoCommand& command, const std::string& firmware = "");
