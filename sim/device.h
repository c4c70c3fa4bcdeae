#pragma once

#include <cstdint>

// The device on the board's analog outputs, in its measuring circuit (see circuit.h). Codes are
// 0 to 1023; the volts they stand for are the board's (see BoardErrors): 5 V / 1023 per code
// on an exact board.
class Device {
public:
    // The voltages in V at the nodes the channels read: channel 1's (drain, collector or anode)
    // and, for the bipolar transistors, channel 2's (the base; 0 otherwise).
    struct Volts {
        double measured = 0;
        double base = 0;
    };

    virtual ~Device() = default;

    // Output 1 was set to this code: a model may do its costly work for it now, so that the
    // readings that follow come at once.
    virtual void output1Set(uint16_t output1Code) { (void)output1Code; }
    // The node voltages at these codes of output 0 and output 1.
    virtual Volts volts(uint16_t output0Code, uint16_t output1Code) = 0;
};
