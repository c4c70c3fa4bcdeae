#pragma once

// Where a board's calibration lives and how it is read and written; the arithmetic and the
// file format are calibration.h's.

#include <optional>
#include <string>

#include "calibration.h"

// The folder of stored calibrations: $XDG_CONFIG_HOME/veltra when XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/veltra. Throws sys::SystemError (German, code 0) when neither
// is set.
std::string calibrationFolder();

// The adapter as the user names it, the key of its calibration: device (--device) when not
// empty, else VELTRA_DEVICE when set, else the /dev/serial/by-id entry that leads to
// openedPath (the device that discovery opened). A relative name is made absolute against the
// working folder, without "." parts or doubled slashes and without resolving links, so that a
// --link of the virtual board keeps its name. Returns "" when discovery found a device that no by-id entry names: its
// /dev/ttyUSBn number changes between plug-ins and is no key.
std::string adapterName(const std::string& device, const std::string& openedPath);

// The calibration file: chosen (--calibration) when not empty, else the adapter's file in
// calibrationFolder() (calibrationFileName). Throws as calibrationFolder() does.
std::string calibrationPath(const std::string& chosen, const std::string& adapter);

// The calibration in the file at path; nothing when there is no such file and required is
// false (a link that leads nowhere is no absence: it is refused). Throws sys::SystemError
// "Kalibrierung PATH: REASON" (German, with a hint; code() the errno where the OS gave one:
// ENOENT, EACCES, ELOOP, ..., EISDIR for a folder, EFBIG for a file too large, else 0) when it cannot be read, is no
// regular file, is larger than 64 KiB, is no calibration (a corrupt file), holds values no board has
// (calibrationRefusal), or may come from another user: the file, its folder as named and the
// folder it really lies in must belong to this user (geteuid) and be writable by nobody else.
std::optional<BoardCalibration> readCalibration(const std::string& path, bool required);

// Whether a calibration may be stored as path: returns when the folder of path does not exist
// yet or is this user's own and writable by nobody else; throws sys::SystemError (German,
// naming the folder, its owner or mode and a remedy; code() the errno of a failed stat,
// ENOTDIR for no folder, else 0) otherwise. For a check before a
// calibration is measured; storeCalibration checks again.
void checkCalibrationFolder(const std::string& path);

// Writes the calibration as path, replacing an earlier one only when the new file is complete,
// with a mode that lets nobody else write it (the umask's or the old file's, less 022); with
// createFolder the folder of path is made first (mode 0700, with its parents). Throws
// sys::SystemError naming the file or folder and the reason, and stores nothing, when the
// calibration holds values no board has (calibrationRefusal, code 0), the folder fails
// checkCalibrationFolder, or a folder or the file cannot be written (code() the errno).
void storeCalibration(const std::string& path, const BoardCalibration& calibration, bool createFolder);

// The record beside a capture file: FILE.kalibrierung.json.
std::string calibrationRecordName(const std::string& captureFile);

// The current time as ISO 8601 in UTC, e.g. "2026-12-20T11:58:31Z".
std::string utcNow();
