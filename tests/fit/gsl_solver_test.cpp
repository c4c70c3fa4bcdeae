// The least-squares solver both fits use, through GSL itself, on problems whose solution is known.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_vector.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "gsl_solver.h"
#include "readings.h"
#include "square_law_fit.h"

namespace {

using gslfit::LeastSquaresProblem;
using gslfit::LeastSquaresSolver;

// y = a * exp(-b * t) + c at t = 0, 0.1, ..., 4.9, without noise; the callbacks count their
// calls and fail (GSL_EBADFUNC) from call failFrom on.
struct Decay {
    double a = 5, b = 1.5, c = 1;
    std::vector<double> t;
    int calls = 0;
    int failFrom = -1;

    Decay() {
        for (int i = 0; i < 50; ++i) {
            t.push_back(0.1 * i);
        }
    }
    bool fails() {
        const int call = calls++;
        return failFrom >= 0 && call >= failFrom;
    }
};

int decayResiduals(const gsl_vector* x, void* data, gsl_vector* f) {
    Decay& d = *static_cast<Decay*>(data);
    if (d.fails()) {
        return GSL_EBADFUNC;
    }
    const double a = gsl_vector_get(x, 0), b = gsl_vector_get(x, 1), c = gsl_vector_get(x, 2);
    for (size_t i = 0; i < d.t.size(); ++i) {
        const double y = d.a * std::exp(-d.b * d.t[i]) + d.c;
        gsl_vector_set(f, i, a * std::exp(-b * d.t[i]) + c - y);
    }
    return GSL_SUCCESS;
}

int decayJacobian(const gsl_vector* x, void* data, gsl_matrix* j) {
    Decay& d = *static_cast<Decay*>(data);
    if (d.fails()) {
        return GSL_EBADFUNC;
    }
    const double a = gsl_vector_get(x, 0), b = gsl_vector_get(x, 1);
    for (size_t i = 0; i < d.t.size(); ++i) {
        const double e = std::exp(-b * d.t[i]);
        gsl_matrix_set(j, i, 0, e);
        gsl_matrix_set(j, i, 1, -d.t[i] * a * e);
        gsl_matrix_set(j, i, 2, 1.0);
    }
    return GSL_SUCCESS;
}

LeastSquaresProblem decayProblem(Decay& d) {
    return {d.t.size(), 3, decayResiduals, decayJacobian, &d};
}

// Both ways the fits run the solver: GSL's driver, and step by step with GSL's test.
struct RunCase {
    const char* name;
    std::function<int(LeastSquaresSolver&)> run;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class SolverRuns : public testing::TestWithParam<RunCase> {};

TEST_P(SolverRuns, ReachTheExactSolution) {
    Decay d;
    LeastSquaresSolver solver(decayProblem(d));
    ASSERT_EQ(solver.status(), GSL_SUCCESS);
    ASSERT_EQ(solver.init({1, 1, 0}), GSL_SUCCESS);
    EXPECT_EQ(GetParam().run(solver), GSL_SUCCESS);
    const gsl_vector* x = solver.position();
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(gsl_vector_get(x, 0), d.a, 1e-8);
    EXPECT_NEAR(gsl_vector_get(x, 1), d.b, 1e-8);
    EXPECT_NEAR(gsl_vector_get(x, 2), d.c, 1e-8);
    double squares = -1;
    EXPECT_EQ(solver.sumOfSquares(squares), GSL_SUCCESS);
    EXPECT_LT(squares, 1e-20);
    EXPECT_GT(solver.iterations(), 1u);
    EXPECT_NEAR(gsl_vector_get(solver.residual(), 0), 0, 1e-9);
    // The Jacobian at the solution: the column of c is 1 everywhere.
    EXPECT_EQ(gsl_matrix_get(solver.jacobian(), 7, 2), 1.0);
}

INSTANTIATE_TEST_SUITE_P(LeastSquaresSolver, SolverRuns,
                         testing::Values(RunCase{"Driver",
                                                 [](LeastSquaresSolver& s) {
                                                     int info = 0;
                                                     return s.drive(100, 1e-12, 1e-12, 0.0, info);
                                                 }},
                                         RunCase{"Steps",
                                                 [](LeastSquaresSolver& s) {
                                                     int info = 0;
                                                     int status = GSL_CONTINUE;
                                                     for (int i = 0; i < 100 && status == GSL_CONTINUE; ++i) {
                                                         const int step = s.iterate();
                                                         if (step != GSL_SUCCESS) {
                                                             return step;
                                                         }
                                                         status = s.test(1e-12, 1e-12, 0.0, info);
                                                     }
                                                     return status;
                                                 }}),
                         [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// y = p0 + p1 * t at t = 0..4: J = [1 t], J^T J = [[5 10] [10 30]], its inverse
// [[0.6 -0.2] [-0.2 0.1]], wherever the line stands.
int lineResiduals(const gsl_vector* x, void*, gsl_vector* f) {
    for (size_t i = 0; i < f->size; ++i) {
        gsl_vector_set(f, i, gsl_vector_get(x, 0) + gsl_vector_get(x, 1) * double(i) - 2.0 * double(i * i));
    }
    return GSL_SUCCESS;
}

int lineJacobian(const gsl_vector*, void*, gsl_matrix* j) {
    for (size_t i = 0; i < j->size1; ++i) {
        gsl_matrix_set(j, i, 0, 1.0);
        gsl_matrix_set(j, i, 1, double(i));
    }
    return GSL_SUCCESS;
}

TEST(LeastSquaresSolver, CovarianceIsTheInverseOfTheNormalMatrix) {
    LeastSquaresSolver solver({5, 2, lineResiduals, lineJacobian, nullptr});
    ASSERT_EQ(solver.init({3, -1}), GSL_SUCCESS);
    gslfit::Matrix covariance;
    ASSERT_EQ(solver.covariance(1e-12, covariance), GSL_SUCCESS);
    ASSERT_NE(covariance, nullptr);
    ASSERT_EQ(covariance->size1, 2u);
    ASSERT_EQ(covariance->size2, 2u);
    const double expected[2][2] = {{0.6, -0.2}, {-0.2, 0.1}};
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_NEAR(gsl_matrix_get(covariance.get(), r, c), expected[r][c], 1e-12) << r << "," << c;
        }
    }
    // And of a Jacobian of the caller's own.
    gslfit::Matrix j = gslfit::newMatrix(5, 2);
    ASSERT_NE(j, nullptr);
    lineJacobian(nullptr, nullptr, j.get());
    gslfit::Matrix own;
    ASSERT_EQ(gslfit::covarianceOf(j.get(), 1e-12, own), GSL_SUCCESS);
    EXPECT_NEAR(gsl_matrix_get(own.get(), 0, 1), -0.2, 1e-12);
}

// What a solver answers where it cannot go on: the status, no callback, no result.
struct RefusalCase {
    const char* name;
    std::function<int(Decay&)> call;  // the status the refused call returned
    int status;
    int callsAfter;  // callback calls made in all
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SolverRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(SolverRefusals, AnswerWithTheStatus) {
    Decay d;
    EXPECT_EQ(GetParam().call(d), GetParam().status);
    EXPECT_EQ(d.calls, GetParam().callsAfter);
}

INSTANTIATE_TEST_SUITE_P(
    LeastSquaresSolver, SolverRefusals,
    testing::Values(RefusalCase{"NoCallbacks",
                                [](Decay& d) {
                                    LeastSquaresSolver s({d.t.size(), 3, nullptr, nullptr, &d});
                                    EXPECT_EQ(s.init({1, 1, 0}), GSL_EINVAL);
                                    return s.status();
                                },
                                GSL_EINVAL, 0},
                    RefusalCase{"FewerResidualsThanVariables",
                                [](Decay& d) {
                                    LeastSquaresSolver s({2, 3, decayResiduals, decayJacobian, &d});
                                    int info = 0;
                                    EXPECT_EQ(s.drive(10, 1e-8, 1e-8, 0.0, info), GSL_EINVAL);
                                    EXPECT_EQ(s.position(), nullptr);
                                    return s.init({1, 1, 0});
                                },
                                GSL_EINVAL, 0},
                    RefusalCase{"StartOfTheWrongLength",
                                [](Decay& d) {
                                    LeastSquaresSolver s(decayProblem(d));
                                    return s.init({1, 1});
                                },
                                GSL_EBADLEN, 0},
                    RefusalCase{"StepBeforeInit",
                                [](Decay& d) {
                                    LeastSquaresSolver s(decayProblem(d));
                                    double squares = 0;
                                    EXPECT_EQ(s.sumOfSquares(squares), GSL_EINVAL);
                                    gslfit::Matrix covariance;
                                    EXPECT_EQ(s.covariance(1e-9, covariance), GSL_EINVAL);
                                    EXPECT_EQ(s.iterations(), 0u);
                                    return s.iterate();
                                },
                                GSL_EINVAL, 0},
                    // A start the callbacks cannot evaluate: init says so, and the solver does not step
                    // from there.
                    RefusalCase{"StartThatCannotBeEvaluated",
                                [](Decay& d) {
                                    d.failFrom = 0;
                                    LeastSquaresSolver s(decayProblem(d));
                                    EXPECT_EQ(s.init({1, 1, 0}), GSL_EBADFUNC);
                                    int info = 0;
                                    EXPECT_EQ(s.test(1e-8, 1e-8, 0.0, info), GSL_EINVAL);
                                    EXPECT_EQ(s.iterate(), GSL_EINVAL);
                                    return s.init({1, 1, 0});
                                },
                                GSL_EBADFUNC, 2},
                    // A step the callbacks cannot evaluate ends the step with their status.
                    RefusalCase{"StepThatCannotBeEvaluated",
                                [](Decay& d) {
                                    LeastSquaresSolver s(decayProblem(d));
                                    EXPECT_EQ(s.init({1, 1, 0}), GSL_SUCCESS);
                                    d.failFrom = d.calls;
                                    return s.iterate();
                                },
                                GSL_EBADFUNC, 3}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A GSL call that fails: a copy between vectors of different lengths. GSL_EBADLEN, or an abort
// by GSL's own handler.
int copyOfTheWrongLength() {
    double from[3] = {1, 2, 3};
    double to[2] = {};
    gsl_vector_view source = gsl_vector_view_array(from, 3);
    gsl_vector_view target = gsl_vector_view_array(to, 2);
    return gsl_vector_memcpy(&target.vector, &source.vector);
}

// GSL's own handler aborts the process on any error; a solver turns it off for the process,
// so that GSL answers with a status. Each case runs in a fresh process (the handler is global):
// a GSL call that fails after a solver, newMatrix, returnGslErrors or the
// square-law fit, and without any of them, where GSL aborts.
TEST(GslErrorsDeathTest, ReturnedOnceASolverIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Decay d;
            LeastSquaresSolver solver(decayProblem(d));
            std::exit(copyOfTheWrongLength() == GSL_EBADLEN ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            const gslfit::Matrix m = gslfit::newMatrix(2, 3);
            std::exit(m != nullptr && copyOfTheWrongLength() == GSL_EBADLEN ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            gslfit::returnGslErrors();
            gslfit::returnGslErrors();
            std::exit(copyOfTheWrongLength() == GSL_EBADLEN ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The square-law fit turns it off on entry, also where it ends before it meets GSL.
    EXPECT_EXIT(
        {
            Readings readings;
            readings.voltsPerCode = 0;
            const SquareLawFit fit = fitSquareLaw(readings);
            std::exit(!fit.converged && copyOfTheWrongLength() == GSL_EBADLEN ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_DEATH(copyOfTheWrongLength(), "gsl: .*vector lengths are not equal");
}

}  // namespace
