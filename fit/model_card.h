#pragma once

#include <string>

#include "square_law.h"

// The SPICE LEVEL=1 model card of the parameters, with KP = k for W = L:
// ".model VELTRA_N NMOS (LEVEL=1 VTO=... KP=... LAMBDA=...)" and a line end.
std::string spiceModelCard(const SquareLawParams& params);
