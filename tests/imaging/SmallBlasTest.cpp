/*
 * Checks the dense BLAS and LAPACK routines that the program defines under their Fortran names
 * against plain loops. Random matrices go through each routine, and the result is compared with a
 * long double sum or multiplied back to the right-hand side. The sizes come from one table through
 * a parameterised fixture, whose index also seeds the random numbers, so a failure can be
 * repeated. The last tests ask the dynamic linker which definitions are bound and call a form that
 * is passed on to the BLAS behind them.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imaging/SmallBlas.h"

extern "C" {
// Fortran calling convention: sizes and scalars are passed by address too, which is why the tests
// keep even a constant 1 in a named variable.
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*);
void dsyrk_(const char*, const char*, const int*, const int*, const double*, const double*, const int*, const double*,
            double*, const int*);
void dtrsm_(const char*, const char*, const char*, const char*, const int*, const int*, const double*, const double*,
            const int*, double*, const int*);
void dpotrf_(const char*, const int*, double*, const int*, int*);
void dtrsv_(const char*, const char*, const char*, const int*, const double*, const int*, double*, const int*);
void dgemv_(const char*, const int*, const int*, const double*, const double*, const int*, const double*, const int*,
            const double*, double*, const int*);
}

namespace {

// Column-major matrix with a leading dimension larger than its rows, so that
// a kernel that ignores the leading dimension is caught.
struct Matrix {
    // ld has to be declared before v, because members are initialised in this order and the size
    // of v is computed from ld.
    int rows, cols, ld;
    std::vector<double> v;
    Matrix(int r, int c, std::mt19937& random) : rows(r), cols(c), ld(r + 3), v(static_cast<size_t>(ld) * c)
    {
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        // The three padding rows under each column get random values as well, so a write outside
        // the matrix changes a known number.
        for (double& x : v)
            x = d(random);
    }
    // Columns lie one after another, ld apart. With 4 rows ld is 7, so element (1, 2) is at 1 + 2
    // * 7 = 15.
    double& operator()(int i, int j) { return v[static_cast<size_t>(i) + static_cast<size_t>(j) * ld]; }
    double operator()(int i, int j) const { return v[static_cast<size_t>(i) + static_cast<size_t>(j) * ld]; }
};

// Lower-triangular with a strong diagonal, a Cholesky factor's shape.
Matrix LowerFactor(int n, std::mt19937& random)
{
    Matrix l(n, n, random);
    for (int j = 0; j < n; ++j) {
        // The diagonal grows with n while the other entries stay within -1 to 1. For n = 5 it lies
        // between 1.5 and 2.5, for n = 190 between 20 and 21, so solves with the factor stay well
        // conditioned.
        l(j, j) = 1.0 + std::abs(l(j, j)) + 0.1 * n;
        for (int i = 0; i < j; ++i)
            l(i, j) = 0.0;
    }
    return l;
}

// Sizes on both sides of where the program's kernels hand over to the BLAS.
const int kSizes[][3] = {{1, 1, 1}, {7, 5, 3}, {31, 17, 9}, {32, 32, 32}, {33, 40, 30}, {90, 60, 20}, {200, 190, 2}};

// The parameter is a row of kSizes and not a size itself; M, N and K read the three numbers of
// that row.
class SmallBlasSizes : public testing::TestWithParam<int> {
protected:
    int M() const { return kSizes[GetParam()][0]; }
    int N() const { return kSizes[GetParam()][1]; }
    int K() const { return kSizes[GetParam()][2]; }
};

} // namespace

TEST_P(SmallBlasSizes, GemmWithTransposedSecondFactor)
{
    std::mt19937 random(GetParam());
    Matrix a(M(), K(), random), b(N(), K(), random), c(M(), N(), random);
    const Matrix before = c;
    const double alpha = -1.5, beta = 0.25;
    const int m = M(), n = N(), k = K();
    // For real numbers the conjugate transpose is the plain transpose, so both letters must give
    // the same product.
    for (const char* trans : {"T", "C"}) {
        Matrix out = before;
        dgemm_("N", trans, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta, out.v.data(), &out.ld);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
                // Summed in long double so that the rounding of the reference stays far below the
                // tolerance, which grows with the k terms of the sum.
                long double s = 0;
                for (int p = 0; p < k; ++p)
                    s += static_cast<long double>(a(i, p)) * b(j, p);
                EXPECT_NEAR(out(i, j), alpha * static_cast<double>(s) + beta * before(i, j), 1e-12 * k);
            }
        // Outside the m x n block nothing is written.
        for (int j = 0; j < n; ++j)
            for (int i = m; i < out.ld; ++i)
                EXPECT_EQ(out(i, j), before(i, j));
    }
}

TEST_P(SmallBlasSizes, SymmetricRankUpdateOfTheLowerTriangle)
{
    std::mt19937 random(100 + GetParam());
    const int n = M(), k = K();
    // The upper triangle of c is random too, so that a write above the diagonal shows.
    Matrix a(n, k, random), c(n, n, random);
    const Matrix before = c;
    const double alpha = 1.0;
    for (const double beta : {0.0, 1.0, -0.5}) {
        Matrix out = before;
        // With beta 0 the old content must be overwritten, not multiplied, since 0 times NaN is
        // still NaN. The expected value uses before, which has no NaN.
        if (beta == 0.0)
            out(n - 1, 0) = std::numeric_limits<double>::quiet_NaN(); // not read when beta is 0
        dsyrk_("L", "N", &n, &k, &alpha, a.v.data(), &a.ld, &beta, out.v.data(), &out.ld);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                if (i < j) {
                    EXPECT_EQ(out(i, j), before(i, j)); // the upper triangle is left alone
                    continue;
                }
                long double s = 0;
                for (int p = 0; p < k; ++p)
                    s += static_cast<long double>(a(i, p)) * a(j, p);
                EXPECT_NEAR(out(i, j), static_cast<double>(s) + beta * before(i, j), 1e-12 * k)
                    << i << "," << j << " beta " << beta;
            }
    }
}

TEST_P(SmallBlasSizes, TriangularSolveFromTheRight)
{
    std::mt19937 random(200 + GetParam());
    const int m = M(), n = N();
    Matrix l = LowerFactor(n, random);
    Matrix b(m, n, random);
    // The solve works in place: x goes in as B and comes out as X, while b keeps the right-hand
    // side for the check.
    Matrix x = b;
    const double alpha = 2.0;
    dtrsm_("R", "L", "T", "N", &m, &n, &alpha, l.v.data(), &l.ld, x.v.data(), &x.ld);
    // X L^T must give alpha B back.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            long double s = 0;
            // L is zero right of its diagonal, so row j of L adds nothing beyond p = j.
            for (int p = 0; p <= j; ++p)
                s += static_cast<long double>(x(i, p)) * l(j, p);
            EXPECT_NEAR(static_cast<double>(s), alpha * b(i, j), 1e-11);
        }
}

TEST_P(SmallBlasSizes, CholeskyOfTheLowerTriangle)
{
    std::mt19937 random(300 + GetParam());
    const int n = N();
    Matrix l = LowerFactor(n, random);
    // Only the lower triangle is replaced by L L^T below. The random upper triangle stays, so a
    // routine that read it would get a wrong factor.
    Matrix a(n, n, random);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            long double s = 0;
            for (int p = 0; p <= j; ++p)
                s += static_cast<long double>(l(i, p)) * l(j, p);
            a(i, j) = static_cast<double>(s);
        }
    // A factor with a positive diagonal is unique, so the result can be compared with l entry by
    // entry.
    Matrix factor = a;
    int info = -1;
    dpotrf_("L", &n, factor.v.data(), &factor.ld, &info);
    EXPECT_EQ(info, 0);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            EXPECT_NEAR(factor(i, j), l(i, j), 1e-10 * n);

    // A negative pivot in the middle: LAPACK's info is its order, one-based.
    Matrix bad = a;
    // The rows before this one are unchanged and still factor, so this pivot is the first to fail.
    // For n = 5 it is index 2 and info must be 3.
    const int at = n / 2;
    bad(at, at) = -bad(at, at);
    dpotrf_("L", &n, bad.v.data(), &bad.ld, &info);
    EXPECT_EQ(info, at + 1);
}

TEST_P(SmallBlasSizes, TriangularAndMatrixVectorStepsOfTheSolve)
{
    std::mt19937 random(400 + GetParam());
    const int m = M(), n = N(), one = 1;
    Matrix l = LowerFactor(n, random);
    Matrix b(n, 1, random);
    for (const char* trans : {"N", "T"}) {
        // Takes the n entries of the only column and leaves out its padding, as the vector
        // routines get a plain array with step one.
        std::vector<double> x(b.v.begin(), b.v.begin() + n);
        dtrsv_("L", trans, "N", &n, l.v.data(), &l.ld, x.data(), &one);
        // op(L) x must give b back.
        for (int i = 0; i < n; ++i) {
            long double s = 0;
            // Runs over the full row for both forms, which works because LowerFactor stored real
            // zeros above the diagonal.
            for (int p = 0; p < n; ++p)
                s += static_cast<long double>(*trans == 'N' ? l(i, p) : l(p, i)) * x[p];
            EXPECT_NEAR(static_cast<double>(s), b(i, 0), 1e-11) << trans << " row " << i;
        }
    }
    Matrix a(m, n, random);
    const double alpha = -1.0, beta = 1.0;
    for (const char* trans : {"N", "T"}) {
        const bool t = *trans == 'T';
        // m and n always describe A as stored. With T the vectors swap lengths: y has n entries
        // and x has m.
        const int rows = t ? n : m, cols = t ? m : n;
        Matrix xm(cols, 1, random), ym(rows, 1, random);
        std::vector<double> y(ym.v.begin(), ym.v.begin() + rows);
        dgemv_(trans, &m, &n, &alpha, a.v.data(), &a.ld, xm.v.data(), &one, &beta, y.data(), &one);
        for (int i = 0; i < rows; ++i) {
            long double s = 0;
            for (int p = 0; p < cols; ++p)
                s += static_cast<long double>(t ? a(p, i) : a(i, p)) * xm(p, 0);
            // With alpha -1 and beta 1 the routine subtracts op(A) x from the old y, which ym
            // still holds.
            EXPECT_NEAR(y[i], ym(i, 0) - static_cast<double>(s), 1e-12 * cols) << trans << " row " << i;
        }
    }
}

// Names each case by its sizes, such as 7x5x3. The names must be unique, so two equal rows in
// kSizes would clash.
INSTANTIATE_TEST_SUITE_P(Blocks, SmallBlasSizes, testing::Range(0, static_cast<int>(std::size(kSizes))),
                         [](const testing::TestParamInfo<int>& info) {
                             const int* s = kSizes[info.param];
                             return std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
                         });

// CHOLMOD reaches the kernels through the dynamic linker: they only help if the
// program's definitions are the ones it binds to.
TEST(SmallBlas, TheProgramsKernelsAreTheOnesTheSolverBindsTo)
{
    UseSmallBlas();
    for (const auto& [name, own] : {std::pair{"dgemm_", reinterpret_cast<void*>(&dgemm_)},
                                    std::pair{"dsyrk_", reinterpret_cast<void*>(&dsyrk_)},
                                    std::pair{"dtrsm_", reinterpret_cast<void*>(&dtrsm_)},
                                    std::pair{"dpotrf_", reinterpret_cast<void*>(&dpotrf_)},
                                    std::pair{"dtrsv_", reinterpret_cast<void*>(&dtrsv_)},
                                    std::pair{"dgemv_", reinterpret_cast<void*>(&dgemv_)}}) {
        // RTLD_DEFAULT searches in the order the dynamic linker uses for other libraries, so this
        // address is the one they get too.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), own) << name;
        // RTLD_NEXT skips the program's own definition and must find another one after it, to
        // which calls can be handed on.
        EXPECT_NE(dlsym(RTLD_NEXT, name), nullptr) << name << ": no BLAS behind it";
    }
}

TEST(SmallBlas, OtherArgumentsGoToTheBlas)
{
    // A^T B, not a form the program computes itself: the BLAS's answer.
    std::mt19937 random(5);
    Matrix a(4, 3, random), b(4, 2, random), c(3, 2, random);
    // The sizes belong to the product: A^T is 3 x 4 and B is 4 x 2, so C is 3 x 2 and the sum runs
    // over 4.
    const int m = 3, n = 2, k = 4, lda = a.ld, ldb = b.ld, ldc = c.ld;
    const double one = 1.0, zero = 0.0;
    // beta is zero, so the random content of c must not show in the result.
    dgemm_("T", "N", &m, &n, &k, &one, a.v.data(), &lda, b.v.data(), &ldb, &zero, c.v.data(), &ldc);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            double s = 0;
            for (int p = 0; p < k; ++p)
                s += a(p, i) * b(p, j);
            EXPECT_NEAR(c(i, j), s, 1e-14);
        }
}
