/*
 * Runs one GSL trust-region fit and hands failures back as statuses. The constructor checks the
 * problem and allocates the workspace, init() evaluates the starting point, and iterate() or
 * drive() then advance that workspace in place. The calls that need a started fit ask ready()
 * first, so one made too early yields a status, null or 0.
 */
#include "gsl_solver.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>

#include <mutex>

namespace gslfit {

void returnGslErrors() {
    static std::once_flag once;
    // Concurrent first callers wait here until the handler is off, so none goes on to allocate
    // with the aborting one in place.
    std::call_once(once, [] { gsl_set_error_handler_off(); });
}

Matrix newMatrix(size_t rows, size_t columns) {
    returnGslErrors();
    if (rows == 0 || columns == 0) {
        return nullptr;
    }
    return Matrix(gsl_matrix_alloc(rows, columns));
}

std::string solverFailure(int status) {
    if (status == GSL_ENOMEM) {
        return "Löser: nicht genug Speicher";
    }
    return std::string("Löser: ") + gsl_strerror(status);
}

int covarianceOf(const gsl_matrix* jacobian, double epsrel, Matrix& covariance) {
    // Assigning frees the matrix the caller held before, even if the computation then fails.
    covariance = newMatrix(jacobian->size2, jacobian->size2);
    if (!covariance) {
        return GSL_ENOMEM;
    }
    return gsl_multifit_nlinear_covar(jacobian, epsrel, covariance.get());
}

LeastSquaresSolver::LeastSquaresSolver(const LeastSquaresProblem& problem) {
    returnGslErrors();
    fdf.f = problem.residuals;
    fdf.df = problem.jacobian;
    fdf.n = problem.residualCount;
    fdf.p = problem.variableCount;
    fdf.params = problem.data;
    // p is tested for 0 on its own because n < p cannot catch n = p = 0. With p = 3, n = 2 is
    // refused and n = 3 accepted.
    if (fdf.f == nullptr || fdf.df == nullptr || fdf.p == 0 || fdf.n < fdf.p) {
        made = GSL_EINVAL;
        return;
    }
    const gsl_multifit_nlinear_parameters setup = gsl_multifit_nlinear_default_parameters();
    work.reset(gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &setup, fdf.n, fdf.p));
    made = work ? GSL_SUCCESS : GSL_ENOMEM;
}

LeastSquaresSolver::~LeastSquaresSolver() = default;

// The constructor's failure comes first, so GSL_ENOMEM is not hidden behind the GSL_EINVAL of a
// missing or failed init().
int LeastSquaresSolver::ready() const {
    if (made != GSL_SUCCESS) {
        return made;
    }
    return initialised ? GSL_SUCCESS : GSL_EINVAL;
}

int LeastSquaresSolver::init(const std::vector<double>& x) {
    // Cleared before any check: a failed restart, even by a wrong length, leaves the solver
    // unusable until init() succeeds.
    initialised = false;
    if (made != GSL_SUCCESS) {
        return made;
    }
    if (x.size() != fdf.p) {
        return GSL_EBADLEN;
    }
    // The view borrows x's storage; GSL copies the values into the workspace, so x need not
    // outlive this call.
    const gsl_vector_const_view start = gsl_vector_const_view_array(x.data(), x.size());
    const int status = gsl_multifit_nlinear_init(&start.vector, &fdf, work.get());
    initialised = status == GSL_SUCCESS;
    return status;
}

int LeastSquaresSolver::iterate() {
    const int status = ready();
    return status != GSL_SUCCESS ? status : gsl_multifit_nlinear_iterate(work.get());
}

int LeastSquaresSolver::test(double xtol, double gtol, double ftol, int& info) const {
    // When not ready, info keeps the caller's value.
    const int status = ready();
    return status != GSL_SUCCESS ? status : gsl_multifit_nlinear_test(xtol, gtol, ftol, &info, work.get());
}

int LeastSquaresSolver::drive(size_t maxIterations, double xtol, double gtol, double ftol, int& info) {
    const int status = ready();
    // The two null pointers mean no per-iteration callback and no data for it.
    return status != GSL_SUCCESS
               ? status
               : gsl_multifit_nlinear_driver(maxIterations, xtol, gtol, ftol, nullptr, nullptr, &info, work.get());
}

const gsl_vector* LeastSquaresSolver::position() const {
    return ready() == GSL_SUCCESS ? gsl_multifit_nlinear_position(work.get()) : nullptr;
}

const gsl_vector* LeastSquaresSolver::residual() const {
    return ready() == GSL_SUCCESS ? gsl_multifit_nlinear_residual(work.get()) : nullptr;
}

const gsl_matrix* LeastSquaresSolver::jacobian() const {
    return ready() == GSL_SUCCESS ? gsl_multifit_nlinear_jac(work.get()) : nullptr;
}

size_t LeastSquaresSolver::iterations() const {
    return ready() == GSL_SUCCESS ? gsl_multifit_nlinear_niter(work.get()) : 0;
}

int LeastSquaresSolver::sumOfSquares(double& squares) const {
    const int status = ready();
    if (status != GSL_SUCCESS) {
        return status;
    }
    const gsl_vector* f = gsl_multifit_nlinear_residual(work.get());
    // The dot product of f with itself: residuals 3 and 4 give 25.
    return gsl_blas_ddot(f, f, &squares);
}

int LeastSquaresSolver::covariance(double epsrel, Matrix& covariance) const {
    const int status = ready();
    return status != GSL_SUCCESS ? status : covarianceOf(gsl_multifit_nlinear_jac(work.get()), epsrel, covariance);
}

}  // namespace gslfit
