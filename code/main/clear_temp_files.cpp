/*
 * Turns the body's curve indices into their temporary file paths and deletes those files, ignoring
 * what std::remove returns.
 */
#include "clear_temp_files.h"

#include <cstdio>

#include "file_logic.h"
#include "measurement_file.h"

void clearTempFiles(const DataBody& body) {
    removeCurveFiles(curveFilePaths(FileLogic::TMP_PATH, body.getCurveindices()));
}

void removeCurveFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::remove(path.c_str());
    }
}
