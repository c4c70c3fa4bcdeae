#include "clear_temp_files.h"

#include <cstdio>
#include <string>

#include "file_logic.h"

void clearTempFiles(const DataBody& body) {
    for (uint16_t index : body.getCurveindices()) {
        std::remove((FileLogic::TMP_PATH + std::to_string(index)).c_str());
    }
}
