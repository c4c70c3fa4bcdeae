/*
 * Loads a capture record from disk and turns its codes into the voltages the fit works on. Reading
 * goes from cheap refusals (file type, size, free memory) to the bounded read and the parse, so an
 * unsuitable file is turned away before its text is loaded. The circuit kind then decides whether
 * a fit is possible and whether voltages are mirrored. Failures while loading become a message and
 * false, whereas the conversion to readings lets exceptions through.
 */
#include "record_readings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "fd_io.h"
#include "memory_available.h"
#include "replace_file.h"
#include "system_error.h"
#include "unique_fd.h"

namespace {

constexpr double fullScaleCode = 1023.0;

std::string unreadable(const std::string& path, int error) {
    return "Die Aufnahme " + path + " kann nicht gelesen werden: " + sys::errorText(error);
}

}  // namespace

// For 4000 bytes of text this gives 4000 + 1000 * 34 = 38000 bytes; the 34 is twice 16 for the
// parsed value plus 2 for the code.
uint64_t recordReadingBytes(uint64_t fileBytes) {
    // A code takes about 4 bytes of text; as a parsed JSON value 16 bytes, with its array's
    // growth up to twice that; read back 2 bytes more. The text is held beside it all.
    return fileBytes + fileBytes / 4 * 34;
}

bool readCaptureRecord(const std::string& path, CaptureRecordContents& record, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the type
    // check below can refuse it. O_NOCTTY keeps a terminal at this path from becoming the
    // controlling one.
    const sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        error = unreadable(path, errno);
        return false;
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the checks apply to the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) {
        error = unreadable(path, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "Die Aufnahme " + path + " ist keine reguläre Datei, sondern " + sys::nodeKind(info.st_mode) + ".";
        return false;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    const std::string tooLarge = "Die Aufnahme " + path + " ist größer als jede Aufnahme (höchstens " +
                                 sys::memoryText(largestRecordBytes) + ": 64 Kurven zu 256 Sequenzen).";
    if (size > largestRecordBytes) {
        error = tooLarge;
        return false;
    }
    // Without a figure for the free memory the check is skipped and the read goes ahead; an
    // allocation that fails later is caught below.
    const std::optional<uint64_t> available = sys::availableMemoryBytes();
    if (available && recordReadingBytes(size) > *available) {
        error = "Die Aufnahme " + path + " ist zu groß für den freien Speicher: sie zu lesen braucht " +
                sys::memoryText(recordReadingBytes(size)) + ", frei sind " + sys::memoryText(*available) +
                ". Speicher freigeben und veltra-fit noch einmal aufrufen.";
        return false;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    try {
        std::string text;
        // The limit is passed again because the file may have grown since fstat; EFBIG then gives
        // the same message as the size check.
        const sys::IoResult read = sys::readAll(file.get(), text, largestRecordBytes);
        if (read.error == EFBIG) {
            error = tooLarge;
            return false;
        }
        if (!read.ok()) {
            error = unreadable(path, read.error);
            return false;
        }
        // Reached only with the complete text; when the parse throws, record keeps its former
        // contents.
        record = parseCaptureRecord(text);
    } catch (const sys::SystemError& refused) {
        error = path + ": " + refused.what();
        return false;
    } catch (const std::bad_alloc&) {
        error = "Die Aufnahme " + path + " kann nicht gelesen werden: kein Speicher";
        return false;
    }
    return true;
}

// On false, channel is left as it was, so the caller must not read it then.
bool fitsMosfet(const CaptureRecordContents& record, Channel& channel) {
    switch (record.setup.circuit.kind) {
    case circuit::Kind::Nmos:
        channel = Channel::N;
        return true;
    case circuit::Kind::Pmos:
        channel = Channel::P;
        return true;
    default:
        return false;
    }
}

// Any circuit kind other than Pmos is taken unmirrored, so fitsMosfet has to accept the record
// first.
Readings readingsFromRecord(const CaptureRecordContents& record) {
    const bool mirrored = record.setup.circuit.kind == circuit::Kind::Pmos;
    const double rail = recordRailVolts(record);
    // The n-channel mirror of a pmos: each voltage counted down from the rail.
    const auto magnitude = [&](double volts) { return mirrored ? rail - volts : volts; };
    Readings readings;
    const double zero = recordChannelVolts(record, 0, 0);
    const double full = recordChannelVolts(record, 0, fullScaleCode);
    // The difference of the two ends cancels the offset of the calibration line and leaves the
    // volts per code.
    readings.voltsPerCode = (full - zero) / fullScaleCode;
    // Mirrored, the largest magnitude belongs to code 0: with a rail of 5 V and code 0 at 0.01 V
    // it is 4.99 V.
    readings.fullScaleVolts = mirrored ? rail - zero : full;
    readings.rDrain = record.setup.resistors.rDrain;
    // With 0 here the fit's allowances for rounded gate voltages come out as 0.
    readings.parameterResolutionVolts = 0;
    readings.fromRawReadings = true;
    for (const CaptureCurve& curve : captureCurves(record)) {
        ReadingCurve out;
        out.position = static_cast<int>(curve.curve);
        out.curveIndex = static_cast<uint16_t>(curve.curve);
        // The first point's gate stands for the whole curve; a curve without points gets 0 and
        // keeps its place in the list.
        out.gateVolts = curve.points.empty() ? 0 : magnitude(curve.points.front().volts.output1);
        out.samples.reserve(curve.points.size());
        for (const CapturePoint& point : curve.points) {
            out.samples.push_back({magnitude(point.volts.output0), magnitude(point.volts.measured), false});
        }
        readings.curves.push_back(std::move(out));
    }
    return readings;
}
