/*
 * Offers KurvixFile to Python: its properties, the adding of dots and the writing to disk. Arrays
 * go through checkedValues, which flattens and range-checks them as 64-bit numbers, before addDots
 * narrows them to the widths of a Dot. Writing runs on a copy and without the GIL, and a
 * runtime_error from it comes back as a Python exception.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "kurvixfile.h"

namespace py = pybind11;

namespace {

using Values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// Returns the values as one flat array and refuses those outside low to high.
Values checkedValues(const py::handle& values, const char* name, int64_t low, int64_t high) {
    // ensure gives a null array and clears the Python error when the conversion fails, so the
    // check below can raise an error that names the argument. With forcecast a float is cut to a
    // whole number before the range check: 3.7 counts as 3.
    Values array = Values::ensure(values);
    if (!array) {
        throw py::type_error(std::string(name) + ": Zahlen erwartet");
    }
    // A lone number becomes an array of length 1 and a 2 by 3 array one of 6, row by row. addDots
    // relies on this to take a plain number for curve.
    array = array.reshape({array.size()});
    const int64_t* data = array.data();
    for (py::ssize_t i = 0; i < array.size(); ++i) {
        // The test has to come before any narrowing: 65536 cast to uint16_t would turn into 0
        // unnoticed. i counts in the flattened array.
        if (data[i] < low || data[i] > high) {
            throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] = " + std::to_string(data[i]) +
                                  " liegt nicht im Bereich [" + std::to_string(low) + ", " + std::to_string(high) +
                                  "]");
        }
    }
    return array;
}

// x, y and curve as arrays of equal length; a single curve number stands for all points.
void addDots(KurvixFile& file, const py::handle& x, const py::handle& y, const py::handle& curve) {
    const Values xs = checkedValues(x, "x", 0, UINT16_MAX);
    const Values ys = checkedValues(y, "y", 0, UINT16_MAX);
    // The bound keeps the later cast to uint8_t lossless; 100 passes here and goes on to the Dot
    // constructor.
    const Values curves = checkedValues(curve, "curve", 0, UINT8_MAX);
    const py::ssize_t count = xs.size();
    // Empty x and y with one curve number pass, and then no dot is added.
    if (ys.size() != count || (curves.size() != count && curves.size() != 1)) {
        throw py::value_error("x, y und curve müssen gleich lang sein (curve auch eine Zahl)");
    }
    const int64_t* xData = xs.data();
    const int64_t* yData = ys.data();
    const int64_t* curveData = curves.data();
    const bool oneCurve = curves.size() == 1 && count != 1;
    // All dots are made before the first is added, so a refused one leaves the file as it was.
    std::vector<Dot> dots;
    dots.reserve(static_cast<size_t>(count));
    for (py::ssize_t i = 0; i < count; ++i) {
        dots.emplace_back(static_cast<uint16_t>(xData[i]), static_cast<uint16_t>(yData[i]),
                          static_cast<uint8_t>(curveData[oneCurve ? 0 : i]));
    }
    for (Dot& dot : dots) {
        file.addDot(dot);
    }
}

// Matches the whole string, so 'c', 'CS' and an empty text all end in the ValueError.
FunctionType functionTypeOf(const std::string& letter) {
    if (letter == "C") {
        return SingleCurve;
    }
    if (letter == "S") {
        return CurveFamily;
    }
    if (letter == "P") {
        return StufomatFile;
    }
    throw py::value_error("Funktionstyp '" + letter + "': erwartet 'C', 'S' oder 'P'");
}

// The object keeps its texts as given: the padded form of the file goes into a copy.
void writeFile(const KurvixFile& file, const std::filesystem::path& path) {
    // Copied while the GIL is still held, so another Python thread cannot add dots halfway through
    // the copy.
    KurvixFile written = file;
    try {
        // Lives inside the try block on purpose: leaving it by an exception takes the GIL back
        // before the handler runs, and the handler works with Python objects.
        py::gil_scoped_release unlocked;
        written.writeToFile(path.string());
    } catch (const std::runtime_error& e) {
        setError(veltraErrors().fileError, e, path.string());
        throw py::error_already_set();
    }
}

template <typename Get, typename Set>
void textProperty(py::class_<KurvixFile>& cls, const char* name, Get get, Set set, const char* doc) {
    cls.def_property(
        name, [get](const KurvixFile& file) { return (file.*get)(); },
        [set](KurvixFile& file, std::string text) { (file.*set)(std::move(text)); }, doc);
}

// The uint16_t parameter makes pybind11 refuse -1 or 65536 with a TypeError before the setter
// runs.
template <typename Get, typename Set>
void numberProperty(py::class_<KurvixFile>& cls, const char* name, Get get, Set set, const char* doc) {
    cls.def_property(
        name, [get](const KurvixFile& file) { return (file.*get)(); },
        [set](KurvixFile& file, uint16_t value) { (file.*set)(value); }, doc);
}

}  // namespace

void bindWriter(py::module_& module) {
    py::class_<KurvixFile> cls(module, "KurvixFile", "Sammelt Messpunkte und schreibt sie als Messdatei (ZMF-Format).");
    cls.def(py::init<>());
    textProperty(cls, "unit_x", &KurvixFile::getUnitX, &KurvixFile::setUnitX, "Einheit der x-Werte, bis 10 Byte");
    textProperty(cls, "desc_x", &KurvixFile::getDescX, &KurvixFile::setDescX, "Bezeichnung der x-Achse, bis 20 Byte");
    textProperty(cls, "unit_y", &KurvixFile::getUnitY, &KurvixFile::setUnitY, "Einheit der y-Werte, bis 10 Byte");
    textProperty(cls, "desc_y", &KurvixFile::getDescY, &KurvixFile::setDescY, "Bezeichnung der y-Achse, bis 20 Byte");
    textProperty(cls, "unit_para", &KurvixFile::getUnitPara, &KurvixFile::setUnitPara,
                 "Einheit des Kurvenparameters, bis 10 Byte");
    textProperty(cls, "desc_para", &KurvixFile::getDescPara, &KurvixFile::setDescPara,
                 "Bezeichnung des Kurvenparameters, bis 20 Byte");
    numberProperty(cls, "ref_x", &KurvixFile::getRefX, &KurvixFile::setRefX, "x-Wert zum Rohwert 1023");
    numberProperty(cls, "ref_y", &KurvixFile::getRefY, &KurvixFile::setRefY, "y-Wert zum Rohwert 1023");
    numberProperty(cls, "para_first_curve", &KurvixFile::getParaFirstCurve, &KurvixFile::setParaFirstCurve,
                   "Parameterwert der ersten Kurve");
    numberProperty(cls, "para_step_width", &KurvixFile::getParaStepWidth, &KurvixFile::setParaStepWidth,
                   "Parameterschritt von Kurve zu Kurve");
    cls.def_property(
        "quadrant", &KurvixFile::getQuadrant, [](KurvixFile& file, uint8_t value) { file.setQuadrant(value); },
        "Quadrant 1 bis 4");
    // The getter casts the enum's value straight to its letter. In the setter a refused letter
    // throws before setFunctionType is called, so the old type stays.
    cls.def_property(
        "function_type",
        [](const KurvixFile& file) { return std::string(1, static_cast<char>(file.getFunctionType())); },
        [](KurvixFile& file, const std::string& letter) { file.setFunctionType(functionTypeOf(letter)); },
        "Funktionstyp 'C' (eine Kurve), 'S' (Kurvenschar) oder 'P' (Stufomat)");
    // Out-of-range numbers fail here in pybind11's conversion, as a TypeError; add_dots reports
    // them as a ValueError with the index.
    cls.def(
        "add_dot", [](KurvixFile& file, uint16_t x, uint16_t y, uint8_t curve) { file.addDot(Dot(x, y, curve)); },
        py::arg("x"), py::arg("y"), py::arg("curve") = 0, "Einen Messpunkt (Rohwerte) anhängen.");
    cls.def("add_dots", &addDots, py::arg("x"), py::arg("y"), py::arg("curve") = 0,
            "Messpunkte aus Arrays anhängen: x und y Rohwerte, curve Kurvenindex 0 bis 63 (Array oder Zahl).");
    cls.def("write", &writeFile, py::arg("path"),
            "Die Messdatei schreiben; Fehler als veltra.FileError (ein OSError mit errno, strerror und filename).");
}
