#pragma once

#include <string>

// One transistor of a card's model at an operating point, from ngspice's batch mode: U_GS and
// U_DS driven by sources, source and bulk at ground, no L and W on the instance.
struct NgspicePoint {
    double current = 0;      // I_D (A)
    double gm = 0, gds = 0;  // ngspice's own @m1[gm], @m1[gds] (S), of the inner device
    // dI_D/dU_GS and dI_D/dU_DS at the terminals (S), by central differences of 1 mV of the DC
    // current. With RS or RD these differ from @m1[gm], @m1[gds]; and the LEVEL=3 model's own
    // gm with VMAX in saturation is not the derivative of its current (2 % apart).
    double gmTerminal = 0;
    double gdsTerminal = 0;
    double threshold = 0;  // @m1[von] (V)
};

// Fails the calling test when ngspice does not run or gives no values.
NgspicePoint ngspicePoint(const std::string& cardPath, const std::string& model, double gateVolts, double drainVolts,
                          const std::string& workDir);
