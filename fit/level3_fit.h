#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "channel.h"
#include "level3_model.h"
#include "level3_simulator.h"
#include "local_departure.h"
#include "operating_point.h"
#include "readings.h"
#include "square_law.h"
#include "square_law_fit.h"

// What the board read along one sweep of the supply at one gate voltage (V).
struct Level3Sample {
    double supplyVolts;
    double drainVolts;
};

struct Level3Curve {
    int position = 0;  // in the file's list of curves
    double gateVolts = 0;
    std::vector<Level3Sample> samples;  // censored samples (no supply reading) left out
    // The supply of each sample is what the sweep set, without reading noise: the residuals
    // then carry the drain reading's noise alone.
    bool supplyFromSweep = false;
};

struct Level3Input {
    std::vector<Level3Curve> curves;
    double rDrain = 100;               // Ohm, between supply and drain
    double voltsPerCode = 5.0 / 1023;  // one step of the converter and of the supply
    size_t codeCount = 1024;           // of the converter
    double noiseVolts = 0;             // standard deviation of one reading (V), > 0
    double gateResolutionVolts = 0;    // one unit of the stored curve parameter
    // The supply readings stand for stored currents (supply = drain + rDrain * current), which
    // hold 0 where a reading fell below the other: samples of a current not clearly above the
    // noise are then left out, by the start model's prediction.
    bool fromStoredCurrents = false;
    SquareLawParams start;      // the square-law fit, where the fit begins
    size_t maxIterations = 60;  // of the solver, in each of its runs
};

// What tells whether the card describes the measurement, as for the square-law fit.
struct Level3Check {
    double residualToNoise = 0;  // RMS of the normalised residuals
    double runsZ = 0;            // runs of same-sign residuals along the sweeps
    double splitScore = 0;       // largest disagreement of two halves' fits, in standard errors
    std::string splitWhat;
    std::vector<double> systematicSpread;  // per fitted variable, the largest difference between halves
    // Of each pair of halves, their solutions (the fitted variables, in order).
    std::vector<std::pair<std::vector<double>, std::vector<double>>> splitSolutions;
};

// The result of fitting the LEVEL=3 card.
struct Level3Fit {
    bool converged = false;
    std::string failure;          // German, why not, when not converged
    Level3Vector variables{};     // the solution (see level3_model.h)
    Level3Mask fitted{};          // which were fitted; the others are ngspice's defaults
    Level3Vector values{};        // card values (ngspice's default where not fitted)
    Level3Vector halfWidths95{};  // of the card values, for fitted parameters (else 0)
    // Covariance of the fitted variables, in the order of their indices (row-major, k x k,
    // k the number fitted), scaled by the residual variance.
    std::vector<size_t> covarianceIndex;
    std::vector<double> covariance;
    // The gate voltages are known to one unit of the stored curve parameter: the first value
    // may be off by one unit, the step by half a unit. The shift of the fitted variables (same
    // order) that each of these two causes at most; added in full to the intervals as bounds.
    std::vector<std::vector<double>> gateRoundingShifts;
    double rmsAmps = 0;             // RMS residual as the current of one sample (A), sqrt(2) drain residuals
    double chiSquarePerDegree = 0;  // of the noise-weighted residuals
    size_t points = 0;              // samples fitted
    size_t iterations = 0;
    size_t simulations = 0;  // analyses ngspice ran for the fit
    double secondsPerSimulation = 0;
    std::vector<std::string> notes;  // German: what was fixed and why
    // The fit with every optional parameter free, before any was fixed (GAMMA among them where
    // the card has it): its solution, which were fitted, and the covariance of those variables
    // (in index order).
    Level3Vector allFreeVariables{};
    Level3Mask allFreeFitted{};
    std::vector<double> allFreeCovariance;
    // The fitted samples of each curve against the card's sweep, for the departure near an
    // operating point; and the resistor of the load line (Ohm).
    std::vector<DepartureCurve> departure;
    double rDrain = 100;
    bool adequate = true;  // the card describes the measurement within its noise
    Level3Check check;
    std::vector<std::string> warnings;  // German, each a sentence without line end
};

// Fits the LEVEL=3 card to the readings through the load line, ngspice simulating the board's
// circuit (simulator is loaded here and left loaded with the board circuit). Each sample's
// residual is the drain reading against the model's drain at its supply reading, over the
// standard deviation that both readings' noise gives there (effective variance).
// VTO, KP and THETA are always fitted; of VMAX, RS, RD, ETA and KAPPA those are kept that the
// data determine (a positive value whose 95 % interval excludes "none"): starting from all of
// them, the least determined is fixed at ngspice's default and the fit repeated, until every
// one left is determined. Then GAMMA is tried with those kept, the same way; where it is not
// determined, the card stays without it. Never throws; ngspice's failures end up in failure.
Level3Fit fitLevel3(const Level3Input& input, Level3Simulator& simulator);

// The model's drain voltage at a supply voltage from a swept curve (one value per code,
// volts = code * voltsPerCode), by linear interpolation, with its slope d drain / d supply.
struct CurvePoint {
    double value;
    double slope;
};
CurvePoint interpolateSweep(const std::vector<double>& sweep, double voltsPerCode, double supplyVolts);

// The fitted card as a model for operatingPoint: each current is an operating point that ngspice
// simulates (simulator is loaded here with one transistor and its sources, in place of the board).
// Throws spice::SpiceError when ngspice cannot simulate the card.
// With allFree, the first fit with every optional parameter free instead of the card's.
FittedModel level3FittedModel(const Level3Fit& fit, Level3Simulator& simulator, bool allFree = false);

// The card's operating point, its interval widened to hold the first fit's (every optional
// parameter free): what fixing a parameter the data could not determine can hide; and widened
// to hold the measurement's own departure from the card near the point where that departure
// is significant (see local_departure.h), with departureWarning saying so (its I_D with the
// sign of channel's device, see channel.h; the point itself is the n-channel mirror's). Throws
// spice::SpiceError when ngspice cannot simulate.
OperatingPoint level3OperatingPoint(const Level3Fit& fit, Level3Simulator& simulator,
                                    const std::vector<MeasuredCurveRange>& curves, double gateVolts, double drainVolts,
                                    Channel channel = Channel::N);

// The input of the LEVEL=3 fit from the readings that the square-law fit used and its result
// (the start, and the noise it estimated from the data alone). Censored samples are left out.
Level3Input level3Input(const Readings& readings, const SquareLawFit& start);
