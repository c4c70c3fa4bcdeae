#pragma once

// SIGINT and SIGTERM only mark a stop, which the demo takes between two board requests (a
// signal also ends a wait of the driver); a second signal of the same kind ends the program.
void catchStopSignals();
// The signal that asked for the stop, or 0.
int stopSignal();
