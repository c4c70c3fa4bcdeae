#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "capture_reading.h"
#include "gp_model.h"
#include "gp_simulator.h"

// The Gummel-Poon card fitted to captures of a bipolar transistor (npn or pnp, the output family
// of kennlinie1 and the Gummel capture of kennlinie2 alike), ngspice simulating each capture's
// own circuit with the outputs as sources at the recorded volts. Each sample's residuals are the
// simulated collector and base node voltages against the readings, each over its channel's noise.
// Only forward operation is fitted: samples with |U_CE| below gpActiveVolts, where the
// base-collector junction begins to conduct and the reverse parameters act, are left out.
constexpr double gpActiveVolts = 0.4;  // V

// One curve of a capture as the fit takes it: the sweep that ngspice repeats and the mean
// readings of every sample (V against ground).
struct GpCurve {
    GpSimulator::Sweep sweep;
    double stepValue = 0;                         // the stepped quantity as recorded (|I_B| in µA), for tables
    std::vector<double> collector;                // channel 1, per sample
    std::vector<double> base;                     // channel 2, per sample
    std::vector<circuit::Quantities> quantities;  // the device's, per sample (SPICE's signs)
    unsigned repeats = 1;                         // sequences averaged per sample
};

// One capture: its board and curves, and the noise of its readings.
struct GpCapture {
    std::string path;
    std::string routine;  // "kennlinie1", "kennwerte" (output families), "kennlinie2"
    GpSimulator::Board board;
    std::vector<GpCurve> curves;
    // Standard deviation of one mean reading (V) of the collector and of the base channel, from
    // the second differences along the sweeps, at least the converter's rounding (1/12 LSB²).
    double collectorNoiseVolts = 0;
    double baseNoiseVolts = 0;
};

// The capture of a record read by parseCaptureRecord: the output-0 line of its calibration
// (else the rail / 1023 per code), output 1's code in volts, the curves of captureCurves and the
// noise. Throws sys::SystemError as captureCurves does, and std::invalid_argument (German) for a
// record of another circuit than npn or pnp or without curves.
GpCapture gpCapture(const CaptureRecordContents& record, const std::string& path);

// What tells whether the card describes the captures.
struct GpCheck {
    double residualToNoise = 0;  // RMS of the noise-weighted residuals
    double runsZ = 0;            // runs of same-sign residuals along the sweeps (model_checks.h)
};

struct GpFit {
    bool converged = false;
    std::string failure;  // German, why not, when not converged
    std::string type;     // "NPN" or "PNP"
    GpVector variables{};
    GpMask fitted{};        // IS, BF, NF always; the others where the data determine them
    GpVector values{};      // card values (ngspice's default where not fitted)
    GpVector halfWidths{};  // 95 % of the card values, for fitted parameters (else NaN)
    // Covariance of the fitted variables in index order (k x k, row-major), scaled by the
    // residual variance and, where the card misfits, by the misfit.
    std::vector<size_t> covarianceIndex;
    std::vector<double> covariance;
    double t95 = 1.96;
    size_t points = 0;  // samples fitted (each two residuals)
    size_t iterations = 0;
    size_t simulations = 0;
    double rmsCollectorVolts = 0;  // RMS residuals
    double rmsBaseVolts = 0;
    bool adequate = true;
    GpCheck check;
    std::vector<std::string> notes;     // German: what was held out and why
    std::vector<std::string> warnings;  // German, sentences without line end
    // The measured range of forward operation: |I_C| (A) and |U_CE| (V).
    double lowestCurrent = 0, highestCurrent = 0, lowestVoltage = 0, highestVoltage = 0;
};

// Fits the card to the captures (one simulator for all; its boards are set here). IS, BF and NF
// always; of VAF, IKF, ISE with NE, RB, RE and RC those the data determine (the fit variable's
// 95 % interval excludes "none"): each is tried on top of the three alone, those determined are
// fitted together, and the least determined of them is held out again until every one left is
// determined. Never throws; ngspice's failures end up in failure.
GpFit fitGummelPoon(const std::vector<GpCapture>& captures, GpSimulator& simulator);

// A value with the half width of its 95 % interval (NaN where the data do not bound it).
struct GpValue {
    double value = 0;
    double halfWidth = 0;
};

// The card at an operating point |I_C|, |U_CE| (A, V; the signs of the circuit are applied here):
// U_BE that gives I_C there, h_FE = I_C / I_B, g_m = dI_C/dU_BE, g_o = dI_C/dU_CE, r_o = 1 / g_o,
// each with its interval from the fit's covariance; extrapolated when the point lies outside the
// measured forward operation. Magnitudes. Throws spice::SpiceError when ngspice cannot simulate.
struct GpOperatingPoint {
    double current = 0;   // |I_C|, A
    double voltage = 0;   // |U_CE|, V
    GpValue baseEmitter;  // |U_BE|, V
    GpValue hfe;
    GpValue gm;  // S
    GpValue go;  // S
    GpValue ro;  // Ohm
    bool extrapolated = false;
};
GpOperatingPoint gpOperatingPoint(const GpFit& fit, GpSimulator& simulator, double current, double voltage,
                                  bool intervals = true);

// h_FE of the measurement: per curve of the output family with I_B above 0, the means of the
// samples in forward operation (|I_C|, |U_CE|, |I_B|; A, V) and I_C / I_B; with the card's
// h_FE at that I_C and U_CE.
struct GpHfeRow {
    size_t capture = 0;
    size_t curve = 0;
    double current = 0;
    double voltage = 0;
    double baseCurrent = 0;
    double measured = 0;
    GpValue model;
};
std::vector<GpHfeRow> gpHfeTable(const GpFit& fit, const std::vector<GpCapture>& captures, GpSimulator& simulator);

// The card's sweep of each curve of a capture: per sample the device's quantities as the board
// would read them (circuit::quantities of the simulated node voltages).
std::vector<std::vector<circuit::Quantities>> gpModelSweeps(const GpFit& fit, const GpCapture& capture,
                                                            size_t captureIndex, GpSimulator& simulator);
