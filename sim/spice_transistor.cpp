/*
 * Computes the drain voltages of an NMOS model card with ngspice, as one curve over the supply
 * codes for each gate code used. The constructor builds a fixed circuit around the card and tries
 * it at gate codes 0 and 1023. gateSet() adds the curve for a further code, and drainVolts() calls
 * it before reading from drains. Curves stay in drains for the object's life, while the session's
 * circuit holds just the gate voltage last set.
 */
#include "spice_transistor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fd_io.h"
#include "memory_available.h"
#include "spice_card.h"
#include "unique_fd.h"

namespace {

constexpr size_t codeCount = 1024;

// The longest text this format gives, with a sign and a three-digit exponent, is 24 characters, so
// it fits the buffer.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::runtime_error fileError(const std::string& path, const std::string& reason) {
    return std::runtime_error("SPICE-Datei " + path + ": " + reason);
}

std::string readSpiceFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before fstat could
    // refuse it.
    const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        throw fileError(path, std::string("nicht lesbar: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw fileError(path, "nicht lesbar: keine gewöhnliche Datei");
    }
    // Refused before it is read: a file that large holds no model card worth simulating, and
    // reading it whole would only take the memory.
    const auto tooLarge = [&](const std::string& size) {
        return fileError(path, "zu groß (" + size + ", höchstens " + sys::memoryText(maxSpiceFileBytes) +
                                   "); eine Modellkarte hat wenige kB. Ist es die richtige Datei?");
    };
    // A file of exactly 4000000 bytes passes this test; one byte more is refused.
    if (static_cast<uint64_t>(info.st_size) > maxSpiceFileBytes) {
        throw tooLarge(sys::memoryText(static_cast<uint64_t>(info.st_size)));
    }
    std::string text;
    const sys::IoResult read = sys::readAll(fd.get(), text, maxSpiceFileBytes);
    if (read.error == EFBIG) {
        throw tooLarge("mehr als " + sys::memoryText(maxSpiceFileBytes));  // it grew while being read
    }
    if (!read.ok()) {
        throw fileError(path, std::string("nicht lesbar: ") + std::strerror(read.error));
    }
    return text;
}

// An empty wanted takes the first NMOS card. Checking the values here means that a card with KP =
// 0, say, is refused with a reason naming the parameter before it reaches ngspice.
NmosModel modelOf(const std::string& path, const std::string& wanted) {
    NmosModel model;
    std::string error;
    if (!findNmosModel(readSpiceFile(path), wanted, model, error)) {
        throw fileError(path, error);
    }
    const std::string problem = modelValueProblem(model);
    if (!problem.empty()) {
        throw fileError(path, problem);
    }
    return model;
}

}  // namespace

SpiceTransistor::SpiceTransistor(const std::string& spicePath, const std::string& modelName, double rDrain,
                                 bool verbose, const BoardErrors& boardErrors)
    : path(spicePath), errors(boardErrors), session(verbose), drains(codeCount) {
    const NmosModel model = modelOf(path, modelName);
    // Set ahead of the try block, as the error texts below and in gateSet() use it.
    name = model.name;
    if (!model.subcircuit.empty()) {
        std::string elements;
        for (const std::string& element : model.subcircuitElements) {
            elements += (elements.empty() ? "" : ", ") + element;
        }
        cardNotes.push_back("SPICE-Datei " + path + ": das Modell " + name + " steht im Unterschaltkreis " +
                            model.subcircuit + "; simuliert wird nur diese .model-Karte" +
                            (elements.empty() ? std::string(".")
                                              : ", ohne die übrigen Elemente des Unterschaltkreises (" + elements +
                                                    "). Ist das gewollt, etwa ohne Gate-Widerstand oder Body-Diode?"));
    }
    try {
        // The supply follows the swept code as output 0 of the board does, clamped to its rails.
        const double perCode = errors.vref / 1023.0;
        // With gain 1, offset 3 and vref 5, code 1023 gives 1026 * 5 / 1023 = 5.015 V, which min()
        // holds at 5; a negative sum is held at 0.
        const std::string supply = "Bsup s 0 V = min(max((" + number(errors.dacGain[0]) + " * v(c) + " +
                                   number(errors.dacOffset[0]) + ") * " + number(perCode) + ", 0), " +
                                   number(errors.vref) + ")";
        // M1 lists drain, gate, source and bulk, the last two on ground. Vgate starts at 0 V and
        // sweep() alters it, so one load serves all gate codes.
        session.load({"veltra-sim board", model.card, "Vcode c 0 DC 0", supply, "Rdrain s d " + number(rDrain),
                      "Vgate g 0 DC 0", "M1 d g 0 0 " + model.name, ".end"});
        loadWarnings = session.diagnostics();
        sweep(0);
        sweep(codeCount - 1);
    } catch (const spice::SpiceError& e) {
        throw fileError(path, "ngspice kann das Modell " + name + " nicht simulieren: " + e.what());
    }
}

// A non-empty slot means a finished curve, which is returned without running ngspice.
const std::vector<double>& SpiceTransistor::sweep(uint16_t gateCode) {
    std::vector<double>& drain = drains[gateCode];
    if (!drain.empty()) {
        return drain;
    }
    session.command("alter vgate dc = " + number(outputVolts(errors, 1, gateCode)));
    // Steps of 1 V from 0 to 1023 make 1024 points, so a point's index is its supply code.
    session.run("dc vcode 0 " + std::to_string(codeCount - 1) + " 1");
    std::vector<double> volts = session.vector("v(d)");
    if (volts.size() != codeCount) {
        throw spice::SpiceError("die Spannungsrampe hat " + std::to_string(volts.size()) + " statt " +
                                std::to_string(codeCount) + " Schritte");
    }
    // One NaN or infinite point rejects the whole curve, since a kept curve is not checked again.
    for (double v : volts) {
        if (!std::isfinite(v)) {
            throw spice::SpiceError("die Drainspannung ist keine Zahl");
        }
    }
    drain = std::move(volts);
    return drain;
}

// Runs the sweep before the readings need it, and adds the file, model and gate code to ngspice's
// reason when it fails.
void SpiceTransistor::gateSet(uint16_t gateCode) {
    try {
        sweep(gateCode);
    } catch (const spice::SpiceError& e) {
        throw fileError(path, "ngspice kann das Modell " + name + " bei Gate-Code " + std::to_string(gateCode) +
                                  " nicht simulieren: " + e.what());
    }
}

double SpiceTransistor::drainVolts(uint16_t supplyCode, uint16_t gateCode) {
    gateSet(gateCode);
    // Once gateSet() has returned, the slot holds 1024 values, one for each supplyCode from 0 to
    // 1023.
    return drains[gateCode][supplyCode];
}
