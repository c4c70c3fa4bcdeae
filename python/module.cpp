/*
 * Builds the Python module veltra by running each bind function once, the exception classes first.
 */
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(veltra, module) {
    module.doc() = "Veltra-Board, Messdateien schreiben und lesen.";
    module.attr("__version__") = VELTRA_VERSION;
    bindErrors(module);
    bindWriter(module);
    bindBoard(module);
    bindReader(module);
    bindFit(module);
}
