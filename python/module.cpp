#include <pybind11/numpy.h>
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
    bindCapture(module);
    // numpy is loaded with the module, not within the first call that returns an array
    // (there it would cost a paced sequence a third of its line time).
    pybind11::module_::import("numpy");
    pybind11::array_t<uint16_t>(0);
}
