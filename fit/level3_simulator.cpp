/*
 * Builds small ngspice netlists and evaluates LEVEL=3 parameters on them in one session. A load
 * call puts in a circuit and records its number of transistors and codes; a sweep or probe then
 * alters the model, runs one analysis and reads the vectors back. Each therefore needs its
 * matching load first, and loading another circuit replaces those counts. The parameter values
 * last sent are remembered, so that repeated evaluations send just the changes.
 */
#include "level3_simulator.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// Tight tolerances: the fit takes differences of simulated curves for parameter steps of a
// few parts in 1e5, far below ngspice's default RELTOL of 1e-3.
const char* const tolerances = ".options reltol=1e-7 vntol=1e-10 abstol=1e-15";

// Adds its own lifetime to total when it goes out of scope, so the time of a load or run that
// throws is counted too. It holds a reference, so total must outlive it.
class Stopwatch {
public:
    explicit Stopwatch(double& total) : total(total), start(std::chrono::steady_clock::now()) {}
    ~Stopwatch() { total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
    // A copy would add the same span a second time when it is destroyed.
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    double& total;
    std::chrono::steady_clock::time_point start;
};

// Values that merely let the circuit load with a card; alter replaces parameters before an
// analysis runs.
Level3Vector neutral() {
    Level3Vector v{};
    v[VTO] = 1;
    v[KP] = level3Variable(KP, 0.01);
    return v;
}

Level3Mask allFitted() {
    Level3Mask mask{};
    mask.fill(true);
    return mask;
}

// One transistor per gate voltage, all fed by source (which follows the swept code c), each
// drain joined to it by the element link gives for the transistor's number; the tolerances last.
std::vector<std::string> familyNetlist(const std::string& title, const std::string& source,
                                       const std::vector<double>& gateVolts,
                                       const std::function<std::string(const std::string&)>& link) {
    // SPICE takes the first line as the title, so it must stay in front. Vcode is a voltage source
    // whose volts equal the code: at code 512, v(c) is 512, and the source line scales it to the
    // real voltage.
    std::vector<std::string> lines = {title, level3SimulationCard(neutral(), allFitted()), "Vcode c 0 DC 0", source};
    for (size_t i = 0; i < gateVolts.size(); ++i) {
        // The number from 0 ties the names together: transistor 0 has drain d0 and gate g0, and
        // vectors later asks for results by the same number.
        const std::string n = std::to_string(i);
        lines.push_back(link(n));
        lines.push_back("VG" + n + " g" + n + " 0 DC " + spiceNumber(gateVolts[i]));
        lines.push_back("M" + n + " d" + n + " g" + n + " 0 0 VELTRA_N");
    }
    lines.push_back(tolerances);
    return lines;
}

}  // namespace

Level3Simulator::Level3Simulator() = default;

void Level3Simulator::load(const std::vector<std::string>& lines) {
    Stopwatch watch(elapsed);
    // A newly loaded circuit has the card's values again, so what was sent before no longer holds.
    // Clearing first also covers a load that throws.
    applied.clear();
    session.load(lines);
}

// ngspice's altermod takes one parameter at a time; only those that changed are sent.
void Level3Simulator::alter(const Level3Vector& variables, const Level3Mask& fitted) {
    const std::vector<SpiceParameter> parameters = level3Alteration(variables, fitted);
    if (applied.size() != parameters.size()) {
        applied.assign(parameters.size(), std::numeric_limits<double>::quiet_NaN());
    }
    for (size_t p = 0; p < parameters.size(); ++p) {
        // NaN equals nothing, so an unknown value is always sent.
        if (!(parameters[p].value == applied[p])) {
            // Marked unknown until the command has succeeded; if it throws, the next call sends
            // this parameter again.
            applied[p] = std::numeric_limits<double>::quiet_NaN();
            session.command("altermod veltra_n " + parameters[p].name + " = " + spiceNumber(parameters[p].value));
            applied[p] = parameters[p].value;
        }
    }
}

void Level3Simulator::run(const std::string& analysis) {
    Stopwatch watch(elapsed);
    // Counted before the analysis, so a failed one is included.
    ++runs;
    session.run(analysis);
}

std::vector<std::vector<double>> Level3Simulator::vectors(const std::string& prefix, const std::string& suffix,
                                                          double sign) {
    std::vector<std::vector<double>> curves;
    for (size_t i = 0; i < transistors; ++i) {
        std::vector<double> values = session.vector(prefix + std::to_string(i) + suffix);
        // An analysis that stops early can leave a shorter vector; indexing it by code would then
        // go wrong, so the length is checked first.
        if (values.size() != codes) {
            throw spice::SpiceError("die Spannungsrampe hat " + std::to_string(values.size()) + " statt " +
                                    std::to_string(codes) + " Schritte");
        }
        for (double& v : values) {
            if (!std::isfinite(v)) {
                throw spice::SpiceError("ngspice liefert keine Zahl");
            }
            v *= sign;
        }
        curves.push_back(std::move(values));
    }
    return curves;
}

void Level3Simulator::loadBoard(const std::vector<double>& gateVolts, double rDrain, double voltsPerCode,
                                size_t codeCount) {
    load(familyNetlist("veltra-fit board", "Bsup s 0 V = v(c) * " + spiceNumber(voltsPerCode), gateVolts,
                       [&](const std::string& n) { return "R" + n + " s d" + n + " " + spiceNumber(rDrain); }));
    // Set after load has returned, so a throwing load leaves the earlier counts in place.
    transistors = gateVolts.size();
    codes = codeCount;
}

std::vector<std::vector<double>> Level3Simulator::boardSweep(const Level3Vector& variables, const Level3Mask& fitted) {
    alter(variables, fitted);
    // Both ends are included: 1024 codes give "dc vcode 0 1023 1" and 1024 values. codes must be
    // at least 1, since codes - 1 is unsigned.
    run("dc vcode 0 " + std::to_string(codes - 1) + " 1");
    return vectors("v(d", ")", 1);
}

void Level3Simulator::setGates(const std::vector<double>& gateVolts) {
    // Extra voltages are ignored, and after loadProbe, which sets transistors to 0, nothing is
    // changed.
    for (size_t i = 0; i < gateVolts.size() && i < transistors; ++i) {
        session.command("alter vg" + std::to_string(i) + " dc = " + spiceNumber(gateVolts[i]));
    }
}

void Level3Simulator::loadOutputFamily(const std::vector<double>& gateVolts, double voltsPerCode, size_t codeCount) {
    // Each VI is a zero-volt source serving as an ammeter. Its + terminal is at dd, so current
    // into the drain counts positive and outputSweep needs no change of sign.
    load(familyNetlist("veltra-fit output family", "Bds dd 0 V = v(c) * " + spiceNumber(voltsPerCode), gateVolts,
                       [](const std::string& n) { return "VI" + n + " dd d" + n + " DC 0"; }));
    transistors = gateVolts.size();
    codes = codeCount;
}

std::vector<std::vector<double>> Level3Simulator::outputSweep(const Level3Vector& variables, const Level3Mask& fitted) {
    alter(variables, fitted);
    run("dc vcode 0 " + std::to_string(codes - 1) + " 1");
    return vectors("vi", "#branch", 1);
}

void Level3Simulator::loadProbe() {
    load({"veltra-fit operating point", level3SimulationCard(neutral(), allFitted()), "Vd d 0 DC 0", "Vg g 0 DC 0",
          "M1 d g 0 0 VELTRA_N", ".options reltol=1e-9 vntol=1e-12 abstol=1e-18"});
    // The probe is read by probeCurrent directly; zero counts keep the numbered names of the
    // families out of use.
    transistors = 0;
    codes = 0;
}

double Level3Simulator::probeCurrent(const Level3Vector& variables, const Level3Mask& fitted, double gateVolts,
                                     double drainVolts) {
    alter(variables, fitted);
    session.command("alter vg dc = " + spiceNumber(gateVolts));
    session.command("alter vd dc = " + spiceNumber(drainVolts));
    run("op");
    const std::vector<double> current = session.vector("vd#branch");
    // An operating point yields one value per vector, so any other length means there is no usable
    // result.
    if (current.size() != 1 || !std::isfinite(current[0])) {
        throw spice::SpiceError("ngspice liefert keinen Drainstrom");
    }
    // The source's branch current flows into its + terminal: the drain current leaves it.
    return -current[0];
}
