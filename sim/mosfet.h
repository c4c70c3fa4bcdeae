#pragma once

// An n-channel enhancement MOSFET with a drain resistor, source at ground:
//
//   supply --[ rDrain ]-- drain --|MOSFET|-- ground,   gate driven separately.
//
// Square-law model with channel-length modulation, for Vgs above the threshold:
//   triode     (Vds <  Vov): Id = k * (Vov * Vds - Vds^2 / 2) * (1 + lambda * Vds)
//   saturation (Vds >= Vov): Id = k / 2 * Vov^2 * (1 + lambda * Vds)
// with Vov = Vgs - threshold; below the threshold no current flows. The drain voltage
// solves supply - rDrain * Id(Vds) = Vds, found by bisection (the left side falls with Vds).
struct MosfetParams {
    double threshold = 1.9;  // V
    double k = 0.08;         // A/V^2
    double lambda = 0.05;    // 1/V
    double rDrain = 100.0;   // Ohm: 5 V across it is 50 mA
};

class Mosfet {
public:
    explicit Mosfet(MosfetParams params = {});

    double drainCurrent(double gateVolts, double drainVolts) const;
    double drainVoltage(double supplyVolts, double gateVolts) const;

private:
    MosfetParams params;
};
