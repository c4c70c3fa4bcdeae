#include "measurement_reading.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clear_temp_files.h"
#include "file_logic.h"
#include "files_handler.h"

bool readMeasurement(const std::string& path, DataHeader& header, DataBody& body, std::string& error) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        error = path + " kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    std::fclose(probe);
    // The body reader leaves one curve file per curve; they go into a directory of our own.
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp != nullptr ? tmp : "/tmp") + "/veltra-fit.XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) {
        error = "Arbeitsverzeichnis " + scratch + " kann nicht angelegt werden: " + std::strerror(errno);
        return false;
    }
    FileLogic::TMP_DIR = scratch;
    FileLogic::TMP_PATH = scratch + "/tempfile";
    FilesHandler handler(path.c_str());
    header = FileLogic::getHeader(handler);
    body = header.getFunctionType() == 'P' ? FileLogic::extractBodyStufomat(handler) : FileLogic::extractBody(handler);
    clearTempFiles(body);
    ::rmdir(scratch.c_str());
    return true;
}
