#pragma once

#include <string>

// The transistor model of a SPICE file: its first ".model NAME NMOS (...)" card, or the
// one of the given name. Keywords, names and the type are case-insensitive; "+" lines
// continue the line before them, "*" lines are comments.
struct NmosModel {
    std::string name;  // as written in the file
    std::string card;  // the whole card on one line, continuations joined by a space
};

// Finds the model in the text of a SPICE file; wanted empty for the first NMOS model.
// False with the German reason in error when there is none (or the named one is not NMOS).
bool findNmosModel(const std::string& text, const std::string& wanted, NmosModel& model, std::string& error);
