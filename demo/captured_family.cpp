/*
 * Gathers measured dots curve by curve and turns them into a measurement file with whole-number
 * curve labels. add stores the dots and counts them per curve; the counts alone decide which
 * unbroken run of curves file() writes, and plottedCurves and leftOutDots report on that same run.
 * The labels are fitted to the run's first curve and length, so they can change as curves arrive.
 * file() builds a fresh copy at each call, which lets an observer draw the family while it is
 * still growing.
 */
#include "captured_family.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double fullScaleMillivolt = 5000.0;
constexpr double fullScaleCode = 1023.0;

struct Fit {
    ParameterLabels labels;
    double worst;
};

// The best first value for a given step: the residuals of the exact values run linearly
// over the curves, so the middle of their range keeps the largest deviation least.
Fit fitWithStep(double exactFirst, double exactStep, double step, size_t count) {
    // What remains of the last curve's exact value after count - 1 whole steps; the first curve's
    // remainder is exactFirst itself.
    const double lastResidual = exactFirst + static_cast<double>(count - 1) * (exactStep - step);
    const double low = std::min(exactFirst, lastResidual);
    const double high = std::max(exactFirst, lastResidual);
    // Labels are unsigned, so a negative middle becomes 0 before the cast; worst is then measured
    // from the value really used.
    const double first = std::max(0.0, std::round((low + high) / 2));
    const double worst = std::max(std::fabs(first - low), std::fabs(high - first));
    return {{static_cast<uint16_t>(first), static_cast<uint16_t>(step)}, worst};
}

}  // namespace

double codeToMillivolt(double code) {
    return code * fullScaleMillivolt / fullScaleCode;
}

ParameterLabels millivoltLabels(uint16_t firstCode, uint16_t stepCode, size_t count) {
    return labelsOfMillivolts(codeToMillivolt(firstCode), codeToMillivolt(stepCode), count);
}

ParameterLabels labelsOfMillivolts(double exactFirst, double exactStep, size_t count) {
    // With fewer than two curves no step error can add up, so both numbers are simply rounded;
    // this also keeps count - 1 from wrapping at 0.
    if (count < 2) {
        return {static_cast<uint16_t>(std::max(0.0, std::round(exactFirst))),
                static_cast<uint16_t>(std::max(0.0, std::round(exactStep)))};
    }
    // Codes 440 + 20k for 9 curves are 2150.54 + 97.75k mV. Step 97 gives first 2154 and is off by
    // up to 3.46; step 98 gives first 2150 and is off by up to 1.45, so 2150 and 98 win.
    const Fit down = fitWithStep(exactFirst, exactStep, std::floor(exactStep), count);
    const Fit up = fitWithStep(exactFirst, exactStep, std::ceil(exactStep), count);
    return down.worst <= up.worst ? down.labels : up.labels;
}

CapturedFamily::CapturedFamily(KurvixFile familySettings, uint16_t first, uint16_t step)
    : settings(std::move(familySettings)), firstCode(first), stepCode(step) {}

void CapturedFamily::add(const std::vector<Dot>& sequence) {
    for (const Dot& dot : sequence) {
        dots.push_back(dot);
        // The curve index must be below 64, the length of dotsPerCurve.
        ++dotsPerCurve[dot.getCurve()];
    }
    // Called after dots and counts agree, so the observer may call file() on the family.
    if (observer) {
        observer(*this);
    }
}

size_t CapturedFamily::lowestCurve() const {
    const auto first = std::find_if(dotsPerCurve.begin(), dotsPerCurve.end(), [](size_t n) { return n > 0; });
    // Gives 64, the array's length, when no curve has dots; gapAbove(64) is then 64 too and the
    // run is empty.
    return static_cast<size_t>(first - dotsPerCurve.begin());
}

size_t CapturedFamily::gapAbove(size_t lowest) const {
    const auto gap = std::find(dotsPerCurve.begin() + static_cast<std::ptrdiff_t>(lowest), dotsPerCurve.end(), 0u);
    return static_cast<size_t>(gap - dotsPerCurve.begin());
}

size_t CapturedFamily::plottedCurves() const {
    const size_t lowest = lowestCurve();
    return gapAbove(lowest) - lowest;
}

size_t CapturedFamily::leftOutDots() const {
    size_t leftOut = 0;
    // With dots on curves 0, 1 and 3 the gap is 2, so the dots of curve 3 are counted.
    for (size_t curve = gapAbove(lowestCurve()); curve < dotsPerCurve.size(); ++curve) {
        leftOut += dotsPerCurve[curve];
    }
    return leftOut;
}

KurvixFile CapturedFamily::file() const {
    const size_t lowest = lowestCurve();
    const size_t gap = gapAbove(lowest);
    // An empty family is labelled from curve 0 instead of from index 64.
    const size_t firstPlotted = lowest < dotsPerCurve.size() ? lowest : 0;
    const auto firstParameter = static_cast<uint16_t>(firstCode + firstPlotted * stepCode);
    // Labels set by value come first, then a calibrated line, then nominal codes. The line's step
    // needs only its gain, because the offset cancels between neighbouring curves.
    const ParameterLabels labels =
        valueLabels ? labelsOfMillivolts(valueLabels->first + static_cast<double>(firstPlotted) * valueLabels->second,
                                         valueLabels->second, gap - lowest)
        : parameterLine ? labelsOfMillivolts(parameterLine->volts(firstParameter) * 1000,
                                             parameterLine->gain * stepCode * 1000, gap - lowest)
                        : millivoltLabels(firstParameter, stepCode, gap - lowest);
    KurvixFile file = settings;
    file.setUnitPara(parameterUnit);
    file.setParaFirstCurve(labels.first);
    file.setParaStepWidth(labels.step);
    for (const Dot& dot : dots) {
        if (dot.getCurve() >= lowest && dot.getCurve() < gap) {
            file.addDot(Dot(dot));
        }
    }
    return file;
}
