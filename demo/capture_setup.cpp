/*
 * Turns the command's options and the board's calibration into what a capture needs before its
 * first sequence. There are two products: the plan that drives the board, computed with the
 * calibrated rail and resistors, and the plan for the record, computed for a nominal 5 V board. A
 * routine's record plan then goes through recordSetup, which adds the options, the resistors in
 * use, the board and the date.
 */
#include "capture_setup.h"

#include "calibration.h"
#include "calibration_store.h"
#include "capture_calibration.h"
#include "circuit_sweep.h"
#include "demo_options.h"

CaptureRecord::Setup recordSetup(const RecordPlan& plan, const DemoCommand& command,
                                 const CaptureCalibration& calibration, const std::string& devicePath,
                                 const std::string& firmware) {
    CaptureRecord::Setup setup;
    setup.routine = plan.routine;
    setup.circuit = plan.circuit;
    // The resistors as the capture uses them: an option, else the calibration's, else the default.
    const CaptureResistors resistors =
        captureResistors(plan.circuit, command.resistors, command.rDrainGiven, command.rBaseGiven, calibration.get());
    setup.resistors = resistors.values;
    setup.rDrainSource = resistors.drainSource;
    setup.rBaseSource = resistors.baseSource;
    setup.id = command.id;
    setup.board = firmware;
    // The device path stands in as the adapter's name only when the calibration has none.
    setup.adapter = calibration.adapter.empty() ? devicePath : calibration.adapter;
    setup.date = utcNow();
    setup.stepped = plan.stepped;
    setup.unit = plan.unit;
    setup.values = plan.values;
    setup.average = command.average;
    setup.settleMs = command.settleMs;
    setup.start = plan.start;
    setup.delta = plan.delta;
    setup.count = plan.count;
    setup.calibrationJson =
        calibrationRecordJson(calibration.get(), calibration.path, calibration.adapter, calibration.path);
    return setup;
}

std::vector<double> gateVolts(uint16_t first, uint16_t step, size_t curves) {
    std::vector<double> volts;
    for (size_t k = 0; k < curves; ++k) {
        // The cast makes the sum a double: with first 440 and step 20, curve 8 converts code 600.
        volts.push_back(circuit::codeVolts(first + step * static_cast<double>(k), 5.0));
    }
    return volts;
}

bool historicOutputFamily(const circuit::Circuit& circuit, const DemoCommand& command) {
    // One option that differs is enough to leave the historic path, since its file has fixed gate
    // codes, one sequence per curve and no settling time.
    return circuit.kind == circuit::Kind::Nmos && !command.steps && command.average == 1 && command.settleMs == 0 &&
           !command.rDrainGiven;
}

CircuitCapture circuitCapture(const circuit::Circuit& circuit, const DemoCommand& command,
                              const BoardCalibration* calibration) {
    // The same resistor values go into the sweep plan and into the capture, so the drive codes and
    // the currents computed later rest on one set.
    const circuit::Resistors resistors =
        captureResistors(circuit, command.resistors, command.rDrainGiven, command.rBaseGiven, calibration).values;
    return CircuitCapture{circuit, resistors, planSweep(circuit, resistors, command.steps, railVoltsOf(calibration)),
                          command.average, command.settleMs};
}

RecordPlan circuitRecordPlan(const std::string& routine, const circuit::Circuit& circuit, const DemoCommand& command) {
    // Starts as a gate-voltage plan in V with no values, start 0, delta 1 and safe code 0; count
    // keeps its default of 1024.
    RecordPlan record{routine, circuit, circuit.names.controlVoltage, "V", {}, 0, 1, 0};
    // Uses the command's own resistors and 5 V, so the recorded values do not shift with a board's
    // calibration.
    const SweepPlan nominal = planSweep(circuit, command.resistors, command.steps, 5.0);
    // Kinds other than the two MOSFETs replace the stepped quantity and take the unit from the
    // sweep plan.
    if (circuit.kind != circuit::Kind::Nmos && circuit.kind != circuit::Kind::Pmos) {
        record.stepped = circuit.names.controlCurrent;
        record.unit = nominal.unit;
    }
    for (const PlannedCurve& curve : nominal.curves) {
        record.values.push_back(curve.value);
    }
    record.start = nominal.start;
    record.delta = nominal.delta;
    record.safeCode = circuit.sweepsDown ? 1023 : 0;
    return record;
}
