#pragma once

#include <string>

// SPICE files for veltra-sim --spice.

// The built-in square-law model as a LEVEL=1 card (W = L, so KP is k), written the way
// files in the wild are: a comment, mixed case, the card continued on "+" lines.
inline std::string squareLawSpiceFile(double threshold, double k, double lambda) {
    return "* the virtual board's square law\n.MODEL Sq_Law nmos (Level=1 VTO=" + std::to_string(threshold) +
           "\n+ KP=" + std::to_string(k) + "\n+ LAMBDA=" + std::to_string(lambda) + ")\n";
}

// A short-channel transistor that is far from square-law: mobility degradation (THETA),
// velocity saturation (VMAX at L = 1 um), series resistances; a PMOS model before it.
inline const char* const level3SpiceFile =
    "* power switch, pair of a kind\n"
    ".model VELTRA_P3 PMOS (LEVEL=3 VTO=-1.9 KP=40u)\n"
    ".model VELTRA_N3 NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u\n"
    "+ THETA=0.12 VMAX=1.5e5 KAPPA=0.3\n"
    "+ RS=0.4 RD=0.4)\n";
