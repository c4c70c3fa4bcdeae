#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "capture_record.h"
#include "circuit.h"

// A capture record (FILE.aufnahme.json, see capture_record.h) read back, and the device's points
// computed from its raw codes and the calibration it records: what every analysis of a capture
// takes its numbers from. Pure: no I/O; the caller reads the file.

// The record as it was written.
struct CaptureRecordContents {
    bool complete = false;  // "vollstaendig"
    // The setup; calibrationJson holds the record of the calibration as text.
    CaptureRecord::Setup setup;
    // The calibration applied, or none when the capture used the nominal rail / 1023 per code.
    std::optional<BoardCalibration> calibration;
    std::vector<CaptureRecord::Sequence> sequences;  // in the order they ran
};

// Reads the record's text. Throws sys::SystemError (code 0) with a German message beginning
// "Aufnahme unlesbar: " that names what is wrong: no JSON, not a record ("format"), a newer
// version than recordFormatVersion, an unknown circuit, a resistor that is not a positive finite
// number of ohms, a calibration that cannot be read or holds values no board has
// (calibrationRefusal), a sequence with channels outside 0 to 7, codes above 1023 or two code lists of different
// lengths.
CaptureRecordContents parseCaptureRecord(const std::string& text);

// One point of a curve: the codes of every channel averaged over the curve's repetitions, what
// they stand for in volts and the device's quantities there (circuit::quantities, SPICE's signs).
struct CapturePoint {
    circuit::PointCodes codes;       // mean codes; output1 is output 1's code (0 where not wired)
    circuit::NodeVolts volts;        // V, through the calibration's lines where there is one
    circuit::Quantities quantities;  // V and A
};

// One curve of the family: the sequences of one "kurve", averaged sample by sample.
struct CaptureCurve {
    unsigned curve = 0;                // "kurve", from 0
    double value = 0;                  // the stepped quantity's value ("werte"; 0 when none is recorded)
    std::optional<uint16_t> output1;   // output 1's code (that of the curve's first sequence)
    unsigned repeats = 0;              // sequences averaged per channel pair (complete repetitions)
    std::vector<CapturePoint> points;  // in sweep order, one per sample
};

// The board's rail in V for a record: the calibrated reference, else 5 V.
double recordRailVolts(const CaptureRecordContents& record);

// The volts a channel's (mean) code stands for: through the calibration's line of that channel
// (channel 1 its own, the others channel 0's, whose converter and reference they share), else
// code * rail / 1023.
double recordChannelVolts(const CaptureRecordContents& record, unsigned channel, double code);

// The curves of the record as kennlinie1 and kennwerte measure them: per "kurve", its
// repetitions averaged sample by sample (channel 0 from the sequences that read channels 0 and
// 1; the base, channel 2, from those that read 0 and 2), turned into volts and the circuit's
// quantities with the recorded resistors. Only complete repetitions count: a repetition whose
// second sequence (the bipolar base) is missing at the end of a partial capture is left out, as is
// a curve with none. Curves in the order of their number. Throws sys::SystemError (code 0,
// "Aufnahme unlesbar: ...") when the sequences of one curve differ in length or output 1's code,
// or a bipolar curve lacks the base sequence of a repetition that is not the last.
std::vector<CaptureCurve> captureCurves(const CaptureRecordContents& record);
