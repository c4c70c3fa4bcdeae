#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "curve_records.h"
#include "data_header.h"
#include "global.h"

class FilesHandler;
class WorkerPool;

// Reads and checks the header through the handle, prints its warnings on standard error and
// throws KurvixError for a file that cannot be used.
DataHeader readMeasurementHeader(FilesHandler& handler);

// Raw file access of the plotting program: the measurement file and the curve files.
class FilesHandler {
public:
    // The path's characters are not owned and must outlive the handle.
    explicit FilesHandler(const char* filepath);
    ~FilesHandler();

    // The first 256 bytes; throws KurvixError when the file cannot be opened or is shorter.
    std::vector<uint8_t> readHeader();
    // The body after the header, at most the given number of bytes; empty when the file
    // cannot be read or has no body.
    std::vector<uint8_t> readBody(size_t most = SIZE_MAX);
    // Decodes the body by the layout of the function type, reading the point layout twice
    // in pieces, so that only its points are held in memory; a large body is read and sorted
    // by several threads. Throws KurvixError, status 1, when the body holds no point or
    // changed its size between the passes, and status 2, before anything is allocated, when
    // reading the point layout would take more memory than the process may still have (both
    // named). Of a Stufomat body only the 2048 words it decodes are read.
    CurveRecords readCurves(char functionType);

    // Both write the records to new files (never through a link planted at a path) and throw
    // KurvixError, status 1, naming the path and the reason, when one cannot be written whole.
    void write16Bit(const std::vector<Point>& points, const std::string& filepath);
    // Writes each curve's records to the path at the same position.
    void writeCurveFiles(const CurveRecords& records, const std::vector<std::string>& paths);
    // Removes the curve files of writeCurveFiles once they have been drawn; what cannot be
    // removed is left to the run folder's removal. Throws nothing but std::bad_alloc.
    void removeCurveFiles(const CurveRecords& records, const std::vector<std::string>& paths);
    const char* getFilepath() const { return filepath; }

private:
    // The threads for a body of that many points, or none for a small one.
    WorkerPool* poolFor(size_t points);

    const char* filepath;
    std::unique_ptr<WorkerPool> pool;
};
