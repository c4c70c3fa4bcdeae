// veltra.read_capture: a capture record (FILE.aufnahme.json, docs/capture-record.md) as Python
// values, the raw codes of every sequence as numpy arrays.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "bindings.h"
#include "capture_reading.h"
#include "capture_record.h"
#include "fd_io.h"
#include "system_error.h"
#include "unique_fd.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// A record holds 16 bytes or so per code; this is far above any capture's.
constexpr size_t largestRecord = size_t{1} << 30;

[[noreturn]] void raiseFileError(const std::string& path, const std::string& text, int code) {
    const py::object error = newError(veltraErrors().fileError, path + ": " + text, code, path);
    if (error) {
        PyErr_SetObject(veltraErrors().fileError, error.ptr());
    }
    throw py::error_already_set();
}

std::string readRecord(const std::string& path) {
    std::string text;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            error = errno;
        } else {
            error = sys::readAll(fd.get(), text, largestRecord).error;
        }
    }
    if (error != 0) {
        raiseFileError(path, sys::errorText(error), error);
    }
    return text;
}

py::object readCapture(const std::filesystem::path& file) {
    const std::string path = file.string();
    const std::string text = readRecord(path);
    py::object record;
    try {
        record = py::module_::import("json").attr("loads")(text);
    } catch (const py::error_already_set& e) {
        raiseFileError(path, std::string("keine Aufnahme (kein JSON): ") + e.what(), 0);
    }
    if (!py::isinstance<py::dict>(record) || !record.contains("format") ||
        !py::str(record["format"]).equal(py::str("veltra-aufnahme"))) {
        raiseFileError(path, "keine Aufnahme von veltra-demo (\"format\": \"veltra-aufnahme\" fehlt)", 0);
    }
    if (!record.contains("version") || !py::isinstance<py::int_>(record["version"]) ||
        record["version"].cast<long>() > recordFormatVersion) {
        raiseFileError(path,
                       "Aufnahme einer unbekannten Version; dieses Modul liest bis Version " +
                           std::to_string(recordFormatVersion),
                       0);
    }
    // What every analysis refuses (a code no converter gives, a resistor of no value, a calibration
    // no board has, lists of different lengths) is refused here too.
    try {
        captureCurves(parseCaptureRecord(text));
    } catch (const std::exception& e) {
        raiseFileError(path, e.what(), 0);
    }
    const py::module_ numpy = py::module_::import("numpy");
    for (py::handle sequence : record["sequenzen"]) {
        // [[channel A's codes], [channel B's codes]] as one array of shape (2, samples).
        sequence["codes"] = numpy.attr("asarray")(sequence["codes"], "dtype"_a = "uint16");
    }
    return record;
}

}  // namespace

void bindCapture(py::module_& module) {
    module.def("read_capture", &readCapture, "path"_a,
               "Liest die Aufnahme DATEI.aufnahme.json, die veltra-demo neben eine Messung schreibt\n"
               "(docs/capture-record.md), und gibt sie als dict zurück: Schaltung und Widerstände,\n"
               "Sweep, Kalibrierung, Board, Adapter, Datum und id wie in der Datei; in jedem Eintrag\n"
               "von \"sequenzen\" ist \"codes\" ein numpy-Array (uint16) der Form (2, Messpunkte): die\n"
               "Rohcodes der beiden Kanäle aus \"kanaele\".\n"
               "Wirft veltra.FileError, wenn die Datei nicht gelesen werden kann, keine Aufnahme ist\n"
               "oder Werte hält, die keine Messung hat (ein Code über 1023, ein Widerstand ohne Wert).");
}
