// veltra.fit: veltra-fit's analysis of a measurement file, as the dict its JSON holds.
#include <pybind11/pybind11.h>

#include <string>

#include "bindings.h"
#include "fit_json.h"
#include "fit_run.h"

namespace py = pybind11;

namespace {

py::object fitMeasurement(const std::string& path) {
    FitAnalysis analysis;
    std::string error;
    bool fitted = false;
    {
        py::gil_scoped_release release;
        fitted = analyseMeasurement(path, analysis, error);
    }
    if (!fitted) {
        // The analysis gives its reason as a text only: errno is None.
        const py::object raised = newError(veltraErrors().fileError, error, 0);
        if (raised) {
            PyErr_SetObject(veltraErrors().fileError, raised.ptr());
        }
        throw py::error_already_set();
    }
    // The same text veltra-fit writes, read by Python's own json: one source for both.
    return py::module_::import("json").attr("loads")(fitJson(analysis.fit, analysis.warnings, analysis.channel));
}

}  // namespace

void bindFit(py::module_& module) {
    module.def("fit", &fitMeasurement, py::arg("path"),
               "Die Transistorparameter einer Schar von Ausgangskennlinien anpassen, wie veltra-fit es tut "
               "(mit der Aufnahme DATEI.aufnahme.json, sonst DATEI-roh.zmf, wenn vorhanden), ohne Dateien zu "
               "schreiben. Gibt das Ergebnis als dict "
               "mit den Schlüsseln von veltra-fit --json zurück; Fehler als veltra.FileError.");
}
