#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "circuit.h"

// The record beside a capture, FILE.aufnahme.json: everything needed to analyse the capture
// again without the board (the circuit and its resistors, the sweep, the raw codes of every
// channel of every sequence, the calibration applied or none, board, adapter, date and the
// device's --id). Its format is described in docs/capture-record.md; recordFormatVersion is its
// version field.

constexpr int recordFormatVersion = 1;

// The name of the record beside a capture: path followed by ".aufnahme.json".
std::string captureRecordName(const std::string& path);

// What a capture did, one finished sequence at a time.
class CaptureRecord {
public:
    // One analog sequence as the board gave it.
    struct Sequence {
        unsigned curve = 0;               // the curve of the family it belongs to, from 0
        unsigned repeat = 0;              // which of the curve's --average sequences, from 0
        std::optional<uint16_t> output1;  // output 1's code during it; none when it is not wired
        uint8_t channelA = 0;             // the channels read, and their readings in sweep order
        uint8_t channelB = 1;
        std::vector<uint16_t> readingsA;
        std::vector<uint16_t> readingsB;
    };

    // What is known before the first sequence.
    struct Setup {
        std::string routine;  // "kennlinie1", "kennlinie2"
        circuit::Circuit circuit;
        circuit::Resistors resistors;
        // Where each value came from: "option", "kalibrierung" or "vorgabe" (captureResistors).
        std::string rDrainSource = "vorgabe";
        std::string rBaseSource = "vorgabe";
        std::string id;              // --id; "" when none was given
        std::string board;           // the board's identification (boardIdentification)
        std::string adapter;         // the adapter as the user names it, or its device path
        std::string date;            // ISO 8601, UTC, when the capture began
        std::string stepped;         // the stepped quantity: "U_GS", "I_B"; "" for the diode
        std::string unit;            // its unit: "V", "µA"
        std::vector<double> values;  // its value per curve (magnitudes)
        unsigned average = 1;        // sequences per curve
        unsigned settleMs = 0;       // wait after output 1 was set, ms
        uint16_t start = 0;          // output 0's sweep: start code, step per sample, samples
        int16_t delta = 1;
        uint16_t count = 1024;
        // The record of the calibration applied, as FILE.kalibrierung.json holds it
        // (calibrationRecordJson): with "kalibriert" false when none was.
        std::string calibrationJson;
    };

    explicit CaptureRecord(Setup setup) : setup(std::move(setup)) {}

    // A finished sequence; the record holds it from now on.
    void add(Sequence sequence) { sequences.push_back(std::move(sequence)); }
    // Number of sequences held.
    size_t size() const { return sequences.size(); }
    // The record as a JSON document; complete false for a capture that did not end.
    // Throws nlohmann::json's exceptions only for a calibration record that is no JSON.
    std::string json(bool complete) const;
    // Writes json(complete) as path, replace-when-complete (sys::replaceFile). When that fails, an
    // earlier record of that name is removed, so none stands beside the new capture, and
    // sys::SystemError is thrown ("Aufnahme nicht geschrieben: ...", the errno of the failure).
    void write(const std::string& path, bool complete) const;

private:
    Setup setup;
    std::vector<Sequence> sequences;
};
