#pragma once

#include <string>
#include <vector>

// Terminal names accepted by --terminal and "set term", compared exactly.
inline const std::vector<std::string> gpterminals = {
    "qt",         "x11",        "png",   "pngcairo", "jpeg",     "gif",      "svg",    "emf",      "pdf",
    "pdfcairo",   "postscript", "hpgl",  "pcl5",     "epslatex", "epscairo", "latex",  "pslatex",  "pstex",
    "cairolatex", "emtex",      "eepic", "tpic",     "tikz",     "texdraw",  "canvas", "tkcanvas", "dumb",
    "dxf",        "fig",        "corel", "pstricks", "tgif",     "vttek",    "lua",    "tek40xx",  "tek410x",
    "cgm",        "mf",         "qms",   "xlib",     "context",  "mp",       "xterm",  "pop",      "push"};

// Terminals that draw on screen or in the console; they take no output file.
inline const std::vector<std::string> gpterminalsinteractive = {"qt", "x11", "dumb", "pop", "push"};
