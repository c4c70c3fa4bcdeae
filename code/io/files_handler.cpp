#include "files_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "file_logic.h"
#include "kurvix_error.h"

namespace {

constexpr size_t chunkBytes = 1u << 18;  // a multiple of the 4-byte point

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

[[noreturn]] void failCurveFile(const std::string& path, int reason) {
    throw KurvixError("Kurvix: Kurvendatei " + path + " konnte nicht geschrieben werden: " + std::strerror(reason) +
                          "\n",
                      1);
}

// A curve file that is not written whole would be drawn as part of the curve, so every
// failure ends the run. A write that stores nothing counts as a full disk.
void writeCurveFile(const std::string& path, const uint8_t* records, size_t size) {
    // The file is made anew rather than emptied: a link or file planted at the path by
    // someone else is never written through, and no flush of old content is forced.
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failCurveFile(path, errno);
    }
    errno = ENOSPC;
    if (!writeAll(fd, records, size)) {
        const int reason = errno;
        ::close(fd);
        failCurveFile(path, reason);
    }
    if (::close(fd) != 0) {
        failCurveFile(path, errno);
    }
}

}  // namespace

const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "ein Ordner";
    }
    if (S_ISFIFO(mode)) {
        return "eine FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "ein Socket";
    }
    return "ein Geraet";
}

namespace {

// Only a regular file is read: a FIFO would hold the run up for ever, and a folder or a
// device is no measurement file. The file is opened without waiting and checked as opened.
std::FILE* openMeasurementFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        throw KurvixError(std::string("Kurvix: zu lesende Datei nicht gefunden\nKurvix: ") + path + ": " +
                              std::strerror(ENOENT) + "\n",
                          1);
    }
    if (fd < 0) {
        throw KurvixError(std::string("Kurvix: zu lesende Datei ") + path +
                              " kann nicht geoeffnet werden: " + std::strerror(errno) + "\n",
                          1);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw KurvixError(std::string("Kurvix: zu lesende Datei ") + path + " ist keine regulaere Datei, sondern " +
                              fileKind(info.st_mode) + ".\n",
                          1);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw KurvixError("Kurvix: Memory error\n", 2);
    }
    return file;
}

}  // namespace

FilesHandler::FilesHandler(const char* path) : filepath(path) {}

std::vector<uint8_t> FilesHandler::readHeader() {
    FilePtr file(openMeasurementFile(filepath));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[zmf::headerSize]);
    if (!buffer) {
        throw KurvixError("Kurvix: Memory error\n", 2);
    }
    const size_t got = std::fread(buffer.get(), 1, zmf::headerSize, file.get());
    if (got < zmf::headerSize && std::ferror(file.get())) {
        throw KurvixError(std::string("Kurvix: Header konnte nicht gelesen werden: ") + std::strerror(errno) + "\n", 3);
    }
    if (got < zmf::headerSize) {
        throw shortHeaderError(got);
    }
    return std::vector<uint8_t>(buffer.get(), buffer.get() + zmf::headerSize);
}

std::vector<uint8_t> FilesHandler::readBody() {
    std::vector<uint8_t> body;
    FilePtr file(std::fopen(filepath, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return body;
    }
    const long size = std::ftell(file.get());
    if (size <= static_cast<long>(zmf::headerSize) || std::fseek(file.get(), zmf::headerSize, SEEK_SET) != 0) {
        return body;
    }
    body.resize(static_cast<size_t>(size) - zmf::headerSize);
    body.resize(std::fread(body.data(), 1, body.size(), file.get()));
    return body;
}

void FilesHandler::readBodyInChunks(size_t chunkSize,
                                    const std::function<void(const uint8_t*, size_t)>& consume) {
    FilePtr file(std::fopen(filepath, "rb"));
    if (!file || std::fseek(file.get(), zmf::headerSize, SEEK_SET) != 0) {
        return;
    }
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkSize]);
    size_t filled = 0;
    do {
        filled = std::fread(chunk.get(), 1, chunkSize, file.get());
        if (filled > 0) {
            consume(chunk.get(), filled);
        }
    } while (filled == chunkSize);
}

CurveRecords FilesHandler::readCurves(char functionType) {
    if (functionType == zmf::stufomat) {
        const std::vector<uint8_t> body = readBody();
        return FileLogic::decodeStufomatBody(body.data(), body.size());
    }
    PointSorter sorter;
    size_t counted = 0;
    size_t placed = 0;
    readBodyInChunks(chunkBytes, [&](const uint8_t* bytes, size_t size) {
        sorter.count(bytes, size);
        counted += size;
    });
    readBodyInChunks(chunkBytes, [&](const uint8_t* bytes, size_t size) {
        sorter.place(bytes, size);
        placed += size;
    });
    if (placed != counted) {
        throw KurvixError(std::string("Kurvix: Die Datei ") + filepath + " hat sich beim Lesen geaendert (erst " +
                              std::to_string(counted) + ", dann " + std::to_string(placed) +
                              " Bytes nach dem Header). Zeichnen Sie sie, wenn sie fertig geschrieben ist.\n",
                          1);
    }
    return sorter.finish();
}

void FilesHandler::write16Bit(const std::vector<Point>& points, const std::string& path) {
    std::vector<uint8_t> records;
    records.reserve(zmf::pointSize * points.size());
    for (const Point& p : points) {
        records.insert(records.end(), {static_cast<uint8_t>(p.x >> 8), static_cast<uint8_t>(p.x & littleByteMask),
                                       static_cast<uint8_t>(p.y >> 8), static_cast<uint8_t>(p.y & littleByteMask)});
    }
    writeCurveFile(path, records.data(), records.size());
}

void FilesHandler::writeCurveFiles(const CurveRecords& records, const std::vector<std::string>& paths) {
    for (size_t i = 0; i < records.curves().size(); ++i) {
        const CurveSpan& curve = records.curves()[i];
        writeCurveFile(paths.at(i), records.bytes(curve), zmf::pointSize * curve.count);
    }
}
