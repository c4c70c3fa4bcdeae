/*
 * Describes each measuring circuit as data and derives netlists and device quantities from it.
 * circuitOf() is the single source: the lookups and lists build their circuits through it, walking
 * everyKind. netlistLines() and quantities() then work from the resulting Circuit, so node names,
 * resistor roles and the reference node must agree within one entry. Raw codes reach quantities()
 * through codeVolts(), which assumes an exact converter. Nothing here keeps mutable state.
 */
#include "circuit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace circuit {

namespace {

// 17 significant digits let a double be read back unchanged: 100 gives "100", 0.1 gives
// "0.10000000000000001". The longest result, with sign and exponent, fits the 40 characters.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The lookups and lists see only the kinds named here, in this order. A new Kind needs an entry
// here as well as a case in circuitOf() and in quantities().
const Kind everyKind[] = {Kind::Nmos, Kind::Pmos, Kind::Npn, Kind::Pnp, Kind::Diode};

}  // namespace

Circuit circuitOf(Kind kind) {
    Circuit c;
    c.kind = kind;
    switch (kind) {
    case Kind::Nmos:
        c.name = "nmos";
        c.spiceType = "NMOS";
        c.element = "M1";
        // Terminal order is fixed by the SPICE element line; ground appears twice because source
        // and bulk are tied together.
        c.terminals = {"d", output1Node, groundNode, groundNode};
        c.resistors = {{"Rdrain", "R_D", output0Node, "d", true}};
        c.channelNodes = {output0Node, "d"};
        c.referenceNode = groundNode;
        c.names = {"U_DS", "I_D", "U_GS", ""};
        break;
    case Kind::Pmos:
        c.name = "pmos";
        c.spiceType = "PMOS";
        c.element = "M1";
        c.terminals = {"d", output1Node, railNode, railNode};
        // The last field, onOutput0, selects rDrain over rBase. From and to only order the nodes
        // in the netlist; quantities() takes the current's sign from the voltages instead.
        c.resistors = {{"Rdrain", "R_D", "d", output0Node, true}};
        c.channelNodes = {output0Node, "d"};
        c.referenceNode = railNode;
        c.sweepsDown = true;
        c.names = {"U_DS", "I_D", "U_GS", ""};
        break;
    case Kind::Npn:
        c.name = "npn";
        c.spiceType = "NPN";
        c.element = "Q1";
        c.terminals = {"c", "b", groundNode};
        c.resistors = {{"Rcollector", "R_C", output0Node, "c", true}, {"Rbase", "R_B", output1Node, "b", false}};
        c.channelNodes = {output0Node, "c", "b"};
        c.referenceNode = groundNode;
        c.names = {"U_CE", "I_C", "U_BE", "I_B"};
        break;
    case Kind::Pnp:
        c.name = "pnp";
        c.spiceType = "PNP";
        c.element = "Q1";
        c.terminals = {"c", "b", railNode};
        c.resistors = {{"Rcollector", "R_C", "c", output0Node, true}, {"Rbase", "R_B", output1Node, "b", false}};
        // A node's position is its channel number: "b" in third place makes channel 2 the base.
        c.channelNodes = {output0Node, "c", "b"};
        c.referenceNode = railNode;
        c.sweepsDown = true;
        c.names = {"U_CE", "I_C", "U_BE", "I_B"};
        break;
    case Kind::Diode:
        c.name = "diode";
        c.spiceType = "D";
        c.element = "D1";
        c.terminals = {"a", groundNode};
        c.resistors = {{"R1", "R", output0Node, "a", true}};
        c.channelNodes = {output0Node, "a"};
        c.referenceNode = groundNode;
        c.usesOutput1 = false;
        c.names = {"U", "I", "", ""};
        break;
    }
    return c;
}

std::vector<Circuit> allCircuits() {
    std::vector<Circuit> circuits;
    for (Kind kind : everyKind) {
        circuits.push_back(circuitOf(kind));
    }
    return circuits;
}

// found is assigned only on a match, so after false the caller still has its old value.
bool findCircuit(const std::string& name, Circuit& found) {
    for (Kind kind : everyKind) {
        Circuit c = circuitOf(kind);
        if (c.name == name) {
            found = std::move(c);
            return true;
        }
    }
    return false;
}

bool circuitForSpiceType(const std::string& spiceType, Circuit& found) {
    for (Kind kind : everyKind) {
        Circuit c = circuitOf(kind);
        // Both sides are lowered, so "Npn" and "npn" both match the stored "NPN".
        if (lowered(c.spiceType) == lowered(spiceType)) {
            found = std::move(c);
            return true;
        }
    }
    return false;
}

std::string circuitNames() {
    std::string names;
    for (Kind kind : everyKind) {
        names += (names.empty() ? "" : ", ") + circuitOf(kind).name;
    }
    return names;
}

bool readsNode(const Circuit& circuit, unsigned channel) {
    return channel < circuit.channelNodes.size();
}

// Ask readsNode() first: at() throws std::out_of_range for a channel without a node, such as 2 on
// an nmos. The reference points into circuit and is valid only as long as that lives.
const std::string& nodeOfChannel(const Circuit& circuit, unsigned channel) {
    return circuit.channelNodes.at(channel);
}

// For an npn with the default resistors and model X this gives "Rcollector out0 c 100", "Rbase
// out1 b 22000" and "Q1 c b 0 X", with no Vrail line.
std::vector<std::string> netlistLines(const Circuit& circuit, const Resistors& resistors, const std::string& modelName,
                                      double railVolts) {
    std::vector<std::string> lines;
    bool rail = false;
    for (const Resistor& r : circuit.resistors) {
        lines.push_back(r.element + " " + r.from + " " + r.to + " " +
                        number(r.onOutput0 ? resistors.rDrain : resistors.rBase));
    }
    std::string device = circuit.element;
    for (const std::string& node : circuit.terminals) {
        device += " " + node;
        // Noted as a flag because pmos names the rail twice, for source and bulk, yet the source
        // may be defined only once.
        rail = rail || node == railNode;
    }
    lines.push_back(device + " " + modelName);
    if (rail) {
        lines.push_back(std::string("Vrail ") + railNode + " " + groundNode + " DC " + number(railVolts));
    }
    return lines;
}

// Both resistances used must be nonzero. Example, pmos at a 5 V rail with R_D 100: output 0 at 2
// V, drain at 4 V and gate at 2 V give U_DS = -1 V, I_D = (2 - 4) / 100 = -0.02 A and U_GS = -3 V.
Quantities quantities(const Circuit& circuit, const NodeVolts& volts, const Resistors& resistors, double railVolts) {
    const double reference = circuit.referenceNode == railNode ? railVolts : 0.0;
    Quantities q;
    q.voltage = volts.measured - reference;
    q.current = (volts.output0 - volts.measured) / resistors.rDrain;
    switch (circuit.kind) {
    case Kind::Nmos:
    case Kind::Pmos:
        q.controlVoltage = volts.output1 - reference;
        q.controlCurrent = 0;
        break;
    case Kind::Npn:
    case Kind::Pnp:
        q.controlVoltage = volts.base - reference;
        // The drop across R_B gives the base current: 2.9 V at output 1 and 0.7 V at the base over
        // 22000 ohms make 0.0001 A.
        q.controlCurrent = (volts.output1 - volts.base) / resistors.rBase;
        break;
    case Kind::Diode:
        // NaN keeps "does not exist" apart from a measured 0. It compares unequal even to itself,
        // so test for it with std::isnan.
        q.controlVoltage = NAN;
        q.controlCurrent = NAN;
        break;
    }
    return q;
}

// Code 1023, not 1024, stands for the full rail: at 5 V, 1023 gives 5 V and 512 about 2.502 V. The
// code is a double so that averaged readings keep their fraction.
double codeVolts(double code, double railVolts) {
    return code * railVolts / 1023.0;
}

Quantities quantitiesFromCodes(const Circuit& circuit, const PointCodes& codes, const Resistors& resistors,
                               double railVolts) {
    // Filled by position, so the order must follow NodeVolts: output0, measured, base, output1.
    // Codes a circuit does not use are converted too, but quantities() ignores them for that kind.
    const NodeVolts volts{codeVolts(codes.output0, railVolts), codeVolts(codes.measured, railVolts),
                          codeVolts(codes.base, railVolts), codeVolts(codes.output1, railVolts)};
    return quantities(circuit, volts, resistors, railVolts);
}

}  // namespace circuit
