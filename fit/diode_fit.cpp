#include "diode_fit.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "gsl_solver.h"
#include "model_checks.h"
#include "second_differences.h"

namespace {

constexpr size_t maxIterations = 200;
constexpr int maxPasses = 12;
// A reading within this many standard deviations (and a code) of the converter's limits may
// have been cut.
constexpr double limitMargin = 3;
// A current this many of its noise's standard deviations above 0 shows the exponential.
constexpr double visibleCurrent = 5;
constexpr size_t smallestHalf = 40;
constexpr double fullScaleCode = 1023;

// The fit's variables: ln IS, N, RS; with RS held fixed only the first two are free.
constexpr size_t variableCount = 3;
using Variables = std::array<double, variableCount>;

std::string format(const char* pattern, ...) {
    char text[300];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// The load line at one supply: the junction voltage, the current, and how they move.
struct LoadPoint {
    double anode = 0;    // V
    double current = 0;  // A
    double slope = 0;    // d anode / d supply
    // d current / d (ln IS, N, RS), at a fixed supply
    std::array<double, variableCount> byVariables{};
};

// Solves supply = Vj + (R + RS) * IS * expm1(Vj / (N U_T)) for the junction voltage Vj by
// Newton steps from above: the function rises and is convex, so they fall onto the root
// without passing it, and the exponential never overflows.
LoadPoint loadPoint(const Variables& x, double thermalVolts, double supply, double rSeries) {
    const double is = std::exp(x[0]);
    const double nvt = std::max(x[1], 1e-3) * thermalVolts;
    const double rs = x[2];
    const double total = std::max(rSeries + rs, 1e-3 * rSeries);
    double vj = supply > 0 ? std::min(supply, nvt * std::log1p(supply / (total * is))) : 0;
    for (int step = 0; step < 100; ++step) {
        const double e = std::exp(vj / nvt);
        const double miss = vj + total * is * std::expm1(vj / nvt) - supply;
        const double next = vj - miss / (1 + total * is * e / nvt);
        const bool done = std::fabs(next - vj) <= 1e-15 * std::max(1.0, std::fabs(vj));
        vj = next;
        if (done) {
            break;
        }
    }
    LoadPoint p;
    const double e = std::exp(vj / nvt);
    p.current = is * std::expm1(vj / nvt);
    const double g = is * e / nvt;  // d I / d Vj
    const double gain = 1 + total * g;
    p.anode = supply - rSeries * p.current;
    p.slope = 1 - rSeries * g / gain;
    p.byVariables = {p.current / gain, -g * vj / std::max(x[1], 1e-3) / gain, -g * p.current / gain};
    return p;
}

Variables variablesOf(const DiodeModel& m) {
    return {std::log(m.is), m.n, m.rs};
}

struct Sample {
    size_t capture;
    size_t position;        // in the capture's sweep
    double supply;          // V
    double anode;           // V
    double expectedSupply;  // V: what the sweep set, from a line through the supply readings
};

struct Capture {
    double rSeries;
    double noiseCodes;
    double supplySigma;  // V
    double anodeSigma;   // V
    double fullScale;    // V: the highest supply reading
    double lsb;          // V: the larger of the two channels' codes
};

struct Problem {
    const std::vector<Sample>* samples = nullptr;
    const std::vector<Capture>* captures = nullptr;
    double thermalVolts = 0;
    bool rsFree = true;
    double fixedRs = 0;
    std::vector<size_t> used;
    std::vector<double> weights;  // 1 / standard deviation of the residual (1/V)

    size_t free() const { return rsFree ? 3 : 2; }
    Variables variables(const gsl_vector* v) const {
        return {gsl_vector_get(v, 0), gsl_vector_get(v, 1), rsFree ? gsl_vector_get(v, 2) : fixedRs};
    }
};

int residuals(const gsl_vector* v, void* data, gsl_vector* f) {
    const auto& problem = *static_cast<const Problem*>(data);
    const Variables x = problem.variables(v);
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = (*problem.samples)[problem.used[i]];
        const LoadPoint p = loadPoint(x, problem.thermalVolts, s.supply, (*problem.captures)[s.capture].rSeries);
        gsl_vector_set(f, i, problem.weights[i] * (s.anode - p.anode));
    }
    return GSL_SUCCESS;
}

int jacobian(const gsl_vector* v, void* data, gsl_matrix* j) {
    const auto& problem = *static_cast<const Problem*>(data);
    const Variables x = problem.variables(v);
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = (*problem.samples)[problem.used[i]];
        const double r = (*problem.captures)[s.capture].rSeries;
        const LoadPoint p = loadPoint(x, problem.thermalVolts, s.supply, r);
        // anode = supply - R * I
        for (size_t a = 0; a < problem.free(); ++a) {
            gsl_matrix_set(j, i, a, problem.weights[i] * r * p.byVariables[a]);
        }
    }
    return GSL_SUCCESS;
}

// The samples the fit uses at these variables, and their weights: by the model's prediction at
// the supply the sweep set, never by a sample's own noisy reading.
void choose(const std::vector<Sample>& samples, const std::vector<Capture>& captures, const Variables& x,
            Problem& problem) {
    problem.used.clear();
    problem.weights.clear();
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const Capture& c = captures[s.capture];
        const double margin = limitMargin * std::max(c.supplySigma, c.anodeSigma) + c.lsb;
        const LoadPoint p = loadPoint(x, problem.thermalVolts, s.expectedSupply, c.rSeries);
        if (p.anode >= margin && s.expectedSupply <= c.fullScale - margin) {
            const double variance = c.anodeSigma * c.anodeSigma + p.slope * p.slope * c.supplySigma * c.supplySigma;
            problem.used.push_back(i);
            problem.weights.push_back(1 / std::sqrt(variance));
        }
    }
}

struct Solution {
    bool ok = false;
    std::string failure;
    Variables x{};
    std::array<double, variableCount> standardErrors{};  // 0 for a fixed variable
    std::vector<double> residuals;                       // per used sample, normalised
    double residualVariance = 0;
};

Solution failedSolution(std::string reason) {
    Solution s;
    s.failure = std::move(reason);
    return s;
}

Solution solve(Problem& problem, const Variables& start) {
    const size_t n = problem.used.size();
    const size_t p = problem.free();
    if (n <= p + 1) {
        return failedSolution("zu wenige Messpunkte");
    }
    gslfit::LeastSquaresSolver solver({n, p, residuals, jacobian, &problem});
    std::vector<double> x0(start.begin(), start.begin() + static_cast<long>(p));
    const int initStatus = solver.init(x0);
    if (initStatus != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(initStatus));
    }
    int info = 0;
    const int status = solver.drive(maxIterations, 1e-10, 1e-10, 0.0, info);
    // Near RS = 0 the step test, being relative, may not be met although nothing moves.
    if (status != GSL_SUCCESS && status != GSL_EMAXITER && status != GSL_ENOPROG) {
        return failedSolution(gslfit::solverFailure(status));
    }
    Solution result;
    result.x = problem.variables(solver.position());
    double squares = 0;
    const int sumStatus = solver.sumOfSquares(squares);
    if (sumStatus != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(sumStatus));
    }
    result.residualVariance = squares / double(n - p);
    result.residuals.resize(n);
    for (size_t i = 0; i < n; ++i) {
        result.residuals[i] = gsl_vector_get(solver.residual(), i);
    }
    gslfit::Matrix covariance;
    const int covStatus = solver.covariance(1e-12, covariance);
    if (!covariance) {
        return failedSolution(gslfit::solverFailure(covStatus));
    }
    for (size_t a = 0; a < p; ++a) {
        const double variance = result.residualVariance * gsl_matrix_get(covariance.get(), a, a);
        if (covStatus != GSL_SUCCESS || !(variance > 0) || !std::isfinite(variance)) {
            return failedSolution("die Messpunkte bestimmen die Kennwerte nicht");
        }
        result.standardErrors[a] = std::sqrt(variance);
    }
    if (!std::isfinite(result.x[0]) || !(result.x[1] > 0) || !std::isfinite(result.x[1]) ||
        !std::isfinite(result.x[2])) {
        return failedSolution("kein physikalisch sinnvolles Ergebnis");
    }
    result.ok = true;
    return result;
}

// The fit with its choice of samples renewed at each solution until it settles.
struct ChosenFit {
    Problem problem;
    Solution solution;
};

ChosenFit fitChoosing(const std::vector<Sample>& samples, const std::vector<Capture>& captures, double thermalVolts,
                      bool rsFree, const Variables& start) {
    ChosenFit chosen;
    Problem& problem = chosen.problem;
    problem.samples = &samples;
    problem.captures = &captures;
    problem.thermalVolts = thermalVolts;
    problem.rsFree = rsFree;
    problem.fixedRs = start[2];
    Variables x = start;
    for (int pass = 0; pass < maxPasses; ++pass) {
        const std::vector<size_t> before = problem.used;
        choose(samples, captures, x, problem);
        chosen.solution = solve(problem, x);
        if (!chosen.solution.ok) {
            return chosen;
        }
        bool settled = problem.used == before;
        for (size_t a = 0; a < problem.free(); ++a) {
            settled = settled && std::fabs(chosen.solution.x[a] - x[a]) <= 1e-4 * chosen.solution.standardErrors[a];
        }
        x = chosen.solution.x;
        if (settled) {
            break;
        }
    }
    return chosen;
}

// Start values: U = N U_T ln I - N U_T ln IS + RS I, linear in N U_T, N U_T ln IS and RS, over
// the samples whose current is clearly above its noise.
Variables startValues(const std::vector<Sample>& samples, const std::vector<Capture>& captures, double thermalVolts) {
    double m[3][3] = {};
    double b[3] = {};
    size_t count = 0;
    for (const Sample& s : samples) {
        const Capture& c = captures[s.capture];
        const double current = (s.supply - s.anode) / c.rSeries;
        const double currentNoise = std::hypot(c.supplySigma, c.anodeSigma) / c.rSeries;
        if (current > visibleCurrent * currentNoise && s.anode > 0) {
            const double row[3] = {std::log(current), 1, current};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) {
                    m[r][k] += row[r] * row[k];
                }
                b[r] += row[r] * s.anode;
            }
            ++count;
        }
    }
    Variables fallback = {std::log(1e-9), 1.5, 0};
    if (count < 10) {
        return fallback;
    }
    // Cramer's rule for the 3 x 3 normal equations.
    const auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double whole = det(m);
    if (!(std::fabs(whole) > 0)) {
        return fallback;
    }
    double solved[3];
    for (int k = 0; k < 3; ++k) {
        double swapped[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                swapped[r][c] = c == k ? b[r] : m[r][c];
            }
        }
        solved[k] = det(swapped) / whole;
    }
    const double nvt = solved[0];
    if (!(nvt > 0.1 * thermalVolts) || !(nvt < 20 * thermalVolts)) {
        return fallback;
    }
    return {-solved[1] / nvt, nvt / thermalVolts, std::max(0.0, solved[2])};
}

// A line through the supply readings over the sweep's place: the supply the sweep set, as far
// as it is known without the noise.
void expectSupplies(std::vector<Sample>& samples, size_t first, size_t end) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = first; i < end; ++i) {
        const double x = double(samples[i].position);
        n += 1;
        sx += x;
        sy += samples[i].supply;
        sxx += x * x;
        sxy += x * samples[i].supply;
    }
    const double det = n * sxx - sx * sx;
    const double slope = det > 0 ? (n * sxy - sx * sy) / det : 0;
    const double offset = n > 0 ? (sy - slope * sx) / n : 0;
    for (size_t i = first; i < end; ++i) {
        samples[i].expectedSupply = offset + slope * double(samples[i].position);
    }
}

std::string variableText(size_t a, double value) {
    return a == 0   ? format("IS %.4g A", std::exp(value))
           : a == 1 ? format("N %.4f", value)
                    : format("RS %.4g Ohm", value);
}

// The low and the high currents fitted apart (RS held at the whole fit's value): a second
// exponential, or a law that bends otherwise, makes them disagree on ln IS and N.
void compareHalves(const std::vector<Sample>& samples, const std::vector<Capture>& captures, const ChosenFit& whole,
                   DiodeCheck& check, std::array<double, variableCount>& spread) {
    const Problem& problem = whole.problem;
    const Solution& full = whole.solution;
    std::vector<std::pair<double, size_t>> visible;  // (current, index in used)
    for (size_t i = 0; i < problem.used.size(); ++i) {
        const Sample& s = samples[problem.used[i]];
        const Capture& c = captures[s.capture];
        const LoadPoint p = loadPoint(full.x, problem.thermalVolts, s.supply, c.rSeries);
        if (p.current > visibleCurrent * std::hypot(c.supplySigma, c.anodeSigma) / c.rSeries) {
            visible.emplace_back(p.current, i);
        }
    }
    if (visible.size() < 2 * smallestHalf) {
        return;
    }
    std::sort(visible.begin(), visible.end());
    Problem parts[2] = {problem, problem};
    for (int side = 0; side < 2; ++side) {
        parts[side].rsFree = false;
        parts[side].fixedRs = full.x[2];
        parts[side].used.clear();
        parts[side].weights.clear();
    }
    for (size_t k = 0; k < visible.size(); ++k) {
        Problem& part = parts[k < visible.size() / 2 ? 0 : 1];
        part.used.push_back(problem.used[visible[k].second]);
        part.weights.push_back(problem.weights[visible[k].second]);
    }
    Solution fits[2];
    for (int side = 0; side < 2; ++side) {
        fits[side] = solve(parts[side], full.x);
        if (!fits[side].ok) {
            return;
        }
    }
    for (size_t a = 0; a < 2; ++a) {
        const double difference = fits[0].x[a] - fits[1].x[a];
        const double score = std::fabs(difference) / std::hypot(fits[0].standardErrors[a], fits[1].standardErrors[a]);
        spread[a] = std::fabs(difference);
        if (score > check.splitScore) {
            check.splitScore = score;
            check.splitWhat = std::string("niedrige gegen hohe Ströme: ") + variableText(a, fits[0].x[a]) + " gegen " +
                              variableText(a, fits[1].x[a]);
        }
    }
}

double runsOf(const std::vector<Sample>& samples, const ChosenFit& chosen, size_t captureCount) {
    std::vector<std::vector<double>> sweeps(captureCount);
    for (size_t i = 0; i < chosen.problem.used.size(); ++i) {
        sweeps[samples[chosen.problem.used[i]].capture].push_back(chosen.solution.residuals[i]);
    }
    return signRunsScore(sweeps);
}

DiodeFit failedFit(std::string reason) {
    DiodeFit fit;
    fit.failure = std::move(reason);
    return fit;
}

}  // namespace

double thermalVoltage(double celsius) {
    return boltzmannOverCharge * (celsius + zeroCelsiusKelvin);
}

double diodeModelCurrent(const DiodeModel& model, double thermalVolts, double volts) {
    // The voltage across diode and RS is the anode of a load line without a resistor before it:
    // the current is that of the junction voltage, found on supply = U with R = 0.
    const Variables x = variablesOf(model);
    if (model.rs > 0) {
        return loadPoint({x[0], x[1], 0}, thermalVolts, volts, model.rs).current;
    }
    return model.is * std::expm1(volts / (model.n * thermalVolts));
}

double diodeLoadLineAnode(const DiodeModel& model, double thermalVolts, double supplyVolts, double rSeries) {
    return loadPoint(variablesOf(model), thermalVolts, supplyVolts, rSeries).anode;
}

double diodeReadingNoise(const DiodeReadings& readings) {
    std::vector<double> differences;
    const auto inRange = [](double code) { return code > 0.5 && code < fullScaleCode - 0.5; };
    const auto& s = readings.samples;
    for (size_t j = 2; j < s.size(); ++j) {
        if (inRange(s[j - 2].anodeCode) && inRange(s[j - 1].anodeCode) && inRange(s[j].anodeCode)) {
            differences.push_back(s[j - 2].anodeCode - 2 * s[j - 1].anodeCode + s[j].anodeCode);
        }
        if (inRange(s[j - 2].supplyCode) && inRange(s[j - 1].supplyCode) && inRange(s[j].supplyCode)) {
            differences.push_back(s[j - 2].supplyCode - 2 * s[j - 1].supplyCode + s[j].supplyCode);
        }
    }
    return noiseOfSecondDifferences(differences);
}

DiodeFit fitDiode(const std::vector<DiodeReadings>& readings, double thermalVolts) {
    gslfit::returnGslErrors();
    if (readings.empty()) {
        return failedFit("keine Aufnahme");
    }
    if (!(thermalVolts > 0)) {
        return failedFit("keine Temperatur über dem absoluten Nullpunkt");
    }
    std::vector<Sample> samples;
    std::vector<Capture> captures;
    for (size_t c = 0; c < readings.size(); ++c) {
        const DiodeReadings& r = readings[c];
        if (!(r.rSeries > 0) || !(r.supplyVoltsPerCode > 0) || !(r.anodeVoltsPerCode > 0)) {
            return failedFit("keine Auflösung der Messwerte in " + r.name);
        }
        const double noise = diodeReadingNoise(r);
        captures.push_back({r.rSeries, noise, noise * r.supplyVoltsPerCode, noise * r.anodeVoltsPerCode,
                            fullScaleCode * r.supplyVoltsPerCode, std::max(r.supplyVoltsPerCode, r.anodeVoltsPerCode)});
        const size_t first = samples.size();
        for (size_t j = 0; j < r.samples.size(); ++j) {
            samples.push_back({c, j, r.samples[j].supplyVolts, r.samples[j].anodeVolts, 0});
        }
        expectSupplies(samples, first, samples.size());
    }
    const Variables start = startValues(samples, captures, thermalVolts);

    // RS held at 0 first, which always converges from the start; then free.
    const ChosenFit fixed = fitChoosing(samples, captures, thermalVolts, false, {start[0], start[1], 0});
    if (!fixed.solution.ok) {
        return failedFit(fixed.solution.failure);
    }
    const ChosenFit open =
        fitChoosing(samples, captures, thermalVolts, true, {fixed.solution.x[0], fixed.solution.x[1], start[2]});
    const double dof = open.solution.ok ? double(open.problem.used.size() - 3) : 0;
    const double tOpen = open.solution.ok ? gsl_cdf_tdist_Pinv(0.975, dof) : 0;
    // RS counts only where the data hold it well away from 0: its interval narrower than half its
    // value (an interval just clear of 0 happens by chance to a capture without RS's currents).
    const bool rsDetermined = open.solution.ok && open.solution.x[2] - 2 * tOpen * open.solution.standardErrors[2] > 0;
    const ChosenFit& chosen = rsDetermined ? open : fixed;
    const Solution& solution = chosen.solution;

    DiodeFit fit;
    fit.thermalVolts = thermalVolts;
    fit.points = chosen.problem.used.size();
    fit.t95 = gsl_cdf_tdist_Pinv(0.975, double(fit.points - chosen.problem.free()));
    DiodeCheck& check = fit.check;
    check.residualToNoise = std::sqrt(solution.residualVariance);
    check.runsZ = runsOf(samples, chosen, captures.size());
    std::array<double, variableCount> spread{};
    compareHalves(samples, captures, chosen, check, spread);
    // Noise alone puts RS below 0 half the time where the captures do not reach its currents;
    // only an RS below 0 by more than 3.3 standard errors (0.05 % of such seeds) tells of a misfit.
    if (open.solution.ok && open.solution.x[2] + 3.3 * open.solution.standardErrors[2] < 0) {
        check.negativeRs = true;
    }

    // Per capture: its residual and its noise, as one anode reading's.
    for (size_t c = 0; c < readings.size(); ++c) {
        DiodeCaptureResult result;
        result.name = readings[c].name;
        result.rSeries = readings[c].rSeries;
        result.noiseVolts = captures[c].anodeSigma;
        double squares = 0;
        for (size_t i = 0; i < chosen.problem.used.size(); ++i) {
            if (samples[chosen.problem.used[i]].capture == c) {
                squares += solution.residuals[i] * solution.residuals[i];
                result.points += 1;
            }
        }
        result.rmsVolts = result.points > 0 ? std::sqrt(squares / double(result.points)) * captures[c].anodeSigma : 0;
        fit.captures.push_back(result);
    }

    if (check.residualToNoise > residualLimit) {
        check.failed.push_back("residual");
        fit.warnings.push_back(
            format("Das Residuum ist %.2f-mal so groß wie das Rauschen der Messwerte", check.residualToNoise));
    }
    if (check.runsZ < runsLimit) {
        check.failed.push_back("runs");
        fit.warnings.push_back(
            format("Die Residuen haben entlang der Kennlinie lange Folgen gleichen Vorzeichens "
                   "(%.1f Standardabweichungen weniger Wechsel als Rauschen gibt)",
                   -check.runsZ));
    }
    if (check.splitScore > splitLimit) {
        check.failed.push_back("halves");
        fit.warnings.push_back("Teilanpassungen widersprechen sich um " + format("%.1f", check.splitScore) +
                               " Standardabweichungen (" + check.splitWhat + ")");
    }
    if (check.negativeRs) {
        check.failed.push_back("negative_rs");
        fit.warnings.push_back(format("RS ist negativ (%.3g Ω), was keine Diode zeigt", open.solution.x[2]));
    }
    fit.adequate = check.failed.empty();
    if (!fit.adequate) {
        fit.warnings.insert(fit.warnings.begin(),
                            "Das Shockley-Modell mit Serienwiderstand beschreibt die Messung nicht; die Intervalle "
                            "sind um die systematische Abweichung erweitert");
    }

    // The intervals: the statistical part, widened by the misfit when there is one; with RS not
    // determined, wide enough to hold the free fit's intervals as well.
    const double inflation = fit.adequate ? 1.0 : std::max(1.0, check.residualToNoise);
    std::array<double, variableCount> half{};
    for (size_t a = 0; a < chosen.problem.free(); ++a) {
        half[a] = fit.t95 * solution.standardErrors[a] * inflation;
        if (!fit.adequate) {
            half[a] = std::hypot(half[a], spread[a]);
        }
        if (!rsDetermined && open.solution.ok && a < 2) {
            const double openHalf = tOpen * open.solution.standardErrors[a] * inflation;
            half[a] = std::max(half[a], std::fabs(open.solution.x[a] - solution.x[a]) + openHalf);
        }
        if (!std::isfinite(half[a])) {
            return failedFit("die Messpunkte bestimmen die Kennwerte nicht");
        }
    }
    fit.is = {std::exp(solution.x[0]), half[0], true};
    fit.n = {solution.x[1], half[1], solution.x[1] - half[1] > 0};
    fit.is.determined = fit.n.determined;
    fit.rs = {rsDetermined ? solution.x[2] : 0, rsDetermined ? half[2] : 0, rsDetermined};
    if (!rsDetermined && open.solution.ok) {
        fit.rsUpperBound = open.solution.x[2] + tOpen * open.solution.standardErrors[2] * inflation;
        fit.rsBoundKnown = fit.rsUpperBound > 0;
    }
    fit.converged = true;
    return fit;
}
