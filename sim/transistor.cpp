/*
 * Converts supply and gate codes to volts as analog outputs 0 and 1, then asks the square-law
 * formula.
 */
#include "transistor.h"

double SquareLawTransistor::drainVolts(uint16_t supplyCode, uint16_t gateCode) {
    return mosfet.drainVoltage(outputVolts(errors, 0, supplyCode), outputVolts(errors, 1, gateCode));
}
