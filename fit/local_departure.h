#pragma once

#include <cstddef>
#include <vector>

// How far a measurement departs from a fitted model near one operating point, told by the
// residuals of the board's load line alone, without the model's form: a model that follows
// the curves within their noise on the whole can still miss gm or g_ds at one point by more
// than the parameters' covariance says.
//
// The board drives the drain from the supply through rDrain, so a sample is a supply voltage
// (known) and a drain reading. Where the device's current departs from the model's by
// dI(U_DS) = a + b (U_DS - U0), the drain reading departs from the model's drain voltage by
// -rDrain * s * dI, s being the model's d drain / d supply at the sample (the load line's
// share). a and b come from a weighted least-squares fit of the residuals of the samples near
// U0 on each curve; gm's departure from the departures of the currents of neighbouring curves.

// One sample next to the model's prediction for it.
struct DepartureSample {
    double modelDrainVolts;  // the model's drain voltage at the sample's supply (V)
    double slope;            // the model's d drain / d supply there
    double residualVolts;    // the drain reading minus modelDrainVolts (V)
    double noiseVolts;       // standard deviation of the residual (V), > 0
};

struct DepartureCurve {
    double gateVolts;
    std::vector<DepartureSample> samples;
};

// An estimate and its standard error, in the unit of the value.
struct DepartureEstimate {
    double value = 0;
    double standardError = 0;
    bool determined = false;  // false where too few samples lie near the point
};

struct LocalDeparture {
    DepartureEstimate current;  // of I_D (A): measurement minus model
    DepartureEstimate gm;       // of dI_D / dU_GS (S)
    DepartureEstimate gds;      // of dI_D / dU_DS (S)
};

// Samples whose model drain voltage lies within this distance of U_DS are used (V).
constexpr double departureWindowVolts = 0.25;

// The departure of one curve at drainVolts: current is a, gds is b (gm stays undetermined).
// Standard errors from the samples' noise, scaled up by the fit's own residual variance
// where that is larger (where the departure is not straight over the window).
LocalDeparture curveDeparture(const DepartureCurve& curve, double rDrain, double drainVolts);

// The departure at (gateVolts, drainVolts): on a measured gate that curve's, gm from its
// neighbours on both sides, or from the curve and the one neighbour that reaches U_DS; between
// two gates the linear interpolation
// of their departures, gm from their difference. Undetermined outside the measured gates.
// curves in any order; rDrain in Ohm, voltages in V.
LocalDeparture localDeparture(const std::vector<DepartureCurve>& curves, double rDrain, double gateVolts,
                              double drainVolts);

// Whether an estimate lies further from 0 than chance makes likely: more than this many of
// its standard errors.
constexpr double departureSignificance = 3.0;
bool significant(const DepartureEstimate& estimate);
