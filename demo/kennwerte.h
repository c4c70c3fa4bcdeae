#pragma once

#include <functional>
#include <string>
#include <vector>

#include "captured_family.h"

class CaptureRecord;
class RawReadings;
struct BoardCalibration;
class Veltra;
struct DemoCommand;

// The demo's historic output family of the nmos and its capture, as kennlinie1 takes it: the
// demo's main file owns them (its routine) and hands them to kennwerte. family gives the file's
// settings and labels for a calibration (nullptr: none; with one, calibrated mV and mA);
// capture measures it into a family, keeping every sequence's supply and drain readings in raw
// and in the record (when not nullptr). Both throw as the board does.
constexpr size_t outputFamilyCurves = 9;
struct HistoricFamily {
    std::function<CapturedFamily(const BoardCalibration* calibration)> family;
    std::function<void(Veltra& board, CapturedFamily& family, RawReadings& raw, const BoardCalibration* calibration,
                       CaptureRecord* record)>
        capture;
};

// The model curves veltra-fit writes for a measurement file: its name without a trailing
// ".zmf", then "-modell.zmf".
std::string modelFileOf(const std::string& measurementFile);
// The diode's capture and model curves on a logarithmic current axis (y = lg(|I| / 1 nA)) that
// veltra-fit --modell diode writes: "-log.zmf" and "-log-modell.zmf" in place of ".zmf".
std::string logFileOf(const std::string& measurementFile);
std::string logModelFileOf(const std::string& measurementFile);
// The bipolar transistor's h_FE over I_C, measured and of the card, that veltra-fit --modell gp
// writes: "-hfe.zmf" and "-hfe-modell.zmf" in place of ".zmf".
std::string hfeFileOf(const std::string& measurementFile);
std::string hfeModelFileOf(const std::string& measurementFile);
// The user's kurvix options for a second picture: an output file named with --out (or --out=)
// gets suffix ("-log", "-hfe") before its extension ("bild.png" becomes "bild-log.png"), so the
// two pictures do not overwrite each other; every other option stays.
std::vector<std::string> secondPictureOptions(const std::vector<std::string>& kurvixOptions, const std::string& suffix);

// Captures the output characteristics of command.circuit on board into
// "kennwerte.zmf" (or command.output), with its capture record FILE.aufnahme.json (routine
// "kennwerte"; firmware is the board's firmware line for it) and the record of the calibration
// applied (FILE.kalibrierung.json) beside it, fits the transistor's parameters with veltra-fit
// (which takes the record, prints the values and writes the model card "kennwerte.lib"), and
// plots the measurement with the model's curves overlaid through kurvix. Without --steps,
// --average, --settle and --rdrain an nmos is the demo's historic family (historicFamily, gate
// codes 440 to 600), with the raw readings of all its samples beside it (see raw_readings.h);
// otherwise the circuit path (captureCircuitFamily: --steps, --average, --settle, --rdrain, a
// pmos in magnitudes), which writes no raw twin and removes one of an earlier capture. Both
// are calibrated when the adapter has a calibration (or command.calibration names one). The
// board's analog outputs go to the safe state (0, pmos 1023) on every way out. The diode is
// fitted with veltra-fit --modell diode (--temperature passed on) and drawn twice: its I over U
// with the model, then the same on a logarithmic current axis (logFileOf, secondPictureOptions);
// npn and pnp with veltra-fit --modell gp (the Gummel-Poon card) and drawn as the output family
// with the model, then h_FE over I_C (hfeFileOf); after an error
// or a stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) the finished curves go to
// "kennwerte.zmf.teil", their record beside it, and the historic family's raw readings to
// "kennwerte-roh.zmf.teil". Returns the exit status: 1 after an error or when the board may
// still be on, 128 + the signal after a stop.
int kennwerte(Veltra& board, const DemoCommand& command, const HistoricFamily& historicFamily,
              const std::string& firmware = "");
