#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "imaging/ConjugateGradient.h"
#include "imaging/SparseCholesky.h"
#include "imaging/SparseMatrix.h"

namespace {

// The lower triangle of a path-graph Laplacian with both ends tied to fixed
// values, as the random walk builds it, with varying weights.
CompressedColumnMatrix PathSystem(int n, std::vector<double>& b, double scale)
{
    SparseMatrix lower(n, n);
    lower.triangular = true;
    b.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const double left = 1.0 + scale * std::sin(0.3 * i) * std::sin(0.3 * i);
        const double right = 1.0 + scale * std::sin(0.3 * (i + 1)) * std::sin(0.3 * (i + 1));
        AddEntry(lower, i, i, left + right);
        if (i + 1 < n)
            SetEntry(lower, i, i + 1, -right);
    }
    b[0] = 1.0 + 0.0; // the left end is tied to 1 with weight 1
    return *ToCompressedColumn(lower, n);
}

} // namespace

TEST(ConjugateGradient, SymmetricProductReadsBothTriangles)
{
    std::vector<double> b;
    const CompressedColumnMatrix a = PathSystem(4, b, 0.0);
    // [[2,-1,0,0],[-1,2,-1,0],[0,-1,2,-1],[0,0,-1,2]] times (1,2,3,4)
    const double x[4] = {1, 2, 3, 4};
    double y[4];
    MultiplySymmetricLower(a, x, y);
    EXPECT_DOUBLE_EQ(y[0], 0.0);
    EXPECT_DOUBLE_EQ(y[1], 0.0);
    EXPECT_DOUBLE_EQ(y[2], 0.0);
    EXPECT_DOUBLE_EQ(y[3], 5.0);
}

TEST(ConjugateGradient, ConvergesAndStopsAtTheTolerance)
{
    const int n = 200;
    std::vector<double> b;
    const CompressedColumnMatrix a = PathSystem(n, b, 3.0);
    CholeskyOptions quiet;
    quiet.log = false;
    std::unique_ptr<SparseFactor> exact;
    ASSERT_EQ(CholeskyFactor(a, exact, quiet), kSolverSuccess);
    std::vector<double> reference(n);
    ASSERT_EQ(CholeskySolve(*exact, b.data(), reference.data()), kSolverSuccess);

    // The exact factor as preconditioner: one step.
    std::vector<double> x(n, 0.0);
    const auto exactly = [&](const double* r, double* z) { CholeskySolve(*exact, r, z); };
    ConjugateGradientResult result = PreconditionedConjugateGradient(a, b.data(), x.data(), exactly, 1e-12, 50);
    EXPECT_TRUE(result.converged);
    EXPECT_LE(result.iterations, 2);

    // The factor of another system (other weights) as preconditioner: a few
    // steps to the tolerance, then the answer.
    std::vector<double> otherB;
    const CompressedColumnMatrix other = PathSystem(n, otherB, 1.0);
    std::unique_ptr<SparseFactor> near;
    ASSERT_EQ(CholeskyFactor(other, near, quiet), kSolverSuccess);
    std::fill(x.begin(), x.end(), 0.0);
    const auto nearly = [&](const double* r, double* z) { CholeskySolve(*near, r, z); };
    result = PreconditionedConjugateGradient(a, b.data(), x.data(), nearly, 1e-12, 200);
    EXPECT_TRUE(result.converged);
    EXPECT_GT(result.iterations, 1);
    EXPECT_LE(result.relativeResidual, 1e-12);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], reference[i], 1e-9);

    // Too few steps: not converged, and the last iterate is kept.
    std::fill(x.begin(), x.end(), 0.0);
    const auto none = [&](const double* r, double* z) { std::copy(r, r + n, z); };
    result = PreconditionedConjugateGradient(a, b.data(), x.data(), none, 1e-12, 3);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 3);
    EXPECT_GT(result.relativeResidual, 1e-12);

    // b = 0: the answer is 0 at once.
    std::vector<double> zero(n, 0.0);
    std::fill(x.begin(), x.end(), 5.0);
    result = PreconditionedConjugateGradient(a, zero.data(), x.data(), none, 1e-12, 3);
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(x[7], 0.0);
}
