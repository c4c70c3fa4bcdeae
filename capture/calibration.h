#pragma once

// The calibration of one Veltra board: what its analog outputs give and what its channels
// read, in volts, found from a few multimeter readings and sweeps of the board itself.
// Pure: no I/O; calibration_store.h reads and writes it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A straight line from codes to volts: volts = gain * code + offset.
struct CodeLine {
    double gain = 5.0 / 1023.0;  // V per code
    double offset = 0.0;         // V

    // The voltage of a code (any real number of codes), in V.
    double volts(double code) const { return gain * code + offset; }
    // The code, as a real number, that stands for volts.
    double code(double volts) const { return (volts - offset) / gain; }
    bool operator==(const CodeLine& other) const { return gain == other.gain && offset == other.offset; }
};

// One multimeter reading: analog output 0 at this code measured this many volts.
struct ReferencePoint {
    uint16_t code;
    double volts;
};

// One sample of a sweep: the swept output's code and the readings of two channels.
struct SweepSample {
    uint16_t code;
    uint16_t first;   // channel 0 in the supply sweep, the looped-back channel in the gate sweep
    uint16_t second;  // channel 1 in the supply sweep; unused in the gate sweep
};

struct BoardCalibration {
    std::string adapter;  // the adapter as the user named it (--device, VELTRA_DEVICE or its by-id name)
    std::string board;    // the board's identification: firmware version, date and name
    std::string created;  // when it was made: ISO 8601, UTC, e.g. "2026-12-20T11:58:31Z"
    CodeLine output0;     // analog output 0 (the supply): code -> V
    CodeLine output1;     // analog output 1 (the gate): code -> V; nominal unless gateMeasured
    bool gateMeasured = false;
    CodeLine channel0;  // channel 0 (reads the supply): reading -> V
    CodeLine channel1;  // channel 1 (reads the drain): reading -> V
    // The board's resistors as measured (kalibrieren --resistor), in Ohm, by their names in the
    // circuits' drawings ("R_D", "R_C", "R", "R_B"); a resistor not named keeps its nominal value.
    std::map<std::string, double> resistors;

    // The board's reference as channel 0 sees it: the voltage of the full-scale reading 1023, in V.
    double referenceVolts() const { return channel0.volts(1023); }
};

// Least-squares straight line y = gain * x + offset through the points (x, y).
// Throws std::invalid_argument if fewer than two distinct x are given.
CodeLine fitLine(const std::vector<std::pair<double, double>>& points);

// Builds the calibration from:
// - references: two or more multimeter readings of output 0 at distinct codes;
// - supplySweep: output 0 swept with the gate (output 1) at 0, so no current flows and the
//   drain equals the supply; first = channel 0, second = channel 1;
// - gateSweep: output 1 swept and read back on a channel wired to it (first), which is taken
//   to read as channel 0 does (one ADC and one reference serve all channels); empty when the
//   gate is not looped back, and then output 1 stays nominal.
// Readings at the rails (0 or 1023) are left out: there the channel is clamped. Throws
// std::invalid_argument, with a German message, when a line cannot be determined, and, with
// three references or more, when one of them lies off the line through the others by more than
// 3 LSB and 0.1 % of its reading (naming the code, its reading and what the others expect).
BoardCalibration calibrateBoard(const std::vector<ReferencePoint>& references,
                                const std::vector<SweepSample>& supplySweep, const std::vector<SweepSample>& gateSweep);

// German warnings for values far from what a working board gives (reference outside
// 4.5 to 5.5 V, a gain more than 5 % off, an offset over 10 LSB); empty when all is plausible.
std::vector<std::string> implausibilities(const BoardCalibration& calibration);

// What a working board's calibration stays within. A calibration outside is no board's (a
// wrong multimeter reading, a loose wire, an edited file) and is neither applied nor stored.
// The board's reference is its USB supply; a converter's gain error is a few percent, its
// offset a few LSB, so the limits leave a working board ample room and still stop what would
// turn every reading into nonsense.
constexpr double lowestReferenceVolts = 4.4;   // the lowest USB supply, V
constexpr double highestReferenceVolts = 5.5;  // the highest USB supply, V
constexpr double largestGainError = 0.10;      // a gain's largest departure from nominal (10 %)
constexpr double largestOffsetLsb = 50;        // an offset's largest size, in LSB

// The names a board's resistor can have: every circuit's resistor labels ("R_D", "R_C", "R_B",
// "R"), each once, in the order of the circuits.
std::vector<std::string> resistorNames();

// Why a resistor value may not be stored under name, in German, or "" when it may: the name must
// be one of resistorNames(), the value (Ohm) finite and above 0.
std::string resistorRefusal(const std::string& name, double ohms);

// Why the calibration cannot be a working board's, in German, or "" when it can be applied:
// each number must be finite; the reference (channel 0 at 1023) within lowestReferenceVolts to
// highestReferenceVolts; each gain within largestGainError of the board's own reference / 1023
// per code and each offset within largestOffsetLsb of those LSB (output 1, when the gate was
// not measured, against the nominal 5 V / 1023); each resistor as resistorRefusal says. Each
// refused value is named with its field (as in the file), its value and the allowed range;
// several are joined by "; ".
std::string calibrationRefusal(const BoardCalibration& calibration);

// The calibration as a JSON document (the file format of stored calibrations); the resistors,
// when there are any, as "resistors_ohm", an object of name and Ohm.
std::string calibrationJson(const BoardCalibration& calibration);

// Reads a document written by calibrationJson (or a capture's record of one, see
// calibrationRecordJson); a document without "resistors_ohm" (as written before the resistors
// were kept) has no resistors. Throws std::runtime_error with a German message that says what is
// wrong when the text is no such document, or a record of a capture without calibration.
BoardCalibration parseCalibrationJson(const std::string& text);

// The record beside a capture: with a calibration, its document with the file it came from
// ("quelle"), so it can be given to --calibration again; without (nullptr), a note that the
// capture used the nominal 5 V / 1023 per code, naming the adapter and where no calibration
// was found (looked).
std::string calibrationRecordJson(const BoardCalibration* calibration, const std::string& source,
                                  const std::string& adapter, const std::string& looked);

// Why a calibration may not be applied to this board, in German, or "" when it may: it was made
// for another adapter (adapter: the name it was made under) or another board (board: the board's
// identification, see boardIdentification).
std::string calibrationMismatch(const BoardCalibration& calibration, const std::string& adapter,
                                const std::string& board);

// The board's identification as a calibration records it: the firmware's information texts
// (version, date, name) joined by single spaces.
std::string boardIdentification(const std::vector<std::string>& info);

// The file name (no folder) under which the calibration of an adapter is stored: the name with
// every byte outside A-Z, a-z, 0-9, '.', '-' and '_' written as %XX (so '/' is %2F), and
// ".json"; distinct names give distinct files. Throws std::invalid_argument for an empty name.
std::string calibrationFileName(const std::string& adapter);

// The drain resistor between the supply and the drain, in Ohm.
constexpr double drainResistorOhms = 100.0;

// The drain resistor R_D of the calibrated board in Ohm: its measured value when the calibration
// holds one ("R_D" in resistors), else drainResistorOhms.
double drainOhms(const BoardCalibration& calibration);

// The drain current in A of a supply reading and a drain reading (channel codes, real numbers
// allowed): (supply volts - drain volts) / drainOhms(calibration); negative where the drain reads
// above the supply.
double drainCurrentAmps(const BoardCalibration& calibration, double supplyReading, double drainReading);

// A measurement file's raw value for a physical value: round(value * 1023 / reference),
// clamped to 0 ... 1023 (the file stores raw r standing for r * reference / 1023).
uint16_t requantised(double value, double reference);

// The references (the value of raw 1023) of a calibrated capture's files, whole numbers chosen
// so that no reading 0 ... 1023 of the board clips.
struct CalibratedReferences {
    uint16_t drainMillivolts;   // the drain (output family's x, raw twin's y), mV
    uint16_t supplyMillivolts;  // the supply (raw twin's x), mV
    uint16_t currentMilliamps;  // the drain current (the families' y), mA
    uint16_t gateMillivolts;    // the gate (transfer family's x), mV
};
CalibratedReferences calibratedReferences(const BoardCalibration& calibration);
