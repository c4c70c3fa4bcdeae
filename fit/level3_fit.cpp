#include "level3_fit.h"

#include "gsl_solver.h"
#include "model_checks.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr double relativeStep = 1e-5;   // of the finite differences, against the variable's size
constexpr double failedResidual = 1e6;  // where ngspice cannot simulate a trial step
// Samples closer than this many standard deviations to a limit of the converter, or of a
// current that stored currents cut at 0, are left out.
constexpr double limitDistance = 4;
constexpr size_t smallestHalf = 40;
constexpr double gammaStart = 0.1;  // V^0.5, where GAMMA's trial begins

struct FitPoint {
    size_t curve;
    double supply;
    double drain;
};

struct Problem {
    const Level3Input& input;
    Level3Simulator& simulator;
    std::vector<FitPoint> points;
    Level3Vector base{};  // the variables, the fitted ones overwritten by the solver
    Level3Mask fitted{};
    std::vector<size_t> free;   // indices of the fitted variables
    std::vector<double> gates;  // as simulated
    std::string lastFailure;    // ngspice's reason for the latest step it could not simulate
    // The latest evaluation, reused by the Jacobian at the same point.
    std::vector<double> cachedX;
    std::vector<double> cachedF;
};

Level3Vector variablesAt(const Problem& problem, const gsl_vector* x) {
    Level3Vector v = problem.base;
    for (size_t j = 0; j < problem.free.size(); ++j) {
        v[problem.free[j]] = gsl_vector_get(x, j);
    }
    return v;
}

// Normalised residuals of all points; false with the reason in problem.lastFailure when ngspice
// cannot simulate the parameters.
// ngspice's reason without the steps it tried on the way (gmin and source stepping): its
// error lines, or the last two of what it said.
std::string ngspiceReason(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find("; ", start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    std::string kept;
    for (const std::string& part : parts) {
        if (part.rfind("Error", 0) == 0 || part.find("aborted") != std::string::npos) {
            kept += (kept.empty() ? "" : "; ") + part;
        }
    }
    if (kept.empty()) {
        for (size_t i = parts.size() >= 2 ? parts.size() - 2 : 0; i < parts.size(); ++i) {
            kept += (kept.empty() ? "" : "; ") + parts[i];
        }
    }
    return kept;
}

bool evaluate(Problem& problem, const Level3Vector& v, std::vector<double>& f) {
    std::vector<std::vector<double>> sweeps;
    const std::string outside =
        level3OutsideRange(v, problem.fitted, double(problem.input.codeCount - 1) * problem.input.voltsPerCode);
    if (!outside.empty()) {
        problem.lastFailure = outside;
        return false;
    }
    try {
        sweeps = problem.simulator.boardSweep(v, problem.fitted);
    } catch (const spice::SpiceError& e) {
        problem.lastFailure = ngspiceReason(e.what());
        return false;
    }
    const double sigma = problem.input.noiseVolts;
    f.resize(problem.points.size());
    for (size_t i = 0; i < problem.points.size(); ++i) {
        const FitPoint& p = problem.points[i];
        const CurvePoint model = interpolateSweep(sweeps[p.curve], problem.input.voltsPerCode, p.supply);
        const double supplyNoise = problem.input.curves[p.curve].supplyFromSweep ? 0.0 : model.slope;
        f[i] = (model.value - p.drain) / (sigma * std::sqrt(1 + supplyNoise * supplyNoise));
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

double stepOf(const Problem& problem, size_t j, double value) {
    return relativeStep * std::max(std::fabs(value), level3Info(problem.free[j]).typicalVariable);
}

// Forward differences through ngspice, one simulation per fitted variable.
int jacobian(const gsl_vector* x, void* data, gsl_matrix* j) {
    Problem& problem = *static_cast<Problem*>(data);
    const Level3Vector at = variablesAt(problem, x);
    const std::vector<double> key(x->data, x->data + x->size * x->stride);
    std::vector<double> f0;
    if (key == problem.cachedX) {
        f0 = problem.cachedF;
    } else if (!evaluate(problem, at, f0)) {
        return GSL_EBADFUNC;
    }
    for (size_t c = 0; c < problem.free.size(); ++c) {
        Level3Vector shifted = at;
        const double h = stepOf(problem, c, at[problem.free[c]]);
        shifted[problem.free[c]] += h;
        std::vector<double> f1;
        double step = h;
        if (!evaluate(problem, shifted, f1)) {
            // At the edge of what ngspice can simulate the difference is taken the other way.
            shifted[problem.free[c]] = at[problem.free[c]] - h;
            step = -h;
            if (!evaluate(problem, shifted, f1)) {
                return GSL_EBADFUNC;
            }
        }
        for (size_t i = 0; i < f0.size(); ++i) {
            gsl_matrix_set(j, i, c, (f1[i] - f0[i]) / step);
        }
    }
    return GSL_SUCCESS;
}

using gslfit::Matrix;

struct Solution {
    bool ok = false;
    std::string failure;
    size_t iterations = 0;
    std::vector<double> standardErrors;  // of the fitted variables, from the solver's Jacobian
};

Solution failedSolution(std::string reason) {
    Solution solution;
    solution.failure = std::move(reason);
    return solution;
}

// Least squares over the fitted variables of problem.fitted, from problem.base; the solution
// goes to problem.base.
Solution solve(Problem& problem) {
    Solution solution;
    const size_t n = problem.points.size();
    const size_t p = problem.free.size();
    gslfit::LeastSquaresSolver solver({n, p, residuals, jacobian, &problem});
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
    int info = 0;
    int status = GSL_CONTINUE;
    size_t iteration = 0;
    const size_t maxIterations = problem.input.maxIterations;
    std::vector<double> costs;
    for (; iteration < maxIterations && status == GSL_CONTINUE; ++iteration) {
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
        status = solver.test(1e-7, 1e-7, 0.0, info);
        // Along a valley of parameters that act alike (RS and THETA) the steps stay large while
        // the cost no longer moves: five iterations that together lower it by less than a
        // hundredth of one unit of chi-square (a tenth of a standard error) end the fit.
        double cost = 0;
        const int sumStatus = solver.sumOfSquares(cost);
        if (sumStatus != GSL_SUCCESS) {
            return failedSolution(gslfit::solverFailure(sumStatus));
        }
        costs.push_back(cost);
        if (status == GSL_CONTINUE && costs.size() > 5 && costs[costs.size() - 6] - cost < 0.01) {
            status = GSL_SUCCESS;
        }
    }
    // At the limit of steps, a cost that moved by less than one unit of chi-square over the last
    // ten is a minimum as far as the data can tell.
    if (status != GSL_SUCCESS && costs.size() > 10 && costs[costs.size() - 11] - costs.back() < 1.0) {
        status = GSL_SUCCESS;
    }
    if (status != GSL_SUCCESS) {
        return failedSolution("keine Konvergenz nach " + std::to_string(maxIterations) + " Schritten");
    }
    const gsl_vector* x = solver.position();
    const gsl_vector* f = solver.residual();
    if (gsl_vector_max(f) >= failedResidual) {
        return failedSolution("ngspice kann das Ergebnis nicht simulieren: " + problem.lastFailure);
    }
    problem.base = variablesAt(problem, x);
    double squares = 0;
    const int sumStatus = solver.sumOfSquares(squares);
    Matrix inverse;
    const int covStatus = sumStatus != GSL_SUCCESS ? sumStatus : solver.covariance(1e-12, inverse);
    if (covStatus != GSL_SUCCESS) {
        return failedSolution(gslfit::solverFailure(covStatus));
    }
    for (size_t c = 0; c < p; ++c) {
        solution.standardErrors.push_back(std::sqrt(gsl_matrix_get(inverse.get(), c, c) * squares / double(n - p)));
    }
    solution.ok = true;
    solution.iterations = iteration;
    return solution;
}

// Central differences at the solution into j (points x fitted variables), for the covariance,
// and the residuals there into f0; false when ngspice fails.
bool centralJacobian(Problem& problem, std::vector<double>& f0, gsl_matrix* j) {
    if (!evaluate(problem, problem.base, f0)) {
        return false;
    }
    for (size_t c = 0; c < problem.free.size(); ++c) {
        const size_t index = problem.free[c];
        const double h = stepOf(problem, c, problem.base[index]) * 10;
        Level3Vector up = problem.base, down = problem.base;
        up[index] += h;
        down[index] -= h;
        std::vector<double> fUp, fDown;
        const bool upSimulated = evaluate(problem, up, fUp);
        const bool downSimulated = evaluate(problem, down, fDown);
        if (!upSimulated && !downSimulated) {
            return false;
        }
        // At the edge of what ngspice can simulate (or of the parameter's range), one-sided.
        const std::vector<double>& high = upSimulated ? fUp : f0;
        const std::vector<double>& low = downSimulated ? fDown : f0;
        const double span = (upSimulated ? h : 0.0) + (downSimulated ? h : 0.0);
        for (size_t i = 0; i < f0.size(); ++i) {
            gsl_matrix_set(j, i, c, (high[i] - low[i]) / span);
        }
    }
    return true;
}

std::vector<FitPoint> usablePoints(const Level3Input& input, const std::vector<std::vector<double>>& startSweeps) {
    const double sigma = input.noiseVolts;
    const double top = double(input.codeCount - 1) * input.voltsPerCode;
    std::vector<FitPoint> points;
    for (size_t c = 0; c < input.curves.size(); ++c) {
        for (const Level3Sample& s : input.curves[c].samples) {
            const double drain = interpolateSweep(startSweeps[c], input.voltsPerCode, s.supplyVolts).value;
            const bool nearLimit = drain < limitDistance * sigma || s.supplyVolts > top - limitDistance * sigma ||
                                   s.drainVolts > top - limitDistance * sigma;
            const bool cut = input.fromStoredCurrents && s.supplyVolts - drain < limitDistance * sigma * std::sqrt(2.0);
            if (!nearLimit && !cut) {
                points.push_back({c, s.supplyVolts, s.drainVolts});
            }
        }
    }
    return points;
}

// How far the solution moves when the gates are off by the rounding of the stored curve
// parameter: one unit on every gate, and half a unit per step (position times half a unit).
// Linearised: the shift that least squares makes of the change of the residuals.
std::vector<std::vector<double>> gateRoundingShifts(Problem& problem, const gsl_matrix* j, const gsl_matrix* inverse,
                                                    const std::vector<double>& f0) {
    const double unit = problem.input.gateResolutionVolts;
    std::vector<std::vector<double>> shifts;
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<double> gates = problem.gates;
        for (size_t c = 0; c < gates.size(); ++c) {
            gates[c] += kind == 0 ? unit : 0.5 * unit * double(problem.input.curves[c].position);
        }
        problem.simulator.setGates(gates);
        std::vector<double> f1;
        const bool simulated = evaluate(problem, problem.base, f1);
        problem.simulator.setGates(problem.gates);
        if (!simulated) {
            throw spice::SpiceError(problem.lastFailure);
        }
        const size_t k = problem.free.size();
        std::vector<double> gradient(k, 0.0);
        for (size_t i = 0; i < f0.size(); ++i) {
            for (size_t c = 0; c < k; ++c) {
                gradient[c] += gsl_matrix_get(j, i, c) * (f1[i] - f0[i]);
            }
        }
        std::vector<double> shift(k, 0.0);
        for (size_t a = 0; a < k; ++a) {
            for (size_t b = 0; b < k; ++b) {
                shift[a] -= gsl_matrix_get(inverse, a, b) * gradient[b];
            }
        }
        shifts.push_back(shift);
    }
    return shifts;
}

std::string cardText(size_t index, double variable) {
    char text[80];
    std::snprintf(text, sizeof text, "%.4g%s%s", level3CardValue(index, variable), level3Info(index).unit[0] ? " " : "",
                  level3Info(index).unit);
    return text;
}

// Fits the two halves of the points, from the whole's solution with the same parameters, and
// compares their fitted variables (see ModelCheck of the square-law fit).
void compareHalves(const Problem& whole, const char* what, const std::function<int(const FitPoint&)>& sideOf,
                   Level3Check& check) {
    Problem parts[2] = {whole, whole};
    Solution fits[2];
    for (int side = 0; side < 2; ++side) {
        parts[side].points.clear();
        std::vector<double> gates;
        for (const FitPoint& p : whole.points) {
            if (sideOf(p) == side) {
                parts[side].points.push_back(p);
                gates.push_back(whole.gates[p.curve]);
            }
        }
        const bool severalGates = !gates.empty() && *std::min_element(gates.begin(), gates.end()) !=
                                                        *std::max_element(gates.begin(), gates.end());
        if (parts[side].points.size() < smallestHalf || !severalGates) {
            return;
        }
        fits[side] = solve(parts[side]);
        if (!fits[side].ok) {
            return;
        }
    }
    // Halves are compared only where both determine every parameter of the whole: one that
    // lost one (no velocity saturation left in it, where the curves no longer depend on VMAX)
    // moves the others to make up for it, which says nothing about the model.
    for (size_t c = 0; c < whole.free.size(); ++c) {
        for (const Solution& f : fits) {
            if (!(f.standardErrors[c] > 0) || !std::isfinite(f.standardErrors[c])) {
                return;
            }
        }
        if (whole.free[c] == VMAX && !(parts[0].base[VMAX] > 0 && parts[1].base[VMAX] > 0)) {
            return;
        }
    }
    for (size_t c = 0; c < whole.free.size(); ++c) {
        const size_t index = whole.free[c];
        const double difference = parts[0].base[index] - parts[1].base[index];
        const double error = std::hypot(fits[0].standardErrors[c], fits[1].standardErrors[c]);
        if (!(error > 0) || !std::isfinite(error)) {
            continue;
        }
        const double score = std::fabs(difference) / error;
        check.systematicSpread[c] = std::max(check.systematicSpread[c], std::fabs(difference));
        if (score > check.splitScore) {
            check.splitScore = score;
            check.splitWhat = std::string(what) + ": " + level3Info(index).name + " " +
                              cardText(index, parts[0].base[index]) + " gegen " + cardText(index, parts[1].base[index]);
        }
    }
    std::pair<std::vector<double>, std::vector<double>> solutions;
    for (size_t index : whole.free) {
        solutions.first.push_back(parts[0].base[index]);
        solutions.second.push_back(parts[1].base[index]);
    }
    check.splitSolutions.push_back(solutions);
}

std::string undeterminedNote(size_t index) {
    const Level3ParameterInfo& info = level3Info(index);
    return std::string(info.name) + " bestimmt die Messung nicht; auf ngspices Vorgabe " +
           spiceNumber(info.ngspiceDefault) + (info.unit[0] ? std::string(" ") + info.unit : std::string()) +
           " gesetzt.";
}

// One backward elimination: the fitted parameters of problem.fitted, then again without the
// least determined optional one (by its distance from "none" in standard errors, fixed at
// ngspice's default), until every one left is determined.
struct Elimination {
    bool ok = false;
    std::string failure;
    size_t iterations = 0;
    std::vector<std::string> notes;  // what was fixed
    Matrix covariance;               // of the last fit's variables, unscaled
    Matrix jacobian;                 // central differences at its solution
    std::vector<double> f0;          // its residuals
    double scale = 1;                // its residual variance
    // The first fit, before any parameter was fixed.
    Level3Vector firstVariables{};
    Level3Mask firstFitted{};
    std::vector<double> firstCovariance;  // scaled
};

// Fits the parameters of problem.fitted once; false with e.failure where that fails.
bool fitOnce(Problem& problem, Elimination& e) {
    problem.free.clear();
    for (size_t index = 0; index < level3ParameterCount; ++index) {
        if (problem.fitted[index]) {
            problem.free.push_back(index);
        }
    }
    const Solution solution = solve(problem);
    e.iterations += solution.iterations;
    if (!solution.ok) {
        e.failure = solution.failure;
        return false;
    }
    const size_t k = problem.free.size();
    Matrix j = gslfit::newMatrix(problem.points.size(), k);
    if (!j) {
        e.failure = gslfit::solverFailure(GSL_ENOMEM);
        return false;
    }
    if (!centralJacobian(problem, e.f0, j.get())) {
        e.failure = "ngspice kann das Ergebnis nicht simulieren: " + problem.lastFailure;
        return false;
    }
    const int covStatus = gslfit::covarianceOf(j.get(), 1e-12, e.covariance);
    if (covStatus != GSL_SUCCESS) {
        e.failure = gslfit::solverFailure(covStatus);
        return false;
    }
    e.jacobian = std::move(j);
    double squares = 0;
    for (double r : e.f0) {
        squares += r * r;
    }
    e.scale = squares / double(problem.points.size() - k);
    return true;
}

void keepAsFirst(const Problem& problem, Elimination& e) {
    const size_t k = problem.free.size();
    e.firstVariables = problem.base;
    e.firstFitted = problem.fitted;
    e.firstCovariance.clear();
    for (size_t a = 0; a < k; ++a) {
        for (size_t b = 0; b < k; ++b) {
            e.firstCovariance.push_back(gsl_matrix_get(e.covariance.get(), a, b) * e.scale);
        }
    }
}

Elimination eliminate(Problem& problem, double t) {
    Elimination e;
    for (bool first = true;; first = false) {
        if (!fitOnce(problem, e)) {
            return e;
        }
        const size_t k = problem.free.size();
        if (first) {
            keepAsFirst(problem, e);
        }
        size_t worst = level3ParameterCount;
        double worstScore = std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < k; ++c) {
            const size_t index = problem.free[c];
            if (level3Info(index).alwaysFitted) {
                continue;
            }
            const double se = std::sqrt(gsl_matrix_get(e.covariance.get(), c, c) * e.scale);
            const double value = problem.base[index];
            const double score = se > 0 && std::isfinite(se) ? value / se : -std::numeric_limits<double>::infinity();
            if (score < worstScore) {
                worstScore = score;
                worst = index;
            }
        }
        if (worst == level3ParameterCount || worstScore >= t) {
            e.ok = true;
            return e;
        }
        e.notes.push_back(undeterminedNote(worst));
        problem.fitted[worst] = false;
        problem.base[worst] = level3Variable(worst, level3Info(worst).ngspiceDefault);
        if (worst == KAPPA || worst == VMAX) {
            problem.base[worst] = 0;
        }
    }
}

Level3Fit failed(std::string reason) {
    Level3Fit fit;
    fit.failure = std::move(reason);
    return fit;
}

// Why a step of the fit failed, in German; empty when it succeeded.
using Failure = std::string;

// The start: the square-law fit's threshold and k, the series resistances nearly 0, every
// parameter free; the board's circuit loaded; and the samples the fit uses, chosen once by the
// start's prediction (away from the converter's limits and, of stored currents, clearly above
// 0), so that the choice does not move with the parameters.
Failure startFromSquareLaw(Problem& problem) {
    const Level3Input& input = problem.input;
    for (const Level3Curve& curve : input.curves) {
        problem.gates.push_back(curve.gateVolts);
    }
    problem.fitted.fill(true);
    problem.base[VTO] = input.start.threshold;
    problem.base[KP] = level3Variable(KP, input.start.k);
    problem.base[RS] = problem.base[RD] = 0.01;
    std::vector<std::vector<double>> startSweeps;
    try {
        problem.simulator.loadBoard(problem.gates, input.rDrain, input.voltsPerCode, input.codeCount);
        Level3Mask squareLaw{};
        squareLaw[VTO] = squareLaw[KP] = true;
        startSweeps = problem.simulator.boardSweep(problem.base, squareLaw);
    } catch (const spice::SpiceError& e) {
        return std::string("ngspice kann die Schaltung nicht simulieren: ") + e.what();
    }
    problem.points = usablePoints(input, startSweeps);
    if (problem.points.size() <= level3ParameterCount * 4) {
        return "zu wenige Messpunkte";
    }
    return {};
}

// GAMMA tried last, on the card the others gave (chosen, from the elimination without it):
// it acts much as THETA, VMAX and KAPPA do together, and is kept only where the data determine
// it with them, the elimination run again from there. Where it is kept, the fit with every
// optional parameter free is repeated with GAMMA free too, as what fixing the others can hide.
// Returns the elimination whose card is problem's; adds iterations and notes to fit.
Elimination tryGamma(Problem& problem, double t, Elimination chosen, Level3Fit& fit) {
    Problem withGamma = problem;
    withGamma.fitted[GAMMA] = true;
    withGamma.base[GAMMA] = gammaStart;
    Elimination second = eliminate(withGamma, t);
    fit.iterations += second.iterations;
    if (!second.ok || !withGamma.fitted[GAMMA]) {
        fit.notes.push_back(undeterminedNote(GAMMA));
        return chosen;
    }
    problem.base = withGamma.base;
    problem.fitted = withGamma.fitted;
    problem.free = withGamma.free;
    fit.notes.insert(fit.notes.end(), second.notes.begin(), second.notes.end());
    Problem allFree = problem;
    allFree.fitted = chosen.firstFitted;
    allFree.fitted[GAMMA] = true;
    allFree.base = chosen.firstVariables;
    allFree.base[GAMMA] = gammaStart;
    Elimination all;
    const bool fitted = fitOnce(allFree, all);
    fit.iterations += all.iterations;
    if (fitted) {
        keepAsFirst(allFree, all);
        second.firstVariables = all.firstVariables;
        second.firstFitted = all.firstFitted;
        second.firstCovariance = all.firstCovariance;
    }
    return second;
}

// The card: the fitted variables as card values, ngspice's defaults for the others. Fails on a
// value that is not finite or a KP that is not positive.
Failure setCard(const Problem& problem, Level3Fit& fit) {
    fit.variables = problem.base;
    fit.fitted = problem.fitted;
    fit.covarianceIndex = problem.free;
    for (size_t index = 0; index < level3ParameterCount; ++index) {
        fit.values[index] =
            problem.fitted[index] ? level3CardValue(index, problem.base[index]) : level3Info(index).ngspiceDefault;
        if (problem.fitted[index] && !std::isfinite(fit.values[index])) {
            return "kein endliches Ergebnis";
        }
    }
    if (!(fit.values[KP] > 0)) {
        return "kein physikalisch sinnvolles Ergebnis";
    }
    return {};
}

// What the residuals say (f0 the normalised ones at the solution): their size against the noise,
// their runs along each sweep; and the card's sweeps against the fitted samples of each curve,
// for the departure near an operating point.
Failure describeResiduals(const Problem& problem, const std::vector<double>& f0, Level3Fit& fit) {
    const Level3Input& input = problem.input;
    double squares = 0;
    double chi = 0;
    std::vector<std::vector<double>> sweeps;
    try {
        sweeps = problem.simulator.boardSweep(problem.base, problem.fitted);
    } catch (const spice::SpiceError& e) {
        return std::string("ngspice kann das Ergebnis nicht simulieren: ") + e.what();
    }
    std::vector<std::vector<double>> perSweep;
    for (size_t i = 0; i < problem.points.size(); ++i) {
        const FitPoint& p = problem.points[i];
        const double d = interpolateSweep(sweeps[p.curve], input.voltsPerCode, p.supply).value - p.drain;
        squares += d * d;
        chi += f0[i] * f0[i];
        if (i == 0 || p.curve != problem.points[i - 1].curve) {
            perSweep.emplace_back();
        }
        perSweep.back().push_back(f0[i]);
    }
    fit.points = problem.points.size();
    fit.rDrain = input.rDrain;
    for (size_t c = 0; c < input.curves.size(); ++c) {
        fit.departure.push_back({problem.gates[c], {}});
    }
    for (const FitPoint& p : problem.points) {
        const CurvePoint model = interpolateSweep(sweeps[p.curve], input.voltsPerCode, p.supply);
        const double supplyNoise = input.curves[p.curve].supplyFromSweep ? 0.0 : model.slope;
        fit.departure[p.curve].samples.push_back({model.value, model.slope, p.drain - model.value,
                                                  input.noiseVolts * std::sqrt(1 + supplyNoise * supplyNoise)});
    }
    // As the current of one sample, supply minus drain over the resistor: both readings' share,
    // as the square-law fit gives it.
    fit.rmsAmps = std::sqrt(2 * squares / double(fit.points)) / input.rDrain;
    fit.chiSquarePerDegree = chi / double(fit.points - problem.free.size());
    fit.check.residualToNoise = std::sqrt(fit.chiSquarePerDegree);
    fit.check.runsZ = signRunsScore(perSweep);
    return {};
}

// The fits of halves, triode against saturation and low gates against high ones, from the
// card: halves that disagree tell of a card that bends the curves otherwise than the device.
void checkHalves(const Problem& problem, Level3Check& check) {
    check.systematicSpread.assign(problem.free.size(), 0.0);
    const double threshold = problem.base[VTO];
    compareHalves(
        problem, "Triode gegen Sättigung",
        [&](const FitPoint& p) {
            const double overdrive = problem.gates[p.curve] - threshold;
            return overdrive <= 0 ? -1 : p.drain < overdrive ? 0 : 1;
        },
        check);
    std::vector<double> onGates;
    for (double gate : problem.gates) {
        if (gate > threshold) {
            onGates.push_back(gate);
        }
    }
    std::sort(onGates.begin(), onGates.end());
    if (onGates.size() >= 4) {
        const double split = onGates[onGates.size() / 2];
        compareHalves(
            problem, "niedrige gegen hohe Gatespannungen",
            [&](const FitPoint& p) {
                const double gate = problem.gates[p.curve];
                return gate <= threshold ? -1 : gate < split ? 0 : 1;
            },
            check);
    }
}

// Whether the card describes the measurement: none of the checks beyond its limit. Each
// finding is a warning; a misfit puts the one that says so first.
void judgeAdequacy(const Level3Input& input, Level3Fit& fit) {
    const Level3Check& check = fit.check;
    if (check.residualToNoise > residualLimit) {
        char text[200];
        std::snprintf(text, sizeof text, "Das Residuum ist %.2f-mal so groß wie das Rauschen der Messwerte (%.2f mV)",
                      check.residualToNoise, input.noiseVolts * 1e3);
        fit.warnings.push_back(text);
    }
    if (check.runsZ < runsLimit) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Die Residuen haben entlang der Kennlinien lange Folgen gleichen Vorzeichens (%.1f "
                      "Standardabweichungen weniger Wechsel als Rauschen gibt)",
                      -check.runsZ);
        fit.warnings.push_back(text);
    }
    if (check.splitScore > splitLimit) {
        char text[80];
        std::snprintf(text, sizeof text, "%.1f", check.splitScore);
        fit.warnings.push_back(std::string("Teilanpassungen widersprechen sich um ") + text +
                               " Standardabweichungen (" + check.splitWhat + ")");
    }
    fit.adequate = fit.warnings.empty();
    if (!fit.adequate) {
        fit.warnings.insert(fit.warnings.begin(),
                            "Das LEVEL=3-Modell beschreibt die Messung nicht; die Intervalle sind um "
                            "die systematische Abweichung erweitert");
    }
}

// The intervals of the card values (t the 97.5 % quantile): the statistical part from the last
// fit's covariance, widened by the misfit when there is one, and the rounding of the gate
// voltages as a bound, added as an independent error would be; through the derivative of each
// card value by its variable.
Failure setIntervals(Problem& problem, const Elimination& chosen, double t, Level3Fit& fit) {
    const size_t k = problem.free.size();
    const double inflation = fit.adequate ? 1.0 : std::max(1.0, fit.check.residualToNoise);
    fit.covariance.resize(k * k);
    for (size_t a = 0; a < k; ++a) {
        for (size_t b = 0; b < k; ++b) {
            fit.covariance[a * k + b] =
                gsl_matrix_get(chosen.covariance.get(), a, b) * chosen.scale * inflation * inflation;
        }
    }
    if (problem.input.gateResolutionVolts > 0) {
        try {
            fit.gateRoundingShifts =
                gateRoundingShifts(problem, chosen.jacobian.get(), chosen.covariance.get(), chosen.f0);
        } catch (const spice::SpiceError& e) {
            return std::string("ngspice kann das Ergebnis nicht simulieren: ") + e.what();
        }
    }
    for (size_t c = 0; c < k; ++c) {
        const size_t index = problem.free[c];
        const double x = problem.base[index];
        const double h = 1e-6 * std::max(std::fabs(x), level3Info(index).typicalVariable);
        const double derivative = (level3CardValue(index, x + h) - level3CardValue(index, x - h)) / (2 * h);
        double statistical = t * std::sqrt(fit.covariance[c * k + c]);
        if (!fit.adequate) {
            statistical = std::hypot(statistical, fit.check.systematicSpread[c]);
        }
        double rounding = 0;
        for (const std::vector<double>& shift : fit.gateRoundingShifts) {
            rounding += std::fabs(shift[c]);
        }
        fit.halfWidths95[index] = std::hypot(statistical, rounding) * std::fabs(derivative);
        if (!std::isfinite(fit.halfWidths95[index])) {
            return "die Messpunkte bestimmen die Kennwerte nicht";
        }
    }
    return {};
}

}  // namespace

CurvePoint interpolateSweep(const std::vector<double>& sweep, double voltsPerCode, double supplyVolts) {
    const double position = std::clamp(supplyVolts / voltsPerCode, 0.0, double(sweep.size() - 1));
    const size_t low = std::min(static_cast<size_t>(position), sweep.size() - 2);
    const double fraction = position - double(low);
    const double slope = (sweep[low + 1] - sweep[low]) / voltsPerCode;
    return {sweep[low] + fraction * (sweep[low + 1] - sweep[low]), slope};
}

Level3Fit fitLevel3(const Level3Input& input, Level3Simulator& simulator) {
    gslfit::returnGslErrors();
    if (input.curves.size() < 2 || !(input.noiseVolts > 0) || input.codeCount < 2) {
        return failed("zu wenige Kurven oder kein Rauschen der Messwerte bekannt");
    }
    if (!(input.start.k > 0) || !std::isfinite(input.start.threshold)) {
        return failed("keine Startwerte aus dem quadratischen Modell");
    }
    const size_t runsBefore = simulator.simulations();
    const double secondsBefore = simulator.seconds();
    Problem problem{input, simulator, {}, {}, {}, {}, {}, {}, {}, {}};
    Failure failure = startFromSquareLaw(problem);
    if (!failure.empty()) {
        return failed(failure);
    }

    // Which parameters the data determine: every one but GAMMA free first, the least determined
    // fixed one by one; then GAMMA on top of what is left.
    Level3Fit fit;
    const double t = gsl_cdf_tdist_Pinv(0.975, double(problem.points.size() - level3ParameterCount));
    problem.fitted[GAMMA] = false;
    Elimination chosen = eliminate(problem, t);
    if (!chosen.ok) {
        return failed(chosen.failure);
    }
    fit.iterations += chosen.iterations;
    fit.notes = chosen.notes;
    chosen = tryGamma(problem, t, std::move(chosen), fit);
    // The fit with every optional parameter free: the first of the elimination without GAMMA,
    // or where the card has GAMMA, that fit again with GAMMA free too.
    fit.allFreeVariables = chosen.firstVariables;
    fit.allFreeFitted = chosen.firstFitted;
    fit.allFreeCovariance = chosen.firstCovariance;

    // The card, then what tells whether it describes the measurement, then its intervals.
    failure = setCard(problem, fit);
    if (failure.empty()) {
        failure = describeResiduals(problem, chosen.f0, fit);
    }
    if (!failure.empty()) {
        return failed(failure);
    }
    checkHalves(problem, fit.check);
    judgeAdequacy(input, fit);
    failure = setIntervals(problem, chosen, t, fit);
    if (!failure.empty()) {
        return failed(failure);
    }
    fit.simulations = simulator.simulations() - runsBefore;
    fit.secondsPerSimulation = (simulator.seconds() - secondsBefore) / double(std::max<size_t>(fit.simulations, 1));
    fit.converged = true;
    return fit;
}

FittedModel level3FittedModel(const Level3Fit& fit, Level3Simulator& simulator, bool allFree) {
    gslfit::returnGslErrors();
    simulator.loadProbe();
    FittedModel model;
    const Level3Vector base = allFree ? fit.allFreeVariables : fit.variables;
    const Level3Mask fitted = allFree ? fit.allFreeFitted : fit.fitted;
    std::vector<size_t> index = fit.covarianceIndex;
    if (allFree) {
        index.clear();
        for (size_t j = 0; j < level3ParameterCount; ++j) {
            if (fitted[j]) {
                index.push_back(j);
            }
        }
    }
    model.current = [&simulator, base, fitted, index](const std::vector<double>& variables, double gate, double drain) {
        Level3Vector v = base;
        for (size_t j = 0; j < index.size(); ++j) {
            v[index[j]] = variables[j];
        }
        return simulator.probeCurrent(v, fitted, gate, drain);
    };
    for (size_t j : index) {
        model.variables.push_back(base[j]);
        model.steps.push_back(1e-4 * std::max(std::fabs(base[j]), level3Info(j).typicalVariable));
    }
    model.covariance = allFree ? fit.allFreeCovariance : fit.covariance;
    model.boundShifts = allFree ? std::vector<std::vector<double>>{} : fit.gateRoundingShifts;
    if (!fit.adequate && !allFree) {
        // How far the halves' solutions lie apart, each pair as a whole.
        model.spreadPairs = fit.check.splitSolutions;
    }
    model.t95 = gsl_cdf_tdist_Pinv(0.975, double(fit.points - index.size()));
    return model;
}

Level3Input level3Input(const Readings& readings, const SquareLawFit& start) {
    Level3Input input;
    for (const ReadingCurve& curve : readings.curves) {
        Level3Curve c;
        c.position = curve.position;
        c.gateVolts = curve.gateVolts;
        // Of raw readings, the sweep set the supply in equal steps, one per sample: a straight
        // line through the supply readings over the sample's place gives it without their noise
        // (as the square-law fit takes it). Readings at the converter's limits stay out of the line.
        double sj = 0, sjj = 0, ss = 0, sjs = 0, count = 0;
        const double top = readings.fullScaleVolts / readings.voltsPerCode - 0.5;
        for (size_t j = 0; readings.fromRawReadings && j < curve.samples.size(); ++j) {
            const double code = curve.samples[j].supplyVolts / readings.voltsPerCode;
            if (code > 0.5 && code < top) {
                sj += double(j);
                sjj += double(j) * double(j);
                ss += curve.samples[j].supplyVolts;
                sjs += double(j) * curve.samples[j].supplyVolts;
                count += 1;
            }
        }
        const double det = count * sjj - sj * sj;
        const bool line = count > 2 && det > 0;
        const double slope = line ? (count * sjs - sj * ss) / det : 0;
        const double offset = line ? (ss - slope * sj) / count : 0;
        for (size_t j = 0; j < curve.samples.size(); ++j) {
            const ReadingSample& s = curve.samples[j];
            if (!s.censored) {
                c.samples.push_back({line ? offset + slope * double(j) : s.supplyVolts, s.drainVolts});
            }
        }
        c.supplyFromSweep = line;
        input.curves.push_back(std::move(c));
    }
    input.rDrain = readings.rDrain;
    input.voltsPerCode = readings.voltsPerCode;
    input.codeCount = static_cast<size_t>(std::lround(readings.fullScaleVolts / readings.voltsPerCode)) + 1;
    input.noiseVolts = start.noiseVolts;
    input.gateResolutionVolts = readings.parameterResolutionVolts;
    input.fromStoredCurrents = !readings.fromRawReadings;
    input.start = start.params;
    return input;
}

namespace {

IntervalValue reciprocalInterval(const IntervalValue& x) {
    return {x.value == 0 ? std::numeric_limits<double>::infinity() : 1 / x.value,
            std::fabs(x.value) > x.halfWidth ? x.halfWidth / (x.value * x.value)
                                             : std::numeric_limits<double>::infinity()};
}

std::string departureText(const char* name, const IntervalValue& model, const DepartureEstimate& d, double unit,
                          const char* unitName) {
    char text[200];
    std::snprintf(text, sizeof text, "%s = %.4g %s +- %.2g %s (Modell %.4g %s)", name, (model.value + d.value) / unit,
                  unitName, 1.96 * std::fabs(d.standardError / unit), unitName, model.value / unit, unitName);
    return text;
}

// Where the measurement near the point departs from the card by more than chance makes
// likely, the interval is widened to hold the measured value's own 95 % interval, and the
// warning names it. Where the card does not describe the measurement as a whole, the
// measured value counts so wherever it is determined: the card is known to miss somewhere.
void holdDeparture(OperatingPoint& point, const Level3Fit& fit, double t95, Channel channel) {
    const LocalDeparture local = localDeparture(fit.departure, fit.rDrain, point.gateVolts, point.drainVolts);
    std::vector<std::string> said;
    auto hold = [&](IntervalValue& value, const DepartureEstimate& d, const char* name, double unit,
                    const char* unitName, double sign = 1.0) {
        if (!d.determined || !std::isfinite(value.value) || !(significant(d) || !fit.adequate)) {
            return;
        }
        if (significant(d)) {
            said.push_back(departureText(name, value, d, sign * unit, unitName));
        }
        value.halfWidth += std::fabs(d.value) + t95 * d.standardError;
    };
    hold(point.current, local.current, "I_D", 1e-3, "mA", channelSign(channel));
    hold(point.gm, local.gm, "g_m", 1e-3, "mS");
    hold(point.gds, local.gds, "g_ds", 1e-3, "mS");
    point.rds = reciprocalInterval(point.gds);
    // R_DS(on) from the slope at U_DS -> 0 of the highest curve.
    const DepartureCurve* top = nullptr;
    for (const DepartureCurve& c : fit.departure) {
        if (top == nullptr || c.gateVolts > top->gateVolts) {
            top = &c;
        }
    }
    if (top != nullptr && std::isfinite(point.onResistance.value) && point.onResistance.value != 0) {
        const DepartureEstimate slope = curveDeparture(*top, fit.rDrain, 0).gds;
        const double r = point.onResistance.value;
        if (significant(slope)) {
            char text[200];
            std::snprintf(text, sizeof text, "R_DS(on) = %.4g Ohm (Modell %.4g Ohm)", 1 / (1 / r + slope.value), r);
            said.push_back(text);
        }
        if (slope.determined && (significant(slope) || !fit.adequate)) {
            point.onResistance.halfWidth += (std::fabs(slope.value) + t95 * slope.standardError) * r * r;
        }
    }
    if (!said.empty()) {
        std::string list;
        for (const std::string& s : said) {
            list += (list.empty() ? "" : ", ") + s;
        }
        point.departureWarning = "Am Arbeitspunkt weicht die Messung vom LEVEL=3-Modell ab: sie ergibt " + list +
                                 "; die Intervalle schließen die Abweichung ein.";
    }
}

// The interval from the parameters alone: the card's, widened to hold the first fit's.
OperatingPoint parameterOperatingPoint(const Level3Fit& fit, Level3Simulator& simulator,
                                       const std::vector<MeasuredCurveRange>& curves, double gateVolts,
                                       double drainVolts) {
    OperatingPoint point = operatingPoint(level3FittedModel(fit, simulator), curves, gateVolts, drainVolts);
    size_t firstCount = 0;
    for (bool f : fit.allFreeFitted) {
        firstCount += f ? 1 : 0;
    }
    if (fit.allFreeFitted == fit.fitted || fit.allFreeCovariance.size() != firstCount * firstCount) {
        return point;
    }
    const OperatingPoint free = operatingPoint(level3FittedModel(fit, simulator, true), curves, gateVolts, drainVolts);
    auto widen = [](IntervalValue& chosen, const IntervalValue& other) {
        if (std::isfinite(chosen.value) && std::isfinite(other.value)) {
            chosen.halfWidth = std::max(chosen.halfWidth, other.halfWidth) + std::fabs(chosen.value - other.value);
        }
    };
    widen(point.current, free.current);
    widen(point.gm, free.gm);
    widen(point.gds, free.gds);
    widen(point.onResistance, free.onResistance);
    point.rds = reciprocalInterval(point.gds);
    return point;
}

}  // namespace

OperatingPoint level3OperatingPoint(const Level3Fit& fit, Level3Simulator& simulator,
                                    const std::vector<MeasuredCurveRange>& curves, double gateVolts, double drainVolts,
                                    Channel channel) {
    OperatingPoint point = parameterOperatingPoint(fit, simulator, curves, gateVolts, drainVolts);
    holdDeparture(point, fit, 1.96, channel);
    return point;
}
