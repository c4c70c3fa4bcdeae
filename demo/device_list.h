#pragma once

#include <ostream>
#include <string>

// veltra-demo --list-devices: one line on out per adapter it can see, the device given with
// --device first (if any), then VELTRA_DEVICE (if set), every /dev/serial/by-id/* entry with
// the device it names, every /dev/ttyUSB* and /dev/ttyACM*; each "frei", "belegt" (another
// program holds it, found by the driver's own lock without disturbing that program) or why it
// cannot be opened. With none, a line says so and how to start the virtual board. Returns the
// exit status: 0 when it could look, 1 (with the reason on err) when a folder could not be read.
int listDevices(const std::string& device, std::ostream& out, std::ostream& err);
