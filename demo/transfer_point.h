#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The current of one sweep at one drain reading, estimated from the noisy readings around it.
//
// supply, drain: the readings (board codes) of count samples in sweep order; sample j is taken
//   at the j-th step of the swept supply.
// target: the drain reading (code) at which the current is wanted.
// halfWidth: the samples from the first to the last whose drain reading lies within halfWidth
//   codes of target form the stretch of the sweep that is used.
//
// Over that stretch both readings are fitted by straight lines against the sweep position
// (which carries no noise), the position where the drain line passes target is found, and the
// result is the supply line there minus target: the current as supply - drain in codes,
// negative where the noise puts the supply below the drain. A sample's own noisy drain reading
// is never taken as the place where it was measured, so neither the selection of the samples
// nor the steepness of the curve biases the estimate.
//
// Returns nothing where the sweep does not reach target: no drain reading near it, fewer than
// five samples in the stretch, a drain line that does not rise, or one that passes target only
// outside the stretch (as at the end of a sweep whose drain stays below target). Pure: no I/O,
// no state; throws nothing.
std::optional<double> currentAtDrainReading(const uint16_t* supply, const uint16_t* drain, size_t count, double target,
                                            double halfWidth = 10);
