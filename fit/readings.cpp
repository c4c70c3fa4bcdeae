/*
 * Converts two kinds of measurement, a plain family of drain currents and a raw file of converter
 * codes, into the same supply and drain voltages per sweep, so that a fit needs only one input
 * form. The family path rebuilds the supply from the current through the drain resistor; the raw
 * path scales both codes and can refuse the file. A separate check compares raw readings with a
 * family, curve by curve, before the two are treated as one measurement.
 */
#include "readings.h"

#include <cmath>

namespace {

constexpr double fullScaleCode = 1023.0;

// Returns 0 for a unit other than V and mV; the caller has to test for it before scaling, or every
// voltage would become 0.
double voltUnit(const std::string& unit) {
    return unit == "V" ? 1.0 : unit == "mV" ? 1e-3 : 0.0;
}

}  // namespace

Readings readingsFromFamily(const OutputFamily& family, double rDrain) {
    Readings readings;
    readings.voltsPerCode = family.voltsPerXStep;
    readings.fullScaleVolts = family.voltsPerXStep * fullScaleCode;
    readings.rDrain = rDrain;
    readings.parameterResolutionVolts = family.parameterResolutionVolts;
    for (const FamilyCurve& curve : family.curves) {
        ReadingCurve out;
        out.position = curve.position;
        out.curveIndex = curve.curveIndex;
        out.gateVolts = curve.gateVolts;
        for (const FamilyPoint& point : curve.points) {
            // The negated comparison also censors negative and NaN currents. An uncensored 0.01 A
            // at a drain of 2 V through 100 Ohm gives a supply of 3 V.
            const bool censored = !(point.drainAmps > 0);
            out.samples.push_back({censored ? point.drainVolts : point.drainVolts + rDrain * point.drainAmps,
                                   point.drainVolts, censored});
        }
        readings.curves.push_back(std::move(out));
    }
    return readings;
}

bool readingsFromRawFile(const DataHeader& header, const DataBody& body, Readings& readings, std::string& error) {
    const double xUnit = voltUnit(header.getXUnit());
    const double yUnit = voltUnit(header.getYUnit());
    const double pUnit = voltUnit(header.getPUnit());
    if (xUnit == 0 || yUnit == 0 || pUnit == 0) {
        error = "die Einheiten beider Achsen und des Kurvenparameters müssen V oder mV sein.";
        return false;
    }
    if (header.getQuadrant() != 1) {
        error = "die Messwerte liegen nicht im ersten Quadranten.";
        return false;
    }
    // Filled locally and moved out at the end, so a refused file leaves the caller's readings
    // unchanged.
    Readings result;
    result.voltsPerCode = header.getXReference() * xUnit / fullScaleCode;
    result.fullScaleVolts = header.getXReference() * xUnit;
    const double drainPerCode = header.getYReference() * yUnit / fullScaleCode;
    // The relative tolerance lets 5 V and 5000 mV count as the same reference despite rounding;
    // the negated test also refuses a zero, negative or NaN reference.
    if (!(result.voltsPerCode > 0) || std::fabs(drainPerCode - result.voltsPerCode) > 1e-9 * result.voltsPerCode) {
        error = "Versorgung und Drain müssen dieselbe Referenz haben.";
        return false;
    }
    result.parameterResolutionVolts = pUnit;
    result.fromRawReadings = true;
    int position = 0;
    for (const Curve& curve : body.getCurves()) {
        // An empty curve is dropped but still advances position, because the gate voltage follows
        // from the place in the file: with a first value of 2 V and steps of 0.5 V, position 2 is
        // 3 V even if position 1 is empty.
        if (!curve.vals.empty()) {
            ReadingCurve out;
            out.position = position;
            out.curveIndex = curve.curveIndex;
            out.gateVolts = (header.getFirstCurveParameter() + double(position) * header.getParameterSteps()) * pUnit;
            for (const Point& point : curve.vals) {
                out.samples.push_back({point.x * result.voltsPerCode, point.y * drainPerCode, false});
            }
            result.curves.push_back(std::move(out));
        }
        ++position;
    }
    if (result.curves.size() < 2) {
        error = "die Datei enthält " + std::to_string(result.curves.size()) + " Kurve(n), gebraucht sind zwei.";
        return false;
    }
    readings = std::move(result);
    return true;
}

// Curves are paired by their place in the list, so both sides need the same order; the curve index
// must agree as well as the gate voltage.
bool readingsMatchFamily(const Readings& raw, const OutputFamily& family, std::string& error) {
    if (raw.curves.size() != family.curves.size()) {
        error = std::to_string(raw.curves.size()) + " statt " + std::to_string(family.curves.size()) + " Kurven";
        return false;
    }
    for (size_t i = 0; i < raw.curves.size(); ++i) {
        // The absolute part keeps the tolerance above 0 for a gate at 0 V; at 5 V the sum is 6e-9
        // V.
        const double tolerance = 1e-9 + 1e-9 * std::fabs(family.curves[i].gateVolts);
        if (std::fabs(raw.curves[i].gateVolts - family.curves[i].gateVolts) > tolerance ||
            raw.curves[i].curveIndex != family.curves[i].curveIndex) {
            error = "Kurve " + std::to_string(i + 1) + " hat einen anderen Kurvenparameter";
            return false;
        }
    }
    return true;
}
