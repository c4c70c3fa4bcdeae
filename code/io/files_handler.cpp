#include "files_handler.h"

#include <fcntl.h>
#include <unistd.h>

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

void FilesHandler::write16Bit(const std::vector<Point>& points, const std::string& path) {
    // O_NOFOLLOW: a link planted at the temporary path is never written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    constexpr size_t chunkPoints = 16384;
    std::vector<uint8_t> chunk;
    chunk.reserve(chunkPoints * 4);
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        chunk.push_back(static_cast<uint8_t>(p.x >> 8));
        chunk.push_back(static_cast<uint8_t>(p.x));
        chunk.push_back(static_cast<uint8_t>(p.y >> 8));
        chunk.push_back(static_cast<uint8_t>(p.y));
        if (chunk.size() == chunk.capacity() || i + 1 == points.size()) {
            if (!writeAll(fd, chunk.data(), chunk.size())) {
                break;
            }
            chunk.clear();
        }
    }
    ::close(fd);
}
