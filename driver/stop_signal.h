#pragma once

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE only mark a stop, which the demo takes between two
// board requests (a signal also ends a wait of the driver). A second signal of the same kind ends
// the program, except SIGPIPE: every later write to the closed pipe raises it again, and the
// writes then just fail. A signal the program was started to ignore (nohup) stays ignored.
void catchStopSignals();
// The first signal that asked for the stop, or 0.
int stopSignal();
// The name of a stop signal ("SIGINT"), for messages.
const char* stopSignalName(int signal);
