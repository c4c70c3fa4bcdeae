#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "circuit.h"

// The device model of a SPICE file: its first ".model NAME TYPE (...)" card of a type (NMOS,
// PMOS, NPN, PNP or D), or the one of the given name. Keywords, names and the type are
// case-insensitive; "+" lines continue the line before them, "*" lines are comments.
struct SpiceModel {
    std::string name;  // as written in the file
    std::string type;  // as written in the file
    std::string card;  // the whole card on one line, continuations joined by a space
    // The ".subckt" the card stands in (the innermost, as written), empty when it stands alone;
    // then the names of that subcircuit's elements (its other devices, sources, instances),
    // which taking the card alone drops.
    std::string subcircuit;
    std::vector<std::string> subcircuitElements;
};

// The largest SPICE file read for a model (bytes): a model card is a few kB, a vendor's
// library of many models a few hundred.
constexpr size_t maxSpiceFileBytes = 4000000;

using NmosModel = SpiceModel;

// Finds the model of the circuit's device type (circuit.spiceType) in the text of a SPICE file;
// wanted empty for the first model of that type. False with the German reason in error when
// there is none, or the named one is of another type: then the reason names the circuit, the
// type it needs and the type the file has, with the circuit that takes that one.
bool findModel(const std::string& text, const std::string& wanted, const circuit::Circuit& circuit, SpiceModel& model,
               std::string& error);
// The same for the nmos circuit.
bool findNmosModel(const std::string& text, const std::string& wanted, NmosModel& model, std::string& error);

// A value of a card's parameter as a number: a SPICE number with its scale suffix (T, G, MEG,
// K, MIL, M, U, N, P, F, A; letters after it are a unit and ignored), or an expression in
// braces or quotes of such numbers with + - * / and parentheses. False when the value is
// something else (a name, a function): ngspice judges those. A number too large for a double
// (1e999) or a division by zero gives a non-finite value.
bool spiceValue(const std::string& text, double& value);

// Whether the card's device can conduct sensibly: every parameter whose value is a number or
// constant expression must be finite (not 1e999, {1/0}, NaN or Inf); for a MOSFET KP, W and L,
// for a diode or bipolar transistor IS, and for a bipolar transistor BF, where given, above 0.
// Empty when it can, else the German reason naming the model, the parameter, its value as
// written and the limit.
std::string modelValueProblem(const SpiceModel& model);
