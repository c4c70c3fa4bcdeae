#pragma once

class Veltra;
struct DemoCommand;

// veltra-demo kalibrieren: calibrates the board (the driver object) and stores the calibration.
//
// 1. Output 0 against the multimeter: the readings of command.references, or, without them,
//    output 0 is set to codes 200 and 900 in turn (gate at 0) and the reading asked for on the
//    terminal ("4,87" and "4.87" both count).
// 2. Output 0 swept over all codes with the gate at 0, read on channels 0 and 1.
// 3. With command.loopback (output 1 wired to that channel), output 1 swept in steps of 4 codes
//    with the supply at 0 and read back on that channel, which counts as reading like channel 0.
//    Without it output 1 stays nominal, and the routine says so.
// The resistors of command.measuredResistors (--resistor) are stored with it, beside those of the
// adapter's earlier calibration in that file, which are kept where not measured again.
// It prints each line's gain and offset, the reference in V and the resistors, warns of values far from those
// of a working board, and writes the calibration as command.calibration or as the adapter's
// file under calibrationFolder() (calibration_store.h), replacing an earlier one only once the
// new one is complete. A folder that is not the user's own or that others may write to is
// refused before anything is measured, values no board has (calibrationRefusal) after the
// sweeps; neither is stored. Both analog outputs are at 0 at its end on every way out.
// Returns the exit status: 0 when stored, 1 after an error, 128 + the signal after SIGINT or
// SIGTERM.
int kalibrieren(Veltra& board, const DemoCommand& command);
