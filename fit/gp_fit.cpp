#include "gp_fit.h"

#include "gsl_solver.h"
#include "model_checks.h"
#include "second_differences.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

constexpr double thermal = 1.38064852e-23 * 300.15 / 1.6021766208e-19;  // V at ngspice's 27 °C
constexpr double relativeStep = 1e-4;   // of the finite differences, against the variable's size
constexpr double failedResidual = 1e6;  // where ngspice cannot simulate a trial step
constexpr double limitDistance = 4;     // standard deviations kept from the converter's limits
constexpr size_t maxIterations = 60;
// A trial of one more parameter starts at the minimum without it: one the data determine
// converges within a few steps.
constexpr size_t trialIterations = 40;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The optional parameters in the order they are tried; NE goes with ISE.
const size_t candidates[] = {GP_VAF, GP_IKF, GP_ISE, GP_RB, GP_RE, GP_RC};

bool bipolar(const circuit::Circuit& c) {
    return c.kind == circuit::Kind::Npn || c.kind == circuit::Kind::Pnp;
}

// The standard deviation of one reading in codes from the second differences of the readings
// (codes) along each sweep: a robust RMS, at least the rounding of the converter.
double noiseOfCodes(const std::vector<std::vector<double>>& sweeps) {
    std::vector<double> differences;
    for (const std::vector<double>& s : sweeps) {
        for (size_t j = 2; j < s.size(); ++j) {
            differences.push_back(s[j - 2] - 2 * s[j - 1] + s[j]);
        }
    }
    return noiseOfSecondDifferences(differences);
}

double railOf(const GpCapture& capture) {
    return capture.board.railVolts;
}

// Samples on either side of a sample whose readings decide together whether it is fitted.
constexpr size_t selectionHalfWidth = 8;

// The mean of value(i) over the samples within selectionHalfWidth of j along a sweep of count
// samples (fewer at its ends).
template <typename Value>
double alongSweep(size_t count, size_t j, Value value) {
    const size_t first = j > selectionHalfWidth ? j - selectionHalfWidth : 0;
    const size_t last = std::min(count - 1, j + selectionHalfWidth);
    double sum = 0;
    for (size_t i = first; i <= last; ++i) {
        sum += value(i);
    }
    return sum / double(last - first + 1);
}

// Whether a sample is in forward operation and its readings clear of the converter's limits.
// Decided on the readings averaged over the neighbouring samples, not on the sample's own: a
// choice by its own noisy reading keeps near |U_CE| = gpActiveVolts the samples whose noise
// raises the collector and drops those it lowers, and that bias near saturation passes for a
// collector resistance (and moves NF and IS with it).
bool usable(const GpCapture& capture, const GpCurve& curve, size_t j) {
    const double rail = railOf(capture);
    const size_t n = curve.collector.size();
    const double u = alongSweep(n, j, [&](size_t i) { return std::fabs(curve.quantities[i].voltage); });
    const double c = alongSweep(n, j, [&](size_t i) { return curve.collector[i]; });
    const double b = alongSweep(n, j, [&](size_t i) { return curve.base[i]; });
    const double mc = limitDistance * capture.collectorNoiseVolts, mb = limitDistance * capture.baseNoiseVolts;
    return u >= gpActiveVolts && c > mc && c < rail - mc && b > mb && b < rail - mb;
}

struct FitPoint {
    size_t sweep;  // of the problem's sweeps
    size_t sample;
    double collector;
    double base;
    double collectorNoise;
    double baseNoise;
};

struct Problem {
    std::vector<GpSimulator::Sweep> sweeps;
    std::vector<FitPoint> points;
    GpSimulator* simulator;
    GpVector base{};
    GpMask fitted{};
    GpVector starts{};  // where each parameter's trial begins
    std::vector<size_t> free;
    std::string lastFailure;
    std::vector<double> cachedX, cachedF;
};

GpVector variablesAt(const Problem& problem, const gsl_vector* x) {
    GpVector v = problem.base;
    for (size_t j = 0; j < problem.free.size(); ++j) {
        v[problem.free[j]] = gsl_vector_get(x, j);
    }
    return v;
}

// Why a variable lies outside what a card can mean, "" where none does.
std::string outside(const GpVector& v, const GpMask& fitted) {
    if (!(v[GP_NF] > 0.5 && v[GP_NF] < 4)) {
        return "NF außerhalb von 0,5 bis 4";
    }
    if (fitted[GP_NE] && !(v[GP_NE] > 0.5 && v[GP_NE] < 6)) {
        return "NE außerhalb von 0,5 bis 6";
    }
    for (size_t p = 0; p < gpParameterCount; ++p) {
        const bool free = fitted[p] || gpInfo(p).alwaysFitted;
        if (free && (!std::isfinite(v[p]) || (gpInfo(p).scale == GpScale::Log && std::fabs(v[p]) > 80))) {
            return std::string(gpInfo(p).name) + " außerhalb des Darstellbaren";
        }
    }
    return {};
}

std::string ngspiceReason(const std::string& text) {
    const size_t error = text.find("Error");
    return error == std::string::npos ? text.substr(0, 300) : text.substr(error, 300);
}

bool evaluate(Problem& problem, const GpVector& v, std::vector<double>& f) {
    const std::string why = outside(v, problem.fitted);
    if (!why.empty()) {
        problem.lastFailure = why;
        return false;
    }
    std::vector<GpSimulator::SweepVolts> volts;
    try {
        volts = problem.simulator->sweeps(problem.sweeps, v, problem.fitted);
    } catch (const spice::SpiceError& e) {
        problem.lastFailure = ngspiceReason(e.what());
        return false;
    }
    f.resize(2 * problem.points.size());
    for (size_t i = 0; i < problem.points.size(); ++i) {
        const FitPoint& p = problem.points[i];
        f[2 * i] = (volts[p.sweep].collector[p.sample] - p.collector) / p.collectorNoise;
        f[2 * i + 1] = (volts[p.sweep].base[p.sample] - p.base) / p.baseNoise;
    }
    return true;
}

int residuals(const gsl_vector* x, void* data, gsl_vector* f) {
    Problem& problem = *static_cast<Problem*>(data);
    std::vector<double> values;
    if (!evaluate(problem, variablesAt(problem, x), values)) {
        // A step ngspice cannot simulate counts as a very bad one, so the solver turns back.
        gsl_vector_set_all(f, failedResidual);
        problem.cachedX.clear();
        return GSL_SUCCESS;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        gsl_vector_set(f, i, values[i]);
    }
    problem.cachedX.assign(x->data, x->data + x->size * x->stride);
    problem.cachedF = values;
    return GSL_SUCCESS;
}

double stepOf(size_t parameter, double value) {
    return relativeStep * std::max(std::fabs(value), gpInfo(parameter).typicalVariable);
}

// Forward differences through ngspice, one simulation of every sweep per fitted variable.
int jacobian(const gsl_vector* x, void* data, gsl_matrix* j) {
    Problem& problem = *static_cast<Problem*>(data);
    const GpVector at = variablesAt(problem, x);
    const std::vector<double> key(x->data, x->data + x->size * x->stride);
    std::vector<double> f0;
    if (key == problem.cachedX) {
        f0 = problem.cachedF;
    } else if (!evaluate(problem, at, f0)) {
        return GSL_EBADFUNC;
    }
    for (size_t c = 0; c < problem.free.size(); ++c) {
        const size_t index = problem.free[c];
        GpVector shifted = at;
        double h = stepOf(index, at[index]);
        shifted[index] += h;
        std::vector<double> f1;
        if (!evaluate(problem, shifted, f1)) {
            shifted[index] = at[index] - h;
            h = -h;
            if (!evaluate(problem, shifted, f1)) {
                return GSL_EBADFUNC;
            }
        }
        for (size_t i = 0; i < f0.size(); ++i) {
            gsl_matrix_set(j, i, c, (f1[i] - f0[i]) / h);
        }
    }
    return GSL_SUCCESS;
}

struct Solution {
    bool ok = false;
    std::string failure;
    size_t iterations = 0;
    double squares = 0;                  // sum of the squared residuals
    std::vector<double> standardErrors;  // of the free variables, scaled by the residual variance
    std::vector<double> covariance;      // k x k, unscaled
    std::vector<double> f;               // residuals at the solution
};

Solution failedSolution(std::string why) {
    Solution s;
    s.failure = std::move(why);
    return s;
}

// Least squares over the variables of problem.fitted, from problem.base; the solution goes to
// problem.base.
Solution solve(Problem& problem, size_t steps = maxIterations) {
    problem.free.clear();
    for (size_t p = 0; p < gpParameterCount; ++p) {
        if (problem.fitted[p]) {
            problem.free.push_back(p);
        }
    }
    const size_t n = 2 * problem.points.size();
    const size_t k = problem.free.size();
    gslfit::LeastSquaresSolver solver({n, k, residuals, jacobian, &problem});
    std::vector<double> start;
    for (size_t index : problem.free) {
        start.push_back(problem.base[index]);
    }
    problem.cachedX.clear();
    if (solver.status() != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(solver.status()));
    }
    if (solver.init(start) != GSL_SUCCESS) {
        return failedSolution("ngspice kann die Startwerte nicht simulieren: " + problem.lastFailure);
    }
    int status = GSL_CONTINUE;
    size_t iteration = 0;
    std::vector<double> costs;
    for (; iteration < steps && status == GSL_CONTINUE; ++iteration) {
        const int step = solver.iterate();
        if (step == GSL_ENOPROG) {
            // No step lowers the cost any more: the minimum, within the simulation's precision.
            status = GSL_SUCCESS;
            break;
        }
        if (step != GSL_SUCCESS) {
            return failedSolution(gslfit::solverFailure(step) +
                                  (problem.lastFailure.empty() ? "" : "; ngspice: " + problem.lastFailure));
        }
        int info = 0;
        status = solver.test(1e-7, 1e-7, 0.0, info);
        double cost = 0;
        if (solver.sumOfSquares(cost) != GSL_SUCCESS) {
            return failedSolution(gslfit::solverFailure(GSL_EFAILED));
        }
        costs.push_back(cost);
        // Three steps that together lower the cost by less than a hundredth of a unit of
        // chi-square (a tenth of a standard error) end the fit.
        if (status == GSL_CONTINUE && costs.size() > 5 && costs[costs.size() - 6] - cost < 1e-4) {
            status = GSL_SUCCESS;
        }
    }
    if (status != GSL_SUCCESS) {
        return failedSolution("keine Konvergenz nach " + std::to_string(steps) + " Schritten");
    }
    const gsl_vector* f = solver.residual();
    if (gsl_vector_max(f) >= failedResidual) {
        return failedSolution("ngspice kann das Ergebnis nicht simulieren: " + problem.lastFailure);
    }
    problem.base = variablesAt(problem, solver.position());
    Solution s;
    if (solver.sumOfSquares(s.squares) != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(GSL_EFAILED));
    }
    gslfit::Matrix inverse;
    const int covStatus = solver.covariance(1e-12, inverse);
    if (covStatus != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(covStatus));
    }
    const double scale = s.squares / double(n - k);
    for (size_t a = 0; a < k; ++a) {
        for (size_t b = 0; b < k; ++b) {
            s.covariance.push_back(gsl_matrix_get(inverse.get(), a, b));
        }
        s.standardErrors.push_back(std::sqrt(gsl_matrix_get(inverse.get(), a, a) * scale));
    }
    s.f.assign(f->data, f->data + f->size * f->stride);
    s.iterations = iteration;
    s.ok = true;
    return s;
}

// How far a fitted optional parameter lies from "none", in standard errors of its variable:
// value over its error for a reciprocal one (none at 0), one over the error of the logarithm for
// a logarithmic one (none at minus infinity: the value over the error of the value). A
// parameter whose error is 0 or not finite is not determined at all.
double determination(const Problem& problem, const Solution& s, size_t parameter) {
    for (size_t c = 0; c < problem.free.size(); ++c) {
        if (problem.free[c] != parameter) {
            continue;
        }
        const double se = s.standardErrors[c];
        if (!(se > 0) || !std::isfinite(se)) {
            return -std::numeric_limits<double>::infinity();
        }
        return gpInfo(parameter).scale == GpScale::Log ? 1 / se : problem.base[parameter] / se;
    }
    return -std::numeric_limits<double>::infinity();
}

void release(Problem& problem, size_t parameter) {
    problem.fitted[parameter] = true;
    problem.base[parameter] = problem.starts[parameter];
    if (parameter == GP_ISE) {
        // The leakage changes what the base current says of BF, IS and NF: their trial begins
        // where the leakage's start puts them.
        problem.fitted[GP_NE] = true;
        problem.base[GP_NE] = problem.starts[GP_NE];
        problem.base[GP_BF] = problem.starts[GP_BF];
        problem.base[GP_IS] = problem.starts[GP_IS];
        problem.base[GP_NF] = problem.starts[GP_NF];
    }
}

std::string heldOutNote(size_t parameter) {
    const GpParameterInfo& info = gpInfo(parameter);
    std::string note =
        std::string(info.name) + (parameter == GP_ISE ? " (mit NE)" : "") + " bestimmt die Messung nicht; ";
    if (parameter == GP_VAF || parameter == GP_IKF) {
        return note + "ohne, wie ngspices Vorgabe (unendlich).";
    }
    if (parameter == GP_ISE) {
        return note + "ohne, wie ngspices Vorgabe (ISE = 0).";
    }
    return note + "ohne, wie ngspices Vorgabe (0 Ohm).";
}

// The start from the readings: BF the median of I_C / I_B, IS the median of I_C exp(-U_BE / U_T)
// over the samples in forward operation with a base current.
bool startValues(const std::vector<GpCapture>& captures, GpVector& v, GpVector& starts) {
    std::vector<double> gains, saturation;
    std::vector<std::array<double, 3>> samples;  // |I_C|, |I_B|, |U_BE|
    for (const GpCapture& capture : captures) {
        for (const GpCurve& curve : capture.curves) {
            for (size_t j = 0; j < curve.quantities.size(); ++j) {
                const circuit::Quantities& q = curve.quantities[j];
                if (usable(capture, curve, j) && std::fabs(q.controlCurrent) > 1e-7 && std::fabs(q.current) > 1e-6) {
                    gains.push_back(std::fabs(q.current / q.controlCurrent));
                    saturation.push_back(std::fabs(q.current) * std::exp(-std::fabs(q.controlVoltage) / thermal));
                    samples.push_back({std::fabs(q.current), std::fabs(q.controlCurrent), std::fabs(q.controlVoltage)});
                }
            }
        }
    }
    if (gains.size() < 10) {
        return false;
    }
    std::nth_element(gains.begin(), gains.begin() + gains.size() / 2, gains.end());
    std::nth_element(saturation.begin(), saturation.begin() + saturation.size() / 2, saturation.end());
    v = gpDefaults();
    v[GP_BF] = gpVariable(GP_BF, std::max(gains[gains.size() / 2], 1.0));
    v[GP_IS] = gpVariable(GP_IS, saturation[saturation.size() / 2]);
    v[GP_NF] = 1;
    for (size_t p = 0; p < gpParameterCount; ++p) {
        starts[p] = gpVariable(p, gpInfo(p).start);
    }
    starts[GP_IS] = v[GP_IS];
    starts[GP_BF] = v[GP_BF];
    starts[GP_NF] = 1;
    // The leakage's start: I_B = I_C / BF + ISE exp(U_BE / (NE U_T)) by linear least squares in
    // 1/BF and ISE for each NE of a grid, the best NE with a positive ISE.
    double bestSquares = std::numeric_limits<double>::infinity();
    for (double ne = 1.05; ne <= 4.0; ne += 0.05) {
        double aa = 0, ab = 0, bb = 0, ay = 0, by = 0;
        for (const auto& sample : samples) {
            const double a = sample[0], b = std::exp(sample[2] / (ne * thermal)), y = sample[1];
            aa += a * a;
            ab += a * b;
            bb += b * b;
            ay += a * y;
            by += b * y;
        }
        const double det = aa * bb - ab * ab;
        if (!(det > 0)) {
            continue;
        }
        const double inverseGain = (ay * bb - by * ab) / det;
        const double leakage = (aa * by - ab * ay) / det;
        if (!(leakage > 0) || !(inverseGain > 0)) {
            continue;
        }
        double squares = 0;
        for (const auto& sample : samples) {
            const double r = sample[1] - inverseGain * sample[0] - leakage * std::exp(sample[2] / (ne * thermal));
            squares += r * r;
        }
        if (squares < bestSquares) {
            bestSquares = squares;
            starts[GP_BF] = gpVariable(GP_BF, 1 / inverseGain);
            starts[GP_ISE] = gpVariable(GP_ISE, leakage);
            starts[GP_NE] = ne;
        }
    }
    return true;
}

GpFit failedFit(std::string why) {
    GpFit fit;
    fit.failure = std::move(why);
    return fit;
}

std::string formatted(const char* pattern, double a, double b = 0) {
    char text[240];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

GpCapture gpCapture(const CaptureRecordContents& record, const std::string& path) {
    const circuit::Circuit& c = record.setup.circuit;
    if (!bipolar(c)) {
        throw std::invalid_argument(path + " ist keine Aufnahme eines Bipolartransistors (Schaltung " + c.name +
                                    "); --modell gp nimmt Aufnahmen der Schaltungen npn und pnp.");
    }
    GpCapture capture;
    capture.path = path;
    capture.routine = record.setup.routine;
    capture.board.circuit = c;
    capture.board.resistors = record.setup.resistors;
    capture.board.railVolts = recordRailVolts(record);
    if (record.calibration) {
        capture.board.output0Gain = record.calibration->output0.gain;
        capture.board.output0Offset = record.calibration->output0.offset;
    } else {
        capture.board.output0Gain = capture.board.railVolts / 1023;
        capture.board.output0Offset = 0;
    }
    std::vector<std::vector<double>> collectorCodes, baseCodes;
    for (const CaptureCurve& cc : captureCurves(record)) {
        if (cc.points.empty()) {
            continue;
        }
        GpCurve curve;
        curve.stepValue = cc.value;
        curve.repeats = cc.repeats;
        curve.sweep.output1Volts = cc.points.front().volts.output1;
        curve.sweep.start = record.setup.start;
        curve.sweep.delta = record.setup.delta;
        curve.sweep.count = cc.points.size();
        std::vector<double> cCodes, bCodes;
        for (const CapturePoint& p : cc.points) {
            curve.collector.push_back(p.volts.measured);
            curve.base.push_back(p.volts.base);
            curve.quantities.push_back(p.quantities);
            // The second differences are taken over forward operation only, where the curves are
            // smooth.
            if (std::fabs(p.quantities.voltage) >= gpActiveVolts) {
                cCodes.push_back(p.codes.measured);
                bCodes.push_back(p.codes.base);
            } else {
                collectorCodes.push_back(cCodes);
                baseCodes.push_back(bCodes);
                cCodes.clear();
                bCodes.clear();
            }
        }
        collectorCodes.push_back(cCodes);
        baseCodes.push_back(bCodes);
        capture.curves.push_back(std::move(curve));
    }
    if (capture.curves.empty()) {
        throw std::invalid_argument(path + " enthält keine vollständige Kurve.");
    }
    const double collectorPerCode = recordChannelVolts(record, 1, 1) - recordChannelVolts(record, 1, 0);
    const double basePerCode = recordChannelVolts(record, 2, 1) - recordChannelVolts(record, 2, 0);
    capture.collectorNoiseVolts = noiseOfCodes(collectorCodes) * collectorPerCode;
    capture.baseNoiseVolts = noiseOfCodes(baseCodes) * basePerCode;
    return capture;
}

GpFit fitGummelPoon(const std::vector<GpCapture>& captures, GpSimulator& simulator) {
    gslfit::returnGslErrors();
    if (captures.empty()) {
        return failedFit("keine Aufnahme");
    }
    std::vector<GpSimulator::Board> boards;
    Problem problem{{}, {}, &simulator, {}, {}, {}, {}, {}, {}, {}};
    GpFit fit;
    fit.type = captures.front().board.circuit.spiceType;
    fit.lowestCurrent = fit.lowestVoltage = std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < captures.size(); ++c) {
        const GpCapture& capture = captures[c];
        if (capture.board.circuit.spiceType != fit.type) {
            return failedFit(capture.path + " ist ein " + capture.board.circuit.spiceType + ", " +
                             captures.front().path + " ein " + fit.type);
        }
        boards.push_back(capture.board);
        for (const GpCurve& curve : capture.curves) {
            std::vector<FitPoint> points;
            for (size_t j = 0; j < curve.collector.size(); ++j) {
                if (usable(capture, curve, j)) {
                    points.push_back({problem.sweeps.size(), j, curve.collector[j], curve.base[j],
                                      capture.collectorNoiseVolts, capture.baseNoiseVolts});
                    const double i = std::fabs(curve.quantities[j].current);
                    const double u = std::fabs(curve.quantities[j].voltage);
                    fit.lowestCurrent = std::min(fit.lowestCurrent, i);
                    fit.highestCurrent = std::max(fit.highestCurrent, i);
                    fit.lowestVoltage = std::min(fit.lowestVoltage, u);
                    fit.highestVoltage = std::max(fit.highestVoltage, u);
                }
            }
            if (points.empty()) {
                continue;
            }
            GpSimulator::Sweep sweep = curve.sweep;
            sweep.board = c;
            problem.sweeps.push_back(sweep);
            problem.points.insert(problem.points.end(), points.begin(), points.end());
        }
    }
    simulator.setBoards(boards);
    if (problem.points.size() < 4 * gpParameterCount) {
        return failedFit("zu wenige Messpunkte im Vorwärtsbetrieb (|U_CE| ab " + formatted("%.1f", gpActiveVolts) +
                         " V)");
    }
    if (!startValues(captures, problem.base, problem.starts)) {
        return failedFit("zu wenige Messpunkte mit Basisstrom im Vorwärtsbetrieb");
    }
    const size_t runsBefore = simulator.simulations();
    problem.fitted = GpMask{};
    problem.fitted[GP_IS] = problem.fitted[GP_BF] = problem.fitted[GP_NF] = true;
    Solution core = solve(problem);
    if (!core.ok) {
        return failedFit(core.failure);
    }
    fit.iterations += core.iterations;
    const double t = gsl_cdf_tdist_Pinv(0.975, double(2 * problem.points.size() - gpParameterCount));

    // Forward selection: each optional parameter not yet held out is tried on top of those kept;
    // of those the data determine (with every one kept still determined), the one that lowers
    // chi-square most is kept, and the trials begin again from there. A parameter the data do not
    // determine in a trial is held out for good.
    Solution last = core;
    std::vector<size_t> open(std::begin(candidates), std::end(candidates));
    std::vector<size_t> kept;
    while (!open.empty()) {
        Problem best = problem;
        Solution bestSolution;
        size_t bestCandidate = gpParameterCount;
        std::vector<size_t> stillOpen;
        // One of the open candidates is taken in each round: for the chance that one of them
        // passes although none is there to stay near 5 %, each is held to 5 % / their number.
        const double entry =
            gsl_cdf_tdist_Pinv(1 - 0.025 / double(open.size()), double(2 * problem.points.size() - gpParameterCount));
        for (size_t candidate : open) {
            Problem trial = problem;
            release(trial, candidate);
            const Solution s = solve(trial, trialIterations);
            fit.iterations += s.iterations;
            bool determined = s.ok && s.squares < last.squares && determination(trial, s, candidate) >= entry;
            for (size_t other : kept) {
                determined = determined && determination(trial, s, other) >= t;
            }
            if (!determined) {
                fit.notes.push_back(heldOutNote(candidate));
                continue;
            }
            stillOpen.push_back(candidate);
            if (bestCandidate == gpParameterCount || s.squares < bestSolution.squares) {
                best = trial;
                bestSolution = s;
                bestCandidate = candidate;
            }
        }
        if (bestCandidate == gpParameterCount) {
            break;
        }
        problem = best;
        last = bestSolution;
        kept.push_back(bestCandidate);
        stillOpen.erase(std::find(stillOpen.begin(), stillOpen.end(), bestCandidate));
        open = stillOpen;
    }
    // The kept set once more to the full number of steps, for the covariance at its minimum.
    last = solve(problem);
    fit.iterations += last.iterations;
    if (!last.ok) {
        return failedFit(last.failure);
    }

    // The card, then what tells whether it describes the captures, then its intervals.
    fit.variables = problem.base;
    fit.fitted = problem.fitted;
    fit.covarianceIndex = problem.free;
    fit.points = problem.points.size();
    const size_t k = problem.free.size();
    const double dof = double(2 * fit.points - k);
    fit.t95 = gsl_cdf_tdist_Pinv(0.975, dof);
    double collectorSquares = 0, baseSquares = 0;
    std::vector<std::vector<double>> perSweep(2 * problem.sweeps.size());
    for (size_t i = 0; i < fit.points; ++i) {
        const FitPoint& p = problem.points[i];
        collectorSquares += std::pow(last.f[2 * i] * p.collectorNoise, 2);
        baseSquares += std::pow(last.f[2 * i + 1] * p.baseNoise, 2);
        perSweep[2 * p.sweep].push_back(last.f[2 * i]);
        perSweep[2 * p.sweep + 1].push_back(last.f[2 * i + 1]);
    }
    fit.rmsCollectorVolts = std::sqrt(collectorSquares / double(fit.points));
    fit.rmsBaseVolts = std::sqrt(baseSquares / double(fit.points));
    fit.check.residualToNoise = std::sqrt(last.squares / dof);
    fit.check.runsZ = signRunsScore(perSweep);
    if (fit.check.residualToNoise > residualLimit) {
        fit.warnings.push_back(
            formatted("Das Residuum ist %.2f-mal so groß wie das Rauschen der Messwerte (Kollektor %.2f mV",
                      fit.check.residualToNoise, captures.front().collectorNoiseVolts * 1e3) +
            formatted(", Basis %.2f mV)", captures.front().baseNoiseVolts * 1e3));
    }
    if (fit.check.runsZ < runsLimit) {
        fit.warnings.push_back(
            formatted("Die Residuen haben entlang der Kennlinien lange Folgen gleichen Vorzeichens "
                      "(%.1f Standardabweichungen weniger Wechsel als Rauschen gibt)",
                      -fit.check.runsZ));
    }
    fit.adequate = fit.warnings.empty();
    if (!fit.adequate) {
        fit.warnings.insert(fit.warnings.begin(),
                            "Das Gummel-Poon-Modell beschreibt die Messung nicht; die "
                            "Intervalle sind um die systematische Abweichung erweitert");
    }
    // The residual variance scales the covariance; a misfit widens it by its size once more,
    // so that the intervals hold what the card's shape cannot follow.
    const double scale = last.squares / dof;
    const double inflation = fit.adequate ? 1.0 : std::max(1.0, fit.check.residualToNoise);
    fit.covariance.resize(k * k);
    for (size_t i = 0; i < k * k; ++i) {
        fit.covariance[i] = last.covariance[i] * scale * inflation * inflation;
    }
    for (size_t p = 0; p < gpParameterCount; ++p) {
        fit.values[p] = fit.fitted[p] ? gpCardValue(p, fit.variables[p]) : gpInfo(p).ngspiceDefault;
        fit.halfWidths[p] = notANumber;
    }
    for (size_t c = 0; c < k; ++c) {
        const size_t index = problem.free[c];
        const double x = fit.variables[index];
        const double h = 1e-6 * std::max(std::fabs(x), gpInfo(index).typicalVariable);
        const double derivative = (gpCardValue(index, x + h) - gpCardValue(index, x - h)) / (2 * h);
        const double se = std::sqrt(fit.covariance[c * k + c]);
        fit.halfWidths[index] = std::isfinite(se) && se > 0 ? fit.t95 * se * std::fabs(derivative) : notANumber;
        if (!std::isfinite(fit.values[index])) {
            return failedFit("kein endliches Ergebnis für " + std::string(gpInfo(index).name));
        }
    }
    fit.simulations = simulator.simulations() - runsBefore;
    fit.converged = true;
    return fit;
}

namespace {

// The card's currents at one operating point: U_BE found for |I_C| at |U_CE| by Newton steps on
// ln I_C; then the small-signal values by central differences.
struct PointValues {
    bool ok = false;
    double baseEmitter = 0, hfe = 0, gm = 0, go = 0;
};

PointValues pointValues(const GpVector& v, const GpMask& fitted, double sign, GpSimulator& simulator, double current,
                        double voltage) {
    PointValues r;
    const double nf = v[GP_NF] > 0 ? v[GP_NF] : 1;
    double ube = nf * thermal * std::log(current / gpCardValue(GP_IS, v[GP_IS]));
    ube = std::clamp(ube, 0.1, 1.5);
    for (int step = 0; step < 60; ++step) {
        const double ic = std::fabs(simulator.probe(v, fitted, sign * ube, sign * voltage).collector);
        const double ic2 = std::fabs(simulator.probe(v, fitted, sign * (ube + 1e-4), sign * voltage).collector);
        const double slope = (std::log(ic2) - std::log(ic)) / 1e-4;
        if (!(slope > 0) || !std::isfinite(slope)) {
            return r;
        }
        const double move = std::clamp((std::log(current) - std::log(ic)) / slope, -0.1, 0.1);
        ube += move;
        if (std::fabs(move) < 1e-10) {
            break;
        }
    }
    const GpSimulator::Currents at = simulator.probe(v, fitted, sign * ube, sign * voltage);
    const double du = 1e-5, dv = 1e-3;
    const double up = std::fabs(simulator.probe(v, fitted, sign * (ube + du), sign * voltage).collector);
    const double down = std::fabs(simulator.probe(v, fitted, sign * (ube - du), sign * voltage).collector);
    const double right = std::fabs(simulator.probe(v, fitted, sign * ube, sign * (voltage + dv)).collector);
    const double left = std::fabs(simulator.probe(v, fitted, sign * ube, sign * (voltage - dv)).collector);
    r.baseEmitter = ube;
    r.hfe = std::fabs(at.collector / at.base);
    r.gm = (up - down) / (2 * du);
    r.go = (right - left) / (2 * dv);
    r.ok = std::isfinite(r.hfe) && std::isfinite(r.gm) && std::isfinite(r.go);
    return r;
}

double signOf(const GpFit& fit) {
    return fit.type == "PNP" ? -1 : 1;
}

}  // namespace

GpOperatingPoint gpOperatingPoint(const GpFit& fit, GpSimulator& simulator, double current, double voltage,
                                  bool intervals) {
    current = std::fabs(current);
    voltage = std::fabs(voltage);
    GpOperatingPoint point;
    point.current = current;
    point.voltage = voltage;
    point.extrapolated = current < fit.lowestCurrent || current > fit.highestCurrent || voltage < fit.lowestVoltage ||
                         voltage > fit.highestVoltage;
    const double sign = signOf(fit);
    const PointValues at = pointValues(fit.variables, fit.fitted, sign, simulator, current, voltage);
    if (!at.ok) {
        throw spice::SpiceError("kein Arbeitspunkt mit diesem Kollektorstrom");
    }
    point.baseEmitter.value = at.baseEmitter;
    point.hfe.value = at.hfe;
    point.gm.value = at.gm;
    point.go.value = at.go;
    point.ro.value = 1 / at.go;
    if (!intervals) {
        point.baseEmitter.halfWidth = point.hfe.halfWidth = point.gm.halfWidth = point.go.halfWidth =
            point.ro.halfWidth = notANumber;
        return point;
    }
    // The delta method: each value's gradient by the fitted variables, through the covariance.
    const size_t k = fit.covarianceIndex.size();
    std::vector<std::array<double, 4>> gradient(k);
    for (size_t c = 0; c < k; ++c) {
        const size_t index = fit.covarianceIndex[c];
        GpVector shifted = fit.variables;
        const double h = 1e-3 * std::max(std::fabs(shifted[index]), gpInfo(index).typicalVariable) *
                         (gpInfo(index).scale == GpScale::Log ? 0.1 : 1);
        shifted[index] += h;
        const PointValues moved = pointValues(shifted, fit.fitted, sign, simulator, current, voltage);
        if (!moved.ok) {
            throw spice::SpiceError("kein Arbeitspunkt mit diesem Kollektorstrom");
        }
        gradient[c] = {(moved.baseEmitter - at.baseEmitter) / h, (moved.hfe - at.hfe) / h, (moved.gm - at.gm) / h,
                       (moved.go - at.go) / h};
    }
    double widths[4];
    for (int q = 0; q < 4; ++q) {
        double variance = 0;
        for (size_t a = 0; a < k; ++a) {
            for (size_t b = 0; b < k; ++b) {
                variance += gradient[a][q] * fit.covariance[a * k + b] * gradient[b][q];
            }
        }
        widths[q] = fit.t95 * std::sqrt(std::max(variance, 0.0));
    }
    point.baseEmitter.halfWidth = widths[0];
    point.hfe.halfWidth = widths[1];
    point.gm.halfWidth = widths[2];
    point.go.halfWidth = widths[3];
    point.ro.halfWidth = std::fabs(at.go) > widths[3] ? widths[3] / (at.go * at.go) : notANumber;
    return point;
}

std::vector<GpHfeRow> gpHfeTable(const GpFit& fit, const std::vector<GpCapture>& captures, GpSimulator& simulator) {
    std::vector<GpHfeRow> rows;
    for (size_t c = 0; c < captures.size(); ++c) {
        const GpCapture& capture = captures[c];
        for (size_t k = 0; k < capture.curves.size(); ++k) {
            const GpCurve& curve = capture.curves[k];
            GpHfeRow row;
            row.capture = c;
            row.curve = k;
            double count = 0;
            for (size_t j = 0; j < curve.quantities.size(); ++j) {
                if (usable(capture, curve, j)) {
                    row.current += std::fabs(curve.quantities[j].current);
                    row.voltage += std::fabs(curve.quantities[j].voltage);
                    row.baseCurrent += std::fabs(curve.quantities[j].controlCurrent);
                    count += 1;
                }
            }
            if (count < 3 || !(row.baseCurrent / count > 1e-8) || !(row.current / count > 1e-7)) {
                continue;
            }
            row.current /= count;
            row.voltage /= count;
            row.baseCurrent /= count;
            row.measured = row.current / row.baseCurrent;
            row.model = gpOperatingPoint(fit, simulator, row.current, row.voltage).hfe;
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<std::vector<circuit::Quantities>> gpModelSweeps(const GpFit& fit, const GpCapture& capture,
                                                            size_t captureIndex, GpSimulator& simulator) {
    std::vector<GpSimulator::Sweep> sweeps;
    for (const GpCurve& curve : capture.curves) {
        sweeps.push_back(curve.sweep);
        sweeps.back().board = captureIndex;
    }
    const std::vector<GpSimulator::SweepVolts> volts = simulator.sweeps(sweeps, fit.variables, fit.fitted);
    std::vector<std::vector<circuit::Quantities>> result;
    for (size_t k = 0; k < capture.curves.size(); ++k) {
        std::vector<circuit::Quantities> q;
        for (size_t j = 0; j < sweeps[k].count; ++j) {
            circuit::NodeVolts n;
            n.output0 = capture.board.output0Gain * double(sweeps[k].start + sweeps[k].delta * long(j)) +
                        capture.board.output0Offset;
            n.measured = volts[k].collector[j];
            n.base = volts[k].base[j];
            n.output1 = sweeps[k].output1Volts;
            q.push_back(
                circuit::quantities(capture.board.circuit, n, capture.board.resistors, capture.board.railVolts));
        }
        result.push_back(q);
    }
    return result;
}
