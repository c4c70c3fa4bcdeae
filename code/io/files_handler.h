#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "global.h"

// Raw file access of the plotting program: the measurement file and the curve files.
class FilesHandler {
public:
    // The path's characters are not owned and must outlive the handle.
    explicit FilesHandler(const char* filepath);

    std::vector<uint8_t> readHeader();
    std::vector<uint8_t> readBody();
    void write16Bit(const std::vector<Point>& points, const std::string& filepath);
    const char* getFilepath() const { return filepath; }

private:
    const char* filepath;
};
