#include "bindings.h"

#include <cerrno>

#include "system_error.h"
#include "usart.h"
#include "veltra.h"

namespace py = pybind11;

namespace {

VeltraErrors errors;

PyObject* newError(py::module_& module, const char* name, const py::object& bases, const char* doc,
                   PyObject* attributes = nullptr) {
    const std::string qualified = std::string("veltra.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), attributes);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.attr(name) = py::reinterpret_steal<py::object>(type);
    return type;
}

py::object borrowed(PyObject* type) {
    return py::reinterpret_borrow<py::object>(type);
}

// The OS error number behind a failure of the driver, the writer or the system layer; 0 for none.
int errorCodeOf(const std::exception& e) {
    if (const auto* system = dynamic_cast<const sys::SystemError*>(&e)) {
        return system->code();
    }
    if (const auto* link = dynamic_cast<const USARTException*>(&e)) {
        return link->code();
    }
    if (dynamic_cast<const TimeoutException*>(&e) != nullptr) {
        return ETIMEDOUT;
    }
    return 0;
}

}  // namespace

const VeltraErrors& veltraErrors() {
    return errors;
}

void setError(PyObject* type, const std::exception& e) {
    PyObject* instance = PyObject_CallFunction(type, "s", e.what());
    if (instance == nullptr) {
        return;
    }
    const int code = errorCodeOf(e);
    PyObject* number = code != 0 ? PyLong_FromLong(code) : Py_NewRef(Py_None);
    if (number == nullptr || PyObject_SetAttrString(instance, "errno", number) != 0) {
        Py_XDECREF(number);
        Py_DECREF(instance);
        return;
    }
    Py_DECREF(number);
    PyErr_SetObject(type, instance);
    Py_DECREF(instance);
}

void bindErrors(py::module_& module) {
    // errno: the OS error number behind the failure (errno.ENOENT, errno.EACCES, errno.EBUSY, ...),
    // None where there is none.
    py::dict attributes;
    attributes["errno"] = py::none();
    PyObject* base = newError(module, "Error", borrowed(PyExc_Exception),
                              "Basis aller Fehler des Moduls veltra; errno ist die Fehlernummer des "
                              "Betriebssystems oder None.",
                              attributes.ptr());
    errors.fileError = newError(module, "FileError", borrowed(base), "Messdatei nicht lesbar oder nicht schreibbar.");
    errors.linkError = newError(module, "LinkError", borrowed(base), "Fehler der seriellen Verbindung zum Board.");
    // A time-out is a link failure, and also what Python code catches as TimeoutError.
    errors.timeoutError = newError(module, "TimeoutError",
                                   py::make_tuple(borrowed(errors.linkError), borrowed(PyExc_TimeoutError)),
                                   "Eine Antwort des Boards kam nicht innerhalb der Wartezeit.");
    errors.driverError = newError(module, "DriverError", borrowed(base), "Fehler des Board-Treibers.");
    errors.calibrationError = newError(module, "CalibrationError", borrowed(base),
                                       "Kalibrierung nicht lesbar oder nicht für dieses Board.");
    // Values that no 10-bit converter gives; the pairs as read are kept with the exception.
    errors.badSampleError = newError(module, "BadSampleError", borrowed(errors.driverError),
                                     "Eine Analogsequenz lieferte unmögliche Messwerte (über 1023); positions "
                                     "nennt die Messpaare, a und b sind die gelesenen Werte beider Kanäle.");
    // A file too large for the memory left is a file that cannot be read, and what Python code
    // catches as MemoryError.
    errors.notEnoughMemoryError =
        newError(module, "NotEnoughMemoryError",
                 py::make_tuple(borrowed(errors.fileError), borrowed(PyExc_MemoryError)),
                 "Eine Messdatei braucht beim Lesen mehr Speicher, als frei ist; needed und available in Byte.");
    errors.headerWarning = newError(module, "HeaderWarning", borrowed(PyExc_UserWarning),
                                    "Warnung des Lesers zum Header einer Messdatei.");

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const TimeoutException& e) {
            setError(errors.timeoutError, e);
        } catch (const USARTException& e) {
            setError(errors.linkError, e);
        } catch (const DriverException& e) {
            PyErr_SetString(errors.driverError, e.what());
        }
    });
}
