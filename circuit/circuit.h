#pragma once

#include <string>
#include <vector>

// The measuring circuits of the board: which device sits on the board, how the board's two
// analog outputs drive it, which channel reads which node, the netlist for ngspice and how the
// readings become the device's voltages and currents.
//
// The board: analog output 0 and 1 each give 0 V up to the board's reference (5 V nominal) and
// can sink current; the board's rail is that reference (railVolts below, the calibrated value
// where one is known). Channel 0 always reads output 0. The circuits:
//
//   nmos   output 0 --R_D-- drain; source and bulk at ground; output 1 = gate.
//          channel 1 the drain.
//   pmos   source and bulk at the rail; output 1 = gate; drain --R_D-- output 0.
//          channel 1 the drain. Output 0 is swept from the rail down.
//   npn    output 0 --R_C-- collector; emitter at ground; output 1 --R_B-- base.
//          channel 1 the collector, channel 2 the base.
//   pnp    emitter at the rail; output 1 --R_B-- base; collector --R_C-- output 0.
//          channels as for npn. Output 0 is swept from the rail down.
//   diode  output 0 --R-- anode; cathode at ground. channel 1 the anode.
//
// R_D, R_C and the diode's R are the output-0 resistor (Resistors::rDrain), R_B the output-1
// resistor (Resistors::rBase).
//
// Signs are those SPICE writes: a current is positive into the device terminal it is named
// after, a voltage is that of the first terminal against the second. A PMOS or PNP that conducts
// thus has a negative I_D, U_DS, U_GS (I_C, U_CE, U_BE, I_B).
namespace circuit {

// The device of a circuit.
enum class Kind { Nmos, Pmos, Npn, Pnp, Diode };

// The nodes of the netlist by their names in it: "0" ground, "rail" the board's rail, "out0" and
// "out1" the board's analog outputs; the device's own nodes are named in Circuit::channelNodes.
constexpr const char* groundNode = "0";
constexpr const char* railNode = "rail";
constexpr const char* output0Node = "out0";
constexpr const char* output1Node = "out1";

// A resistor between two nodes. Its value is Resistors::rDrain when onOutput0, else
// Resistors::rBase.
struct Resistor {
    std::string element;  // the netlist's element name, e.g. "Rdrain"
    std::string label;    // the name in the circuit's drawing: "R_D", "R_C", "R" or "R_B"
    std::string from;     // node names
    std::string to;
    bool onOutput0 = true;
};

// The resistor values of a circuit, in ohms; recorded with every capture.
struct Resistors {
    double rDrain = 100;   // R_D, R_C or the diode's R: between output 0 and the device
    double rBase = 22000;  // R_B: between output 1 and the base (npn and pnp only)
};

// The names of a circuit's device quantities (see Quantities), as labels are written.
struct QuantityNames {
    std::string voltage;         // "U_DS", "U_CE" or "U"
    std::string current;         // "I_D", "I_C" or "I"
    std::string controlVoltage;  // "U_GS", "U_BE"; empty for the diode
    std::string controlCurrent;  // "I_B"; empty for the MOSFETs and the diode
};

// One measuring circuit.
struct Circuit {
    Kind kind = Kind::Nmos;
    std::string name;       // as --circuit takes it: "nmos", "pmos", "npn", "pnp", "diode"
    std::string spiceType;  // the type of the SPICE .model card: "NMOS", "PMOS", "NPN", "PNP", "D"
    std::string element;    // the device's element name in the netlist: "M1", "Q1" or "D1"
    // The device's nodes in the order of its SPICE element line: drain, gate, source, bulk (M);
    // collector, base, emitter (Q); anode, cathode (D).
    std::vector<std::string> terminals;
    std::vector<Resistor> resistors;
    // Per channel from 0, the node it reads (channel 0: "out0"); the channels after these read
    // nothing of the circuit.
    std::vector<std::string> channelNodes;
    // The node the device's voltages are taken against: the source or emitter node ("0" or
    // "rail"), the cathode for the diode.
    std::string referenceNode;
    bool usesOutput1 = true;  // false for the diode: output 1 is not wired
    bool sweepsDown = false;  // output 0 is swept from the rail down (pmos, pnp)
    QuantityNames names;
};

// Every circuit, in the order nmos, pmos, npn, pnp, diode.
std::vector<Circuit> allCircuits();
// The circuit of a kind.
Circuit circuitOf(Kind kind);
// The circuit of this name (exactly as in Circuit::name). False when there is none.
bool findCircuit(const std::string& name, Circuit& found);
// The circuit whose device a SPICE .model card of this type is (case-insensitive: "nmos",
// "NPN", "d"). False when no circuit takes that type.
bool circuitForSpiceType(const std::string& spiceType, Circuit& found);
// The names of every circuit, joined by ", " ("nmos, pmos, npn, pnp, diode").
std::string circuitNames();

// Whether a channel reads a node of the circuit (and which: nodeOfChannel); for the others
// the board gives its fixed values.
bool readsNode(const Circuit& circuit, unsigned channel);
const std::string& nodeOfChannel(const Circuit& circuit, unsigned channel);

// The netlist lines of the circuit for ngspice, without title, model card, the sources of the
// two outputs and ".end": the resistors (values in ohms from resistors), the device as element
// Circuit::element of the model modelName, and where the circuit uses the rail the source
// "Vrail rail 0 DC <railVolts>". The caller drives the nodes "out0" and "out1" (a source from
// each to ground; out1 only when Circuit::usesOutput1). Numbers are written with 17 digits.
std::vector<std::string> netlistLines(const Circuit& circuit, const Resistors& resistors, const std::string& modelName,
                                      double railVolts);

// The voltages in V the board reads or gives at one point of a sweep.
struct NodeVolts {
    double output0 = 0;   // channel 0: output 0
    double measured = 0;  // channel 1: drain, collector or anode
    double base = 0;      // channel 2: the base (npn, pnp; not used otherwise)
    double output1 = 0;   // what output 1 gives (the gate itself for the MOSFETs; not used for the diode)
};

// The device's quantities at one point, in V and A with SPICE's signs (see above):
//   nmos  voltage U_DS = measured,          current I_D = (output0 - measured) / R_D,
//         controlVoltage U_GS = output1,    controlCurrent 0 (the gate draws none);
//   pmos  U_DS = measured - rail,           I_D = (output0 - measured) / R_D,
//         U_GS = output1 - rail,            0;
//   npn   U_CE = measured,                  I_C = (output0 - measured) / R_C,
//         U_BE = base,                      I_B = (output1 - base) / R_B;
//   pnp   U_CE = measured - rail,           I_C = (output0 - measured) / R_C,
//         U_BE = base - rail,               I_B = (output1 - base) / R_B;
//   diode U = measured,                     I = (output0 - measured) / R,
//         controlVoltage and controlCurrent NaN (there are none).
// railVolts is the board's rail in V. The names of the four are Circuit::names.
struct Quantities {
    double voltage = 0;
    double current = 0;
    double controlVoltage = 0;
    double controlCurrent = 0;
};
Quantities quantities(const Circuit& circuit, const NodeVolts& volts, const Resistors& resistors, double railVolts);

// The voltage in V a 10-bit code stands for on a board of this rail (railVolts / 1023 per code):
// a reading of a channel or the setting of an output.
double codeVolts(double code, double railVolts);

// The codes of one point of a sweep: the readings of channels 0, 1 and 2 and the code of output 1.
struct PointCodes {
    double output0 = 0;
    double measured = 0;
    double base = 0;
    double output1 = 0;
};
// quantities() of the volts the codes stand for on an exact board of this rail (see codeVolts);
// a calibrated board turns its codes into volts first and calls quantities().
Quantities quantitiesFromCodes(const Circuit& circuit, const PointCodes& codes, const Resistors& resistors,
                               double railVolts);

}  // namespace circuit
