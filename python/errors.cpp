#include "bindings.h"

#include <cerrno>

#include "system_error.h"
#include "usart.h"
#include "veltra.h"

namespace py = pybind11;

namespace {

// The pointers are null until bindErrors has run; veltraErrors hands out a reference, so callers
// see the filled table.
VeltraErrors errors;

PyObject* newErrorType(py::module_& module, const char* name, const py::object& bases, const char* doc,
                       PyObject* attributes = nullptr) {
    const std::string qualified = std::string("veltra.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), attributes);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.attr(name) = py::reinterpret_steal<py::object>(type);
    return type;
}

// Adds a reference for the life of the returned object, so its destructor does not use up the one
// the module holds.
py::object borrowed(PyObject* type) {
    return py::reinterpret_borrow<py::object>(type);
}

// The German message kept beside OSError's own fields, for str().
constexpr const char* textAttribute = "_veltra_text";

// The class dict of an OSError class of the module: str() gives the German message, not
// OSError's "[Errno N] ...", which stays what an error made in Python code shows.
py::dict osErrorAttributes() {
    py::cpp_function text(
        [](py::handle self) -> py::object {
            py::object stored = py::getattr(self, textAttribute, py::none());
            if (!stored.is_none()) {
                return stored;
            }
            return borrowed(PyExc_OSError).attr("__str__")(self);
        },
        py::name("__str__"));
    PyObject* method = PyInstanceMethod_New(text.ptr());
    if (method == nullptr) {
        throw py::error_already_set();
    }
    py::dict attributes;
    attributes["__str__"] = py::reinterpret_steal<py::object>(method);
    return attributes;
}

// A path as Python's os functions give it: str, with bytes that are no UTF-8 kept as surrogates.
py::object pathObject(const std::string& path) {
    PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(decoded);
}

}  // namespace

const VeltraErrors& veltraErrors() {
    return errors;
}

py::object newError(PyObject* type, const std::string& text, int code, const std::string& filename) {
    try {
        const py::object cls = borrowed(type);
        const py::str message(text);
        py::object error;
        if (PyObject_IsSubclass(type, PyExc_OSError) == 1) {
            const py::object name = filename.empty() ? py::object(py::none()) : pathObject(filename);
            if (code != 0) {
                error = cls(code, sys::errorText(code), name);
            } else {
                error = cls(message);
                error.attr("filename") = name;
            }
            error.attr(textAttribute) = message;
        } else {
            error = cls(message);
            error.attr("errno") = code != 0 ? py::object(py::int_(code)) : py::object(py::none());
        }
        return error;
    } catch (py::error_already_set& failed) {
        failed.restore();
        return py::object();
    }
}

void setError(PyObject* type, const std::exception& e, const std::string& filename) {
    const auto* system = dynamic_cast<const sys::SystemError*>(&e);
    const py::object error = newError(type, e.what(), system != nullptr ? system->code() : 0, filename);
    if (error) {
        PyErr_SetObject(type, error.ptr());
    }
}

void bindErrors(py::module_& module) {
    // errno: the OS error number behind the failure (errno.ENOENT, errno.EACCES, errno.EBUSY, ...),
    // None where there is none.
    py::dict attributes;
    attributes["errno"] = py::none();
    PyObject* base = newErrorType(module, "Error", borrowed(PyExc_Exception),
                                  "Basis aller Fehler des Moduls veltra; errno ist die Fehlernummer des "
                                  "Betriebssystems oder None.",
                                  attributes.ptr());
    // The failures of files, the link and the calibration file are OSErrors, as Python's own:
    // errno, strerror and filename as OSError has them, str() the German message. OSError comes
    // first, so that its errno is the one read.
    const auto osError = [&](const char* name, const py::object& bases, const char* doc) {
        return newErrorType(module, name, bases, doc, osErrorAttributes().ptr());
    };
    errors.fileError = osError("FileError", py::make_tuple(borrowed(PyExc_OSError), borrowed(base)),
                               "Messdatei nicht lesbar oder nicht schreibbar (ein OSError).");
    errors.linkError = osError("LinkError", py::make_tuple(borrowed(PyExc_OSError), borrowed(base)),
                               "Fehler der seriellen Verbindung zum Board (ein OSError).");
    // A time-out is a link failure, and also what Python code catches as TimeoutError.
    errors.timeoutError =
        newErrorType(module, "TimeoutError", py::make_tuple(borrowed(errors.linkError), borrowed(PyExc_TimeoutError)),
                     "Eine Antwort des Boards kam nicht innerhalb der Wartezeit.");
    errors.driverError = newErrorType(module, "DriverError", borrowed(base), "Fehler des Board-Treibers.");
    errors.calibrationError =
        osError("CalibrationError", py::make_tuple(borrowed(PyExc_OSError), borrowed(base)),
                "Kalibrierung nicht lesbar oder nicht für dieses Board (ein OSError; filename ist die Datei).");
    // Values that no 10-bit converter gives; the pairs as read are kept with the exception.
    errors.badSampleError = newErrorType(module, "BadSampleError", borrowed(errors.driverError),
                                         "Eine Analogsequenz lieferte unmögliche Messwerte (über 1023); positions "
                                         "nennt die Messpaare, a und b sind die gelesenen Werte beider Kanäle.");
    // A file too large for the memory left is a file that cannot be read, and what Python code
    // catches as MemoryError.
    errors.notEnoughMemoryError =
        newErrorType(module, "NotEnoughMemoryError",
                     py::make_tuple(borrowed(errors.fileError), borrowed(PyExc_MemoryError)),
                     "Eine Messdatei braucht beim Lesen mehr Speicher, als frei ist; needed und available in Byte.");
    errors.headerWarning = newErrorType(module, "HeaderWarning", borrowed(PyExc_UserWarning),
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
            setError(errors.driverError, e);
        }
    });
}
