#pragma once

#include <string>

#include "channel.h"
#include "square_law.h"

// The SPICE LEVEL=1 model card of the parameters (fitted as an n-channel device, see channel.h),
// with KP = k for W = L: ".model VELTRA_N NMOS (LEVEL=1 VTO=... KP=... LAMBDA=...)" and a line
// end; for channel P ".model VELTRA_P PMOS (LEVEL=1 VTO=-... KP=... LAMBDA=...)".
std::string spiceModelCard(const SquareLawParams& params, Channel channel = Channel::N);
