/*
 * Measures a device's output family or its transfer characteristic on the board and turns the
 * averaged readings into plot dots. For both, a family with axes and labels is made first, and the
 * capture then reads the reference values back from that family, so it must be given the matching
 * one. Each curve or point sets output 1 where the circuit uses it, waits, runs the sequences,
 * records the raw readings and converts their averages to voltages and currents. Output curves
 * join the family one by one, whereas transfer points are gathered completely before they are
 * added. For bipolar transistors the transfer plot is logarithmic, and currents too small to
 * resolve are counted and left out.
 */
#include "circuit_family.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "calibration.h"
#include "capture_record.h"
#include "impossible_reading.h"
#include "log_current_scale.h"
#include "stop_signal.h"
#include "veltra.h"

namespace {

const char* const eraseLine = "\x1b[1K\r";

bool bipolar(const circuit::Circuit& circuit) {
    return circuit.kind == circuit::Kind::Npn || circuit.kind == circuit::Kind::Pnp;
}

// The current's unit and full scale: mA, or µA where the rail through R gives less than 5 mA.
struct CurrentScale {
    const char* unit;
    double perAmp;
    uint16_t reference;
};

// The largest possible current is the rail over the resistor, and the axis ends at the next whole
// number. At 5 V, 100 Ω gives 50 mA and the scale mA with reference 50; 10 kΩ gives 0.5 mA and the
// scale µA with reference 500. Both captures compute this again, so rail and resistor must be the
// ones the family was made with.
CurrentScale currentScale(double railVolts, double rDrain) {
    const double milliamps = railVolts / rDrain * 1e3;
    if (milliamps >= 5) {
        // Taking off 1e-9 keeps a whole number that came out a hair too large from being rounded
        // up to the next one; the upper limit keeps the result within 16 bits.
        return {"mA", 1e3, static_cast<uint16_t>(std::min(65535.0, std::ceil(milliamps - 1e-9)))};
    }
    // The lower limit of 1 keeps a very large resistor from giving a full scale of 0.
    return {"µA", 1e6, static_cast<uint16_t>(std::clamp(std::ceil(milliamps * 1e3 - 1e-9), 1.0, 65535.0))};
}

uint16_t voltageReference(double railVolts) {
    // A rail of 5 V gives 5 and one of 5.07 V gives 6, so the axis reaches at least to the rail.
    return static_cast<uint16_t>(std::max(1.0, std::ceil(railVolts - 1e-9)));
}

void requireAcknowledged(bool acknowledged, uint16_t value, const char* request = "analogWrite1") {
    // A refused request means the output may not hold the wanted level, so the capture ends by
    // exception before it measures at a wrong one.
    if (!acknowledged) {
        throw std::runtime_error(std::string("Anfrage ") + request + "(" + std::to_string(value) +
                                 ") vom Board abgelehnt");
    }
}

// What a channel's reading stands for in V.
double channelVolts(unsigned channel, double reading, const BoardCalibration* calibration, double railVolts) {
    if (calibration == nullptr) {
        // Without a calibration, all channels share the nominal conversion against the rail.
        return circuit::codeVolts(reading, railVolts);
    }
    // Channel 2 shares channel 0's converter and reference.
    return channel == 1 ? calibration->channel1.volts(reading) : calibration->channel0.volts(reading);
}

// The code of output 1 nearest to volts.
uint16_t output1Code(double volts, const BoardCalibration* calibration, double railVolts) {
    const double code = calibration != nullptr ? calibration->output1.code(volts) : volts / railVolts * 1023;
    // The clamp comes before the cast, because a negative code would wrap to a large one. On a
    // nominal 5 V board 2.5 V is 511.5 codes and becomes 512; a voltage above the rail becomes
    // 1023.
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
}

std::string curveName(const CircuitCapture& capture, size_t curve) {
    std::string name = "Kurve " + std::to_string(curve + 1);
    // An empty unit marks a sweep without a stepped quantity, whose name stays "Kurve 1";
    // otherwise the third curve at 20 µA is "Kurve 3 (|I_B| 20 µA)".
    if (!capture.plan.unit.empty()) {
        const std::string quantity = bipolar(capture.circuit) ? "|I_B|" : "|U_GS|";
        char value[32];
        std::snprintf(value, sizeof value, "%g", capture.plan.curves[curve].value);
        name += " (" + quantity + " " + value + " " + capture.plan.unit + ")";
    }
    return name;
}

}  // namespace

double railVoltsOf(const BoardCalibration* calibration) {
    return calibration != nullptr ? calibration->referenceVolts() : 5.0;
}

// Makes the empty family that captureCircuitFamily fills. The quadrant stays 1 even for a circuit
// that sweeps down: the names get a minus sign here and the capture flips the values to match.
CapturedFamily circuitFamily(const CircuitCapture& capture, const BoardCalibration* calibration) {
    const double rail = railVoltsOf(calibration);
    const std::string sign = capture.circuit.sweepsDown ? "-" : "";
    const circuit::QuantityNames& names = capture.circuit.names;
    // "U_DS" is written "U_{DS}" in a plot label.
    const auto label = [&sign](const std::string& name) {
        const size_t underscore = name.find('_');
        // A subscript of one character needs no braces, so "I_B" stays as it is while "U_DS"
        // becomes "U_{DS}".
        if (underscore == std::string::npos || name.size() - underscore <= 2) {
            return sign + name;
        }
        return sign + name.substr(0, underscore + 1) + "{" + name.substr(underscore + 1) + "}";
    };
    const CurrentScale scale = currentScale(rail, capture.resistors.rDrain);
    KurvixFile settings;
    settings.setQuadrant(1);
    settings.setUnitX("V");
    settings.setUnitY(scale.unit);
    settings.setDescX(label(names.voltage));
    settings.setDescY(label(names.current));
    settings.setRefX(voltageReference(rail));
    settings.setRefY(scale.reference);
    const SweepPlan& plan = capture.plan;
    // A MOSFET is recognised by elimination: not bipolar, and with a stepped quantity, which the
    // diode lacks.
    const bool mosfet = !bipolar(capture.circuit) && !plan.unit.empty();
    if (plan.unit.empty()) {
        // The diode's one curve has no stepped quantity: it is named by the resistor it was
        // measured through, as the diode fit names its captures.
        settings.setDescPara("R");
        CapturedFamily family(settings, 0, 1);
        const double ohms = capture.resistors.rDrain;
        // Labels are 16-bit whole numbers, so a larger resistor is given in kΩ: 100000 Ω is
        // labelled 100 kΩ.
        if (ohms <= 65535) {
            family.labelWithValues(std::round(ohms), 0, "Ω");
        } else {
            family.labelWithValues(std::round(ohms / 1000), 0, "kΩ");
        }
        return family;
    }
    settings.setDescPara(label(mosfet ? names.controlVoltage : names.controlCurrent));
    // First code 0 and step 1 have no effect on the labels, because labelWithValues below takes
    // precedence over codes.
    CapturedFamily family(settings, 0, 1);
    const double first = plan.curves.front().value;
    // The step comes from the first two curves alone, so the labels fit only a plan with evenly
    // spaced values. The plan must hold at least one curve; a single one gets step 0.
    const double step = plan.curves.size() > 1 ? plan.curves[1].value - first : 0;
    // Gate voltages are labelled in mV, base currents in µA.
    const double factor = mosfet ? 1000 : 1;
    // Gate voltages of 2.5 V, 3 V and so on become first 2500 and step 500 in mV, which keeps
    // fractions of a volt in whole-number labels.
    family.labelWithValues(first * factor, step * factor, mosfet ? "mV" : plan.unit);
    return family;
}

// Measures one curve after another and adds each only when all its repeats are done. An exception,
// whether from a stop, a refused request or a failed sequence, therefore leaves the finished
// curves in the family and drops the one in progress, which is what the partial file relies on.
// checkStop stands before the board's write, read and sequence requests, so a stop falls between
// two of them.
void captureCircuitFamily(Veltra& board, const CircuitCapture& capture, CapturedFamily& family, CaptureRecord* record,
                          const BoardCalibration* calibration) {
    const circuit::Circuit& circuit = capture.circuit;
    const SweepPlan& plan = capture.plan;
    const double rail = railVoltsOf(calibration);
    // Only the reference values are needed; taking them from the family makes the dots fit the
    // axes it was created with.
    const KurvixFile settings = family.file();
    const CurrentScale scale = currentScale(rail, capture.resistors.rDrain);
    const double sign = circuit.sweepsDown ? -1 : 1;
    const size_t count = plan.count;
    std::vector<uint16_t> readingsA(count);
    std::vector<uint16_t> readingsB(count);
    for (size_t curve = 0; curve < plan.curves.size(); ++curve) {
        const std::string name = curveName(capture, curve);
        // Stays empty for a circuit that does not use output 1; the record then gets no code and
        // the conversion below uses 0 V.
        std::optional<uint16_t> output1;
        if (circuit.usesOutput1) {
            output1 = plan.curves[curve].output1;
            checkStop();
            // For a bipolar transistor this planned code is only a first setting: it drives the
            // base so that its voltage can be read, and is then corrected.
            requireAcknowledged(board.analogWrite1(*output1), *output1);
            if (bipolar(circuit)) {
                // The base takes what its junction needs; output 1 gives |I_B| through R_B on top.
                // It is read where most of the sweep runs, with output 0 at the sweep's far end
                // (the transistor active, not saturated).
                const auto far = static_cast<uint16_t>(plan.start + plan.delta * (plan.count - 1));
                checkStop();
                // With start 0, delta 1 and 1024 samples the far end is code 1023; with start 1023
                // and delta -1 it is code 0.
                requireAcknowledged(board.analogWrite0(far), far, "analogWrite0");
                checkStop();
                const double base = channelVolts(2, board.analogRead(2), calibration, rail);
                // The value is in µA, hence 1e-6. For 20 µA through 100 kΩ the drop is 2 V: with
                // the base at 0.7 V output 1 goes to 2.7 V, and in a circuit that sweeps down it
                // goes 2 V below the base instead.
                const double drop = plan.curves[curve].value * 1e-6 * capture.resistors.rBase;
                output1 = output1Code(circuit.sweepsDown ? base - drop : base + drop, calibration, rail);
                checkStop();
                requireAcknowledged(board.analogWrite1(*output1), *output1);
            }
            // The wait follows the last change of output 1, so the corrected base drive has
            // settled too.
            if (capture.settleMs > 0) {
                board.delay_ms(static_cast<uint16_t>(capture.settleMs));
            }
        }
        // Sums per sample of channel 0, channel 1 and channel 2 (the bipolar transistors' base).
        std::vector<double> sum0(count, 0);
        // Sums are kept per sample and not per curve, because output 0 moves on with each sample.
        std::vector<double> sum1(count, 0);
        std::vector<double> sum2(count, 0);
        // A sequence returns two channels, but a bipolar transistor needs three voltages, so the
        // same sweep runs a second time with channel 2 in place of channel 1.
        const unsigned passes = bipolar(circuit) ? 2 : 1;
        for (unsigned repeat = 0; repeat < capture.average; ++repeat) {
            for (unsigned pass = 0; pass < passes; ++pass) {
                const uint8_t channelB = pass == 0 ? 1 : 2;
                checkStop();
                runCheckedSequence(board, 0, readingsA.data(), channelB, readingsB.data(), plan.count, name,
                                   "die Sequenz wird verworfen", plan.start, plan.delta);
                std::vector<double>& target = pass == 0 ? sum1 : sum2;
                for (size_t j = 0; j < count; ++j) {
                    // Channel 0 from the first pass; the second one's only reads the base beside it.
                    if (pass == 0) {
                        sum0[j] += readingsA[j];
                    }
                    target[j] += readingsB[j];
                }
                // The raw readings are recorded after each sequence, so the record also holds
                // sequences of a curve that is not finished later.
                if (record != nullptr) {
                    record->add({static_cast<unsigned>(curve), repeat, output1, 0, channelB, readingsA, readingsB});
                }
            }
        }
        // The divisor of all sums, so average must be at least 1. Channel 0 is summed in the first
        // pass only and therefore has the same divisor as the others.
        const double n = capture.average;
        // Uses the code really sent, which for a bipolar transistor is the corrected one and not
        // the plan's.
        const double output1Volts = !output1                 ? 0
                                    : calibration != nullptr ? calibration->output1.volts(*output1)
                                                             : circuit::codeVolts(*output1, rail);
        std::vector<Dot> dots;
        dots.reserve(count);
        for (size_t j = 0; j < count; ++j) {
            circuit::NodeVolts volts;
            volts.output0 = channelVolts(0, sum0[j] / n, calibration, rail);
            volts.measured = channelVolts(1, sum1[j] / n, calibration, rail);
            // Without a second pass sum2 is all zeros, so base is then only what a reading of 0
            // stands for.
            volts.base = channelVolts(2, sum2[j] / n, calibration, rail);
            volts.output1 = output1Volts;
            const circuit::Quantities q = circuit::quantities(circuit, volts, capture.resistors, rail);
            // The sign turns the values of a circuit that sweeps down into -U and -I, as the axis
            // names say. The current is brought to mA or µA before it is quantised against the
            // family's reference.
            dots.emplace_back(requantised(sign * q.voltage, settings.getRefX()),
                              requantised(sign * q.current * scale.perAmp, settings.getRefY()),
                              static_cast<uint8_t>(curve));
        }
        family.add(dots);
        // Five curves report 0, 25, 50, 75 and 100 percent. A single curve is handled apart,
        // because curves - 1 would be a division by zero.
        const double percent = plan.curves.size() > 1
                                   ? static_cast<double>(curve) * 100.0 / static_cast<double>(plan.curves.size() - 1)
                                   : 100.0;
        // No line break follows, so the next percentage overwrites this one; captureToFile clears
        // the last.
        std::cout << eraseLine << percent << "%" << std::flush;
    }
}

namespace {

// "U_DS" as a plot label, "U_{DS}", with the sign of a p-device in front.
std::string plotLabel(const std::string& sign, const std::string& name) {
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos || name.size() - underscore <= 2) {
        return sign + name;
    }
    return sign + name.substr(0, underscore + 1) + "{" + name.substr(underscore + 1) + "}";
}

// Full scale of the logarithmic plot's voltage axis; the capture multiplies the control voltage by
// 1e3 to match it.
constexpr uint16_t baseEmitterReferenceMillivolts = 1000;

// What output 0 holds during the transfer characteristic, against the source or emitter, in
// mV (a magnitude): the supply of the drain or collector circuit.
double supplyMillivolts(const TransferCapture& capture, const BoardCalibration* calibration) {
    const double rail = railVoltsOf(calibration);
    const uint16_t code = capture.plan.output0;
    const double output0 = calibration != nullptr ? calibration->output0.volts(code) : circuit::codeVolts(code, rail);
    // When the circuit sweeps down, the supply is measured from the rail: output 0 at 0 V on a 5 V
    // rail is a supply of 5000 mV.
    return std::fabs(capture.circuit.sweepsDown ? rail - output0 : output0) * 1000;
}

}  // namespace

uint16_t gummelDecades(const circuit::Resistors& resistors, double railVolts) {
    const double limit = railVolts / resistors.rDrain;
    return static_cast<uint16_t>(std::clamp(std::ceil(std::log10(limit / gummelCurrentUnit) - 1e-9), 8.0, 12.0));
}

double resolvedCurrent(double resistorOhms, double railVolts, double standardErrorCodes) {
    // The limit is half a code, or three standard errors if that is more, expressed as a current.
    // With 1 kΩ at 5 V one code is about 4.89 µA: a standard error of 0 gives 2.44 µA, and one of
    // 0.3 codes gives 0.9 codes or 4.4 µA.
    return std::max(0.5, 3 * standardErrorCodes) * circuit::codeVolts(1, railVolts) / resistorOhms;
}

double standardError(double sum, double sumOfSquares, double count) {
    // One reading tells nothing of the scatter; 0 leaves the half-code limit of resolvedCurrent in
    // force.
    if (count < 2) {
        return 0;
    }
    const double mean = sum / count;
    // Readings 1, 2, 3 have sum 6 and squares 14: the variance is (14 - 3 * 4) / 2 = 1 and the
    // standard error 0.58. For nearly equal readings rounding can make the difference slightly
    // negative, which would make the root NaN, hence the floor at 0.
    const double variance = std::max(0.0, (sumOfSquares - count * mean * mean) / (count - 1));
    return std::sqrt(variance / count);
}

std::string transferCurveName(const circuit::Circuit& circuit, bool base) {
    const circuit::QuantityNames& names = circuit.names;
    return (circuit.sweepsDown ? "-" : "") + (base ? names.controlCurrent : names.current);
}

std::string gummelTicks(uint16_t decades) {
    return logCurrentTics(decades);
}

namespace {

// A current in A as a user reads it, in µA or mA with three digits and a decimal comma.
std::string currentText(double amps) {
    char text[32];
    // 0.00244 A is written "2,44 mA" and 0.00000244 A "2,44 µA".
    if (amps >= 1e-3) {
        std::snprintf(text, sizeof text, "%.3g mA", amps * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.3g µA", amps * 1e6);
    }
    std::string written = text;
    std::replace(written.begin(), written.end(), '.', ',');
    return written;
}

}  // namespace

// The two currents shown are the limits for a noise of 0. The noise part differs from point to
// point, so it is given in words only.
std::string gummelLeftOutLine(const GummelLeftOut& leftOut, const TransferCapture& capture, double railVolts) {
    return "Gummel-Plot: nicht gezeichnet, da unter der Auflösung (ein halber Code über R_C, R_B: " +
           currentText(resolvedCurrent(capture.resistors.rDrain, railVolts, 0)) + ", " +
           currentText(resolvedCurrent(capture.resistors.rBase, railVolts, 0)) +
           ", oder das Dreifache des Rauschens im Mittelwert) oder nicht positiv: " +
           transferCurveName(capture.circuit, false) + " " + std::to_string(leftOut.collector) + ", " +
           transferCurveName(capture.circuit, true) + " " + std::to_string(leftOut.base) + " von " +
           std::to_string(leftOut.points) + " Punkten; die Aufnahme enthält alle";
}

std::string gummelCurveNames(const circuit::Circuit& circuit, const GummelLeftOut* drawn) {
    // When the whole collector curve is left out, the family's file starts at the base curve, so
    // the list of names must start there too.
    if (drawn != nullptr && drawn->collector == drawn->points) {
        return transferCurveName(circuit, true);
    }
    return transferCurveName(circuit, false) + ";" + transferCurveName(circuit, true);
}

std::string gummelCommands(const circuit::Circuit& circuit, uint16_t decades, const GummelLeftOut* drawn) {
    std::string commands =
        gummelTicks(decades) + ";set ylabel \"" + (circuit.sweepsDown ? "-I_C, -I_B" : "|I_C|, |I_B|") + " [A]\"";
    // The range is widened to whole decades: values from 1.3 to 6.2 give [1:7]. A range with no
    // extent is not set at all.
    if (drawn != nullptr && drawn->highest > drawn->lowest) {
        commands += ";set yrange [" + std::to_string(static_cast<int>(std::floor(drawn->lowest))) + ":" +
                    std::to_string(static_cast<int>(std::ceil(drawn->highest))) + "]";
    }
    return commands;
}

// Makes the family that captureCircuitTransfer fills. A bipolar transistor gets two curves over a
// millivolt axis, with the logarithm of the current upwards; a MOSFET gets one curve on the linear
// scales of the output family. The parameter is the supply, not a stepped value.
CapturedFamily circuitTransferFamily(const TransferCapture& capture, const BoardCalibration* calibration) {
    const double rail = railVoltsOf(calibration);
    const std::string sign = capture.circuit.sweepsDown ? "-" : "";
    const circuit::QuantityNames& names = capture.circuit.names;
    KurvixFile settings;
    settings.setQuadrant(1);
    settings.setDescX(plotLabel(sign, names.controlVoltage));
    if (bipolar(capture.circuit)) {
        settings.setUnitX("mV");
        settings.setRefX(baseEmitterReferenceMillivolts);
        settings.setUnitY("lg(I/nA)");
        settings.setDescY(capture.circuit.sweepsDown ? "-I_C, -I_B" : "|I_C|, |I_B|");
        settings.setRefY(gummelDecades(capture.resistors, rail));
        settings.setDescPara(plotLabel(sign, "U_CC"));
    } else {
        const CurrentScale scale = currentScale(rail, capture.resistors.rDrain);
        settings.setUnitX("V");
        settings.setRefX(voltageReference(rail));
        settings.setUnitY(scale.unit);
        settings.setDescY(plotLabel(sign, names.current));
        settings.setRefY(scale.reference);
        settings.setDescPara(plotLabel(sign, "U_DD"));
    }
    CapturedFamily family(settings, 0, 1);
    // Every curve at the one supply.
    family.labelWithValues(supplyMillivolts(capture, calibration), 0, "mV");
    return family;
}

// Works in two stages: first it measures every point and keeps its averaged quantities and noise,
// then it builds the curves. The split is needed because the choice of resolved points starts at
// the highest drive. An exception during the first stage therefore leaves the family without dots,
// though the record has the sequences run so far. The counts returned matter only for the bipolar
// plot.
GummelLeftOut captureCircuitTransfer(Veltra& board, const TransferCapture& capture, CapturedFamily& family,
                                     CaptureRecord* record, const BoardCalibration* calibration) {
    const circuit::Circuit& circuit = capture.circuit;
    const TransferPlan& plan = capture.plan;
    const double rail = railVoltsOf(calibration);
    const double sign = circuit.sweepsDown ? -1 : 1;
    const bool gummel = bipolar(circuit);
    const uint16_t count = plan.samples;
    std::vector<uint16_t> readingsA(count);
    std::vector<uint16_t> readingsB(count);
    std::vector<circuit::Quantities> points;
    points.reserve(plan.output1.size());
    // Per point the standard errors, in codes, of the averaged collector difference (channel 0
    // less channel 1) and of the averaged base reading.
    std::vector<std::pair<double, double>> noise;
    for (size_t point = 0; point < plan.output1.size(); ++point) {
        const uint16_t output1 = plan.output1[point];
        checkStop();
        requireAcknowledged(board.analogWrite1(output1), output1);
        if (capture.settleMs > 0) {
            board.delay_ms(static_cast<uint16_t>(capture.settleMs));
        }
        char value[32];
        std::snprintf(value, sizeof value, "%.3g", plan.values[point]);
        std::string name = "Punkt " + std::to_string(point + 1) + " (" + plan.stepped + " " + value + " V)";
        std::replace(name.begin(), name.end(), '.', ',');
        // Sums of channel 0, channel 1 and channel 2 (the base), each over all its readings; of
        // channel 0 less channel 1 and of the base, also the sums of squares.
        double sum[3] = {0, 0, 0};
        // The collector current comes from the voltage across its resistor, so the noise that
        // counts is that of the difference between the channels and not that of either one.
        double difference = 0;
        double differenceSquares = 0;
        double baseSquares = 0;
        for (unsigned repeat = 0; repeat < capture.average; ++repeat) {
            for (unsigned pass = 0; pass < (gummel ? 2u : 1u); ++pass) {
                const uint8_t channelB = pass == 0 ? 1 : 2;
                checkStop();
                // A delta of 0 holds output 0 at one code, so all samples of the sequence belong
                // to the same operating point and can be averaged together.
                runCheckedSequence(board, 0, readingsA.data(), channelB, readingsB.data(), count, name,
                                   "die Sequenz wird verworfen", plan.output0, 0);
                // Channel 0 from the first pass; the second one's only reads the base beside it.
                for (size_t j = 0; j < count; ++j) {
                    const double b = readingsB[j];
                    sum[channelB] += b;
                    if (pass == 0) {
                        // Taken sample by sample, so a disturbance that moves both channels alike
                        // cancels and does not count as noise.
                        const double d = readingsA[j] - b;
                        sum[0] += readingsA[j];
                        difference += d;
                        differenceSquares += d * d;
                    } else {
                        baseSquares += b * b;
                    }
                }
                if (record != nullptr) {
                    record->add({static_cast<unsigned>(point), repeat, output1, 0, channelB, readingsA, readingsB});
                }
            }
        }
        // Both samples and repeats enter the mean: 64 samples in 4 repeats make 256 readings.
        const double n = static_cast<double>(count) * capture.average;
        circuit::NodeVolts volts;
        volts.output0 = channelVolts(0, sum[0] / n, calibration, rail);
        volts.measured = channelVolts(1, sum[1] / n, calibration, rail);
        volts.base = channelVolts(2, sum[2] / n, calibration, rail);
        volts.output1 =
            calibration != nullptr ? calibration->output1.volts(output1) : circuit::codeVolts(output1, rail);
        points.push_back(circuit::quantities(circuit, volts, capture.resistors, rail));
        // Without a second pass the base sums are zero and so is its standard error; the MOSFET
        // branch below does not use the noise.
        noise.emplace_back(standardError(difference, differenceSquares, n), standardError(sum[2], baseSquares, n));
        // Counts finished points, so 4 points report 25, 50, 75 and 100 percent.
        std::cout << eraseLine << (point + 1) * 100.0 / static_cast<double>(plan.output1.size()) << "%" << std::flush;
    }
    const KurvixFile settings = family.file();
    GummelLeftOut leftOut;
    // A MOSFET's points are all drawn on linear axes as the single curve 0, with no resolution
    // limit applied.
    if (!gummel) {
        const double perAmp = currentScale(rail, capture.resistors.rDrain).perAmp;
        std::vector<Dot> dots;
        for (const circuit::Quantities& q : points) {
            dots.emplace_back(requantised(sign * q.controlVoltage, settings.getRefX()),
                              requantised(sign * q.current * perAmp, settings.getRefY()), 0);
        }
        family.add(dots);
        return leftOut;
    }
    // lg(|I| / 1 nA) of the currents the circuit resolves; the others stay in the record only.
    size_t* const left[2] = {&leftOut.collector, &leftOut.base};
    // Shared by both curves, so that lowest and highest span the collector and the base current
    // together.
    bool anyDrawn = false;
    // Curve 0 is the collector current and curve 1 the base current; transferCurveName and
    // gummelCurveNames list them in this order.
    for (const int curve : {0, 1}) {
        std::vector<Dot> dots;
        // Both currents rise with the drive: what the circuit resolves is the stretch of points from
        // the top down to the first one it does not; a point below that which passes the limit is
        // the noise of a current too small to read, and is left out too.
        std::vector<bool> resolved(points.size(), false);
        // Counts down to index 0 without wrapping the unsigned index. If points 5, 4 and 3 pass
        // and 2 fails, points 0 to 2 are left out even when point 1 would pass.
        for (size_t point = points.size(); point-- > 0;) {
            const circuit::Quantities& q = points[point];
            const double current = sign * (curve == 0 ? q.current : q.controlCurrent);
            const double smallest = curve == 0 ? resolvedCurrent(capture.resistors.rDrain, rail, noise[point].first)
                                               : resolvedCurrent(capture.resistors.rBase, rail, noise[point].second);
            // Written as a negation so that a NaN also ends the stretch. As the limit is above
            // zero, the logarithm below gets positive currents only.
            if (!(current >= smallest)) {
                break;
            }
            resolved[point] = true;
        }
        for (size_t point = 0; point < points.size(); ++point) {
            const circuit::Quantities& q = points[point];
            const double current = sign * (curve == 0 ? q.current : q.controlCurrent);
            if (!resolved[point]) {
                // The point is left out of this curve alone; the other curve decides for itself,
                // so the two counts may differ.
                ++*left[curve];
                continue;
            }
            const double decades = std::log10(current / gummelCurrentUnit);
            // The first drawn point sets both ends of the range, and later ones can only widen it.
            leftOut.lowest = anyDrawn ? std::min(leftOut.lowest, decades) : decades;
            leftOut.highest = anyDrawn ? std::max(leftOut.highest, decades) : decades;
            anyDrawn = true;
            dots.emplace_back(requantised(sign * q.controlVoltage * 1e3, settings.getRefX()),
                              requantised(decades, settings.getRefY()), static_cast<uint8_t>(curve));
        }
        // Also called when no point was resolved: the curve then has no dots, but the observer is
        // still told.
        family.add(dots);
    }
    // The number of measured points, against which the left-out count of either curve is to be
    // read.
    leftOut.points = points.size();
    return leftOut;
}
