#include "gp_simulator.h"

#include <cmath>
#include <cstdio>

namespace {

// Tight tolerances: the fit takes differences of simulated curves for parameter steps of a few
// parts in 1e5, far below ngspice's default RELTOL of 1e-3.
const char* const tolerances = ".options reltol=1e-8 vntol=1e-11 abstol=1e-16";

std::string spiceText(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

GpSimulator::GpSimulator() = default;

void GpSimulator::setBoards(std::vector<Board> boards) {
    known = std::move(boards);
    loaded = noCircuit;
    if (!known.empty()) {
        probeType = known.front().circuit.spiceType;
    }
}

// A resistance's inner node exists only where the card names the resistance when ngspice sets
// up the circuit: a new set of fitted parameters loads the circuit again, its card holding them.
void GpSimulator::prepare(size_t board, const GpVector& variables, const GpMask& fitted) {
    GpMask mask = fitted;
    for (size_t p = 0; p < gpParameterCount; ++p) {
        mask[p] = mask[p] || gpInfo(p).alwaysFitted;
    }
    if (loaded != board || mask != loadedMask) {
        std::vector<std::string> lines;
        if (board != probeCircuit) {
            const Board& b = known.at(board);
            lines.push_back("veltra-fit Gummel-Poon " + b.circuit.name);
            const std::vector<std::string> net =
                circuit::netlistLines(b.circuit, b.resistors, gpModelName, b.railVolts);
            lines.insert(lines.end(), net.begin(), net.end());
            // Output 0 follows the code of the sweep: a source of the code, a controlled source
            // of its line (in exact integer steps, whichever way the sweep runs).
            lines.push_back("Vcode code 0 DC 0");
            lines.push_back("Vofs ofs 0 DC " + spiceText(b.output0Offset));
            lines.push_back(std::string("Eout0 ") + circuit::output0Node + " ofs code 0 " + spiceText(b.output0Gain));
            lines.push_back(std::string("Vout1 ") + circuit::output1Node + " 0 DC 0");
            lines.push_back(gpModelLine(gpModelName, b.circuit.spiceType, variables, mask));
        } else {
            lines.push_back("veltra-fit Gummel-Poon operating point");
            lines.push_back("Vce c 0 DC 0");
            lines.push_back("Vbe b 0 DC 0");
            lines.push_back("Q1 c b 0 " + std::string(gpModelName));
            lines.push_back(gpModelLine(gpModelName, probeType, variables, mask));
        }
        lines.push_back(tolerances);
        loaded = noCircuit;
        session.load(lines);
        loaded = board;
        loadedMask = mask;
        applied = variables;
        return;
    }
    for (size_t p = 0; p < gpParameterCount; ++p) {
        if (mask[p] && !(variables[p] == applied[p])) {
            applied[p] = std::nan("");
            const double value = gpCardValue(p, variables[p]);
            // ngspice takes an Early voltage or knee current of 0 as none.
            session.command(std::string("altermod veltra_q ") + gpInfo(p).name + " = " +
                            spiceText(std::isfinite(value) ? value : 0.0));
            applied[p] = variables[p];
        }
    }
}

void GpSimulator::set(const std::string& source, double volts) {
    session.command("alter " + source + " dc = " + spiceText(volts));
}

double GpSimulator::single(const std::string& name) const {
    const std::vector<double> values = session.vector(name);
    if (values.size() != 1 || !std::isfinite(values[0])) {
        throw spice::SpiceError("ngspice liefert keine Zahl für " + name);
    }
    return values[0];
}

std::vector<GpSimulator::SweepVolts> GpSimulator::sweeps(const std::vector<Sweep>& wanted, const GpVector& variables,
                                                         const GpMask& fitted) {
    std::vector<SweepVolts> result;
    for (const Sweep& sweep : wanted) {
        prepare(sweep.board, variables, fitted);
        const circuit::Circuit& c = known.at(sweep.board).circuit;
        set("vout1", sweep.output1Volts);
        ++runs;
        if (sweep.count < 2 || sweep.delta == 0) {
            // A held output: one operating point stands for every sample.
            set("vcode", sweep.start);
            session.run("op");
        } else {
            const long last = long(sweep.start) + long(sweep.delta) * long(sweep.count - 1);
            session.run("dc vcode " + std::to_string(sweep.start) + " " + std::to_string(last) + " " +
                        std::to_string(sweep.delta));
        }
        SweepVolts volts{session.vector("v(" + circuit::nodeOfChannel(c, 1) + ")"),
                         session.vector("v(" + circuit::nodeOfChannel(c, 2) + ")")};
        if (volts.collector.size() == 1 && sweep.count > 1) {
            volts.collector.assign(sweep.count, volts.collector[0]);
            volts.base.assign(sweep.count, volts.base[0]);
        }
        if (volts.collector.size() != sweep.count || volts.base.size() != sweep.count) {
            throw spice::SpiceError("die Simulation hat " + std::to_string(volts.collector.size()) + " statt " +
                                    std::to_string(sweep.count) + " Schritte");
        }
        for (size_t j = 0; j < sweep.count; ++j) {
            if (!std::isfinite(volts.collector[j]) || !std::isfinite(volts.base[j])) {
                throw spice::SpiceError("ngspice liefert keine Zahl");
            }
        }
        result.push_back(std::move(volts));
    }
    return result;
}

GpSimulator::Currents GpSimulator::probe(const GpVector& variables, const GpMask& fitted, double baseEmitterVolts,
                                         double collectorEmitterVolts) {
    prepare(probeCircuit, variables, fitted);
    set("vbe", baseEmitterVolts);
    set("vce", collectorEmitterVolts);
    ++runs;
    session.run("op");
    // A source's branch current flows into its + terminal: the device's current leaves it.
    return {-single("vce#branch"), -single("vbe#branch")};
}
