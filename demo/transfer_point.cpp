/*
 * Picks the stretch of samples around the target and fits the drain readings there with a line.
 * Solving that line for the target gives a position, at which the supply line is then evaluated.
 * Both fits share the same stretch and centre, so an offset found on one line holds on the other.
 */
#include "transfer_point.h"

#include <cmath>

namespace {

constexpr size_t minimumSamples = 5;

// Least-squares line y = mean + slope * (j - centre) over the positions first to last.
struct Line {
    double mean;
    double slope;
};

Line fitLine(const uint16_t* y, size_t first, size_t last, double centre, double spread) {
    double sum = 0;
    double moment = 0;
    for (size_t j = first; j <= last; ++j) {
        sum += y[j];
        moment += (static_cast<double>(j) - centre) * y[j];
    }
    return {sum / static_cast<double>(last - first + 1), moment / spread};
}

}  // namespace

std::optional<double> currentAtDrainReading(const uint16_t* supply, const uint16_t* drain, size_t count, double target,
                                            double halfWidth) {
    // first == count stands for "no match yet"; it is tested before last - first + 1, which could
    // wrap in that case.
    size_t first = count;
    size_t last = 0;
    for (size_t j = 0; j < count; ++j) {
        if (std::fabs(drain[j] - target) <= halfWidth) {
            first = first == count ? j : first;
            last = j;
        }
    }
    if (first == count || last - first + 1 < minimumSamples) {
        return std::nullopt;
    }
    // Positions are evenly spaced, so the centred sum of squares has a closed form.
    const double n = static_cast<double>(last - first + 1);
    const double centre = (static_cast<double>(first) + static_cast<double>(last)) / 2;
    // Five samples give 5 * 24 / 12 = 10, which is 4 + 1 + 0 + 1 + 4.
    const double spread = n * (n * n - 1) / 12;
    const Line drainLine = fitLine(drain, first, last, centre, spread);
    if (!(drainLine.slope > 0)) {
        return std::nullopt;
    }
    // The slope is above zero here, so the division is defined.
    const double offset = (target - drainLine.mean) / drainLine.slope;
    if (centre + offset < static_cast<double>(first) || centre + offset > static_cast<double>(last)) {
        return std::nullopt;
    }
    const Line supplyLine = fitLine(supply, first, last, centre, spread);
    return supplyLine.mean + supplyLine.slope * offset - target;
}
