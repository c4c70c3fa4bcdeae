#include "files_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

namespace {

constexpr size_t headerSize = 256;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void failRead(const char* message, int status) {
    std::cerr << message << std::flush;
    std::exit(status);
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

FilesHandler::FilesHandler(const char* path) : filepath(path) {}

std::vector<uint8_t> FilesHandler::readHeader() {
    FilePtr file(std::fopen(filepath, "rb"));
    if (!file) {
        failRead("Kurvix: zu lesende Datei nicht gefunden\n", 1);
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[headerSize]);
    if (!buffer) {
        failRead("Kurvix: Memory error", 2);
    }
    if (std::fread(buffer.get(), 1, headerSize, file.get()) < headerSize) {
        failRead("Kurvix: Header konnte nicht gelesen werden", 3);
    }
    return std::vector<uint8_t>(buffer.get(), buffer.get() + headerSize);
}

std::vector<uint8_t> FilesHandler::readBody() {
    std::vector<uint8_t> body;
    FilePtr file(std::fopen(filepath, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return body;
    }
    long size = std::ftell(file.get());
    if (size <= static_cast<long>(headerSize) || std::fseek(file.get(), headerSize, SEEK_SET) != 0) {
        return body;
    }
    body.resize(static_cast<size_t>(size) - headerSize);
    body.resize(std::fread(body.data(), 1, body.size(), file.get()));
    return body;
}

void FilesHandler::readBodyInChunks(size_t chunkSize,
                                    const std::function<void(const uint8_t*, size_t)>& consume) {
    FilePtr file(std::fopen(filepath, "rb"));
    if (!file || std::fseek(file.get(), headerSize, SEEK_SET) != 0) {
        return;
    }
    std::vector<uint8_t> chunk(chunkSize);
    size_t filled = 0;
    do {
        filled = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (filled > 0) {
            consume(chunk.data(), filled);
        }
    } while (filled == chunk.size());
}

void FilesHandler::write16Bit(const std::vector<Point>& points, const std::string& path) {
    // The file is made anew rather than emptied: a link or file planted at the path by
    // someone else is never written through, and no flush of old content is forced.
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    constexpr size_t chunkPoints = 16384;
    uint8_t chunk[chunkPoints * 4];
    for (size_t first = 0; first < points.size(); first += chunkPoints) {
        const size_t count = std::min(chunkPoints, points.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const Point& p = points[first + i];
            chunk[4 * i] = static_cast<uint8_t>(p.x >> 8);
            chunk[4 * i + 1] = static_cast<uint8_t>(p.x);
            chunk[4 * i + 2] = static_cast<uint8_t>(p.y >> 8);
            chunk[4 * i + 3] = static_cast<uint8_t>(p.y);
        }
        if (!writeAll(fd, chunk, 4 * count)) {
            break;
        }
    }
    ::close(fd);
}
