#pragma once

#include <functional>
#include <string>
#include <utility>

#include <vector>
#include "readings.h"
#include "square_law_fit.h"

// Small-signal values of a fitted model at an operating point, with 95 % intervals from the
// fit's parameter covariance, for either model (the square law, or the LEVEL=3 card in ngspice).

// The model's drain current (A) at U_GS and U_DS (V) for values of its fitted variables.
// May throw; operatingPoint passes the exception on.
using CurrentModel = std::function<double(const std::vector<double>& variables, double gateVolts, double drainVolts)>;

struct FittedModel {
    CurrentModel current;
    std::vector<double> variables;   // the solution
    std::vector<double> covariance;  // of the variables, row-major, variables.size() squared
    std::vector<double> steps;       // finite-difference step of each variable
    // Largest shifts of the variables from known systematic errors (each a vector like
    // variables), whose effect on a value is added in full to its half width.
    std::vector<std::vector<double>> boundShifts;
    // Pairs of other solutions (fits of two halves of the data where the model does not fit),
    // whose difference in a value is added in full to its half width.
    std::vector<std::pair<std::vector<double>, std::vector<double>>> spreadPairs;
    double t95 = 1.96;  // the 97.5 % quantile of the fit's t distribution
};

// A value with the half width of its 95 % interval; half width infinite when the interval is
// unbounded (r_ds of a g_ds whose interval reaches 0), value and half width infinite for r_ds
// (and R_DS(on)) of a conductance at or below 0: unbounded, never a negative resistance.
struct IntervalValue {
    double value = 0;
    double halfWidth = 0;
};

// Where the measurement lies: each curve's gate voltage and its highest drain voltage (V).
struct MeasuredCurveRange {
    double gateVolts;
    double highestDrainVolts;
};

struct OperatingPoint {
    double gateVolts = 0;
    double drainVolts = 0;
    IntervalValue current;       // I_D (A)
    IntervalValue gm;            // dI_D / dU_GS (S)
    IntervalValue gds;           // dI_D / dU_DS (S)
    IntervalValue rds;           // 1 / gds (Ohm)
    double onGateVolts = 0;      // the highest gate of the measurement
    IntervalValue onResistance;  // 1 / (dI_D / dU_DS) at U_DS -> 0 there (Ohm)
    bool extrapolated = false;   // outside the measured range
    std::string warning;         // German, when extrapolated
    // German, where the measurement near the point departs from the model by more than
    // chance makes likely (the intervals then hold the departure); else empty.
    std::string departureWarning;
};

// Whether U_GS lies between the lowest and highest gate, and U_DS between 0 and the highest
// drain voltage that the curves on both sides of U_GS reach.
bool insideMeasurement(const std::vector<MeasuredCurveRange>& curves, double gateVolts, double drainVolts);

// The values at (gateVolts, drainVolts): derivatives by central differences of 1 mV (at
// U_DS -> 0 one-sided, second order), intervals by propagating the covariance through
// differences of the values by each variable. Throws what the model throws.
OperatingPoint operatingPoint(const FittedModel& model, const std::vector<MeasuredCurveRange>& curves, double gateVolts,
                              double drainVolts);

// The square-law fit as a model for operatingPoint: its covariance, its rounding bounds, and
// where it does not fit, the spread of its halves as a bound of each parameter.
FittedModel squareLawFittedModel(const SquareLawFit& fit);

// The operating point of a p-channel device from that of its n-channel mirror (see channel.h),
// computed at |U_GS| and |U_DS|: U_GS, U_DS, I_D and the gate voltage of R_DS(on) with SPICE's
// signs (negative at work), g_m, g_ds, r_ds and R_DS(on) as they are (the mirror leaves each
// derivative's sign), the extrapolation warning said with the signed voltages.
OperatingPoint mirroredOperatingPoint(const OperatingPoint& point);

// Each curve's gate voltage and its highest drain reading.
std::vector<MeasuredCurveRange> measuredRanges(const Readings& readings);
