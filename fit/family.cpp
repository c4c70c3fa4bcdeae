/*
 * Turns a decoded measurement file into a family of output characteristics in volts and amperes.
 * familyFromFile first checks the units and the quadrant, then works out the size of an axis step,
 * and physicalCurve uses these sizes to convert each curve that has points. The caller's family is
 * replaced only on success; on failure it stays as it was and error gives the reason.
 */
#include "family.h"

#include <algorithm>
#include <map>

namespace {

constexpr double fullScaleCode = 1023.0;

// Size of one unit in the base unit, or 0 for a unit that is not understood.
double unitSize(const std::map<std::string, double>& known, const std::string& unit) {
    const auto entry = known.find(unit);
    return entry == known.end() ? 0 : entry->second;
}

const std::map<std::string, double> voltUnits = {{"V", 1.0}, {"mV", 1e-3}};
const std::map<std::string, double> ampUnits = {{"A", 1.0}, {"mA", 1e-3}};

std::string unitError(const char* what, const std::string& unit, const char* expected) {
    return std::string("Einheit ") + what + " '" + unit + "' wird nicht verstanden (erwartet " + expected + ").";
}

FamilyCurve physicalCurve(const Curve& curve, int position, double gateVolts, const OutputFamily& family) {
    FamilyCurve result;
    result.curveIndex = curve.curveIndex;
    result.position = position;
    result.gateVolts = gateVolts;
    // The curve must have points: for an empty one both iterators would be the end and could not
    // be dereferenced. Raw x values need not be sorted.
    const auto [low, high] = std::minmax_element(curve.vals.begin(), curve.vals.end(),
                                                 [](const Point& a, const Point& b) { return a.x < b.x; });
    result.firstX = low->x;
    result.lastX = high->x;
    for (const Point& point : curve.vals) {
        result.points.push_back({point.x * family.voltsPerXStep, point.y * family.ampsPerYStep});
    }
    return result;
}

}  // namespace

bool familyFromFile(const DataHeader& header, const DataBody& body, OutputFamily& family, std::string& error) {
    const double xUnit = unitSize(voltUnits, header.getXUnit());
    const double yUnit = unitSize(ampUnits, header.getYUnit());
    const double pUnit = unitSize(voltUnits, header.getPUnit());
    if (xUnit == 0) {
        error = unitError("der x-Achse", header.getXUnit(), "V oder mV");
        return false;
    }
    if (yUnit == 0) {
        error = unitError("der y-Achse", header.getYUnit(), "mA oder A");
        return false;
    }
    if (pUnit == 0) {
        error = unitError("des Kurvenparameters", header.getPUnit(), "V oder mV");
        return false;
    }
    if (header.getQuadrant() != 1) {
        error = "Ausgangskennlinien liegen im ersten Quadranten, die Datei im Quadranten " +
                std::to_string(header.getQuadrant()) + ".";
        return false;
    }
    OutputFamily result;
    // The reference is the value at step 1023: 10 V gives 9.775 mV per step.
    result.voltsPerXStep = header.getXReference() * xUnit / fullScaleCode;
    result.ampsPerYStep = header.getYReference() * yUnit / fullScaleCode;
    DataBody curves = body;
    result.parameterResolutionVolts = pUnit;
    int position = 0;
    for (const Curve& curve : curves.getCurves()) {
        // The position counts empty curves too, so a gap does not shift the gate voltages after
        // it. With first value 2, step 1 and unit V, the curve at position 2 has 4 V even if the
        // one before it is empty.
        const double gate = (header.getFirstCurveParameter() + double(position) * header.getParameterSteps()) * pUnit;
        if (!curve.vals.empty()) {
            result.curves.push_back(physicalCurve(curve, position, gate, result));
        }
        ++position;
    }
    // Only curves with points count here.
    if (result.curves.size() < 2) {
        error = "Die Datei enthält " + std::to_string(result.curves.size()) +
                " Kurve(n); eine Kennlinienschar braucht mindestens zwei.";
        return false;
    }
    family = std::move(result);
    return true;
}
