/*
 * Checks the sparse Cholesky solver against dense LU solves and small systems with known answers.
 * BuildGrid sets up the same pixel-grid Laplacian sparse and dense; the sparse one, as it is or as
 * normal equations, is turned into compressed columns, factored and solved, and the dense one
 * gives the reference. Hand-made matrices cover malformed, indefinite, unsorted and empty input.
 * The remaining tests follow the log, the reuse of an analysis with new numbers, the memory budget
 * and the binding of the OpenMP entry point.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/DiagnosticLog.h"
#include "imaging/SparseCholesky.h"
#include "imaging/SparseMatrix.h"
#include "support/ScratchWorkingDirectory.h"

namespace {

// Random-walk style system on a width x height pixel grid: the left column is
// fixed to 1, the right column to 0, the other pixels are unknowns joined to
// their 4-neighbours by edge weights. Top and bottom have no condition.
struct GridSystem {
    // The width counts the two fixed columns, so there are (width - 2) * height unknowns and the
    // width must be at least 3.
    int width;
    int height;
    int unknowns;
    std::vector<double> rhs;
    std::vector<std::vector<double>> dense; // the same Laplacian, for cv::solve
};

int UnknownIndex(int width, int x, int y)
{
    // Only valid for x from 1 to width - 2. With width 12, pixel (3, 2) has index 2 * 10 + 2 = 22.
    return y * (width - 2) + (x - 1);
}

template <typename Weight>
GridSystem BuildGrid(int width, int height, SparseMatrix& laplacian, Weight weight)
{
    GridSystem g{width, height, (width - 2) * height, {}, {}};
    g.rhs.assign(g.unknowns, 0.0);
    g.dense.assign(g.unknowns, std::vector<double>(g.unknowns, 0.0));
    for (int y = 0; y < height; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            const int p = UnknownIndex(width, x, y);
            const int dx[] = {-1, 1, 0, 0};
            const int dy[] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const int qx = x + dx[k], qy = y + dy[k];
                // A neighbour above or below the grid is left out altogether, diagonal included,
                // so nothing flows across these edges. No such test is needed for qx, because x
                // stays off the two outer columns.
                if (qy < 0 || qy >= height)
                    continue;
                const double w = weight(x, y, qx, qy);
                // Runs once per neighbour for the same diagonal position, so this relies on
                // AddEntry summing up what it is given there.
                AddEntry(laplacian, p, p, w);
                g.dense[p][p] += w;
                if (qx == 0) {
                    // The fixed value 1 of the left column is known, so its term moves to the
                    // right-hand side. A neighbour in the right column has the value 0 and leaves
                    // only its weight on the diagonal.
                    g.rhs[p] += w * 1.0;
                } else if (qx < width - 1) {
                    const int q = UnknownIndex(width, qx, qy);
                    // Only p's own row is filled; the mirrored entry comes when the loop reaches
                    // q. The matrix is therefore symmetric only if weight gives the same number
                    // from both ends.
                    AddEntry(laplacian, p, q, -w);
                    g.dense[p][q] -= w;
                }
            }
        }
    }
    return g;
}

double UniformWeight(int, int, int, int)
{
    return 1.0;
}

// Symmetric and varying over a wide range, like image edge weights.
double VaryingWeight(int x, int y, int qx, int qy)
{
    // Sums of the two end points do not depend on the direction of the edge, which gives the
    // symmetry. The result lies between about 0.1, where the sine is 1 or -1, and 1.05, where it
    // is 0.
    const int sx = x + qx, sy = y + qy;
    return 0.05 + std::exp(-0.5 * std::abs(std::sin(0.7 * sx + 1.3 * sy)) * 6.0);
}

// Reference solver that shares no code with the sparse one. LU takes time with the cube of the
// size, so the grids stay at a few hundred unknowns.
std::vector<double> DenseSolve(const std::vector<std::vector<double>>& a, const std::vector<double>& b)
{
    const int n = static_cast<int>(b.size());
    cv::Mat A(n, n, CV_64F), B(n, 1, CV_64F), X;
    for (int i = 0; i < n; ++i) {
        B.at<double>(i) = b[i];
        for (int j = 0; j < n; ++j)
            A.at<double>(i, j) = a[i][j];
    }
    EXPECT_TRUE(cv::solve(A, B, X, cv::DECOMP_LU));
    return std::vector<double>(X.begin<double>(), X.end<double>());
}

// Largest absolute difference of two entries. The length is taken from a, so b must be at least as
// long.
double MaxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The normal equations of L x = b through the hand-over: (L L^T) x = L^T b,
// with L L^T kept as its upper part per row, i.e. the lower triangle per column.
struct NormalSystem {
    SparseMatrix normal;
    std::vector<double> rhs;
    // BuildGrid's matrix is symmetric, so L L^T equals L^T L and this system has the same solution
    // as L x = b. That is why the tests can compare with a dense solve of the original system.
    NormalSystem(const SparseMatrix& l, const std::vector<double>& b) : normal(l.rows, l.rows)
    {
        // Set before the product is formed, so that only the upper part is kept. An entry at row
        // 0, column 2 then reads as row 2 of column 0, which is the lower triangle the solver
        // takes.
        normal.triangular = true;
        MultiplyByTranspose(l, normal);
        MultiplyTransposed(l, b, rhs);
    }
};

// Works on its own copy, so the options passed in keep their log setting.
CholeskyOptions Quiet(CholeskyOptions o)
{
    o.log = false;
    return o;
}

// Copies the arrays without checking them, so the tests can also build broken matrices. As an
// example, {0, 2, 3}, {0, 1, 1}, {4, 1, 3} has two entries in column 0 and one in column 1, which
// stands for the symmetric matrix with rows (4, 1) and (1, 3).
CompressedColumnMatrix LowerMatrix(int n, std::vector<int> colptr, std::vector<int> rowind, std::vector<double> values)
{
    CompressedColumnMatrix a;
    a.m = n;
    a.n = n;
    a.flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER;
    a.colptr.assign(colptr.begin(), colptr.end());
    a.rowind.assign(rowind.begin(), rowind.end());
    a.values.assign(values.begin(), values.end());
    return a;
}

struct OptionCase {
    const char* name;
    // A negative number selects the call without options; the supernodal flag is then not used.
    int ordering;
    bool supernodal;
};

// The names become part of the test names, so they must differ and hold only letters, digits and
// underscores.
const OptionCase kOptionCases[] = {
    {"Default", -1, true},
    {"AutoSupernodal", kOrderingAuto, true},
    {"AmdSupernodal", kOrderingAmd, true},
    {"AmdSimplicial", kOrderingAmd, false},
    {"MetisSupernodal", kOrderingMetis, true},
    {"NestedDissectionSimplicial", kOrderingNestedDissection, false},
};

class CholeskyOptionsTest : public testing::TestWithParam<OptionCase> {
protected:
    int Factor(const CompressedColumnMatrix& a, std::unique_ptr<SparseFactor>& f)
    {
        if (GetParam().ordering < 0)
            return CholeskyFactor(a, f); // the default path, with its log
        CholeskyOptions o;
        o.ordering = GetParam().ordering;
        o.supernodal = GetParam().supernodal;
        return CholeskyFactor(a, f, Quiet(o));
    }
};

} // namespace

TEST_P(CholeskyOptionsTest, GridLaplacianMatchesDenseSolve)
{
    const int width = 30, height = 20;
    // 28 * 20 = 560 unknowns, large enough for real fill-in and still small enough for the dense
    // solve.
    SparseMatrix l((width - 2) * height, (width - 2) * height);
    const GridSystem g = BuildGrid(width, height, l, VaryingWeight);
    NormalSystem ns(l, g.rhs);

    std::unique_ptr<SparseFactor> f;
    const CompressedColumnMatrix& handOver = *ToCompressedColumn(ns.normal, g.unknowns);
    ASSERT_EQ(Factor(handOver, f), kSolverSuccess);
    // L holds at least the pattern of A's lower triangle.
    EXPECT_GE(GetCholeskyStats(*f).nonZeros, handOver.colptr.back());
    EXPECT_GT(GetCholeskyStats(*f).flops, 0.0);
    // Filled with a number far outside 0 to 1, so an entry that the solve leaves untouched fails
    // the comparison.
    std::vector<double> x(g.unknowns, -7.0);
    ASSERT_EQ(CholeskySolve(*f, ns.rhs.data(), x.data()), kSolverSuccess);
    CholeskyFree(f);
    EXPECT_EQ(f, nullptr);

    // Solves the original system, not the normal equations, so a mistake in forming the product
    // would show as well.
    const std::vector<double> expected = DenseSolve(g.dense, g.rhs);
    EXPECT_LT(MaxDifference(x, expected), 1e-8);
    // A random walk's probabilities stay within the boundary values.
    for (double v : x) {
        // Each unknown is a weighted mean of its neighbours and the fixed values 1 and 0, so it
        // cannot leave that range except by rounding.
        EXPECT_GT(v, -1e-9);
        EXPECT_LT(v, 1.0 + 1e-9);
    }
}

TEST_P(CholeskyOptionsTest, NotPositiveDefiniteGivesCode)
{
    struct Case {
        const char* name;
        CompressedColumnMatrix a;
    };
    // The first matrix has the second pivot 1 - 2 * 2 = -3 and the second one a negative diagonal
    // entry. The third has no entry at all in column 1, so its pivot is zero: valid in form, but
    // not positive definite.
    const Case cases[] = {
        {"indefinite 2x2", LowerMatrix(2, {0, 2, 3}, {0, 1, 1}, {1.0, 2.0, 1.0})},
        {"negative diagonal", LowerMatrix(3, {0, 1, 2, 3}, {0, 1, 2}, {1.0, -4.0, 2.0})},
        {"zero column", LowerMatrix(2, {0, 1, 1}, {0}, {3.0})},
    };
    for (const Case& tc : cases) {
        std::unique_ptr<SparseFactor> f;
        EXPECT_EQ(Factor(tc.a, f), kSolverNotPositiveDefinite) << tc.name;
        // A failed factor must not be usable, but must not crash either.
        ASSERT_NE(f, nullptr) << tc.name;
        EXPECT_EQ(GetCholeskyStats(*f).nonZeros, 0.0) << tc.name;
        std::vector<double> b(tc.a.n, 1.0), x(tc.a.n, 0.0);
        // Only success is ruled out; which error code a solve with a failed factor gives is left
        // open.
        EXPECT_NE(CholeskySolve(*f, b.data(), x.data()), kSolverSuccess) << tc.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, CholeskyOptionsTest, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(SparseCholeskyTest, UniformGridGivesLinearProfile)
{
    // With equal weights the walk only sees the horizontal position:
    // alpha = 1 - x / (width - 1) exactly.
    const int width = 12, height = 7;
    SparseMatrix l((width - 2) * height, (width - 2) * height);
    // In the expected profile each pixel is the mean of its left and right neighbours, as 1 - 3/11
    // lies midway between 1 - 2/11 and 1 - 4/11. Vertical neighbours are equal, so the ones
    // missing at the top and bottom change nothing.
    const GridSystem g = BuildGrid(width, height, l, UniformWeight);
    NormalSystem ns(l, g.rhs);
    std::unique_ptr<SparseFactor> f;
    ASSERT_EQ(CholeskyFactor(*ToCompressedColumn(ns.normal, g.unknowns), f), kSolverSuccess);
    std::vector<double> x(g.unknowns);
    ASSERT_EQ(CholeskySolve(*f, ns.rhs.data(), x.data()), kSolverSuccess);
    for (int y = 0; y < height; ++y)
        for (int px = 1; px < width - 1; ++px)
            EXPECT_NEAR(x[UnknownIndex(width, px, y)], 1.0 - px / double(width - 1), 1e-10) << px << "," << y;
}

TEST(SparseCholeskyTest, OneFactorServesManyRightHandSides)
{
    const int width = 16, height = 9;
    SparseMatrix l((width - 2) * height, (width - 2) * height);
    const GridSystem g = BuildGrid(width, height, l, VaryingWeight);
    // Built by hand and not through NormalSystem, because the right-hand sides here are applied to
    // the normal matrix directly.
    SparseMatrix normal(g.unknowns, g.unknowns);
    normal.triangular = true;
    MultiplyByTranspose(l, normal);
    std::unique_ptr<SparseFactor> f;
    ASSERT_EQ(CholeskyFactor(*ToCompressedColumn(normal, g.unknowns), f), kSolverSuccess);

    // Dense normal matrix L^T L for the reference solves.
    std::vector<std::vector<double>> dn(g.unknowns, std::vector<double>(g.unknowns, 0.0));
    // Sums over the rows of L, giving L^T L. The sparse product is L L^T, the same matrix because
    // L is symmetric.
    for (int i = 0; i < g.unknowns; ++i)
        for (int j = 0; j < g.unknowns; ++j)
            for (int k = 0; k < g.unknowns; ++k)
                dn[i][j] += g.dense[k][i] * g.dense[k][j];

    // A constant, a pattern that repeats from -3 to 3, and a wave of up to 1000 in size, so that
    // the solves differ in shape and scale.
    std::vector<std::vector<double>> rhs(3, std::vector<double>(g.unknowns));
    for (int i = 0; i < g.unknowns; ++i) {
        rhs[0][i] = 1.0;
        rhs[1][i] = (i % 7) - 3.0;
        rhs[2][i] = std::cos(0.1 * i) * 1e3;
    }
    std::vector<std::vector<double>> first;
    for (const auto& b : rhs) {
        std::vector<double> x(g.unknowns);
        ASSERT_EQ(CholeskySolve(*f, b.data(), x.data()), kSolverSuccess);
        const std::vector<double> expected = DenseSolve(dn, b);
        // The bound is relative to the largest expected entry, because the third right-hand side
        // is far larger than the others.
        double scale = 0.0;
        for (double v : expected)
            scale = std::max(scale, std::abs(v));
        EXPECT_LT(MaxDifference(x, expected), 1e-9 * scale);
        first.push_back(x);
    }
    // Going back to an earlier right-hand side gives the identical answer.
    std::vector<double> again(g.unknowns);
    ASSERT_EQ(CholeskySolve(*f, rhs[0].data(), again.data()), kSolverSuccess);
    // Compared exactly and not within a tolerance: a solve must leave nothing in the factor that
    // changes a later one.
    EXPECT_EQ(again, first[0]);
}

TEST(SparseCholeskyTest, AcceptsUnsortedRowIndices)
{
    const int width = 10, height = 6;
    SparseMatrix l((width - 2) * height, (width - 2) * height);
    const GridSystem g = BuildGrid(width, height, l, VaryingWeight);
    NormalSystem ns(l, g.rhs);
    const CompressedColumnMatrix sorted = [&] {
        CompressedColumnMatrix a = *ToCompressedColumn(ns.normal, g.unknowns);
        for (int j = 0; j < a.n; ++j) {
            // Row and value are sorted as pairs so that each value stays with its row. The rows of
            // a column differ, so the values never decide the order.
            std::vector<std::pair<int, double>> col;
            for (int k = a.colptr[j]; k < a.colptr[j + 1]; ++k)
                col.emplace_back(a.rowind[k], a.values[k]);
            std::sort(col.begin(), col.end());
            for (size_t k = 0; k < col.size(); ++k) {
                a.rowind[a.colptr[j] + k] = col[k].first;
                a.values[a.colptr[j] + k] = col[k].second;
            }
        }
        return a;
    }();
    // Reversing every column puts the diagonal last and the rows in falling order.
    CompressedColumnMatrix reversed = sorted;
    for (int j = 0; j < reversed.n; ++j) {
        // Rows and values are turned round over the same range of the column, so both matrices
        // hold the same entries: rows 0, 1, 10 become 10, 1, 0 with their values.
        std::reverse(reversed.rowind.begin() + reversed.colptr[j], reversed.rowind.begin() + reversed.colptr[j + 1]);
        std::reverse(reversed.values.begin() + reversed.colptr[j], reversed.values.begin() + reversed.colptr[j + 1]);
    }

    std::vector<double> xs(g.unknowns), xr(g.unknowns);
    std::unique_ptr<SparseFactor> fs, fr;
    ASSERT_EQ(CholeskyFactor(sorted, fs, Quiet({})), kSolverSuccess);
    ASSERT_EQ(CholeskyFactor(reversed, fr, Quiet({})), kSolverSuccess);
    ASSERT_EQ(CholeskySolve(*fs, ns.rhs.data(), xs.data()), kSolverSuccess);
    ASSERT_EQ(CholeskySolve(*fr, ns.rhs.data(), xr.data()), kSolverSuccess);
    // Much tighter than the comparison with the dense solve, because both factors come from the
    // same numbers and only the order of storage differs.
    EXPECT_LT(MaxDifference(xs, xr), 1e-12);
    EXPECT_LT(MaxDifference(xr, DenseSolve(g.dense, g.rhs)), 1e-8);
}

TEST(SparseCholeskyTest, RejectsMalformedInput)
{
    // Each case changes one thing in this valid matrix, so a rejection can only come from that
    // change.
    const auto good = [] { return LowerMatrix(2, {0, 2, 3}, {0, 1, 1}, {4.0, 1.0, 3.0}); };
    struct Case {
        const char* name;
        CompressedColumnMatrix a;
    };
    std::vector<Case> cases;
    {
        auto a = good();
        a.flags = TAUCS_DOUBLE; // a general matrix, not a symmetric lower triangle
        cases.push_back({"not symmetric", a});
    }
    {
        auto a = good();
        a.m = 3;
        cases.push_back({"not square", a});
    }
    {
        auto a = good();
        // Two columns need three pointers, the start of each column and the end of the last.
        a.colptr = {0, 2};
        cases.push_back({"short column pointers", a});
    }
    {
        auto a = good();
        // The last pointer claims five entries, but only three are stored.
        a.colptr = {0, 2, 5};
        cases.push_back({"pointers beyond the entries", a});
    }
    {
        auto a = good();
        a.colptr = {0, 3, 2};
        cases.push_back({"falling pointers", a});
    }
    {
        auto a = good();
        // With two rows the valid indices are 0 and 1.
        a.rowind = {0, 2, 1};
        cases.push_back({"row index out of range", a});
    }
    {
        auto a = good();
        a.rowind = {0, -1, 1};
        cases.push_back({"negative row index", a});
    }
    // Row 1 stands twice in column 0. Every index is in range, so only a check for duplicates can
    // find this.
    cases.push_back({"repeated row index", LowerMatrix(2, {0, 3, 4}, {0, 1, 1, 1}, {4.0, 1.0, 0.5, 3.0})});

    for (const Case& tc : cases) {
        std::unique_ptr<SparseFactor> f;
        EXPECT_EQ(CholeskyFactor(tc.a, f, Quiet({})), kSolverError) << tc.name;
        // Rejected input must still leave a factor object, since the solve below takes it by
        // reference and has to answer with an error.
        ASSERT_NE(f, nullptr);
        double b[2] = {1.0, 1.0}, x[2] = {0.0, 0.0};
        EXPECT_EQ(CholeskySolve(*f, b, x), kSolverError) << tc.name;
    }

    // The unchanged matrix is accepted, which shows that the cases above fail because of their
    // changes. Its rows (4, 1) and (1, 3) with x = (1, 1) give exactly 5 and 4.
    std::unique_ptr<SparseFactor> f;
    ASSERT_EQ(CholeskyFactor(good(), f, Quiet({})), kSolverSuccess);
    double b[2] = {5.0, 4.0}, x[2] = {0.0, 0.0};
    ASSERT_EQ(CholeskySolve(*f, b, x), kSolverSuccess);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 1.0, 1e-14);
}

TEST(SparseCholeskyTest, EntriesAboveDiagonalAreIgnored)
{
    // Only the lower triangle is read: an upper entry must not change the result.
    const CompressedColumnMatrix a = LowerMatrix(2, {0, 2, 4}, {0, 1, 0, 1}, {4.0, 1.0, 100.0, 3.0});
    std::unique_ptr<SparseFactor> f;
    ASSERT_EQ(CholeskyFactor(a, f, Quiet({})), kSolverSuccess);
    // The right-hand side fits the matrix with 1 in both off-diagonal places. If the 100 took
    // part, the solution could not be (1, 1).
    double b[2] = {5.0, 4.0}, x[2] = {0.0, 0.0};
    ASSERT_EQ(CholeskySolve(*f, b, x), kSolverSuccess);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 1.0, 1e-14);
}

TEST(SparseCholeskyTest, EmptySystemSolvesToNothing)
{
    SparseMatrix s(0, 0);
    s.triangular = true;
    std::unique_ptr<SparseFactor> f;
    ASSERT_EQ(CholeskyFactor(*ToCompressedColumn(s, 0), f, Quiet({})), kSolverSuccess);
    // With no unknowns there is nothing to read or write, so null pointers must be accepted.
    EXPECT_EQ(CholeskySolve(*f, nullptr, nullptr), kSolverSuccess);
}

TEST(SparseCholeskyTest, LogGoesToStandardOutputBriefly)
{
    const CompressedColumnMatrix ok = LowerMatrix(2, {0, 2, 3}, {0, 1, 1}, {4.0, 1.0, 3.0});
    std::unique_ptr<SparseFactor> f;

    testing::internal::CaptureStdout();
    // Called without options on purpose, since the default is the logging path.
    ASSERT_EQ(CholeskyFactor(ok, f), kSolverSuccess);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CHOLMOD"), std::string::npos) << out;
    EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_EQ(out.back(), '\n');

    testing::internal::CaptureStdout();
    ASSERT_EQ(CholeskyFactor(ok, f, Quiet({})), kSolverSuccess);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The library's own error messages come through the same stream.
    const CompressedColumnMatrix repeated = LowerMatrix(2, {0, 3, 4}, {0, 1, 1, 1}, {4.0, 1.0, 0.5, 3.0});
    // Column 0 holds row 1 twice, which makes the library itself complain. The call logs, so the
    // complaint must appear in the captured output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CholeskyFactor(repeated, f), kSolverError);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CHOLMOD error"), std::string::npos) << out;
}

TEST(SparseCholeskyTest, LogFollowsTheDiagnosticFile)
{
    CScratchWorkingDirectory scratch("lumeron-cholmod-log-");
    std::string error;
    // The name is relative, and the file is read back further down under the same relative name,
    // so the working directory must not change in between.
    ASSERT_TRUE(SetDiagnosticLogFile("solver.log", error)) << error;
    std::unique_ptr<SparseFactor> f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CholeskyFactor(LowerMatrix(2, {0, 2, 3}, {0, 1, 1}, {4.0, 1.0, 3.0}), f), kSolverSuccess);
    // The library's own message comes through its print hook.
    EXPECT_EQ(CholeskyFactor(LowerMatrix(2, {0, 3, 4}, {0, 1, 1, 1}, {4.0, 1.0, 0.5, 3.0}), f), kSolverError);
    const std::string out = testing::internal::GetCapturedStdout();
    // The solver calls above use EXPECT and not ASSERT, so a failure there still reaches this
    // reset and the setting does not carry over into later tests.
    ResetDiagnosticLog();
    EXPECT_EQ(out, "");
    std::ifstream in("solver.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("CHOLMOD: LL'"), std::string::npos) << log;
    EXPECT_NE(log.find("CHOLMOD error"), std::string::npos) << log;
}

TEST(SparseCholeskyTest, ProcessCpuTimeAdvancesWithWork)
{
    const double start = ProcessCpuTime();
    EXPECT_GE(start, 0.0);
    // Spin until the clock moves; the bound only guards against a frozen clock.
    volatile double sink = 0.0;
    double now = start;
    // Ends as soon as the clock has moved past start. The clock is read only on every 4096th turn,
    // so most of the time goes into the arithmetic.
    for (long i = 0; i < 2000000000L && now <= start; ++i) {
        // Writing to a volatile variable keeps the compiler from removing the work that is meant
        // to use up time.
        sink = sink + std::sqrt(static_cast<double>(i));
        if (i % 4096 == 0)
            now = ProcessCpuTime();
    }
    EXPECT_GT(now, start);
}

TEST(SparseCholeskyReuse, RefactorOrderingAndBudget)
{
    // One grid pattern, two sets of weights: the analysis of the first serves
    // the second, a given ordering gives the same solution, and a budget below
    // the analysis's estimate refuses the numeric factorisation.
    SparseMatrix l1((12 - 2) * 9, (12 - 2) * 9), l2((12 - 2) * 9, (12 - 2) * 9);
    const GridSystem g1 = BuildGrid(12, 9, l1, UniformWeight);
    const GridSystem g2 = BuildGrid(12, 9, l2, VaryingWeight);
    const int n = g1.unknowns;
    SparseMatrix t1(n, n), t2(n, n);
    t1.triangular = t2.triangular = true;
    // Takes the Laplacian itself, not its normal equations. The weights to the fixed columns make
    // it positive definite, so it can be factored directly and the solves use g2.rhs unchanged.
    ExtractBlock(l1, 0, n, 0, n, t1);
    ExtractBlock(l2, 0, n, 0, n, t2);
    const CompressedColumnMatrix a1 = *ToCompressedColumn(t1, n);
    const CompressedColumnMatrix a2 = *ToCompressedColumn(t2, n);
    const std::vector<double> expected = DenseSolve(g2.dense, g2.rhs);
    CholeskyOptions quiet;
    quiet.log = false;

    std::unique_ptr<SparseFactor> f;
    ASSERT_EQ(CholeskyAnalyze(a1, f, quiet), kSolverSuccess);
    // Each stored number takes eight bytes, and the indices come on top, so the estimate must be
    // larger than the numbers alone.
    EXPECT_GT(GetAnalysisStats(*f).bytes, 8.0 * GetAnalysisStats(*f).nonZeros);
    EXPECT_EQ(GetCholeskyStats(*f).nonZeros, 0.0); // no numbers yet
    ASSERT_EQ(CholeskyRefactor(a1, *f, quiet), kSolverSuccess);
    // Replaces the numbers of a1 with those of a2 on the same analysis. The result is compared
    // with the dense solution of the second system, so leftover numbers of the first would show.
    ASSERT_EQ(CholeskyRefactor(a2, *f, quiet), kSolverSuccess);
    std::vector<double> x(n);
    ASSERT_EQ(CholeskySolve(*f, g2.rhs.data(), x.data()), kSolverSuccess);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], expected[i], 1e-9);

    // Without its numbers the factor keeps its ordering and serves another
    // refactorisation, but no solve until then.
    const std::vector<int> before = CholeskyOrdering(*f);
    // Called twice in a row, because dropping numbers that are already gone must do no harm.
    CholeskyDropValues(*f);
    CholeskyDropValues(*f);
    EXPECT_NE(CholeskySolve(*f, g2.rhs.data(), x.data()), kSolverSuccess);
    EXPECT_EQ(CholeskyOrdering(*f), before);
    ASSERT_EQ(CholeskyRefactor(a2, *f, quiet), kSolverSuccess);
    ASSERT_EQ(CholeskySolve(*f, g2.rhs.data(), x.data()), kSolverSuccess);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], expected[i], 1e-9);

    // The reverse of the first ordering, handed over as given.
    std::vector<int> ordering = CholeskyOrdering(*f);
    ASSERT_EQ(ordering.size(), static_cast<size_t>(n));
    // A reversed permutation is still a permutation. It may cause more fill-in, but the solution
    // must stay the same within rounding.
    std::reverse(ordering.begin(), ordering.end());
    std::unique_ptr<SparseFactor> given;
    ASSERT_EQ(CholeskyAnalyze(a2, given, quiet, &ordering), kSolverSuccess);
    ASSERT_EQ(CholeskyRefactor(a2, *given, quiet), kSolverSuccess);
    ASSERT_EQ(CholeskySolve(*given, g2.rhs.data(), x.data()), kSolverSuccess);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], expected[i], 1e-9);
    // 89 entries for 90 unknowns cannot be a permutation of them, so the analysis must refuse it.
    std::vector<int> tooShort(ordering.begin(), ordering.end() - 1);
    EXPECT_EQ(CholeskyAnalyze(a2, given, quiet, &tooShort), kSolverError);

    CholeskyOptions tight = quiet;
    // Both matrices have the same pattern and the options otherwise agree, so half of this
    // estimate is surely too little for the factor below.
    tight.memoryBudgetBytes = GetAnalysisStats(*f).bytes / 2;
    std::unique_ptr<SparseFactor> refused;
    // The analysis succeeds even with the tight budget; the limit only takes effect when the
    // numbers are about to be computed.
    ASSERT_EQ(CholeskyAnalyze(a2, refused, tight), kSolverSuccess);
    EXPECT_EQ(CholeskyRefactor(a2, *refused, tight), kSolverOverBudget);
    EXPECT_NE(CholeskySolve(*refused, g2.rhs.data(), x.data()), kSolverSuccess);
}

// Entry point that compilers using libgomp call for a parallel region. It is declared by hand
// because omp.h does not contain it.
extern "C" void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags);

namespace {

// CHOLMOD reaches its parallel regions through the dynamic linker: the inline
// runner only helps if the program's definition is the one it binds to, which a
// change in how the program is linked could quietly undo.
TEST(SparseCholeskyTest, OpenMpRegionsRunInlineInThisProgram)
{
    void* bound = dlsym(RTLD_DEFAULT, "GOMP_parallel");
    ASSERT_NE(bound, nullptr);
    // The first definition found in the linker's search order must be the program's own, not the
    // one in the OpenMP library.
    EXPECT_EQ(bound, reinterpret_cast<void*>(&GOMP_parallel));

    int calls = 0;
    // Asks for four threads, which a real team would answer with four calls of the body. One call
    // means that the region ran just once, and so the plain increment needs no lock.
    GOMP_parallel([](void* data) { ++*static_cast<int*>(data); }, &calls, 4, 0);
    EXPECT_EQ(calls, 1);
}

} // namespace
