#pragma once

class Veltra;

// Gate off first, so that the transistor stops drawing current, then the supply. Best effort:
// a refusal is tried again and then reported, and a dead link ends the attempt at its first
// failure with a warning.
void setSafeState(Veltra& board);
