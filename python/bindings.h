#pragma once

#include <pybind11/pybind11.h>

#include <exception>

// Each part of the module veltra adds its classes and functions here.
void bindErrors(pybind11::module_& module);
void bindWriter(pybind11::module_& module);
void bindBoard(pybind11::module_& module);
void bindReader(pybind11::module_& module);
void bindFit(pybind11::module_& module);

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
// Sets the Python error of the given type for e, with its text and the attribute errno: the OS
// error number e carries (sys::SystemError, USARTException; ETIMEDOUT for a time-out), or None.
void setError(PyObject* type, const std::exception& e);
