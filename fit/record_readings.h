#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture_reading.h"
#include "channel.h"
#include "readings.h"

// A capture record (FILE.aufnahme.json beside a capture, capture_record.h) as what the fit takes:
// the readings of every sample from the record's raw codes.

// The largest record read: 64 curves of --average 256 sequences of two channels of 1024 codes,
// up to five bytes each ("1023,"), with room for the rest of the record.
constexpr uint64_t largestRecordBytes = 64ULL * 256 * 2 * 2 * 1024 * 5 + (1ULL << 20);

// What reading a record of this many bytes takes in memory, in bytes: its text, the parsed
// document (a JSON value of 16 bytes and more per code) and the sequences' codes.
uint64_t recordReadingBytes(uint64_t fileBytes);

// Reads the record at path: only a regular file of at most largestRecordBytes, refused when
// reading it would take more memory than this process may still allocate
// (sys::availableMemoryBytes), then parseCaptureRecord. False with a German message in error,
// naming path, when it cannot be read or is no readable record (parseCaptureRecord's message).
bool readCaptureRecord(const std::string& path, CaptureRecordContents& record, std::string& error);

// Whether the fit takes the record's circuit: the MOSFETs (nmos, pmos), with the channel of the
// device in channel.
bool fitsMosfet(const CaptureRecordContents& record, Channel& channel);

// The readings of a record of an nmos or pmos capture (fitsMosfet), as the fit takes them: per
// curve ("kurve"), every sample's supply (channel 0) and drain (channel 1) from the codes
// averaged over its repetitions, and the gate from output 1's code, each through the recorded
// calibration's lines (captureCurves, no rounding in between); R_D as recorded. A pmos is given
// as its n-channel mirror in magnitudes (see channel.h): rail - U for every voltage. Neither
// reading is censored, and the gate voltages are known exactly (no label rounds them). Throws
// sys::SystemError ("Aufnahme unlesbar: ...") as captureCurves does.
Readings readingsFromRecord(const CaptureRecordContents& record);
