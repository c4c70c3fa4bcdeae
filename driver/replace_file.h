#pragma once

#include <string>

// Replaces target with bytes in one step, as measurement files are written: a new file beside
// target (created exclusively, never following a link), synced, then renamed over target, so
// an earlier file stays whole until the new one is complete and no partial file is left behind
// on any failure. Throws std::runtime_error "Datei konnte nicht geschrieben werden: TARGET:
// REASON"; target is then unchanged. Defined with the writer (kurvixfile.cpp).
void replaceFileWith(const std::string& target, const std::string& bytes);
