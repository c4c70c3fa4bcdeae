#pragma once

#include <pybind11/pybind11.h>

// Each part of the module veltra adds its classes and functions here.
void bindErrors(pybind11::module_& module);
void bindWriter(pybind11::module_& module);
void bindBoard(pybind11::module_& module);
void bindReader(pybind11::module_& module);

// The exception classes of the module, created by bindErrors. The module holds them for the
// life of the interpreter, so plain pointers do not outlive them.
struct VeltraErrors {
    PyObject* fileError = nullptr;
    PyObject* linkError = nullptr;
    PyObject* timeoutError = nullptr;
    PyObject* driverError = nullptr;
    PyObject* calibrationError = nullptr;
    PyObject* headerWarning = nullptr;
};
const VeltraErrors& veltraErrors();
