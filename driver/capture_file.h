#pragma once

#include <ostream>
#include <string>

class KurvixFile;

// Writes the capture as path (KurvixFile::writeToFile) and, when that replaced an existing
// file, says so on notices. Throws as writeToFile does; nothing is said then.
void writeCapture(KurvixFile& file, const std::string& path, std::ostream& notices);

// The name of the partial capture beside path: path.teil.
std::string partialName(const std::string& path);
