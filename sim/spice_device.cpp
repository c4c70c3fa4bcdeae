/*
 * Turns a SPICE model card into voltage curves that are looked up by output code. The constructor
 * reads and checks the card, loads one netlist into the ngspice session and sweeps output 0 at the
 * lowest and highest output-1 code. Later codes go through output1Set() or volts(), which rely on
 * sweep() to run ngspice when a curve is not yet in sweeps. The loaded circuit is altered in
 * place, so output 1 must be set before the sweep meant for it.
 */
#include "spice_device.h"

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

// Seventeen significant digits carry a double through text unchanged. std::to_string would keep
// six decimals: 5 / 1023 would become 0.004888, and code 1023 would give about 5.0004 V instead of
// 5.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::runtime_error fileError(const std::string& path, const std::string& reason) {
    return std::runtime_error("SPICE-Datei " + path + ": " + reason);
}

std::string readSpiceFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat check
    // below then refuses it.
    const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        throw fileError(path, std::string("nicht lesbar: ") + std::strerror(errno));
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the file checked is the one read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw fileError(path, "nicht lesbar: keine gewöhnliche Datei");
    }
    // Refused before it is read: a file that large holds no model card worth simulating, and
    // reading it whole would only take the memory.
    const auto tooLarge = [&](const std::string& size) {
        return fileError(path, "zu groß (" + size + ", höchstens " + sys::memoryText(maxSpiceFileBytes) +
                                   "); eine Modellkarte hat wenige kB. Ist es die richtige Datei?");
    };
    if (static_cast<uint64_t>(info.st_size) > maxSpiceFileBytes) {
        throw tooLarge(sys::memoryText(static_cast<uint64_t>(info.st_size)));
    }
    std::string text;
    const sys::IoResult read = sys::readAll(fd.get(), text, maxSpiceFileBytes);
    // Tested ahead of ok() so that a file over the limit gets the size message and not the
    // system's text for EFBIG.
    if (read.error == EFBIG) {
        throw tooLarge("mehr als " + sys::memoryText(maxSpiceFileBytes));  // it grew while being read
    }
    if (!read.ok()) {
        throw fileError(path, std::string("nicht lesbar: ") + std::strerror(read.error));
    }
    return text;
}

SpiceModel modelOf(const std::string& path, const std::string& wanted, const circuit::Circuit& circuit) {
    SpiceModel model;
    std::string error;
    if (!findModel(readSpiceFile(path), wanted, circuit, model, error)) {
        throw fileError(path, error);
    }
    const std::string problem = modelValueProblem(model);
    if (!problem.empty()) {
        throw fileError(path, problem);
    }
    return model;
}

}  // namespace

SpiceDevice::SpiceDevice(const std::string& spicePath, const std::string& modelName,
                         const circuit::Circuit& deviceCircuit, const circuit::Resistors& resistors, bool verbose,
                         const BoardErrors& boardErrors)
    : path(spicePath), circuit(deviceCircuit), errors(boardErrors), session(verbose), sweeps(codeCount) {
    const SpiceModel model = modelOf(path, modelName, circuit);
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
        // Output 0 follows the swept code as the board's does, clamped to its rails.
        const double perCode = errors.vref / 1023.0;
        // The first line is the title, which SPICE does not read as an element. Vcode's volts are
        // the code itself, and Bout0 turns them into board volts: with gain 1, offset 0 and vref
        // 5, code 512 gives 512 * 5 / 1023 = 2.502 V. The offset counts in codes, as it is added
        // before the scaling.
        std::vector<std::string> lines = {"veltra-sim board", model.card, "Vcode code 0 DC 0",
                                          std::string("Bout0 ") + circuit::output0Node + " 0 V = min(max((" +
                                              number(errors.dacGain[0]) + " * v(code) + " +
                                              number(errors.dacOffset[0]) + ") * " + number(perCode) + ", 0), " +
                                              number(errors.vref) + ")"};
        if (circuit.usesOutput1) {
            lines.push_back(std::string("Vout1 ") + circuit::output1Node + " 0 DC 0");
        }
        for (const std::string& line : circuit::netlistLines(circuit, resistors, model.name, errors.vref)) {
            lines.push_back(line);
        }
        lines.push_back(".end");
        session.load(lines);
        // Copied before the sweeps, because each command replaces the session's diagnostics.
        loadWarnings = session.diagnostics();
        sweep(0);
        sweep(codeCount - 1);
    } catch (const spice::SpiceError& e) {
        throw fileError(path, "ngspice kann das Modell " + name + " nicht simulieren: " + e.what());
    }
}

// The slot is filled only after the checks pass, so a failed sweep leaves it empty and the next
// call tries again. The returned reference stays valid because sweeps keeps its size after
// construction. output1Code must be below codeCount.
const SpiceDevice::Sweep& SpiceDevice::sweep(uint16_t output1Code) {
    Sweep& swept = sweeps[circuit.usesOutput1 ? output1Code : 0];
    if (!swept.measured.empty()) {
        return swept;
    }
    if (circuit.usesOutput1) {
        session.command("alter vout1 dc = " + number(outputVolts(errors, 1, output1Code)));
    }
    session.run("dc vcode 0 " + std::to_string(codeCount - 1) + " 1");
    const auto nodeVolts = [&](unsigned channel) {
        std::vector<double> volts = session.vector("v(" + circuit::nodeOfChannel(circuit, channel) + ")");
        // volts() uses the output-0 code as the index, so a sweep that stopped early must not be
        // kept.
        if (volts.size() != codeCount) {
            throw spice::SpiceError("die Spannungsrampe hat " + std::to_string(volts.size()) + " statt " +
                                    std::to_string(codeCount) + " Schritte");
        }
        for (double v : volts) {
            if (!std::isfinite(v)) {
                throw spice::SpiceError("die Spannung an Kanal " + std::to_string(channel) + " ist keine Zahl");
            }
        }
        return volts;
    };
    Sweep result;
    result.measured = nodeVolts(1);
    // An empty base marks a circuit that does not read channel 2; volts() then reports 0.0 for it.
    if (circuit::readsNode(circuit, 2)) {
        result.base = nodeVolts(2);
    }
    swept = std::move(result);
    return swept;
}

void SpiceDevice::output1Set(uint16_t output1Code) {
    try {
        sweep(output1Code);
    } catch (const spice::SpiceError& e) {
        throw fileError(path, "ngspice kann das Modell " + name + " bei Code " + std::to_string(output1Code) +
                                  " an Ausgang 1 nicht simulieren: " + e.what());
    }
}

Device::Volts SpiceDevice::volts(uint16_t output0Code, uint16_t output1Code) {
    // Makes sure the slot is filled. Output-0 code 300 with output-1 code 700 then reads entry 300
    // of slot 700, or of slot 0 when the circuit leaves output 1 unused.
    output1Set(output1Code);
    const Sweep& swept = sweeps[circuit.usesOutput1 ? output1Code : 0];
    return {swept.measured[output0Code], swept.base.empty() ? 0.0 : swept.base[output0Code]};
}
