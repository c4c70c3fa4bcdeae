/*
 * Fetches a file's bytes within a bound, has them decoded, then walks the same bytes again to put
 * the points of each curve back in file order, except for one function type. That second walk
 * matches its points to the decoded curves, so it has to follow the decoding. Failures, including
 * the two kinds of exception caught here, end as false with a message.
 */
#include "measurement_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fd_io.h"
#include "kurvix_error.h"
#include "measurement_file.h"
#include "replace_file.h"
#include "unique_fd.h"
#include "zmf_format.h"

namespace {

// kurvix's texts begin with its name; here the file's path stands there.
std::string withoutKurvixHead(const std::string& text) {
    const std::string head = "Kurvix: ";
    // Text shorter than the head compares unequal and stays whole; "Kurvix: abc" with a line end
    // becomes "abc".
    std::string plain = text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : text;
    while (!plain.empty() && plain.back() == '\n') {
        plain.pop_back();
    }
    return plain;
}

std::string unreadable(const std::string& path, int error) {
    return path + " kann nicht gelesen werden: " + std::strerror(error);
}

// The whole file, or false with a message. Reads up to one byte beyond the bound, so a file
// that grows or lies about its size is refused as well.
bool readBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can refuse it; the flag is cleared again before reading. O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        error = unreadable(path, errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = unreadable(path, errno);
        return false;
    }
    // Asked of the open descriptor, not of the path, so the file checked is the file read.
    if (!S_ISREG(info.st_mode)) {
        error = path + " ist keine reguläre Datei, sondern " + sys::nodeKind(info.st_mode) + ".";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > largestMeasurementBytes) {
        error = path + " ist mit " + std::to_string(info.st_size) + " Bytes größer als jede Messdatei (höchstens " +
                std::to_string(largestMeasurementBytes) + " Bytes: 64 Kurven zu 1024 Punkten).";
        return false;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    std::string content;
    const sys::IoResult read = sys::readAll(file.get(), content, largestMeasurementBytes);
    if (read.error == EFBIG) {
        error = path + " ist größer als jede Messdatei (höchstens " + std::to_string(largestMeasurementBytes) +
                " Bytes: 64 Kurven zu 1024 Punkten).";
        return false;
    }
    if (!read.ok()) {
        error = unreadable(path, read.error);
        return false;
    }
    // As uint8_t, bytes from 0x80 up stay positive, which the shifts in inFileOrder need.
    bytes.assign(content.begin(), content.end());
    return true;
}

// The decoder gives each curve in drawing order (by x); a sweep's samples are wanted in the
// order they were taken, which is the order of the file's points.
void inFileOrder(const std::vector<uint8_t>& bytes, DataBody& body) {
    std::vector<std::vector<Point>> byCurve(zmf::maxCurveIndex + 1);
    // The words are big-endian: 0x12, 0x34 gives 0x1234. An incomplete point at the end is left
    // out.
    for (size_t at = zmf::headerSize; at + zmf::pointSize <= bytes.size(); at += zmf::pointSize) {
        const auto xWord = static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        const auto yWord = static_cast<uint16_t>(bytes[at + 2] << 8 | bytes[at + 3]);
        const auto curve = static_cast<uint16_t>((xWord & zmf::indexMask) >> zmf::indexShift);
        byCurve[curve].push_back(
            {curve, static_cast<uint16_t>(xWord & zmf::valMask), static_cast<uint16_t>(yWord & zmf::valMask)});
    }
    for (Curve& curve : body.getCurves()) {
        std::vector<Point>& ordered = byCurve[curve.curveIndex & zmf::maxCurveIndex];
        // If the counts differ, the curve keeps the decoder's order rather than gaining or losing
        // points.
        if (ordered.size() == curve.vals.size()) {
            curve.vals = std::move(ordered);
        }
    }
}

}  // namespace

// New warnings are appended to those already there. A refusal by the decoder leaves header and
// body as they were, but memory can still run out in the reordering, after both are set, so only
// the return value tells whether they are usable.
bool readMeasurement(const std::string& path, DataHeader& header, DataBody& body, std::vector<std::string>& warnings,
                     std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readBytes(path, bytes, error)) {
        return false;
    }
    try {
        MeasurementFile decoded = decodeMeasurementFile(bytes.data(), bytes.size());
        for (const Report& warning : decoded.warnings) {
            warnings.push_back(path + ": " + withoutKurvixHead(warning.text));
        }
        header = decoded.header;
        body = std::move(decoded.body);
        if (header.getFunctionType() != zmf::stufomat) {
            inFileOrder(bytes, body);
        }
    } catch (const KurvixError& refused) {
        error = path + ": " + withoutKurvixHead(refused.what());
        return false;
    } catch (const std::bad_alloc&) {
        error = path + " kann nicht gelesen werden: kein Speicher";
        return false;
    }
    return true;
}
