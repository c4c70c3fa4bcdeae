#pragma once

#include <cstdint>

#include "board_errors.h"
#include "mosfet.h"

// The transistor on the board's analog outputs, in the board's circuit: the supply (analog
// output 0) through the drain resistor into the drain, the gate at analog output 1, source
// and bulk at ground. Codes are 0 to 1023; the volts they stand for are the board's (see
// BoardErrors): 5 V / 1023 per code on an exact board.
class Transistor {
public:
    virtual ~Transistor() = default;

    // The gate was set to this code: a model may do its costly work for it now, so that the
    // readings that follow come at once.
    virtual void gateSet(uint16_t gateCode) { (void)gateCode; }
    // The drain voltage in volts at these supply and gate codes.
    virtual double drainVolts(uint16_t supplyCode, uint16_t gateCode) = 0;
};

// The built-in square-law transistor (see Mosfet).
class SquareLawTransistor : public Transistor {
public:
    explicit SquareLawTransistor(const MosfetParams& params, const BoardErrors& errors = {})
        : mosfet(params), errors(errors) {}

    double drainVolts(uint16_t supplyCode, uint16_t gateCode) override;

private:
    Mosfet mosfet;
    BoardErrors errors;
};
