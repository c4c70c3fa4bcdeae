#pragma once

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// GSL's nonlinear least squares, as both fits use it: the trust-region method with GSL's
// default parameters (Levenberg-Marquardt steps, QR solver), every GSL object owned, every
// status GSL answers with handed back to the caller, who turns it into the fit's failure value.
//
// What holds:
// - GSL never aborts the process: the first solver, newMatrix() or returnGslErrors() turns
//   GSL's error handler off for the whole process, once; from then on GSL reports each failure
//   only by the status it returns (or a null pointer from its allocations).
// - Every call below that GSL answers with a status returns that status unchanged: GSL_SUCCESS,
//   GSL_CONTINUE from test() while the fit goes on, or GSL's code for the failure (GSL_ENOPROG,
//   GSL_EMAXITER, GSL_EBADFUNC from a callback, ...). solverFailure() gives it as German text.
// - A solver whose workspace could not be made, or that was not initialised by a successful
//   init(), calls no callback and answers each call with its status instead of touching GSL.
// - One solver per fit; it holds a pointer to the problem's data and is neither copied nor
//   moved. The callbacks run in the calling thread, inside init(), iterate() and drive().
namespace gslfit {

// Turns GSL's error handler off for the process (once; later calls do nothing), so that a GSL
// failure is a returned status and never an abort. Thread-safe.
void returnGslErrors();

// Frees a GSL matrix; for std::unique_ptr.
struct MatrixFree {
    void operator()(gsl_matrix* m) const noexcept { gsl_matrix_free(m); }
};
using Matrix = std::unique_ptr<gsl_matrix, MatrixFree>;

// A rows x columns matrix, its elements not set. Null when memory is short or a dimension is 0.
Matrix newMatrix(size_t rows, size_t columns);

// A failed status as the fits report it: "Loeser: " and GSL's text for it ("Loeser: nicht genug
// Speicher" for GSL_ENOMEM).
std::string solverFailure(int status);

// (J^T J)^-1 of a Jacobian of n rows and p columns, into covariance (made here, p x p), with
// columns whose pivot falls below epsrel times the largest taken as undetermined (their rows and
// columns 0). Unscaled: times the residual variance it is the covariance of the variables.
// Returns GSL_SUCCESS, GSL_ENOMEM when the matrix cannot be made, or GSL's status.
int covarianceOf(const gsl_matrix* jacobian, double epsrel, Matrix& covariance);

// The problem in GSL's form. Both callbacks return GSL_SUCCESS, or a GSL status (GSL_EBADFUNC)
// where they cannot evaluate x; data is passed to them as it is.
struct LeastSquaresProblem {
    size_t residualCount = 0;  // n, the rows of f and J
    size_t variableCount = 0;  // p, the variables in x and the columns of J
    // f(x): the n residuals, weighted as the fit wants them minimised (sum of their squares).
    int (*residuals)(const gsl_vector* x, void* data, gsl_vector* f) = nullptr;
    // J(x) = df/dx, n x p.
    int (*jacobian)(const gsl_vector* x, void* data, gsl_matrix* j) = nullptr;
    void* data = nullptr;
};

class LeastSquaresSolver {
public:
    // Makes the workspace for the problem (the callbacks are not called yet). Never throws;
    // status() says whether the workspace was made.
    explicit LeastSquaresSolver(const LeastSquaresProblem& problem);
    ~LeastSquaresSolver();
    LeastSquaresSolver(const LeastSquaresSolver&) = delete;
    LeastSquaresSolver& operator=(const LeastSquaresSolver&) = delete;

    // GSL_SUCCESS when the workspace was made; GSL_EINVAL for a problem without callbacks, no
    // variables or fewer residuals than variables; GSL_ENOMEM when memory is short.
    int status() const { return made; }

    // Starts at x (p values): evaluates f and J there. GSL_SUCCESS, GSL_EBADLEN when x does not
    // have p values, or the callbacks' status. Until it succeeds, the calls below refuse.
    int init(const std::vector<double>& x);

    // One trust-region step: GSL_SUCCESS, GSL_ENOPROG when no step lowers the cost, or a
    // callback's status.
    int iterate();

    // GSL's convergence test at the current step, with info the test that was met (1 the step,
    // relative to the variables, within xtol; 2 the gradient of the cost within gtol; ftol as
    // GSL takes it): GSL_SUCCESS when met, GSL_CONTINUE when not.
    int test(double xtol, double gtol, double ftol, int& info) const;

    // GSL's driver: steps until test(xtol, gtol, ftol, info) is met, at most maxIterations.
    // GSL_SUCCESS, GSL_EMAXITER when the test was not met by then, GSL_ENOPROG when a step made no
    // progress (GSL may report this as GSL_EMAXITER too), or a callback's status.
    int drive(size_t maxIterations, double xtol, double gtol, double ftol, int& info);

    // The current variables (p), residuals (n) and Jacobian (n x p), owned by the solver and
    // changed by its next step; null before a successful init().
    const gsl_vector* position() const;
    const gsl_vector* residual() const;
    const gsl_matrix* jacobian() const;

    // The steps taken since init() (0 before a successful one).
    size_t iterations() const;

    // The sum of the squared residuals at the current variables (the cost, twice GSL's 1/2 f^T f)
    // into squares: GSL_SUCCESS, or BLAS's status.
    int sumOfSquares(double& squares) const;

    // (J^T J)^-1 at the current variables, as covarianceOf().
    int covariance(double epsrel, Matrix& covariance) const;

private:
    int ready() const;

    struct WorkspaceFree {
        void operator()(gsl_multifit_nlinear_workspace* w) const noexcept { gsl_multifit_nlinear_free(w); }
    };

    gsl_multifit_nlinear_fdf fdf{};  // held here: GSL keeps a pointer to it
    std::unique_ptr<gsl_multifit_nlinear_workspace, WorkspaceFree> work;
    int made = 0;
    bool initialised = false;
};

}  // namespace gslfit
