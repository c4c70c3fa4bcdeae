/*
 * Computes the node voltages of the measuring circuit from two output codes: volts turns the codes
 * into voltages and keeps the latest result, solve runs the model for the circuit's kind.
 */
#include "built_in_device.h"

BuiltInDevice::BuiltInDevice(circuit::Kind deviceKind, const BuiltInModels& deviceModels,
                             const BoardErrors& boardErrors)
    : kind(deviceKind), models(deviceModels), errors(boardErrors) {}

Device::Volts BuiltInDevice::volts(uint16_t output0Code, uint16_t output1Code) {
    // The codes alone identify a point, since kind, models and errors stay as constructed.
    if (!latest || latest->output0 != output0Code || latest->output1 != output1Code) {
        latest = Point{output0Code, output1Code,
                       solve(outputVolts(errors, 0, output0Code), outputVolts(errors, 1, output1Code))};
    }
    return latest->volts;
}

Device::Volts BuiltInDevice::solve(double output0, double output1) {
    const double rail = errors.vref;
    const double rDrain = models.mosfet.rDrain;
    Volts v;
    switch (kind) {
    case circuit::Kind::Nmos:
        v.measured = Mosfet(models.mosfet).drainVoltage(output0, output1);
        break;
    case circuit::Kind::Pmos:
        // With a 5 V rail, outputs of 1 V and 2 V are solved as 4 V and 3 V; a drain at 0.5 V
        // there means 4.5 V here.
        v.measured = rail - Mosfet(models.mosfet).drainVoltage(rail - output0, rail - output1);
        break;
    case circuit::Kind::Npn: {
        const BjtNodes nodes = npnNodes(models.bjt, output0, output1, rDrain, models.rBase, bjtNear);
        bjtNear = nodes;
        v.measured = nodes.collector;
        v.base = nodes.base;
        break;
    }
    case circuit::Kind::Pnp: {
        const BjtNodes nodes = npnNodes(models.bjt, rail - output0, rail - output1, rDrain, models.rBase, bjtNear);
        // Stored still mirrored, as the next solve expects it.
        bjtNear = nodes;
        v.measured = rail - nodes.collector;
        v.base = rail - nodes.base;
        break;
    }
    case circuit::Kind::Diode:
        v.measured = output0 - rDrain * diodeCurrent(models.diode, output0, rDrain);
        break;
    }
    return v;
}
