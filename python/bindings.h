#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

// Each part of the module veltra adds its classes and functions here.
void bindErrors(pybind11::module_& module);
void bindWriter(pybind11::module_& module);
void bindBoard(pybind11::module_& module);
void bindReader(pybind11::module_& module);
void bindFit(pybind11::module_& module);
void bindCapture(pybind11::module_& module);

// The exception classes of the module, created by bindErrors. The module holds them for the
// life of the interpreter, so plain pointers do not outlive them.
struct VeltraErrors {
    PyObject* fileError = nullptr;
    PyObject* linkError = nullptr;
    PyObject* timeoutError = nullptr;
    PyObject* driverError = nullptr;
    PyObject* calibrationError = nullptr;
    PyObject* badSampleError = nullptr;
    PyObject* notEnoughMemoryError = nullptr;
    PyObject* headerWarning = nullptr;
};
const VeltraErrors& veltraErrors();

// The Python error of the given type for a failure, set as the current error (the caller then
// throws pybind11::error_already_set). text: what str() of the error gives, the German message.
// code: the OS error number (errno), 0 for none. filename: the file or device it concerns, ""
// for none. For the module's OSError classes (FileError, LinkError, TimeoutError,
// CalibrationError and their subclasses) the error is made as OSError(code, strerror(code),
// filename) makes one: errno, strerror and filename as Python code reads them, None where there
// is none. For the others (DriverError, BadSampleError) errno is the code or None.
// Result: the new error, to add attributes to; a null handle when making it failed (a Python
// error is set then).
pybind11::object newError(PyObject* type, const std::string& text, int code, const std::string& filename = "");

// newError(type, e.what(), the OS error number e carries, filename) as the current error: the
// number of a sys::SystemError (the driver's USARTException, TimeoutException with ETIMEDOUT
// and DriverException are such), 0 for any other exception.
void setError(PyObject* type, const std::exception& e, const std::string& filename = "");
