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
#include <numeric>
#include <optional>

#include "console.h"
#include "fd_io.h"
#include "file_logic.h"
#include "kurvix_error.h"
#include "large_buffer.h"
#include "memory_available.h"
#include "replace_file.h"
#include "termination_signals.h"
#include "unique_fd.h"
#include "worker_pool.h"

namespace {

constexpr size_t chunkBytes = 1u << 18;         // a multiple of the 4-byte point
constexpr size_t minPartChunkBytes = 1u << 16;  // the pieces of each of several parts
// A large body is read and sorted by several threads, each taking at least this many points,
// and no more threads than this: beyond it the memory, not the processors, sets the pace.
constexpr size_t minPartPoints = 1u << 18;
constexpr size_t maxWorkers = 8;
// From this size on the records get a mapping of their own (see mapLargeBuffer).
constexpr size_t minMappedRecords = 1u << 22;
// Bodies whose reading takes less than this are read without asking how much memory is free.
constexpr uint64_t minCheckedBytes = uint64_t{16} << 20;
// A curve file is written in pieces of this size, between which a signal's clean-up may stop
// the writer.
constexpr size_t writePieceBytes = size_t{1} << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void failCurveFile(const std::string& path, int reason) {
    throw KurvixError("Kurvix: Kurvendatei " + path + " konnte nicht geschrieben werden: " + writeFailureText(reason) +
                          "\n",
                      1);
}

// A curve file that is not written whole would be drawn as part of the curve, so every
// failure ends the run. Several threads write curve files at once; a signal's clean-up waits
// for each to finish its piece, so that none makes or writes a file after it.
void writeCurveFile(const std::string& path, const uint8_t* records, size_t size) {
    sys::WritingSection section;
    // The file is made anew rather than emptied: a link or file planted at the path by
    // someone else is never written through, and no flush of old content is forced.
    ::unlink(path.c_str());
    sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        failCurveFile(path, errno);
    }
    for (size_t done = 0; done < size;) {
        section.checkpoint();
        const size_t piece = std::min(writePieceBytes, size - done);
        const sys::IoResult written = sys::writeAll(fd.get(), records + done, piece);
        if (!written.ok()) {
            failCurveFile(path, written.error);
        }
        done += piece;
    }
    if (const int closed = fd.close()) {
        failCurveFile(path, closed);
    }
}

// Only a regular file is read: a FIFO would hold the run up for ever, and a folder or a
// device is no measurement file. The file is opened without waiting and checked as opened.
std::FILE* openMeasurementFile(const char* path) {
    sys::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int reason = fd ? 0 : errno;
    if (reason == ENOENT) {
        throw KurvixError(std::string("Kurvix: zu lesende Datei nicht gefunden\nKurvix: ") + path + ": " +
                              std::strerror(ENOENT) + "\n",
                          1, ENOENT);
    }
    if (!fd) {
        throw KurvixError(std::string("Kurvix: zu lesende Datei ") + path +
                              " kann nicht geöffnet werden: " + std::strerror(reason) + "\n",
                          1, reason);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // A folder is what the OS would refuse to read with EISDIR; other kinds have no number.
        throw KurvixError(std::string("Kurvix: zu lesende Datei ") + path + " ist keine reguläre Datei, sondern " +
                              sys::nodeKind(info.st_mode) + ".\n",
                          1, S_ISDIR(info.st_mode) ? EISDIR : 0);
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd.get(), "rb");
    if (file == nullptr) {
        throw KurvixError("Kurvix: Memory error\n", 2);
    }
    fd.release();  // the stream owns it now
    return file;
}

// What reading a body of that many points takes: the records, 4 bytes a point, and the sort's
// scratch, a sixteenth of them (at least 65536 records), with the pieces being read.
uint64_t memoryForPoints(uint64_t points) {
    return zmf::pointSize * (points + std::max<uint64_t>(points / 16, 65536)) + chunkBytes;
}

// Refuses a body whose reading would take more memory than the process may still have, before
// any of it is taken, with both numbers. Smaller needs are not checked: the estimate counts a
// cgroup's page cache as used, and for them an allocation that fails says so itself.
void requireMemory(const char* path, uint64_t points, uint64_t needed) {
    if (needed < minCheckedBytes) {
        return;
    }
    const std::optional<uint64_t> available = sys::availableMemoryBytes();
    if (!available || needed <= *available) {
        return;
    }
    throw KurvixError(std::string("Kurvix: Die Datei ") + path + " hat " + std::to_string(points) +
                          " Punkte; sie zu lesen braucht " + sys::memoryText(needed) + " Speicher, frei sind " +
                          sys::memoryText(*available) +
                          ". Geben Sie Speicher frei (andere Programme, ulimit -v) oder teilen Sie die Messung auf.\n",
                      2);
}

void runTasks(WorkerPool* pool, size_t count, const WorkerPool::Task& task, size_t limit = SIZE_MAX) {
    if (pool != nullptr) {
        pool->run(count, task, limit);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        task(i, 0);
    }
}

// Fills buffer with up to size bytes of fd from offset on, as far as the file reaches; a read
// error ends the piece as the end of the file does. Returns the bytes read.
size_t readPiece(int fd, uint8_t* buffer, size_t size, off_t offset) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::pread(fd, buffer + filled, size - filled, offset + static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    return filled;
}

// Passes the bytes of fd from first up to last (or to the end of the file, for the last part)
// to consume in pieces of chunkSize bytes (a multiple of the point), the last of which may be
// shorter. Returns the bytes read.
template <typename Consume>
size_t readPart(int fd, off_t first, off_t last, bool toTheEnd, uint8_t* chunk, size_t chunkSize,
                const Consume& consume) {
    off_t at = first;
    while (true) {
        const size_t wanted = toTheEnd ? chunkSize : std::min<size_t>(chunkSize, static_cast<size_t>(last - at));
        if (wanted == 0) {
            break;
        }
        const size_t got = readPiece(fd, chunk, wanted, at);
        if (got > 0) {
            consume(chunk, got);
        }
        at += static_cast<off_t>(got);
        if (got < wanted) {
            break;
        }
    }
    return static_cast<size_t>(at - first);
}

// Large memory is mapped, and faulted in by all threads at once, each a stretch of whole
// huge pages: faulting in a page clears it, which takes a thread as long as writing it.
RecordMemory largeRecordMemory(size_t bytes, WorkerPool* pool) {
    if (bytes < minMappedRecords) {
        return heapRecordMemory(bytes);
    }
    RecordMemory memory(sys::mapLargeBuffer(bytes), [bytes](uint8_t* buffer) { sys::unmapLargeBuffer(buffer, bytes); });
    if (pool != nullptr) {
        constexpr size_t hugePage = sys::hugePageSize;
        const size_t stretch = (bytes / pool->workers() + hugePage - 1) & ~(hugePage - 1);
        pool->run((bytes + stretch - 1) / stretch, [&](size_t i, size_t) {
            sys::populateLargeBuffer(memory.get() + i * stretch, std::min(stretch, bytes - i * stretch));
        });
    }
    return memory;
}

}  // namespace

DataHeader readMeasurementHeader(FilesHandler& handler) {
    const std::vector<uint8_t> bytes = handler.readHeader();
    Reports reports;
    try {
        const DataHeader header = FileLogic::decodeHeader(bytes.data(), bytes.size(), reports);
        printReports(reports);
        return header;
    } catch (const KurvixError&) {
        printReports(reports);
        throw;
    }
}

FilesHandler::FilesHandler(const char* path) : filepath(path) {}

FilesHandler::~FilesHandler() = default;

// Only a large body is worth the threads; they stay for the rest of the run.
WorkerPool* FilesHandler::poolFor(size_t points) {
    if (points < 2 * minPartPoints) {
        return nullptr;
    }
    if (!pool) {
        pool = std::make_unique<WorkerPool>(availableProcessors(maxWorkers));
    }
    return pool.get();
}

std::vector<uint8_t> FilesHandler::readHeader() {
    FilePtr file(openMeasurementFile(filepath));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[zmf::headerSize]);
    if (!buffer) {
        throw KurvixError("Kurvix: Memory error\n", 2);
    }
    const size_t got = std::fread(buffer.get(), 1, zmf::headerSize, file.get());
    if (got < zmf::headerSize && std::ferror(file.get())) {
        const int reason = errno;
        throw KurvixError(std::string("Kurvix: Header konnte nicht gelesen werden: ") + std::strerror(reason) + "\n", 3,
                          reason);
    }
    if (got < zmf::headerSize) {
        throw shortHeaderError(got);
    }
    return std::vector<uint8_t>(buffer.get(), buffer.get() + zmf::headerSize);
}

std::vector<uint8_t> FilesHandler::readBody(size_t most) {
    std::vector<uint8_t> body;
    FilePtr file(std::fopen(filepath, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return body;
    }
    const long size = std::ftell(file.get());
    if (size <= static_cast<long>(zmf::headerSize) || std::fseek(file.get(), zmf::headerSize, SEEK_SET) != 0) {
        return body;
    }
    body.resize(std::min(static_cast<size_t>(size) - zmf::headerSize, most));
    body.resize(std::fread(body.data(), 1, body.size(), file.get()));
    return body;
}

// Both passes read the same open file, split into parts of whole points that threads read
// and sort at the same time; the last part runs to wherever the end of the file then is, so
// that a file that grows or shrinks between the passes is seen in the byte counts.
CurveRecords FilesHandler::readCurves(char functionType) {
    if (functionType == zmf::stufomat) {
        // Only the first 2048 words are decoded; the rest of a longer body is never read.
        const std::vector<uint8_t> body = readBody(FileLogic::STUFOMAT_WORDS * zmf::wordSize);
        return FileLogic::decodeStufomatBody(body.data(), body.size());
    }
    const sys::UniqueFd fd(::open(filepath, O_RDONLY | O_CLOEXEC));
    struct stat info {};
    const size_t points = fd && ::fstat(fd.get(), &info) == 0 && info.st_size > static_cast<off_t>(zmf::headerSize)
                              ? (static_cast<size_t>(info.st_size) - zmf::headerSize) / zmf::pointSize
                              : 0;
    requireMemory(filepath, points, memoryForPoints(points));
    WorkerPool* const workers = poolFor(points);
    const size_t parts = workers != nullptr ? std::clamp<size_t>(points / minPartPoints, 1, workers->workers()) : 1;
    const auto partStart = [&](size_t part) {
        return static_cast<off_t>(zmf::headerSize + zmf::pointSize * (points / parts * part));
    };
    PointSorter sorter(parts, [workers](size_t bytes) { return largeRecordMemory(bytes, workers); });
    std::vector<size_t> counted(parts, 0);
    std::vector<size_t> placed(parts, 0);
    // The pieces of all parts together take no more memory than those of one.
    const size_t chunkSize = std::max(minPartChunkBytes, chunkBytes / parts / zmf::pointSize * zmf::pointSize);
    std::vector<std::unique_ptr<uint8_t[]>> chunks(parts);
    for (auto& chunk : chunks) {
        chunk.reset(new uint8_t[chunkSize]);
    }
    const auto pass = [&](std::vector<size_t>& bytes, void (PointSorter::*consume)(const uint8_t*, size_t, size_t)) {
        if (!fd) {
            return;
        }
        runTasks(workers, parts, [&](size_t part, size_t) {
            bytes[part] =
                readPart(fd.get(), partStart(part), partStart(part + 1), part + 1 == parts, chunks[part].get(),
                         chunkSize, [&](const uint8_t* piece, size_t size) { (sorter.*consume)(piece, size, part); });
        });
    };
    pass(counted, &PointSorter::count);
    sorter.endCounting();
    pass(placed, &PointSorter::place);
    chunks.clear();
    const size_t countedBytes = std::accumulate(counted.begin(), counted.end(), size_t{0});
    const size_t placedBytes = std::accumulate(placed.begin(), placed.end(), size_t{0});
    if (placedBytes != countedBytes) {
        throw KurvixError(std::string("Kurvix: Die Datei ") + filepath + " hat sich beim Lesen geändert (erst " +
                              std::to_string(countedBytes) + ", dann " + std::to_string(placedBytes) +
                              " Bytes nach dem Header). Zeichnen Sie sie, wenn sie fertig geschrieben ist.\n",
                          1);
    }
    return sorter.finish(workers != nullptr ? workers->workers() : 1,
                         [&](size_t count, size_t limit, const WorkerPool::Task& task) {
                             runTasks(workers, count, task, limit);
                         });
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

// Large curves are written by several threads, one file each; a failure names the first
// curve, in their order, that could not be written.
void FilesHandler::writeCurveFiles(const CurveRecords& records, const std::vector<std::string>& paths) {
    const std::vector<CurveSpan>& curves = records.curves();
    size_t points = 0;
    for (const CurveSpan& curve : curves) {
        points += curve.count;
    }
    runTasks(poolFor(points), curves.size(), [&](size_t i, size_t) {
        writeCurveFile(paths.at(i), records.bytes(curves[i]), zmf::pointSize * curves[i].count);
    });
}

// Removing a large file frees its pages in the page cache, which takes as long as writing
// them; the threads that wrote the files remove them as well.
void FilesHandler::removeCurveFiles(const CurveRecords& records, const std::vector<std::string>& paths) {
    const std::vector<CurveSpan>& curves = records.curves();
    size_t points = 0;
    for (const CurveSpan& curve : curves) {
        points += curve.count;
    }
    runTasks(poolFor(points), std::min(curves.size(), paths.size()),
             [&](size_t i, size_t) { ::unlink(paths[i].c_str()); });
}
