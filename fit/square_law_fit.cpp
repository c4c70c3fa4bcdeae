#include "square_law_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr size_t parameterCount = 3;
constexpr size_t thresholdSteps = 400;
constexpr size_t maxIterations = 500;
// Residuals in mA keep the solver's gradient test away from the smallness of currents in A.
constexpr double residualScale = 1e3;

struct Sample {
    double gate;
    double drain;
    double current;
    double position;  // of the curve in the file, for the rounding of the parameter step
};

std::vector<Sample> samplesOf(const OutputFamily& family) {
    std::vector<Sample> samples;
    for (const FamilyCurve& curve : family.curves) {
        for (const FamilyPoint& point : curve.points) {
            samples.push_back({curve.gateVolts, point.drainVolts, point.drainAmps, double(curve.position)});
        }
    }
    return samples;
}

SquareLawParams paramsOf(const gsl_vector* x) {
    return {gsl_vector_get(x, 0), gsl_vector_get(x, 1), gsl_vector_get(x, 2)};
}

int residuals(const gsl_vector* x, void* data, gsl_vector* f) {
    const auto& samples = *static_cast<const std::vector<Sample>*>(data);
    const SquareLawParams params = paramsOf(x);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        gsl_vector_set(f, i, residualScale * (squareLawCurrent(params, s.gate, s.drain) - s.current));
    }
    return GSL_SUCCESS;
}

int jacobian(const gsl_vector* x, void* data, gsl_matrix* j) {
    const auto& samples = *static_cast<const std::vector<Sample>*>(data);
    const SquareLawParams params = paramsOf(x);
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::array<double, 3> gradient = squareLawGradient(params, samples[i].gate, samples[i].drain);
        for (size_t p = 0; p < parameterCount; ++p) {
            gsl_matrix_set(j, i, p, residualScale * gradient[p]);
        }
    }
    return GSL_SUCCESS;
}

// With the threshold fixed the model is linear in k and k * lambda; solves that least-squares
// problem. False when it has no solution with positive k.
bool linearStart(const std::vector<Sample>& samples, double threshold, SquareLawParams& start, double& squares) {
    const SquareLawParams unit{threshold, 1, 0};
    double gg = 0, gh = 0, hh = 0, gy = 0, hy = 0, yy = 0;
    for (const Sample& s : samples) {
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

bool startValues(const std::vector<Sample>& samples, SquareLawParams& start) {
    double maxGate = 0;
    for (const Sample& s : samples) {
        maxGate = std::max(maxGate, s.gate);
    }
    bool found = false;
    double best = 0;
    for (size_t step = 0; step < thresholdSteps; ++step) {
        SquareLawParams candidate;
        double squares = 0;
        if (linearStart(samples, maxGate * double(step) / thresholdSteps, candidate, squares) &&
            (!found || squares < best)) {
            start = candidate;
            best = squares;
            found = true;
        }
    }
    return found;
}

using Matrix3 = std::array<std::array<double, parameterCount>, parameterCount>;

// Inverse of a symmetric 3 x 3 matrix; false when it is singular against its own size.
bool invert(const Matrix3& a, Matrix3& inverse) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    const double scale = a[0][0] * a[1][1] * a[2][2];
    if (!(std::fabs(det) > 1e-12 * std::fabs(scale))) {
        return false;
    }
    for (size_t r = 0; r < parameterCount; ++r) {
        for (size_t c = 0; c < parameterCount; ++c) {
            const size_t r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }
    }
    return true;
}

Matrix3 product(const Matrix3& a, const Matrix3& b) {
    Matrix3 result{};
    for (size_t r = 0; r < parameterCount; ++r) {
        for (size_t c = 0; c < parameterCount; ++c) {
            for (size_t i = 0; i < parameterCount; ++i) {
                result[r][c] += a[r][i] * b[i][c];
            }
        }
    }
    return result;
}

// How far the solution may be off, from the Jacobian at it.
struct Spread {
    // Variances from the scatter of the points. The reading noise is not the same everywhere
    // (steep triode parts scatter more than flat saturation), so the covariance is the
    // sandwich form, which takes each point's own residual.
    std::array<double, parameterCount> variances;
    // The gate voltages are known only to the resolution of the curve parameter in the file,
    // which holds whole units: the step is off by up to half a unit, and the first value,
    // which a writer may shift to keep the labels of all curves close, by up to one unit.
    // The largest shift of each parameter this rounding can cause.
    std::array<double, parameterCount> roundingBounds;
};

Spread parameterSpread(const std::vector<Sample>& samples, const SquareLawParams& params, double resolutionVolts) {
    Matrix3 information{};
    Matrix3 scatter{};
    std::array<double, parameterCount> stepShift{};
    for (const Sample& s : samples) {
        const std::array<double, 3> g = squareLawGradient(params, s.gate, s.drain);
        const double r = squareLawCurrent(params, s.gate, s.drain) - s.current;
        for (size_t a = 0; a < parameterCount; ++a) {
            for (size_t b = 0; b < parameterCount; ++b) {
                information[a][b] += g[a] * g[b];
                scatter[a][b] += r * r * g[a] * g[b];
            }
            // A higher gate voltage acts as a lower threshold.
            stepShift[a] += g[a] * g[0] * s.position;
        }
    }
    Matrix3 inverse{};
    if (!invert(information, inverse)) {
        return {};
    }
    const double n = double(samples.size());
    const Matrix3 sandwich = product(product(inverse, scatter), inverse);
    std::array<double, parameterCount> step{};
    for (size_t a = 0; a < parameterCount; ++a) {
        for (size_t b = 0; b < parameterCount; ++b) {
            step[a] += inverse[a][b] * stepShift[b];
        }
    }
    const double halfUnit = resolutionVolts / 2;
    Spread spread{};
    for (size_t p = 0; p < parameterCount; ++p) {
        spread.variances[p] = sandwich[p][p] * n / (n - parameterCount);
        spread.roundingBounds[p] = halfUnit * std::fabs(step[p]);
    }
    // The first value shifts every gate alike, which is a shift of the threshold alone.
    spread.roundingBounds[0] += resolutionVolts;
    return spread;
}

struct WorkspaceFree {
    void operator()(gsl_multifit_nlinear_workspace* w) const { gsl_multifit_nlinear_free(w); }
};

SquareLawFit failed(std::string reason) {
    SquareLawFit fit;
    fit.failure = std::move(reason);
    return fit;
}

}  // namespace

SquareLawFit fitSquareLaw(const OutputFamily& family) {
    std::vector<Sample> samples = samplesOf(family);
    if (samples.size() <= parameterCount) {
        return failed("zu wenige Messpunkte");
    }
    SquareLawParams start;
    if (!startValues(samples, start)) {
        return failed("kein Schwellwert erklaert die Messpunkte mit positivem k");
    }

    gsl_set_error_handler_off();
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = residuals;
    fdf.df = jacobian;
    fdf.n = samples.size();
    fdf.p = parameterCount;
    fdf.params = &samples;
    gsl_multifit_nlinear_parameters setup = gsl_multifit_nlinear_default_parameters();
    std::unique_ptr<gsl_multifit_nlinear_workspace, WorkspaceFree> work(
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &setup, samples.size(), parameterCount));
    double initial[parameterCount] = {start.threshold, start.k, start.lambda};
    gsl_vector_view x0 = gsl_vector_view_array(initial, parameterCount);
    gsl_multifit_nlinear_init(&x0.vector, &fdf, work.get());
    int info = 0;
    const int status = gsl_multifit_nlinear_driver(maxIterations, 1e-10, 1e-10, 0.0, nullptr, nullptr, &info, work.get());
    if (status != GSL_SUCCESS) {
        return failed(std::string("Loeser: ") + gsl_strerror(status));
    }

    SquareLawFit fit;
    fit.points = samples.size();
    fit.iterations = gsl_multifit_nlinear_niter(work.get());
    fit.params = paramsOf(gsl_multifit_nlinear_position(work.get()));
    double squares = 0;
    gsl_blas_ddot(gsl_multifit_nlinear_residual(work.get()), gsl_multifit_nlinear_residual(work.get()), &squares);
    squares /= residualScale * residualScale;
    fit.rmsAmps = std::sqrt(squares / double(samples.size()));

    const Spread spread = parameterSpread(samples, fit.params, family.parameterResolutionVolts);
    const double t = gsl_cdf_tdist_Pinv(0.975, double(samples.size() - parameterCount));
    double half[parameterCount];
    for (size_t p = 0; p < parameterCount; ++p) {
        half[p] = t * std::sqrt(spread.variances[p]) + spread.roundingBounds[p];
        if (!(spread.variances[p] > 0) || !std::isfinite(half[p])) {
            return failed("die Messpunkte bestimmen nicht alle drei Kennwerte");
        }
    }
    fit.halfWidths95 = {half[0], half[1], half[2]};
    if (!std::isfinite(fit.params.threshold) || !std::isfinite(fit.params.k) || !std::isfinite(fit.params.lambda) ||
        !(fit.params.k > 0)) {
        return failed("kein physikalisch sinnvolles Ergebnis");
    }
    fit.converged = true;
    return fit;
}
