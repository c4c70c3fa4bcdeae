#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The diode's fit: Shockley's law with ideality and series resistance,
//   I = IS * (exp((U - I * RS) / (N * U_T)) - 1),
// fitted to one or more captures of the diode circuit (output 0 --R-- anode, cathode at
// ground; channel 0 reads output 0, channel 1 the anode). Pure: no I/O.

// k / q with the exact SI values of the Boltzmann constant and the elementary charge (V/K).
constexpr double boltzmannOverCharge = 1.380649e-23 / 1.602176634e-19;
constexpr double zeroCelsiusKelvin = 273.15;

// The thermal voltage U_T = k * T / q in V at a temperature in °C.
double thermalVoltage(double celsius);

// The diode's parameters: IS in A, N (no unit), RS in Ohm.
struct DiodeModel {
    double is = 1e-14;
    double n = 1;
    double rs = 0;
};

// The current in A through the diode (with its series resistance) at the voltage volts (V)
// across both, at the thermal voltage thermalVolts (V). Blocks as Shockley's law does below 0 V.
double diodeModelCurrent(const DiodeModel& model, double thermalVolts, double volts);

// The anode voltage in V when supplyVolts (V) drive the diode through rSeries (Ohm): the
// solution of supplyVolts - U = rSeries * I(U).
double diodeLoadLineAnode(const DiodeModel& model, double thermalVolts, double supplyVolts, double rSeries);

// One capture of the diode circuit as the fit takes it.
struct DiodeReadings {
    struct Sample {
        double supplyVolts = 0;  // channel 0 (output 0), V
        double anodeVolts = 0;   // channel 1 (the anode), V
        double supplyCode = 0;   // the same as (mean) codes of the converter
        double anodeCode = 0;
    };
    std::string name;                        // the capture's file, for the report
    double rSeries = 100;                    // Ohm: R between output 0 and the anode
    double supplyVoltsPerCode = 5.0 / 1023;  // V per code of channel 0 and of channel 1
    double anodeVoltsPerCode = 5.0 / 1023;
    std::vector<Sample> samples;  // in sweep order, output 0 rising
};

// What one capture contributes to the fit.
struct DiodeCaptureResult {
    std::string name;
    double rSeries = 0;     // Ohm
    size_t points = 0;      // samples used
    double rmsVolts = 0;    // RMS of the anode residual, weighted back to one anode reading (V)
    double noiseVolts = 0;  // standard deviation of one reading, from the data alone (V)
};

// One fitted parameter: its value and the half width of its 95 % interval (for IS, of ln IS:
// the interval is IS * exp(+-halfWidth)); determined false when the data cannot tell it, then
// value is what the card gets (RS: 0) and halfWidth is not set.
struct DiodeParameter {
    double value = 0;
    double halfWidth = 0;
    bool determined = true;
};

// What tells whether the model describes the captures.
struct DiodeCheck {
    double residualToNoise = 0;       // RMS of the normalised residuals (1 for noise alone)
    double runsZ = 0;                 // runs of same-sign residuals along the sweeps, as a normal score
    double splitScore = 0;            // largest disagreement of ln IS or N between low and high currents (std. errors)
    std::string splitWhat;            // which parameter, with both values, when splitScore is set
    bool negativeRs = false;          // RS significantly below 0
    std::vector<std::string> failed;  // the checks that failed: "residual", "runs", "halves", "negative_rs"
};

struct DiodeFit {
    bool converged = false;
    std::string failure;  // German, why, when not converged
    DiodeParameter is;    // A (halfWidth of ln IS)
    DiodeParameter n;
    DiodeParameter rs;  // Ohm
    // When RS is not determined: the highest RS the data allow (upper end of its 95 % interval
    // with RS free, Ohm); rsBoundKnown false when even that cannot be said (or it is not above 0).
    double rsUpperBound = 0;
    bool rsBoundKnown = false;
    double thermalVolts = 0;
    bool adequate = true;
    DiodeCheck check;
    std::vector<std::string> warnings;  // German, each a sentence without line end
    std::vector<DiodeCaptureResult> captures;
    size_t points = 0;
    double t95 = 0;  // the 97.5 % quantile of the fit's t distribution

    DiodeModel model() const { return {is.value, n.value, rs.value}; }
};

// Standard deviation of one reading in codes from the data alone: the second differences of
// both readings along the sweep (a smooth curve leaves them near 0), robustly trimmed; at least
// the 1/sqrt(12) of the rounding.
double diodeReadingNoise(const DiodeReadings& readings);

// Fits IS, N and RS to the captures together at the thermal voltage thermalVolts (V). Each
// capture's anode reading is fitted as a function of its supply reading through the load line
// supply - anode = R * I(anode), each sample weighted by the variance the noise of both
// readings gives it there (effective variance: sigma^2 * (1 + (d anode / d supply)^2)), with
// sigma the capture's own noise from its data. Samples whose predicted anode or supply lies
// within 3 sigma + 1 code of the converter's limits are left out by the model's prediction.
// RS is kept only where its 95 % interval lies above 0 and is narrower than half its value; otherwise it is not
// determined and set to 0, and the intervals of IS and N hold what the free fit allows as well. Checks the model
// (residual over noise, runs of the residuals' signs, low against high currents) as the MOSFET
// fit does; an inadequate fit's intervals are widened by the misfit.
DiodeFit fitDiode(const std::vector<DiodeReadings>& captures, double thermalVolts);
