#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bindings.h"
#include "curve_records.h"
#include "data_header.h"
#include "file_logic.h"
#include "files_handler.h"
#include "kurvix_error.h"
#include "memory_available.h"
#include "zmf_format.h"

namespace py = pybind11;

namespace {

// One curve: its index, its parameter value, the physical values and the raw ones.
struct PyCurve {
    int index = 0;
    long parameter = 0;
    // The four arrays have the same length, and position i in each belongs to the same point.
    py::array_t<double> x;
    py::array_t<double> y;
    py::array_t<uint16_t> rawX;
    py::array_t<uint16_t> rawY;
};

// A measurement file as read: the header's fields with the reader's defaults, and the curves.
struct Measurement {
    // The header's type character as a str of length one.
    py::str functionType;
    int quadrant = 1;
    int xReference = 0;
    int yReference = 0;
    int firstParameter = 0;
    int parameterStep = 0;
    py::str xLabel, xUnit, yLabel, yUnit, pLabel, pUnit;
    // Left empty by measurementOf; readMeasurement appends the PyCurve objects in file order.
    py::list curves;
};

// The file's texts are bytes; ones that are not UTF-8 keep them as surrogates.
py::str text(const std::string& bytes) {
    PyObject* decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()), "surrogateescape");
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

// A report of the reader without the program's name in front and the line end behind it.
std::string withoutFrame(std::string report) {
    static const std::string programPrefix = "Kurvix: ";
    // compare clips at the end of the report, so one shorter than the prefix simply does not
    // match. "Kurvix: abc\r\n" comes out as "abc".
    if (report.compare(0, programPrefix.size(), programPrefix) == 0) {
        report.erase(0, programPrefix.size());
    }
    // The test for empty guards back() when the report holds nothing but line ends.
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) {
        report.pop_back();
    }
    return report;
}

// A file that needs more memory than is left: the bytes it needs and those left, and its points.
struct MemoryShortage {
    uint64_t needed = 0;
    uint64_t available = 0;
    uint64_t points = 0;
};

struct Decoded {
    DataHeader header;
    Reports warnings;
    CurveRecords records;
    std::string error;
    int errorCode = 0;  // the errno behind error, 0 for none
    std::optional<MemoryShortage> shortage;
};

// The curves' arrays for Python: x and y as float64, raw_x and raw_y as uint16, per point.
constexpr uint64_t arrayBytesPerPoint = 2 * sizeof(double) + 2 * sizeof(uint16_t);
// A Stufomat body yields at most this many points, whatever its length.
constexpr uint64_t stufomatPoints = 2048;

// What reading a file of bodyBytes after the header takes at its peak, in bytes. The point layout:
// kurvix's records (one 4-byte record a point) with the scratch of its sort (a sixteenth of them),
// and the arrays for Python, which are filled while the records are still held. A Stufomat body is
// read whole, then decoded into its points.
uint64_t bytesToRead(uint64_t bodyBytes, char functionType, uint64_t& points) {
    if (functionType == zmf::stufomat) {
        points = std::min(bodyBytes / zmf::wordSize, stufomatPoints);
        return bodyBytes + points * (zmf::pointSize + arrayBytesPerPoint);
    }
    points = bodyBytes / zmf::pointSize;
    return points * (zmf::pointSize + arrayBytesPerPoint) + points * zmf::pointSize / 16;
}

// The shortage when reading the file would take more than this process may still allocate;
// nothing when it fits, or when the file's size or the memory left cannot be known.
std::optional<MemoryShortage> memoryShortage(const std::string& path, char functionType) {
    std::error_code failed;
    const uint64_t size = std::filesystem::file_size(path, failed);
    if (failed || size <= zmf::headerSize) {
        return std::nullopt;
    }
    MemoryShortage shortage;
    shortage.needed = bytesToRead(size - zmf::headerSize, functionType, shortage.points);
    const std::optional<uint64_t> available = sys::availableMemoryBytes();
    if (!available || *available >= shortage.needed) {
        return std::nullopt;
    }
    shortage.available = *available;
    return shortage;
}

// Reads and decodes the file as kurvix does, without the GIL; a body that does not fit into the
// memory left is not read (shortage).
Decoded decode(const std::string& path) {
    Decoded decoded;
    py::gil_scoped_release unlocked;
    try {
        FilesHandler handler(path.c_str());
        const std::vector<uint8_t> header = handler.readHeader();
        decoded.header = FileLogic::decodeHeader(header.data(), header.size(), decoded.warnings);
        decoded.shortage = memoryShortage(path, decoded.header.getFunctionType());
        if (!decoded.shortage) {
            decoded.records = handler.readCurves(decoded.header.getFunctionType());
        }
    } catch (const KurvixError& e) {
        decoded.error = e.what();
        decoded.errorCode = e.code();
    }
    return decoded;
}

[[noreturn]] void raiseShortage(const std::string& path, const MemoryShortage& shortage) {
    const py::object type = py::reinterpret_borrow<py::object>(veltraErrors().notEnoughMemoryError);
    const std::string message = path + ": zu groß für den freien Speicher: " + std::to_string(shortage.points) +
                                " Messpunkte, das Lesen braucht " + sys::memoryText(shortage.needed) + ", frei sind " +
                                sys::memoryText(shortage.available) +
                                ". Speicher freigeben oder die Messung auf kleinere Dateien verteilen.";
    py::object error = newError(type.ptr(), message, ENOMEM, path);
    if (!error) {
        throw py::error_already_set();
    }
    error.attr("needed") = shortage.needed;
    error.attr("available") = shortage.available;
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// Creates Python strings, so it must be called with the GIL held.
Measurement measurementOf(const DataHeader& header) {
    Measurement m;
    m.functionType = text(std::string(1, header.getFunctionType()));
    m.quadrant = header.getQuadrant();
    m.xReference = header.getXReference();
    m.yReference = header.getYReference();
    m.firstParameter = header.getFirstCurveParameter();
    m.parameterStep = header.getParameterSteps();
    m.xLabel = text(header.getXLabel());
    m.xUnit = text(header.getXUnit());
    m.yLabel = text(header.getYLabel());
    m.yUnit = text(header.getYUnit());
    m.pLabel = text(header.getPLabel());
    m.pUnit = text(header.getPUnit());
    return m;
}

// Fills the arrays of every curve from the records, without the GIL; the parameter is
// counted by the curve's position, as the plot's labels count it.
std::vector<PyCurve> curvesOf(const DataHeader& header, const CurveRecords& records) {
    std::vector<PyCurve> curves;
    long parameter = header.getFirstCurveParameter();
    for (const CurveSpan& span : records.curves()) {
        const auto count = static_cast<py::ssize_t>(span.count);
        curves.push_back(PyCurve{span.curveIndex, parameter, py::array_t<double>(count), py::array_t<double>(count),
                                 py::array_t<uint16_t>(count), py::array_t<uint16_t>(count)});
        parameter += header.getParameterSteps();
    }
    struct Target {
        const CurveSpan* span;
        double* x;
        double* y;
        uint16_t* rawX;
        uint16_t* rawY;
    };
    std::vector<Target> targets;
    for (size_t i = 0; i < curves.size(); ++i) {
        targets.push_back(Target{&records.curves()[i], curves[i].x.mutable_data(), curves[i].y.mutable_data(),
                                 curves[i].rawX.mutable_data(), curves[i].rawY.mutable_data()});
    }
    const double xReference = header.getXReference();
    const double yReference = header.getYReference();
    py::gil_scoped_release unlocked;
    for (const Target& target : targets) {
        for (size_t i = 0; i < target.span->count; ++i) {
            const Point point = records.point(*target.span, i);
            target.rawX[i] = point.x;
            target.rawY[i] = point.y;
            // raw × reference is exact in a double, so only the division rounds.
            target.x[i] = point.x * xReference / 1023.0;
            target.y[i] = point.y * yReference / 1023.0;
        }
    }
    return curves;
}

// path as a str or any os.PathLike.
py::object readMeasurement(const std::filesystem::path& file) {
    const std::string path = file.string();
    Decoded decoded = decode(path);
    for (const Report& report : decoded.warnings) {
        const std::string message = withoutFrame(report.text);
        if (PyErr_WarnEx(veltraErrors().headerWarning, message.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
    if (!decoded.error.empty()) {
        const py::object error =
            newError(veltraErrors().fileError, path + ": " + withoutFrame(decoded.error), decoded.errorCode, path);
        if (error) {
            PyErr_SetObject(veltraErrors().fileError, error.ptr());
        }
        throw py::error_already_set();
    }
    if (decoded.shortage) {
        raiseShortage(path, *decoded.shortage);
    }
    Measurement measurement = measurementOf(decoded.header);
    for (PyCurve& curve : curvesOf(decoded.header, decoded.records)) {
        measurement.curves.append(py::cast(std::move(curve)));
    }
    return py::cast(std::move(measurement));
}

}  // namespace

void bindReader(py::module_& module) {
    py::class_<PyCurve>(module, "Curve", "Eine Kurve einer Messdatei.")
        .def_readonly("index", &PyCurve::index, "Kurvenindex 0 bis 63")
        .def_readonly("parameter", &PyCurve::parameter, "Parameterwert, nach der Position der Kurve gezählt")
        .def_readonly("x", &PyCurve::x, "x in physikalischen Einheiten (float64)")
        .def_readonly("y", &PyCurve::y, "y in physikalischen Einheiten (float64)")
        .def_readonly("raw_x", &PyCurve::rawX, "x-Rohwerte (uint16)")
        .def_readonly("raw_y", &PyCurve::rawY, "y-Rohwerte (uint16)")
        .def("__repr__", [](const PyCurve& c) {
            return "<veltra.Curve index=" + std::to_string(c.index) + " parameter=" + std::to_string(c.parameter) +
                   " points=" + std::to_string(c.x.size()) + ">";
        });
    py::class_<Measurement>(module, "Measurement", "Eine gelesene Messdatei: die Felder des Headers und die Kurven.")
        .def_readonly("function_type", &Measurement::functionType)
        .def_readonly("quadrant", &Measurement::quadrant)
        .def_readonly("x_reference", &Measurement::xReference)
        .def_readonly("y_reference", &Measurement::yReference)
        .def_readonly("first_parameter", &Measurement::firstParameter)
        .def_readonly("parameter_step", &Measurement::parameterStep)
        .def_readonly("x_label", &Measurement::xLabel)
        .def_readonly("x_unit", &Measurement::xUnit)
        .def_readonly("y_label", &Measurement::yLabel)
        .def_readonly("y_unit", &Measurement::yUnit)
        .def_readonly("p_label", &Measurement::pLabel)
        .def_readonly("p_unit", &Measurement::pUnit)
        .def_readonly("curves", &Measurement::curves)
        .def("__repr__", [](const Measurement& m) {
            return "<veltra.Measurement function_type=" + std::string(py::str(m.functionType)) +
                   " curves=" + std::to_string(m.curves.size()) + ">";
        });
    module.def("read", &readMeasurement, py::arg("path"),
               "Eine Messdatei lesen, wie kurvix sie liest. Warnungen des Headers als veltra.HeaderWarning, "
               "Fehler als veltra.FileError, ein OSError mit errno (errno.ENOENT für eine fehlende Datei, "
               "None, wo das Betriebssystem keine Nummer gab), strerror und filename. Braucht die Datei mehr Speicher, "
               "als frei ist (MemAvailable, "
               "RLIMIT_AS, RLIMIT_DATA, memory.max der cgroup), wird sie nicht gelesen: "
               "veltra.NotEnoughMemoryError, ein FileError und MemoryError, mit needed und available in Byte.");
}
