#include "square_law_fit.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>

#include "gsl_solver.h"
#include "model_checks.h"

namespace {

constexpr size_t parameterCount = 3;
constexpr size_t thresholdSteps = 400;
constexpr size_t maxIterations = 200;
constexpr size_t trialIterations = 30;  // of the one pass that ranks a start
constexpr int maxPasses = 12;
// A reading within this many standard deviations of the converter's limits may have been cut.
constexpr double limitMargin = 3;
// Of a plain family, a current this many standard deviations of a current reading above 0 is
// almost never stored as 0, so leaving out the rest leaves no censored side.
constexpr double currentMargin = 4;
constexpr size_t smallestHalf = 40;

struct Sample {
    double gate;
    double supply;
    double drain;
    bool censored;
    size_t curve;           // in readings.curves
    double position;        // of the curve in the file, for the rounding of the parameter step
    double expectedSupply;  // the supply the sweep set, as far as it is known without the noise
};

struct Problem {
    const std::vector<Sample>* samples;
    std::vector<size_t> used;
    std::vector<double> weights;  // 1 / sqrt(effective variance in units of one reading's)
    double rDrain;
    double voltsPerCode;
    // Where 1 + lambda * U reaches 0 for the highest voltage U of the measurement: at and below
    // it the current would vanish or turn negative inside the measured range, which no MOSFET
    // does, and the load line would have a second root at the supply.
    double lambdaFloor;
};

// The solver works on a variable that maps onto lambda above its floor, smoothly and within
// rounding as lambda itself a few hundredths of 1/V above it: its steps can reach the floor
// only asymptotically, never cross it.
double lambdaScale(const Problem& problem) {
    return -0.05 * problem.lambdaFloor;
}

double lambdaOf(const Problem& problem, double variable) {
    const double s = lambdaScale(problem);
    const double u = (variable - problem.lambdaFloor) / s;
    return problem.lambdaFloor + s * (u > 30 ? u + std::log1p(std::exp(-u)) : std::log1p(std::exp(u)));
}

// d lambda / d variable.
double lambdaSlope(const Problem& problem, double variable) {
    const double u = (variable - problem.lambdaFloor) / lambdaScale(problem);
    return 1 / (1 + std::exp(-u));
}

double variableOf(const Problem& problem, double lambda) {
    const double s = lambdaScale(problem);
    const double u = std::max((lambda - problem.lambdaFloor) / s, 1e-6);
    return problem.lambdaFloor + s * (u > 30 ? u + std::log1p(-std::exp(-u)) : std::log(std::expm1(u)));
}

SquareLawParams paramsOf(const gsl_vector* x, const Problem& problem) {
    return {gsl_vector_get(x, 0), gsl_vector_get(x, 1), lambdaOf(problem, gsl_vector_get(x, 2))};
}

// The drain voltage on the load line at a supply voltage: the root of
// supply - drain - rDrain * Id(drain). With lambda >= 0 it falls with the drain and has one
// root: Newton steps, kept inside the bracket that the signs give, with a halving of the
// bracket where a step would leave it. With lambda < 0 the current falls in saturation and
// may meet the load line again at higher drain voltages (at the latest where 1 + lambda * drain
// reaches 0); the circuit sits at the lowest root, which the supply reaches rising from 0.
// There the miss is convex (the current is concave in the drain), so Newton steps from 0
// approach that root from below without passing it.
double loadLineDrain(const SquareLawParams& params, double gate, double supply, double rDrain) {
    if (supply <= 0) {
        return 0;
    }
    if (params.lambda < 0) {
        // Just above 0, where the slope is the triode's (at 0 itself no current flows).
        double drain = 1e-12 * supply;
        for (int step = 0; step < 100; ++step) {
            const double miss = supply - drain - rDrain * squareLawCurrent(params, gate, drain);
            const double slope = 1 + rDrain * squareLawSlope(params, gate, drain);
            if (!(slope > 0) || miss <= 0) {
                // No root below: the load line passes the curve's top (the closest point).
                return drain;
            }
            const double next = drain + miss / slope;
            if (next - drain <= 1e-13 * supply) {
                return next;
            }
            drain = next;
        }
        return drain;
    }
    double low = 0;
    double high = supply;
    double drain = supply;
    for (int step = 0; step < 100; ++step) {
        const double miss = supply - drain - rDrain * squareLawCurrent(params, gate, drain);
        if (miss > 0) {
            low = drain;
        } else {
            high = drain;
        }
        const double slope = 1 + rDrain * squareLawSlope(params, gate, drain);
        double next = slope > 0 ? drain + miss / slope : (low + high) / 2;
        if (!(next > low && next < high)) {
            next = (low + high) / 2;
        }
        if (std::fabs(next - drain) <= 1e-13 * supply || high - low <= 1e-13 * supply) {
            return next;
        }
        drain = next;
    }
    return drain;
}

// The drain reading the model expects at a sample, and its derivative by the parameters.
// Of a censored sample only an upper bound of the supply is known (the drain): its miss is
// taken on the load line itself, as the current the model puts where none was read.
struct Expected {
    double miss;  // in steps of the converter, before weighting
    std::array<double, 3> byParams;
};

Expected expectedAt(const SquareLawParams& params, const Sample& s, double rDrain, double voltsPerCode) {
    Expected e{};
    if (s.censored) {
        e.miss = -rDrain * squareLawCurrent(params, s.gate, s.drain) / voltsPerCode;
        const std::array<double, 3> g = squareLawGradient(params, s.gate, s.drain);
        for (size_t p = 0; p < parameterCount; ++p) {
            e.byParams[p] = -rDrain * g[p] / voltsPerCode;
        }
        return e;
    }
    const double drain = loadLineDrain(params, s.gate, s.supply, rDrain);
    e.miss = (s.drain - drain) / voltsPerCode;
    // Implicit derivative of supply - drain = rDrain * Id(drain): d drain = -rDrain dId / (1 + rDrain gds).
    const double gain = 1 + rDrain * squareLawSlope(params, s.gate, drain);
    const std::array<double, 3> g = squareLawGradient(params, s.gate, drain);
    for (size_t p = 0; p < parameterCount; ++p) {
        e.byParams[p] = rDrain * g[p] / gain / voltsPerCode;
    }
    return e;
}

int residuals(const gsl_vector* x, void* data, gsl_vector* f) {
    const auto& problem = *static_cast<const Problem*>(data);
    const SquareLawParams params = paramsOf(x, problem);
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = (*problem.samples)[problem.used[i]];
        gsl_vector_set(f, i, problem.weights[i] * expectedAt(params, s, problem.rDrain, problem.voltsPerCode).miss);
    }
    return GSL_SUCCESS;
}

int jacobian(const gsl_vector* x, void* data, gsl_matrix* j) {
    const auto& problem = *static_cast<const Problem*>(data);
    const SquareLawParams params = paramsOf(x, problem);
    const double byVariable[parameterCount] = {1, 1, lambdaSlope(problem, gsl_vector_get(x, 2))};
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = (*problem.samples)[problem.used[i]];
        const Expected e = expectedAt(params, s, problem.rDrain, problem.voltsPerCode);
        for (size_t p = 0; p < parameterCount; ++p) {
            gsl_matrix_set(j, i, p, problem.weights[i] * e.byParams[p] * byVariable[p]);
        }
    }
    return GSL_SUCCESS;
}

// What the start values are computed from: each sample's drain smoothed along its sweep (the
// noise of the drain reading enters the model's shape, and on a strong device, whose drain
// stays within a few codes, it would pull the start far off) and its current.
struct StartPoint {
    double gate;
    double drain;
    double current;
};

constexpr size_t smoothingHalfWidth = 8;

std::vector<StartPoint> startPointsOf(const std::vector<Sample>& samples, const Readings& readings) {
    std::vector<StartPoint> points;
    const double top = readings.fullScaleVolts - readings.voltsPerCode;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        // A straight line through the drains of the sweep's neighbouring samples, taken at
        // this one: unbiased on a straight stretch and at the ends of the sweep.
        double n = 0, sj = 0, sjj = 0, sd = 0, sjd = 0;
        for (size_t j = i >= smoothingHalfWidth ? i - smoothingHalfWidth : 0;
             j < samples.size() && j <= i + smoothingHalfWidth; ++j) {
            if (samples[j].curve == s.curve) {
                const double u = double(j) - double(i);
                n += 1;
                sj += u;
                sjj += u * u;
                sd += samples[j].drain;
                sjd += u * samples[j].drain;
            }
        }
        const double det = n * sjj - sj * sj;
        const double drain = det > 0 ? (sd * sjj - sj * sjd) / det : s.drain;
        if (drain <= readings.voltsPerCode || s.expectedSupply >= top) {
            continue;
        }
        const double supply = readings.fromRawReadings ? s.expectedSupply : s.supply;
        // The current from the sample's own readings: its noise stays in y, where least squares
        // averages it.
        points.push_back({s.gate, drain, s.censored ? 0 : std::max(0.0, supply - s.drain) / readings.rDrain});
    }
    return points;
}

// With the threshold fixed the model is linear in k and k * lambda; solves that least-squares
// problem for the currents. False when it has no solution with positive k.
bool linearStart(const std::vector<StartPoint>& points, double threshold, SquareLawParams& start, double& squares) {
    const SquareLawParams unit{threshold, 1, 0};
    double gg = 0, gh = 0, hh = 0, gy = 0, hy = 0, yy = 0;
    for (const StartPoint& s : points) {
        const double g = squareLawCurrent(unit, s.gate, s.drain);
        const double h = g * s.drain;
        gg += g * g;
        gh += g * h;
        hh += h * h;
        gy += g * s.current;
        hy += h * s.current;
        yy += s.current * s.current;
    }
    const double det = gg * hh - gh * gh;
    if (!(det > 1e-12 * gg * hh)) {
        return false;
    }
    const double a = (gy * hh - hy * gh) / det;
    const double b = (hy * gg - gy * gh) / det;
    if (!(a > 0)) {
        return false;
    }
    start = {threshold, a, b / a};
    squares = yy - 2 * (a * gy + b * hy) + a * a * gg + 2 * a * b * gh + b * b * hh;
    return true;
}

// Start values: the thresholds whose linear least squares of the currents (k and k * lambda)
// leave the smallest residual on a grid up to the highest gate, the best one first, then the
// best of each other valley of the grid (at most startCount in all). Each with lambda not below
// 0: noise pulls the currents' lambda negative, towards where the load line is no longer
// monotonic. Empty when no threshold gives a positive k.
constexpr size_t startCount = 4;

std::vector<SquareLawParams> startValues(const std::vector<StartPoint>& points) {
    double maxGate = 0;
    for (const StartPoint& s : points) {
        maxGate = std::max(maxGate, s.gate);
    }
    struct Step {
        bool found;
        double squares;
        SquareLawParams start;
    };
    std::vector<Step> grid(thresholdSteps);
    for (size_t step = 0; step < thresholdSteps; ++step) {
        grid[step].found =
            linearStart(points, maxGate * double(step) / thresholdSteps, grid[step].start, grid[step].squares);
    }
    std::vector<Step> valleys;
    for (size_t step = 0; step < thresholdSteps; ++step) {
        const bool lowerThanLeft = step == 0 || !grid[step - 1].found || grid[step].squares < grid[step - 1].squares;
        const bool lowerThanRight =
            step + 1 == thresholdSteps || !grid[step + 1].found || grid[step].squares <= grid[step + 1].squares;
        if (grid[step].found && lowerThanLeft && lowerThanRight) {
            valleys.push_back(grid[step]);
        }
    }
    std::sort(valleys.begin(), valleys.end(), [](const Step& a, const Step& b) { return a.squares < b.squares; });
    std::vector<SquareLawParams> starts;
    for (const Step& valley : valleys) {
        if (starts.size() < startCount) {
            SquareLawParams start = valley.start;
            start.lambda = std::max(0.0, start.lambda);
            starts.push_back(start);
        }
    }
    return starts;
}

// The samples the fit uses at these parameters, and their weights. The choice depends on the
// model's prediction, never on a sample's own noisy drain reading beyond what the plain
// family's censoring forces.
void choose(const std::vector<Sample>& samples, const Readings& readings, double noise, const SquareLawParams& params,
            Problem& problem) {
    const double margin = limitMargin * noise + readings.voltsPerCode;
    const double currentNoise = std::sqrt(2.0) * noise;
    problem.used.clear();
    problem.weights.clear();
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const double drain = loadLineDrain(params, s.gate, s.expectedSupply, readings.rDrain);
        bool use = drain >= margin && s.expectedSupply <= readings.fullScaleVolts - margin;
        if (!readings.fromRawReadings) {
            use = use && s.expectedSupply - drain >= currentMargin * currentNoise;
        }
        if (use) {
            // The drain reading's own noise, and the supply reading's through the load line.
            const double gain = 1 + readings.rDrain * squareLawSlope(params, s.gate, s.censored ? s.drain : drain);
            problem.used.push_back(i);
            problem.weights.push_back(s.censored ? 1 / std::sqrt(1 + gain * gain)
                                                 : 1 / std::sqrt(1 + 1 / (gain * gain)));
        }
    }
}

struct Solution {
    bool ok = false;
    std::string failure;
    SquareLawParams params;
    std::array<double, parameterCount> standardErrors{};
    std::array<std::array<double, parameterCount>, parameterCount> inverse{};  // (J^T J)^-1
    std::vector<double> residuals;  // per used sample, in steps of the converter
    double squares = 0;             // their weighted sum of squares
    double residualVariance = 0;
    size_t iterations = 0;
    bool atLambdaFloor = false;  // lambda ended against its floor, where its variable no longer moves it
};

Solution failedSolution(std::string reason) {
    Solution result;
    result.failure = std::move(reason);
    return result;
}

// Least squares with the problem's samples and weights held fixed, from start.
Solution solve(Problem& problem, const SquareLawParams& start, size_t iterationLimit = maxIterations) {
    Solution result;
    const size_t n = problem.used.size();
    if (n <= parameterCount + 1) {
        return failedSolution("zu wenige Messpunkte");
    }
    gslfit::LeastSquaresSolver solver({n, parameterCount, residuals, jacobian, &problem});
    const int initStatus = solver.init({start.threshold, start.k, variableOf(problem, start.lambda)});
    if (initStatus != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(initStatus));
    }
    int info = 0;
    const int status = solver.drive(iterationLimit, 1e-10, 1e-10, 0.0, info);
    // Near a parameter of 0 (lambda of a device without modulation) the step test, being
    // relative, may not be met although the solution no longer moves.
    if (status != GSL_SUCCESS && status != GSL_EMAXITER && status != GSL_ENOPROG) {
        return failedSolution(gslfit::solverFailure(status));
    }
    result.params = paramsOf(solver.position(), problem);
    result.iterations = solver.iterations();
    const int sumStatus = solver.sumOfSquares(result.squares);
    if (sumStatus != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(sumStatus));
    }
    result.residualVariance = result.squares / double(n - parameterCount);
    const double lambdaVariable = gsl_vector_get(solver.position(), 2);
    const double byVariable[parameterCount] = {1, 1, lambdaSlope(problem, lambdaVariable)};
    result.atLambdaFloor = result.params.lambda - problem.lambdaFloor < 3 * lambdaScale(problem);
    const gsl_vector* f = solver.residual();
    result.residuals.resize(n);
    for (size_t i = 0; i < n; ++i) {
        result.residuals[i] = gsl_vector_get(f, i);
    }
    gslfit::Matrix covariance;
    const int covStatus = solver.covariance(1e-9, covariance);
    if (!covariance) {
        return failedSolution(gslfit::solverFailure(covStatus));
    }
    for (size_t r = 0; r < parameterCount; ++r) {
        for (size_t c = 0; c < parameterCount; ++c) {
            // From the solver's variables to the parameters: lambda's variable moves lambda
            // by its slope.
            result.inverse[r][c] = gsl_matrix_get(covariance.get(), r, c) * byVariable[r] * byVariable[c];
        }
    }
    for (size_t p = 0; p < parameterCount; ++p) {
        const double variance = result.residualVariance * result.inverse[p][p];
        result.standardErrors[p] = std::sqrt(variance);
        if (covStatus != GSL_SUCCESS || !(variance > 0) || !std::isfinite(variance)) {
            return failedSolution("die Messpunkte bestimmen nicht alle drei Kennwerte");
        }
    }
    const SquareLawParams& p = result.params;
    if (!std::isfinite(p.threshold) || !std::isfinite(p.k) || !std::isfinite(p.lambda) || !(p.k > 0)) {
        return failedSolution("kein physikalisch sinnvolles Ergebnis");
    }
    result.ok = true;
    return result;
}

double get(const SquareLawParams& p, size_t i) {
    return i == 0 ? p.threshold : i == 1 ? p.k : p.lambda;
}

void set(SquareLawParams& p, size_t i, double value) {
    (i == 0 ? p.threshold : i == 1 ? p.k : p.lambda) = value;
}

std::vector<Sample> samplesOf(const Readings& readings) {
    std::vector<Sample> samples;
    for (size_t c = 0; c < readings.curves.size(); ++c) {
        const ReadingCurve& curve = readings.curves[c];
        // The sweep sets the supply in equal steps: a straight line through the supply readings
        // over the sample's place in the sweep gives it without their noise.
        double sj = 0, sjj = 0, ss = 0, sjs = 0, count = 0;
        for (size_t j = 0; j < curve.samples.size(); ++j) {
            const ReadingSample& r = curve.samples[j];
            const double code = r.supplyVolts / readings.voltsPerCode;
            if (readings.fromRawReadings && code > 0.5 &&
                code < readings.fullScaleVolts / readings.voltsPerCode - 0.5) {
                sj += double(j);
                sjj += double(j) * double(j);
                ss += r.supplyVolts;
                sjs += double(j) * r.supplyVolts;
                count += 1;
            }
        }
        const double det = count * sjj - sj * sj;
        const bool line = readings.fromRawReadings && count > 2 && det > 0;
        const double slope = line ? (count * sjs - sj * ss) / det : 0;
        const double offset = line ? (ss - slope * sj) / count : 0;
        for (size_t j = 0; j < curve.samples.size(); ++j) {
            const ReadingSample& r = curve.samples[j];
            const double expected = line ? offset + slope * double(j) : r.supplyVolts;
            samples.push_back({curve.gateVolts, r.censored ? r.drainVolts : r.supplyVolts, r.drainVolts, r.censored, c,
                               double(curve.position), expected});
        }
    }
    return samples;
}

// The variance of the rounding of one reading to a whole code, in codes squared: uniform over
// one code.
constexpr double roundingVariance = 1.0 / 12;
// Readings simulated for the runs of the residuals' signs, and their generator's fixed seed:
// the same capture is always judged the same.
constexpr size_t runsSimulations = 12;
constexpr unsigned runsSeed = 1;

// The runs of the residuals' signs along each sweep, against those of readings simulated from
// the solution: each used sample's supply as the sweep set it and its drain on the model's load
// line there, each with the measurement's random noise (the part of the reading noise that is
// not rounding) and rounded to a code, as the converters read them (see model_checks.h). A
// censored sample keeps its own residual, which is the model's alone.
double runsScore(const std::vector<Sample>& samples, const Readings& readings, const Problem& problem,
                 const Solution& solution, double noise) {
    const double lsb = readings.voltsPerCode;
    const double randomNoise = std::sqrt(std::max(0.0, noise * noise / (lsb * lsb) - roundingVariance));
    struct Expectation {
        double supply;  // codes
        double drain;   // codes
        double gain;    // d supply / d drain on the load line
        double byGate;  // d drain / d gate, codes per volt
    };
    std::vector<Expectation> expected(problem.used.size());
    std::vector<std::vector<double>> observed;
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = samples[problem.used[i]];
        if (i == 0 || s.curve != samples[problem.used[i - 1]].curve) {
            observed.emplace_back();
        }
        observed.back().push_back(solution.residuals[i]);
        const double drain = loadLineDrain(solution.params, s.gate, s.expectedSupply, readings.rDrain);
        const double gain = 1 + readings.rDrain * squareLawSlope(solution.params, s.gate, drain);
        // A higher gate acts as a lower threshold and lowers the drain.
        const double byGate = readings.rDrain * squareLawGradient(solution.params, s.gate, drain)[0] / gain / lsb;
        expected[i] = {s.expectedSupply / lsb, drain / lsb, gain, byGate};
    }
    std::mt19937 random(runsSeed);
    std::normal_distribution<double> normal(0, randomNoise);
    std::vector<std::vector<std::vector<double>>> simulated(runsSimulations);
    // The gate voltages are known to the resolution of the stored curve parameter: each
    // simulated curve's gate is off by a rounding error of its own.
    std::uniform_real_distribution<double> gateError(-readings.parameterResolutionVolts / 2,
                                                     readings.parameterResolutionVolts / 2);
    for (std::vector<std::vector<double>>& one : simulated) {
        double gateShift = 0;
        for (size_t i = 0; i < problem.used.size(); ++i) {
            const Sample& s = samples[problem.used[i]];
            if (i == 0 || s.curve != samples[problem.used[i - 1]].curve) {
                one.emplace_back();
                gateShift = gateError(random);
            }
            const Expectation& e = expected[i];
            const double supply = std::round(e.supply + normal(random));
            const double drain = std::round(e.drain + e.byGate * gateShift + normal(random));
            one.back().push_back(s.censored ? solution.residuals[i] : drain - (e.drain + (supply - e.supply) / e.gain));
        }
    }
    return signRunsScoreAgainst(observed, simulated);
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

const char* const parameterNames[parameterCount] = {"U_th", "k", "lambda"};

std::string valueText(size_t p, double value) {
    return p == 0 ? format("%.3f V", value) : p == 1 ? format("%.2f mA/V^2", value * 1e3) : format("%.4f 1/V", value);
}

// Fits the two halves of the used samples and compares their parameters.
// How far the fits of the halves may part because the gate voltages are known only to the
// resolution of the stored curve parameter: each curve's gate off by a rounding error of its own
// (variance resolution^2 / 12) moves each half's parameters through its Jacobian. The variance
// that gives the difference of each parameter between the halves.
std::array<double, parameterCount> gateRoundingVariance(const std::vector<Sample>& samples, const Problem parts[2],
                                                        const Solution fits[2], double resolution) {
    std::array<double, parameterCount> variance{};
    if (!(resolution > 0)) {
        return variance;
    }
    // Per curve and half: the parameters' shift for a gate error of one volt.
    std::vector<std::array<std::array<double, parameterCount>, 2>> shifts;
    for (int side = 0; side < 2; ++side) {
        const Problem& part = parts[side];
        std::vector<std::array<double, parameterCount>> byCurve;
        for (size_t i = 0; i < part.used.size(); ++i) {
            const Sample& s = samples[part.used[i]];
            const Expected e = expectedAt(fits[side].params, s, part.rDrain, part.voltsPerCode);
            const double w2 = part.weights[i] * part.weights[i];
            if (s.curve >= shifts.size()) {
                shifts.resize(s.curve + 1, {});
            }
            for (size_t a = 0; a < parameterCount; ++a) {
                for (size_t b = 0; b < parameterCount; ++b) {
                    // A higher gate voltage acts as a lower threshold.
                    shifts[s.curve][side][a] += fits[side].inverse[a][b] * w2 * e.byParams[b] * e.byParams[0];
                }
            }
        }
    }
    for (const auto& curve : shifts) {
        for (size_t a = 0; a < parameterCount; ++a) {
            const double d = curve[0][a] - curve[1][a];
            variance[a] += d * d * resolution * resolution / 12;
        }
    }
    return variance;
}

void compareHalves(const std::vector<Sample>& samples, const Problem& whole, const Solution& full, const char* what,
                   const std::function<int(const Sample&)>& half, double resolution, double noiseCodes,
                   ModelCheck& check) {
    Problem parts[2] = {whole, whole};
    for (Problem& part : parts) {
        part.used.clear();
        part.weights.clear();
    }
    std::vector<double> gates[2];
    for (size_t i = 0; i < whole.used.size(); ++i) {
        const Sample& s = samples[whole.used[i]];
        const int side = half(s);
        // Only samples whose current stands clearly above the noise: where the drop across the
        // resistor stays within a code or two, its reading is the converters' rounding, the
        // same along the sweep, and a half's parameters would follow that instead of the device.
        const double drop = s.expectedSupply - loadLineDrain(full.params, s.gate, s.expectedSupply, whole.rDrain);
        if ((side == 0 || side == 1) && drop >= currentMargin * std::sqrt(2.0) * noiseCodes * whole.voltsPerCode) {
            parts[side].used.push_back(whole.used[i]);
            parts[side].weights.push_back(whole.weights[i]);
            gates[side].push_back(samples[whole.used[i]].gate);
        }
    }
    Solution fits[2];
    for (int side = 0; side < 2; ++side) {
        std::sort(gates[side].begin(), gates[side].end());
        const bool severalGates = !gates[side].empty() && gates[side].front() != gates[side].back();
        if (parts[side].used.size() < smallestHalf || !severalGates) {
            return;
        }
        fits[side] = solve(parts[side], full.params);
        if (!fits[side].ok) {
            return;
        }
    }
    const std::array<double, parameterCount> rounding = gateRoundingVariance(samples, parts, fits, resolution);
    // Each half's statistical error from its residual, but not below what the readings' noise
    // gives: at little random noise the residual is the converters' rounding, which falls alike
    // on neighbouring readings, and may be smaller than its share of the noise while it still
    // moves the halves apart.
    double statistical[2][parameterCount];
    for (int side = 0; side < 2; ++side) {
        const double variance = std::max(fits[side].residualVariance, noiseCodes * noiseCodes);
        for (size_t p = 0; p < parameterCount; ++p) {
            statistical[side][p] = variance * fits[side].inverse[p][p];
        }
    }
    for (size_t p = 0; p < parameterCount; ++p) {
        const double difference = get(fits[0].params, p) - get(fits[1].params, p);
        const double error = std::sqrt(statistical[0][p] + statistical[1][p] + rounding[p]);
        const double score = std::fabs(difference) / error;
        set(check.systematicSpread, p, std::max(get(check.systematicSpread, p), std::fabs(difference)));
        if (score > check.splitScore) {
            check.splitScore = score;
            check.splitWhat = std::string(what) + ": " + parameterNames[p] + " " +
                              valueText(p, get(fits[0].params, p)) + " gegen " + valueText(p, get(fits[1].params, p));
        }
    }
}

SquareLawFit failed(std::string reason) {
    SquareLawFit fit;
    fit.failure = std::move(reason);
    return fit;
}

// The fit on the samples it chose, and the solution there.
struct ChosenFit {
    Problem problem;
    Solution solution;
    size_t iterations = 0;  // of all passes
};

// The fit proper. The weights and the choice of samples depend on the parameters: fitted with
// both held fixed, then chosen anew at the solution, until neither changes (at most maxPasses).
ChosenFit fitChoosingSamples(const std::vector<Sample>& samples, const Readings& readings, double noise,
                             double lambdaFloor, const SquareLawParams& start, int passes = maxPasses,
                             size_t iterationLimit = maxIterations) {
    ChosenFit chosen{{&samples, {}, {}, readings.rDrain, readings.voltsPerCode, lambdaFloor}, {}, 0};
    Problem& problem = chosen.problem;
    SquareLawParams params = start;
    for (int pass = 0; pass < passes; ++pass) {
        const std::vector<size_t> before = problem.used;
        choose(samples, readings, noise, params, problem);
        chosen.solution = solve(problem, params, iterationLimit);
        if (!chosen.solution.ok) {
            return chosen;
        }
        chosen.iterations += chosen.solution.iterations;
        bool settled = problem.used == before;
        for (size_t p = 0; p < parameterCount; ++p) {
            settled = settled && std::fabs(get(chosen.solution.params, p) - get(params, p)) <=
                                     1e-4 * chosen.solution.standardErrors[p];
        }
        params = chosen.solution.params;
        if (settled) {
            break;
        }
    }
    return chosen;
}

// The solution and what the residuals and the noise are, as currents of one sample: the drain
// residual and the noise of one reading count twice, once for each reading of the sample.
SquareLawFit resultOf(const Readings& readings, const ChosenFit& chosen, double noise) {
    SquareLawFit fit;
    fit.params = chosen.solution.params;
    fit.points = chosen.problem.used.size();
    fit.iterations = chosen.iterations;
    fit.noiseVolts = noise;
    const double residualVolts = std::sqrt(chosen.solution.residualVariance) * readings.voltsPerCode;
    fit.rmsAmps = std::sqrt(2.0) * residualVolts / readings.rDrain;
    fit.noiseAmps = std::sqrt(2.0) * noise / readings.rDrain;
    fit.check.residualToNoise = residualVolts / noise;
    return fit;
}

// The model's checks beyond the residual's size: runs of one sign along the sweeps, which a
// curve of the wrong shape leaves, and the fits of halves (triode against saturation, low
// gates against high ones), which disagree where the model bends the curves otherwise than the
// device does.
void checkModel(const std::vector<Sample>& samples, const Readings& readings, const ChosenFit& chosen, double noise,
                ModelCheck& check) {
    const Problem& problem = chosen.problem;
    const Solution& solution = chosen.solution;
    check.runsZ = runsScore(samples, readings, problem, solution, noise);
    const SquareLawParams p = solution.params;
    compareHalves(
        samples, problem, solution, "Triode gegen Sättigung",
        [&](const Sample& s) {
            const double overdrive = s.gate - p.threshold;
            return overdrive <= 0 ? -1 : s.drain < overdrive ? 0 : 1;
        },
        readings.parameterResolutionVolts, noise / readings.voltsPerCode, check);
    std::vector<double> onGates;
    for (const ReadingCurve& curve : readings.curves) {
        if (curve.gateVolts > p.threshold) {
            onGates.push_back(curve.gateVolts);
        }
    }
    std::sort(onGates.begin(), onGates.end());
    if (onGates.size() >= 4) {
        const double split = onGates[onGates.size() / 2];
        compareHalves(
            samples, problem, solution, "niedrige gegen hohe Gatespannungen",
            [&](const Sample& s) { return s.gate <= p.threshold ? -1
                                          : s.gate < split      ? 0
                                                                : 1; },
            readings.parameterResolutionVolts, noise / readings.voltsPerCode, check);
    }
}

// The rounding of the curve parameter. The gate voltages are known only to the resolution of
// the stored curve parameter: the step is off by up to half a unit, and the first value, which
// a writer may shift to keep the labels of all curves close, by up to one unit. Sets the signed
// shifts of both into fit.roundingShifts and returns, per parameter, the bound they give together.
std::array<double, parameterCount> roundingBounds(const std::vector<Sample>& samples, const Readings& readings,
                                                  const ChosenFit& chosen, SquareLawFit& fit) {
    const Problem& problem = chosen.problem;
    std::array<double, parameterCount> stepShift{};
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = samples[problem.used[i]];
        const Expected e = expectedAt(fit.params, s, readings.rDrain, readings.voltsPerCode);
        const double w2 = problem.weights[i] * problem.weights[i];
        for (size_t a = 0; a < parameterCount; ++a) {
            // A higher gate voltage acts as a lower threshold.
            stepShift[a] += w2 * e.byParams[a] * e.byParams[0] * s.position;
        }
    }
    const double unit = readings.parameterResolutionVolts;
    std::array<double, parameterCount> rounding{};
    std::array<double, parameterCount> stepRounding{};
    for (size_t a = 0; a < parameterCount; ++a) {
        double step = 0;
        for (size_t b = 0; b < parameterCount; ++b) {
            step += chosen.solution.inverse[a][b] * stepShift[b];
        }
        stepRounding[a] = unit / 2 * step;
        rounding[a] = unit / 2 * std::fabs(step) + (a == 0 ? unit : 0);
    }
    fit.roundingShifts = {stepRounding, {unit, 0, 0}};
    return rounding;
}

// Whether the model describes the measurement: none of the checks beyond its limit, no lambda
// significantly below 0, a threshold below the highest gate. Each finding is a warning; a
// misfit puts the one that says so first.
void judgeAdequacy(const Readings& readings, const Solution& solution,
                   const std::array<double, parameterCount>& rounding, SquareLawFit& fit) {
    const ModelCheck& check = fit.check;
    if (check.residualToNoise > residualLimit) {
        fit.warnings.push_back(format("Das Residuum ist %.2f-mal so groß wie das Rauschen der Messwerte (%.2f mV)",
                                      check.residualToNoise, fit.noiseVolts * 1e3));
    }
    if (check.runsZ < runsLimit) {
        fit.warnings.push_back(
            format("Die Residuen haben entlang der Kennlinien lange Folgen gleichen Vorzeichens (%.1f "
                   "Standardabweichungen "
                   "weniger Wechsel als Rauschen gibt)",
                   -check.runsZ));
    }
    if (check.splitScore > splitLimit) {
        fit.warnings.push_back("Teilanpassungen widersprechen sich um " + format("%.1f", check.splitScore) +
                               " Standardabweichungen (" + check.splitWhat + ")");
    }
    fit.adequate = fit.warnings.empty();
    const SquareLawParams& params = fit.params;
    if (params.lambda < 0) {
        // Noise alone makes lambda negative half the time on a device without modulation; only
        // an interval below 0 tells of a misfit. Written with a warning either way.
        // Below 0 by more than 3.3 standard errors (0.05 % of seeds of a device without modulation).
        const bool significant = params.lambda + std::hypot(3.3 * solution.standardErrors[2], rounding[2]) < 0;
        fit.warnings.push_back(
            format(significant ? "lambda ist negativ (%.4f 1/V), was kein MOSFET zeigt"
                               : "lambda ist negativ (%.4f 1/V), im Rahmen des Rauschens aber mit 0 verträglich",
                   params.lambda));
        fit.adequate = fit.adequate && !significant;
    }
    double maxGate = 0;
    for (const ReadingCurve& curve : readings.curves) {
        maxGate = std::max(maxGate, curve.gateVolts);
    }
    if (params.threshold >= maxGate) {
        fit.warnings.push_back(format("U_th (%.3f V) liegt über jeder Gatespannung", params.threshold));
        fit.adequate = false;
    }
    if (!fit.adequate) {
        fit.warnings.insert(fit.warnings.begin(),
                            "Das quadratische Modell beschreibt die Messung nicht; die Intervalle sind um die "
                            "systematische Abweichung erweitert");
    }
}

// The intervals and the covariance: the statistical part, widened by the misfit when there is
// one (the residual's excess over the noise and the halves' spread), and the rounding as a
// bound. False when an interval is not finite.
bool setIntervals(const ChosenFit& chosen, const std::array<double, parameterCount>& rounding, SquareLawFit& fit) {
    const Solution& solution = chosen.solution;
    const double t = gsl_cdf_tdist_Pinv(0.975, double(chosen.problem.used.size() - parameterCount));
    const double inflation = fit.adequate ? 1.0 : std::max(1.0, fit.check.residualToNoise);
    fit.t95 = t;
    for (size_t a = 0; a < parameterCount; ++a) {
        for (size_t b = 0; b < parameterCount; ++b) {
            fit.covariance[a][b] = solution.inverse[a][b] * solution.residualVariance * inflation * inflation;
        }
    }
    for (size_t a = 0; a < parameterCount; ++a) {
        double statistical = t * solution.standardErrors[a] * inflation;
        if (!fit.adequate) {
            statistical = std::hypot(statistical, get(fit.check.systematicSpread, a));
        }
        // The rounding is a bound, not a 95 % figure; it adds to the statistical part as an
        // independent error would, so that neither hides the other.
        const double half = std::hypot(statistical, rounding[a]);
        if (!std::isfinite(half)) {
            return false;
        }
        set(fit.halfWidths95, a, half);
    }
    return true;
}

std::string decimalComma(const char* pattern, double value) {
    std::string text = format(pattern, value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

double highestGate(const Readings& readings) {
    double maxGate = 0;
    for (const ReadingCurve& curve : readings.curves) {
        maxGate = std::max(maxGate, curve.gateVolts);
    }
    return maxGate;
}

// The highest drain voltage of the measurement: up to it the model must give a current.
double highestDrain(const std::vector<Sample>& samples) {
    double highest = 0;
    for (const Sample& s : samples) {
        highest = std::max(highest, s.drain);
    }
    return highest;
}

std::string notConducting(double maxGate) {
    return "der Transistor leitet im gemessenen Bereich nicht: kein Strom über dem Rauschen bis U_GS = " +
           decimalComma("%.2f", maxGate) + " V";
}

// Whether any sweep shows a current: a sign test of supply against drain, which needs no noise
// model. Without current both readings measure the same voltage, and each is above the other
// about as often; a stored current of 0 (censored) counts as the drain at or above the supply.
bool conducts(const std::vector<Sample>& samples, const Readings& readings) {
    // Standard deviations of the sign count, for each sweep and for all together; what passes
    // by chance is caught by the fit (a threshold above every gate, or k not told from 0).
    constexpr double significant = 4;
    const double top = readings.fullScaleVolts - readings.voltsPerCode / 2;
    std::vector<double> above, below;
    for (const Sample& s : samples) {
        if (s.curve >= above.size()) {
            above.resize(s.curve + 1);
            below.resize(s.curve + 1);
        }
        if (s.supply >= top || (readings.fromRawReadings && s.drain <= readings.voltsPerCode / 2)) {
            continue;
        }
        if (s.censored || s.supply < s.drain) {
            below[s.curve] += 1;
        } else if (s.supply > s.drain) {
            above[s.curve] += 1;
        }
    }
    double allAbove = 0, allBelow = 0;
    for (size_t c = 0; c < above.size(); ++c) {
        const double count = above[c] + below[c];
        if (count > 0 && (above[c] - below[c]) / std::sqrt(count) > significant) {
            return true;
        }
        allAbove += above[c];
        allBelow += below[c];
    }
    return allAbove + allBelow > 0 && (allAbove - allBelow) / std::sqrt(allAbove + allBelow) > significant;
}

// The weighted sum of squares of a problem at other parameters.
double squaresAt(const Problem& problem, const SquareLawParams& params) {
    double squares = 0;
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = (*problem.samples)[problem.used[i]];
        const double r = problem.weights[i] * expectedAt(params, s, problem.rDrain, problem.voltsPerCode).miss;
        squares += r * r;
    }
    return squares;
}

// The fit from several starts. Each start gets one pass with its own samples; the best of them
// is fitted to the end. Its minimum is then checked against every other start's: one that the
// fit's own samples and weights score better is fitted to the end as well, and the better of
// the two kept. A minimum that still loses to another start is no minimum the fit can vouch for.
ChosenFit bestOfStarts(const std::vector<Sample>& samples, const Readings& readings, double noise, double lambdaFloor,
                       const std::vector<SquareLawParams>& starts) {
    std::vector<ChosenFit> trials;
    for (const SquareLawParams& start : starts) {
        ChosenFit trial = fitChoosingSamples(samples, readings, noise, lambdaFloor, start, 1, trialIterations);
        if (trial.solution.ok) {
            trials.push_back(std::move(trial));
        }
    }
    if (trials.empty()) {
        return fitChoosingSamples(samples, readings, noise, lambdaFloor, starts.front());
    }
    std::sort(trials.begin(), trials.end(), [](const ChosenFit& a, const ChosenFit& b) {
        return a.solution.residualVariance < b.solution.residualVariance;
    });
    ChosenFit best = fitChoosingSamples(samples, readings, noise, lambdaFloor, trials.front().solution.params);
    for (size_t round = 0; round < 2 && best.solution.ok; ++round) {
        const double own = best.solution.squares;
        const ChosenFit* better = nullptr;
        for (const ChosenFit& trial : trials) {
            if (squaresAt(best.problem, trial.solution.params) < own * (1 - 1e-6)) {
                better = &trial;
                break;
            }
        }
        if (better == nullptr) {
            return best;
        }
        ChosenFit other = fitChoosingSamples(samples, readings, noise, lambdaFloor, better->solution.params);
        if (!other.solution.ok || other.solution.residualVariance > best.solution.residualVariance) {
            break;
        }
        best = std::move(other);
    }
    if (best.solution.ok) {
        best.solution.ok = false;
        best.solution.failure =
            "die Anpassung findet kein Minimum, das besser passt als jeder andere Start; das ist "
            "ein Versagen der Anpassung, nicht des Modells";
    }
    return best;
}

}  // namespace

namespace {

// The standard deviation of one reading, in codes, from the second differences along each sweep
// of both readings (of censored samples the drain only): a smooth curve leaves them at 0, and
// those of independent readings have six times one reading's variance. Robust against the few
// large ones at the edge of saturation. What it gives at low noise depends on how the rounding
// falls: where the true value stays within one code over three samples, the three share their
// rounding error and the difference loses it. 0 when there are too few.
double secondDifferenceNoise(const Readings& readings) {
    const double top = readings.fullScaleVolts / readings.voltsPerCode - 0.5;
    std::vector<double> differences;
    auto inRange = [&](double code) { return code > 0.5 && code < top; };
    for (const ReadingCurve& curve : readings.curves) {
        for (size_t j = 2; j < curve.samples.size(); ++j) {
            const ReadingSample* r[3] = {&curve.samples[j - 2], &curve.samples[j - 1], &curve.samples[j]};
            double d[3], s[3];
            bool drains = true, supplies = true;
            for (int m = 0; m < 3; ++m) {
                d[m] = r[m]->drainVolts / readings.voltsPerCode;
                s[m] = r[m]->supplyVolts / readings.voltsPerCode;
                drains = drains && inRange(d[m]);
                supplies = supplies && !r[m]->censored && inRange(s[m]);
            }
            if (drains) {
                differences.push_back(d[0] - 2 * d[1] + d[2]);
            }
            if (supplies) {
                differences.push_back(s[0] - 2 * s[1] + s[2]);
            }
        }
    }
    if (differences.size() < 10) {
        return 0;
    }
    std::vector<double> sizes(differences.size());
    std::transform(differences.begin(), differences.end(), sizes.begin(), [](double v) { return std::fabs(v); });
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    const double spread = std::max(1.4826 * sizes[sizes.size() / 2], 1.0);
    double squares = 0;
    double count = 0;
    for (double v : differences) {
        if (std::fabs(v) <= 5 * spread) {
            squares += v * v;
            count += 1;
        }
    }
    return std::sqrt(squares / count / 6);
}

// The probability that a reading of true value x (codes) with Gaussian noise sigma is rounded
// to the code r.
double codeProbability(double r, double x, double sigma) {
    const double scale = 1 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erfc((x - r - 0.5) * scale) - std::erfc((x - r + 0.5) * scale));
}

// The random noise of the supply readings of raw readings (codes), where the sweep sets the
// supply in equal steps, so that a straight line through each sweep's supply readings gives
// their true values: the maximum likelihood of the readings as rounded Gaussians about the line
// (readings farther off than the trim are left out). Negative when there are too few.
double supplyNoise(const Readings& readings, double trim) {
    const double top = readings.fullScaleVolts / readings.voltsPerCode - 0.5;
    std::vector<std::pair<double, double>> readingAndTrue;
    for (const ReadingCurve& curve : readings.curves) {
        double sj = 0, sjj = 0, ss = 0, sjs = 0, count = 0;
        for (size_t j = 0; j < curve.samples.size(); ++j) {
            const double code = curve.samples[j].supplyVolts / readings.voltsPerCode;
            if (code > 0.5 && code < top) {
                sj += double(j);
                sjj += double(j) * double(j);
                ss += code;
                sjs += double(j) * code;
                count += 1;
            }
        }
        const double det = count * sjj - sj * sj;
        if (!(count > 2 && det > 0)) {
            continue;
        }
        const double slope = (count * sjs - sj * ss) / det;
        const double offset = (ss - slope * sj) / count;
        for (size_t j = 0; j < curve.samples.size(); ++j) {
            const double code = curve.samples[j].supplyVolts / readings.voltsPerCode;
            const double line = offset + slope * double(j);
            if (code > 0.5 && code < top && std::fabs(code - line) <= trim) {
                readingAndTrue.emplace_back(code, line);
            }
        }
    }
    if (readingAndTrue.size() < 100) {
        return -1;
    }
    auto logLikelihood = [&](double sigma) {
        double sum = 0;
        for (const auto& [code, line] : readingAndTrue) {
            sum += std::log(std::max(codeProbability(code, line, sigma), 1e-300));
        }
        return sum;
    };
    // Golden-section search over log sigma, from a hundredth of a code to the trim.
    double low = std::log(0.01), high = std::log(std::max(trim, 0.02));
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double a = high - ratio * (high - low), b = low + ratio * (high - low);
    double la = logLikelihood(std::exp(a)), lb = logLikelihood(std::exp(b));
    for (int step = 0; step < 40; ++step) {
        if (la < lb) {
            low = a;
            a = b;
            la = lb;
            b = low + ratio * (high - low);
            lb = logLikelihood(std::exp(b));
        } else {
            high = b;
            b = a;
            lb = la;
            a = high - ratio * (high - low);
            la = logLikelihood(std::exp(a));
        }
    }
    const double sigma = std::exp((low + high) / 2);
    return sigma <= 0.011 ? 0 : sigma;
}

}  // namespace

double readingNoise(const Readings& readings) {
    const double differences = secondDifferenceNoise(readings);
    // Of raw readings, the supply's random noise against its sweep; the rounding adds to it.
    // Otherwise the second differences, which hold both, as far as the rounding shows there.
    const double random = readings.fromRawReadings ? supplyNoise(readings, 6 * std::max(differences, 0.5) + 1) : -1;
    const double total = random >= 0 ? std::sqrt(random * random + roundingVariance)
                                     : std::max(differences, std::sqrt(roundingVariance));
    return total * readings.voltsPerCode;
}

SquareLawFit fitSquareLaw(const OutputFamily& family) {
    return fitSquareLaw(readingsFromFamily(family));
}

SquareLawFit fitSquareLaw(const Readings& readings) {
    gslfit::returnGslErrors();
    if (!(readings.voltsPerCode > 0) || !(readings.rDrain > 0)) {
        return failed("keine Auflösung der Messwerte");
    }
    const std::vector<Sample> samples = samplesOf(readings);
    if (samples.size() <= parameterCount) {
        return failed("zu wenige Messpunkte");
    }
    const double maxGate = highestGate(readings);
    if (!conducts(samples, readings)) {
        return failed(notConducting(maxGate));
    }
    const std::vector<SquareLawParams> starts = startValues(startPointsOf(samples, readings));
    if (starts.empty()) {
        return failed("kein Schwellwert erklärt die Messpunkte mit positivem k");
    }
    const double noise = readingNoise(readings);
    const double lambdaFloor = -1 / std::max(highestDrain(samples), 10 * readings.voltsPerCode);
    const ChosenFit chosen = bestOfStarts(samples, readings, noise, lambdaFloor, starts);
    if (!chosen.solution.ok) {
        return failed(chosen.solution.failure);
    }
    if (chosen.solution.atLambdaFloor) {
        return failed("die Suche nach dem Minimum endet an der Grenze des Modells, lambda = " +
                      decimalComma("%.3f", chosen.solution.params.lambda) +
                      " 1/V, wo 1 + U·lambda bei U = " + decimalComma("%.2f", -1 / lambdaFloor) +
                      " V 0 wird; das ist ein Versagen der Anpassung, nicht des Modells");
    }
    if (chosen.solution.params.threshold >= maxGate) {
        return failed(notConducting(maxGate));
    }
    SquareLawFit fit = resultOf(readings, chosen, noise);
    checkModel(samples, readings, chosen, noise, fit.check);
    const std::array<double, parameterCount> rounding = roundingBounds(samples, readings, chosen, fit);
    judgeAdequacy(readings, chosen.solution, rounding, fit);
    if (!setIntervals(chosen, rounding, fit)) {
        return failed("die Messpunkte bestimmen nicht alle drei Kennwerte");
    }
    if (!(fit.params.k > fit.halfWidths95.k)) {
        // An interval of k that reaches 0 does not tell a current from none.
        return failed(notConducting(maxGate));
    }
    fit.converged = true;
    return fit;
}
