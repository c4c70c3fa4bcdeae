#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

// The veltra-fit of this build.
constexpr const char* fitBin = BIN_DIR "/veltra-fit";

// Runs veltra-fit with args in the folder dir, with TMPDIR there too, so that nothing it
// makes lands outside the test's folder; waits for it and returns what it printed and its status.
ProcessResult runFit(const TempDir& dir, const std::vector<std::string>& args);
