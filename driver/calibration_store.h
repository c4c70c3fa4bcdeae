#pragma once

// Where a board's calibration lives and how it is read and written; the arithmetic and the
// file format are calibration.h's.

#include <optional>
#include <string>

#include "calibration.h"

// The folder of stored calibrations: $XDG_CONFIG_HOME/veltra when XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/veltra. Throws std::runtime_error (German) when neither
// is set.
std::string calibrationFolder();

// The adapter as the user names it, the key of its calibration: device (--device) when not
// empty, else VELTRA_DEVICE when set, else the /dev/serial/by-id entry that leads to
// openedPath (the device that discovery opened). A relative name is made absolute against the
// working folder, without "." parts or doubled slashes and without resolving links, so that a
// --link of the virtual board keeps its name. Returns "" when discovery found a device that no by-id entry names: its /dev/ttyUSBn
// number changes between plug-ins and is no key.
std::string adapterName(const std::string& device, const std::string& openedPath);

// The calibration file: chosen (--calibration) when not empty, else the adapter's file in
// calibrationFolder() (calibrationFileName). Throws as calibrationFolder() does.
std::string calibrationPath(const std::string& chosen, const std::string& adapter);

// The calibration in the file at path; nothing when there is no such file and required is
// false. Throws std::runtime_error "Kalibrierung PATH: REASON" (German) when it cannot be read,
// is no regular file, is larger than 64 KiB or is no calibration (a corrupt file).
std::optional<BoardCalibration> readCalibration(const std::string& path, bool required);

// Writes the calibration as path, replacing an earlier one only when the new file is complete;
// with createFolder the folder of path is made first (mode 0700, with its parents). Throws
// std::runtime_error naming the file or folder and the reason.
void storeCalibration(const std::string& path, const BoardCalibration& calibration, bool createFolder);

// The record beside a capture file: FILE.kalibrierung.json.
std::string calibrationRecordName(const std::string& captureFile);

// The current time as ISO 8601 in UTC, e.g. "2026-12-20T11:58:31Z".
std::string utcNow();
