#pragma once

#include <cstdint>
#include <string>

class Veltra;

// Switches the gate (analog output 1) off first, so that the transistor stops drawing current,
// then the supply (analog output 0), each on its own: the supply is switched off even when the
// gate's switch-off failed. A refusal is tried again a few times, a lost reply once more, and a
// line that is gone is not waited for. Returns an empty string when the board acknowledged both,
// else a German message naming what may still be on and why; it prints nothing itself.
//
// safeCode is the code both outputs go to: 0 where the device sits between an output and
// ground, 1023 for the circuits whose source or emitter is at the rail (pmos, pnp), where an
// output at the rail leaves no voltage across the device and the gate or base off.
std::string setSafeState(Veltra& board, uint16_t safeCode = 0);
