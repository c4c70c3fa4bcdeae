#pragma once

#include <ostream>
#include <string>

class KurvixFile;

// Writes the capture as path (KurvixFile::writeToFile) and, when that replaced an existing
// file, says so on notices. Throws as writeToFile does; nothing is said then.
void writeCapture(KurvixFile& file, const std::string& path, std::ostream& notices);

// The name of the partial capture beside path: path.teil.
std::string partialName(const std::string& path);

// Whether a capture may start that writes path, and path.teil after a capture that does not
// end: the folder of path exists, is a folder, and this process may create files in it; path
// and path.teil are each absent, a regular file or a symbolic link that sys::replaceFile may
// replace (never a folder, a device, a FIFO or a socket). Returns when all holds; throws
// sys::SystemError otherwise, with the German text "Messung nicht begonnen: PATH kann nicht
// geschrieben werden: REASON. Mit --output eine andere Datei angeben." and the errno of the
// reason (ENOENT, ENOTDIR, EACCES, EROFS, EISDIR, EEXIST, ...). Touches nothing.
void checkCaptureTarget(const std::string& path);

// The folder for files that have no other place: $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryFolder();

// Writes a capture that did not end as partialFile, and when that fails, as a new file of its
// own in temporaryFolder(), "NAME-XXXXXX.teil" (NAME the last part of partialFile without
// ".teil", XXXXXX unique as mkstemps makes it, mode 0600). The failure of partialFile is said on
// notices as "[Veltra] Fehler: WHAT". Returns the path written. Throws sys::SystemError (the
// writer's text, the errno) when neither can be written; no new file is left then.
std::string writeKeptCapture(KurvixFile& file, const std::string& partialFile, std::ostream& notices);
