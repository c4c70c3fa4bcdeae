#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Passes the body to consume in pieces of chunkSize bytes (the last may be shorter),
    // so a large body never has to be held in memory as a whole.
    void readBodyInChunks(size_t chunkSize, const std::function<void(const uint8_t*, size_t)>& consume);
    void write16Bit(const std::vector<Point>& points, const std::string& filepath);
    const char* getFilepath() const { return filepath; }

private:
    const char* filepath;
};
