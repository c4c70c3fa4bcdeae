#include "transistor.h"

double codeToVolts(uint16_t code) {
    return code * 5.0 / 1023.0;
}

double SquareLawTransistor::drainVolts(uint16_t supplyCode, uint16_t gateCode) {
    return mosfet.drainVoltage(codeToVolts(supplyCode), codeToVolts(gateCode));
}
