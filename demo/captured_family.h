#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration.h"
#include "kurvixfile.h"

// Curve labels as the measurement file holds them: the k-th curve of the plot shows first + k * step.
struct ParameterLabels {
    uint16_t first;
    uint16_t step;
};

// The value in mV of a board code (1023 stands for the board's 5 V full scale).
double codeToMillivolt(double code);

// Whole-number mV labels for count curves whose parameters are the board codes
// firstCode + k * stepCode: of the steps next to the exact one, the first value and step
// whose largest deviation from the exact values is least.
ParameterLabels millivoltLabels(uint16_t firstCode, uint16_t stepCode, size_t count);
// The same for count curves whose exact parameters are firstMillivolts + k * stepMillivolts.
ParameterLabels labelsOfMillivolts(double firstMillivolts, double stepMillivolts, size_t count);

// A family of curves, gathered one finished sequence at a time; curve index k stands for
// the parameter code firstCode + k * stepCode. kurvix labels curves by their place in the
// file, so the file holds an unbroken run of curves: from the lowest curve with dots up to
// the first curve without; the dots of curves above such a gap are left out.
class CapturedFamily {
public:
    CapturedFamily(KurvixFile settings, uint16_t firstCode, uint16_t stepCode);

    // The dots of one finished sequence, in the order they were measured; then tells the observer.
    void add(const std::vector<Dot>& dots);
    // Called with the family after each add, e.g. to draw it while it is measured.
    void setObserver(std::function<void(const CapturedFamily&)> observe) { observer = std::move(observe); }
    // Becomes other (its settings and dots) and keeps its own observer.
    void startOver(CapturedFamily other) {
        other.observer = std::move(observer);
        *this = std::move(other);
    }
    // Number of curves the file holds.
    size_t plottedCurves() const;
    // Dots measured on curves above a gap, which the file leaves out.
    size_t leftOutDots() const;
    // From now on the parameter codes stand for line.volts(code) instead of code * 5 V / 1023
    // (a calibrated output).
    void labelWith(const CodeLine& line) { parameterLine = line; }
    // From now on curve index k is labelled first + k * step in unit (first and step in that
    // unit, rounded to whole numbers as labelsOfMillivolts rounds), not by codes.
    void labelWithValues(double first, double step, std::string unit) {
        valueLabels = std::make_pair(first, step);
        parameterUnit = std::move(unit);
    }
    // The settings with the parameter unit mV, the labels of the plotted curves and their dots.
    KurvixFile file() const;

private:
    size_t lowestCurve() const;
    size_t gapAbove(size_t lowest) const;

    KurvixFile settings;
    uint16_t firstCode;
    uint16_t stepCode;
    std::optional<CodeLine> parameterLine;
    std::optional<std::pair<double, double>> valueLabels;
    std::string parameterUnit = "mV";
    std::vector<Dot> dots;
    std::array<size_t, 64> dotsPerCurve{};
    std::function<void(const CapturedFamily&)> observer;
};
