#pragma once

#include <ostream>
#include <string>
#include <vector>

// The table of kurvix's terminal and output choice, shared by the core's command-list test and
// the test of the whole program: the options, what kurvix says about them and the output
// commands it then sends.
struct OutputCase {
    const char* name;
    std::vector<std::string> args;
    std::string messages;  // the reports of the command list, or what the program writes to standard error
    std::string tail;      // the terminal and output commands before the plot command
};

inline void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

// The output commands of the default window.
inline const std::string qtTail = "unset output \nset terminal qt\nunset output\n";

// What kurvix says where it overrides a choice, one text per case of the choice.
inline const std::string caseB = "Kurvix: Ausgabepfad wird bei Ausgabe auf Bildschirm ignoriert.\n";
inline const std::string caseD =
    "Kurvix: Fuer Ausgabe in Datei muss gnuplot Ausgabepfad (mit der option --out) festgelegt werden.\n"
    "Terminal wird auf Standardfenster zurueckgesetzt.\n";
inline const std::string caseE =
    "Kurvix: Terminal nicht unterstuetzt\nAusgabe wird auf Standardfenster zurueckgesetzt.\n";
inline const std::string caseF =
    "Kurvix: Fuer Ausgabe in Datei muss gnuplot terminal festgelegt werden.\n"
    "Ausgabe wird auf Standardfenster zurueckgesetzt.\n";
inline const std::string gpUnset =
    "Kurvix: --gp: Wenn kein Output gesetzt werden soll, lassen Sie die Option --out weg.\n"
    "Ausgabe auf Standard gesetzt\n";
