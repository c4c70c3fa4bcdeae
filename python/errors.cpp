#include "bindings.h"

#include "usart.h"
#include "veltra.h"

namespace py = pybind11;

namespace {

VeltraErrors errors;

PyObject* newError(py::module_& module, const char* name, const py::object& bases, const char* doc) {
    const std::string qualified = std::string("veltra.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.attr(name) = py::reinterpret_steal<py::object>(type);
    return type;
}

py::object borrowed(PyObject* type) {
    return py::reinterpret_borrow<py::object>(type);
}

}  // namespace

const VeltraErrors& veltraErrors() {
    return errors;
}

void bindErrors(py::module_& module) {
    PyObject* base = newError(module, "Error", borrowed(PyExc_Exception), "Basis aller Fehler des Moduls veltra.");
    errors.fileError = newError(module, "FileError", borrowed(base), "Messdatei nicht lesbar oder nicht schreibbar.");
    errors.linkError = newError(module, "LinkError", borrowed(base), "Fehler der seriellen Verbindung zum Board.");
    // A time-out is a link failure, and also what Python code catches as TimeoutError.
    errors.timeoutError = newError(module, "TimeoutError",
                                   py::make_tuple(borrowed(errors.linkError), borrowed(PyExc_TimeoutError)),
                                   "Eine Antwort des Boards kam nicht innerhalb der Wartezeit.");
    errors.driverError = newError(module, "DriverError", borrowed(base), "Fehler des Board-Treibers.");
    errors.calibrationError = newError(module, "CalibrationError", borrowed(base),
                                       "Kalibrierung nicht lesbar oder nicht fuer dieses Board.");
    errors.headerWarning = newError(module, "HeaderWarning", borrowed(PyExc_UserWarning),
                                    "Warnung des Lesers zum Header einer Messdatei.");

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const TimeoutException& e) {
            PyErr_SetString(errors.timeoutError, e.what());
        } catch (const USARTException& e) {
            PyErr_SetString(errors.linkError, e.what());
        } catch (const DriverException& e) {
            PyErr_SetString(errors.driverError, e.what());
        }
    });
}
