#pragma once

#include <string>
#include <vector>

// veltra-fit --modell gp: the Gummel-Poon card of a bipolar transistor from its captures.

struct GpOptions {
    bool json = false;
    std::vector<std::string> paths;  // captures, each with its record beside it
    bool operatingPointGiven = false;
    double current = 0;  // |I_C|, A
    double voltage = 0;  // |U_CE|, V
};

// Where the h_FE pictures of a run go: the first capture's name without ".zmf", followed by
// "-hfe.zmf" (the measured h_FE) and "-hfe-modell.zmf" (the card's, for kurvix --overlay).
std::string hfePath(const std::string& measurementPath);
std::string hfeModelPath(const std::string& measurementPath);

// Reads every capture's record (DATEI.aufnahme.json), fits the card to all of them together with
// ngspice in this process and writes, as one set, FILE.lib (.model VELTRA_Q NPN or PNP), FILE.json,
// FILE-modell.zmf (the card's output family on the first output family's axes, where one was
// given), FILE-hfe.zmf and FILE-hfe-modell.zmf, FILE the first capture. Prints the warnings on
// standard error and the result (text, or the JSON with options.json) on standard output.
// Returns the program's status: 0 when the card was written; 1 (with a message on standard
// error) for a capture without a readable record, of another circuit, a fit that fails, or a
// set that cannot be written.
int runGummelPoonFit(const GpOptions& options);
