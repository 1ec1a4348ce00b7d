#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "contour/DiagonalSweep.h"
#include "contour/SplitBregman.h"

TEST(BlendWeight, FollowsTheScoreWithinEachFlagsRange)
{
    struct Case {
        int flag;
        float score;
        float expected;
    };
    const Case cases[] = {
        {1, 0.0f, 0.9f}, {0, 0.0f, 0.9f},  // no separation: mostly the probability map
        {1, 1.0f, 0.5f}, {0, 1.0f, 0.2f},  // full separation: the lower bound of each range
        {1, 0.5f, 0.7f}, {0, 0.5f, 0.4f},  // in between: linear
        {1, -1.0f, 0.9f}, {0, -1.0f, 1.0f}, // upper bounds
        {1, 3.0f, 0.5f}, {0, 3.0f, 0.2f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(BlendWeight(c.flag, c.score), c.expected, 1e-6f) << c.flag << " " << c.score;
}

// The shrink threshold of a pixel is tau / Mu with tau = 1000 * g^(3/4): the
// contour's edge weight times K must give its square, for every edge value and Mu.
TEST(ContourEdgeWeight, TimesShrinkFactorIsTheSquaredThreshold)
{
    const float edges[] = {0.0f, 1e-4f, 0.05f, 0.3f, 0.85f, 1.0f, 2.5f};
    const float mus[] = {10000.0f, 500.0f, 1.0f};
    for (float g : edges) {
        const double tau = 1000.0 * std::pow(static_cast<double>(g), 0.75);
        EXPECT_NEAR(ContourEdgeWeight(g), std::pow(static_cast<double>(g), 1.5), 1e-6 * std::max(1.0f, g)) << g;
        for (float mu : mus) {
            const double threshold = tau / mu;
            const double expected = threshold * threshold;
            EXPECT_NEAR(ContourEdgeWeight(g) * ShrinkFactor(mu), expected, 1e-5 * std::max(1e-12, expected))
                << "g " << g << " Mu " << mu;
        }
    }
    // A weight a rounding error below zero is no edge at all, not NaN.
    EXPECT_EQ(ContourEdgeWeight(-1e-7f), 0.0f);
}

// Column-major working arrays with random contents.
struct Arrays {
    Arrays(int width, int height, unsigned seed) : nx(width), ny(height)
    {
        const size_t n = static_cast<size_t>(nx) * ny;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), small(-0.2f, 0.2f), region(-1.0f, 1.0f);
        for (auto* a : {&u, &dx, &dy, &bx, &by, &r})
            a->resize(n);
        for (size_t i = 0; i < n; ++i) {
            u[i] = unit(random);
            dx[i] = small(random);
            dy[i] = small(random);
            bx[i] = small(random);
            by[i] = small(random);
            r[i] = region(random);
        }
    }
    size_t At(int x, int y) const { return static_cast<size_t>(x) * ny + y; }

    int nx, ny;
    std::vector<float> u, dx, dy, bx, by, r;
};

// The update of one pixel written straight from its definition.
static void ReferenceUpdate(Arrays& a, int x, int y, float c4, float c3, float c2)
{
    const size_t i = a.At(x, y);
    float sum = 0.0f;
    int n = 0;
    const int nbx[4] = {x - 1, x + 1, x, x};
    const int nby[4] = {y, y, y - 1, y + 1};
    for (int k = 0; k < 4; ++k)
        if (nbx[k] >= 0 && nbx[k] < a.nx && nby[k] >= 0 && nby[k] < a.ny) {
            sum += a.u[a.At(nbx[k], nby[k])];
            ++n;
        }
    float alpha = -a.dx[i] + a.bx[i] - a.dy[i] + a.by[i];
    if (x > 0)
        alpha += a.dx[a.At(x - 1, y)] - a.bx[a.At(x - 1, y)];
    if (y > 0)
        alpha += a.dy[a.At(x, y - 1)] - a.by[a.At(x, y - 1)];
    const float cn = n == 4 ? c4 : (n == 3 ? c3 : c2);
    a.u[i] = std::clamp((sum + alpha) / n - cn * a.r[i], 0.0f, 1.0f);
}

// One sweep in the documented order: interior column by column, then columns 0 and
// nx - 1, rows 0 and ny - 1, and the four corners.
static void ReferenceSweep(Arrays& a, float c4, float c3, float c2)
{
    for (int x = 1; x <= a.nx - 2; ++x)
        for (int y = 1; y <= a.ny - 2; ++y)
            ReferenceUpdate(a, x, y, c4, c3, c2);
    for (int y = 1; y <= a.ny - 2; ++y)
        ReferenceUpdate(a, 0, y, c4, c3, c2);
    for (int y = 1; y <= a.ny - 2; ++y)
        ReferenceUpdate(a, a.nx - 1, y, c4, c3, c2);
    for (int x = 1; x <= a.nx - 2; ++x)
        ReferenceUpdate(a, x, 0, c4, c3, c2);
    for (int x = 1; x <= a.nx - 2; ++x)
        ReferenceUpdate(a, x, a.ny - 1, c4, c3, c2);
    ReferenceUpdate(a, 0, 0, c4, c3, c2);
    ReferenceUpdate(a, a.nx - 1, 0, c4, c3, c2);
    ReferenceUpdate(a, 0, a.ny - 1, c4, c3, c2);
    ReferenceUpdate(a, a.nx - 1, a.ny - 1, c4, c3, c2);
}

static double Sweep(Arrays& a, float c4, float c3, float c2)
{
    std::vector<float> f(a.u.size());
    ComputeSweepConstants(a.dx.data(), a.dy.data(), a.bx.data(), a.by.data(), a.r.data(), a.nx, a.ny, c4, c3, c2,
                          f.data());
    const DiagonalGrid grid(a.nx, a.ny);
    std::vector<float> u(a.u.size()), constants(a.u.size());
    ToDiagonals(a.u.data(), grid, u.data());
    ToDiagonals(f.data(), grid, constants.data());
    const double change = GaussSeidelSweep(u.data(), constants.data(), grid);
    FromDiagonals(u.data(), grid, a.u.data());
    return change;
}

TEST(GaussSeidelSweep, MatchesThePlainOrderOnEveryShape)
{
    // Small values of the coefficients keep most pixels off the clamp.
    const float c4 = 0.05f, c3 = 0.05f * 4 / 3, c2 = 0.1f;
    const int shapes[][2] = {{3, 3}, {3, 9}, {9, 3}, {4, 5}, {5, 4}, {6, 6}, {7, 11}, {13, 6}, {16, 16}, {19, 5}, {20, 10}, {27, 12}, {40, 33}};
    for (const auto& shape : shapes) {
        Arrays fast(shape[0], shape[1], 11), plain(shape[0], shape[1], 11);
        const std::vector<float> before = fast.u;
        for (int pass = 0; pass < 3; ++pass) {
            const double change = Sweep(fast, c4, c3, c2);
            const std::vector<float> start = plain.u;
            ReferenceSweep(plain, c4, c3, c2);
            double expectedChange = 0.0;
            for (size_t i = 0; i < start.size(); ++i)
                expectedChange += (plain.u[i] - start[i]) * static_cast<double>(plain.u[i] - start[i]);
            EXPECT_NEAR(change, expectedChange, 1e-5 * (1.0 + expectedChange)) << shape[0] << "x" << shape[1];
        }
        for (size_t i = 0; i < plain.u.size(); ++i)
            ASSERT_NEAR(fast.u[i], plain.u[i], 2e-6f) << shape[0] << "x" << shape[1] << " element " << i;
        EXPECT_NE(fast.u, before);
    }
}

// A whole sweep in the documented order on given constants, with each neighbour
// sum taken in the order that the sweep uses.
static void ColumnOrderSweep(std::vector<float>& u, const std::vector<float>& f, int nx, int ny)
{
    const auto at = [&](int x, int y) -> float& { return u[static_cast<size_t>(x) * ny + y]; };
    const auto set = [&](int x, int y, float sum, float inverseCount) {
        at(x, y) = std::clamp(sum * inverseCount + f[static_cast<size_t>(x) * ny + y], 0.0f, 1.0f);
    };
    for (int x = 1; x <= nx - 2; ++x)
        for (int y = 1; y <= ny - 2; ++y)
            set(x, y, ((at(x, y + 1) + at(x + 1, y)) + at(x - 1, y)) + at(x, y - 1), 0.25f);
    const float third = 1.0f / 3.0f;
    for (int y = 1; y <= ny - 2; ++y)
        set(0, y, at(0, y - 1) + at(0, y + 1) + at(1, y), third);
    for (int y = 1; y <= ny - 2; ++y)
        set(nx - 1, y, at(nx - 1, y - 1) + at(nx - 1, y + 1) + at(nx - 2, y), third);
    for (int x = 1; x <= nx - 2; ++x)
        set(x, 0, at(x - 1, 0) + at(x + 1, 0) + at(x, 1), third);
    for (int x = 1; x <= nx - 2; ++x)
        set(x, ny - 1, at(x - 1, ny - 1) + at(x + 1, ny - 1) + at(x, ny - 2), third);
    set(0, 0, at(0, 1) + at(1, 0), 0.5f);
    set(nx - 1, 0, at(nx - 1, 1) + at(nx - 2, 0), 0.5f);
    set(0, ny - 1, at(0, ny - 2) + at(1, ny - 1), 0.5f);
    set(nx - 1, ny - 1, at(nx - 1, ny - 2) + at(nx - 2, ny - 1), 0.5f);
}

TEST(GaussSeidelSweep, DiagonalOrderGivesTheColumnOrdersValuesExactlyOnAnyThreadCountAndVectorWidth)
{
    // Diagonals of every length up to a few hundred pixels, so that every
    // remainder after the blocks of sixteen occurs; constants large enough to
    // clamp some pixels.
    const int shapes[][2] = {{3, 3}, {17, 5}, {5, 17}, {30, 200}, {9, 390}, {64, 480}, {3, 500}};
    for (const auto& shape : shapes) {
        const int nx = shape[0], ny = shape[1];
        const size_t n = static_cast<size_t>(nx) * ny;
        std::mt19937 random(static_cast<unsigned>(nx * 1000 + ny));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), constant(-0.4f, 0.4f);
        std::vector<float> u(n), f(n);
        for (size_t i = 0; i < n; ++i) {
            u[i] = unit(random);
            f[i] = constant(random);
        }
        std::vector<float> expected = u;
        ColumnOrderSweep(expected, f, nx, ny);
        ColumnOrderSweep(expected, f, nx, ny);

        const DiagonalGrid grid(nx, ny);
        std::vector<float> constants(n);
        ToDiagonals(f.data(), grid, constants.data());
        std::vector<std::vector<float>> results;
        std::vector<double> changes;
        for (int threads : {1, 2})
            for (SweepWidth width : {SweepWidth::Narrow, SweepWidth::Widest}) {
                tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
                std::vector<float> swept(n), back(n);
                ToDiagonals(u.data(), grid, swept.data());
                double change = GaussSeidelSweep(swept.data(), constants.data(), grid, width);
                change += GaussSeidelSweep(swept.data(), constants.data(), grid, width);
                FromDiagonals(swept.data(), grid, back.data());
                results.push_back(back);
                changes.push_back(change);
            }
        for (size_t r = 1; r < results.size(); ++r) {
            EXPECT_EQ(results[r], results[0]) << nx << "x" << ny << " run " << r;
            EXPECT_EQ(changes[r], changes[0]) << nx << "x" << ny << " run " << r;
        }
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(results[0][i], expected[i]) << nx << "x" << ny << " at " << i / ny << "," << i % ny;
    }
}

TEST(GaussSeidelSweep, CornersUseTheirTwoNeighboursAndTheHalfCoefficient)
{
    const int nx = 6, ny = 5;
    Arrays a(nx, ny, 3);
    const float c4 = 0.02f, c3 = 0.03f, c2 = 0.07f;
    Sweep(a, c4, c3, c2);
    // Corners come last, so their neighbours' final values are the ones they saw.
    struct Corner {
        int x, y;
        int ax, ay; // neighbour along the row
        int bx, by; // neighbour along the column
    };
    const Corner corners[] = {{0, 0, 1, 0, 0, 1},
                              {nx - 1, 0, nx - 2, 0, nx - 1, 1},
                              {0, ny - 1, 1, ny - 1, 0, ny - 2},
                              {nx - 1, ny - 1, nx - 2, ny - 1, nx - 1, ny - 2}};
    for (const Corner& c : corners) {
        const size_t i = a.At(c.x, c.y);
        float alpha = -a.dx[i] + a.bx[i] - a.dy[i] + a.by[i];
        if (c.x > 0)
            alpha += a.dx[a.At(c.x - 1, c.y)] - a.bx[a.At(c.x - 1, c.y)];
        if (c.y > 0)
            alpha += a.dy[a.At(c.x, c.y - 1)] - a.by[a.At(c.x, c.y - 1)];
        const float expected = std::clamp(
            (a.u[a.At(c.ax, c.ay)] + a.u[a.At(c.bx, c.by)] + alpha) / 2 - c2 * a.r[i], 0.0f, 1.0f);
        EXPECT_NEAR(a.u[i], expected, 1e-6f) << c.x << "," << c.y;
    }
}

TEST(ShrinkAndUpdate, ThresholdsTheGradientAndAccumulatesTheRest)
{
    // 3 x 3, column by column. Values chosen so that each pixel lands in a known case.
    const int nx = 3, ny = 3;
    // u(x, y) = 0.1 * x + 0.4 * y except a flat row 2.
    std::vector<float> u(9);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            u[x * ny + y] = y == 2 ? 0.8f : 0.1f * x + 0.4f * y;
    std::vector<float> w(9, 0.0f), dx(9, 0.0f), dy(9, 0.0f), bx(9, 0.0f), by(9, 0.0f);
    const float shrink = 0.01f; // threshold sqrt(w * shrink)
    w[0 * ny + 0] = 100.0f;      // (0, 0): |(0.1, 0.4)|^2 = 0.17 <= 1: d = 0
    w[1 * ny + 0] = 4.0f;        // (1, 0): threshold 0.2 on |(0.1, 0.4)| = 0.4123
    w[0 * ny + 2] = 0.0f;        // (0, 2): flat row, g = 0: S = T = 0, d = 0
    ShrinkAndUpdate(u.data(), w.data(), shrink, nx, ny, dx.data(), dy.data(), bx.data(), by.data());

    EXPECT_EQ(dx[0], 0.0f);
    EXPECT_EQ(dy[0], 0.0f);
    EXPECT_NEAR(bx[0], 0.1f, 1e-6f);
    EXPECT_NEAR(by[0], 0.4f, 1e-6f);

    const float norm = std::sqrt(0.1f * 0.1f + 0.4f * 0.4f);
    const float factor = 1.0f - 0.2f / norm;
    EXPECT_NEAR(dx[ny], factor * 0.1f, 1e-6f);
    EXPECT_NEAR(dy[ny], factor * 0.4f, 1e-6f);
    EXPECT_NEAR(bx[ny], 0.1f - factor * 0.1f, 1e-6f);

    // Last column: no forward difference along x, so dx and bx stay 0; last row likewise.
    for (int y = 0; y < ny; ++y) {
        EXPECT_EQ(dx[2 * ny + y], 0.0f);
        EXPECT_EQ(bx[2 * ny + y], 0.0f);
    }
    for (int x = 0; x < nx; ++x) {
        EXPECT_EQ(dy[x * ny + 2], 0.0f);
        EXPECT_EQ(by[x * ny + 2], 0.0f);
    }
    // The flat last row with g = 0 everywhere else in it: nothing to shrink, d = 0.
    EXPECT_EQ(dx[0 * ny + 2], 0.0f);
    EXPECT_EQ(bx[0 * ny + 2], 0.0f);
    // Zero threshold passes the gradient through unchanged: d = s, b unchanged.
    EXPECT_NEAR(dx[0 * ny + 1], 0.1f, 1e-6f);
    EXPECT_NEAR(dy[0 * ny + 1], 0.8f - 0.4f, 1e-6f);
    EXPECT_NEAR(bx[0 * ny + 1], 0.0f, 1e-6f);
}

TEST(ShrinkAndUpdate, MatchesTheDefinitionOnEveryPixel)
{
    // Columns long enough for the four-at-a-time path plus a tail; thresholds that
    // leave some pixels under and some over, and a few with no threshold at all.
    const int shapes[][2] = {{5, 13}, {9, 4}, {3, 17}};
    for (const auto& shape : shapes) {
        Arrays a(shape[0], shape[1], 21);
        std::vector<float> w(a.u.size());
        std::mt19937 random(4);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = i % 7 == 0 ? 0.0f : unit(random);
        const float shrink = 0.05f;
        Arrays expected = a;
        for (int x = 0; x < a.nx; ++x)
            for (int y = 0; y < a.ny; ++y) {
                const size_t i = a.At(x, y);
                const float ux = x < a.nx - 1 ? a.u[a.At(x + 1, y)] - a.u[i] : 0.0f;
                const float uy = y < a.ny - 1 ? a.u[a.At(x, y + 1)] - a.u[i] : 0.0f;
                const float sx = ux + a.bx[i], sy = uy + a.by[i];
                const float S = sx * sx + sy * sy, T = w[i] * shrink;
                const float factor = S <= T ? 0.0f : 1.0f - std::sqrt(T) / std::sqrt(S);
                expected.dx[i] = factor * sx;
                expected.dy[i] = factor * sy;
                expected.bx[i] += ux - expected.dx[i];
                expected.by[i] += uy - expected.dy[i];
            }
        ShrinkAndUpdate(a.u.data(), w.data(), shrink, a.nx, a.ny, a.dx.data(), a.dy.data(), a.bx.data(), a.by.data());
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_NEAR(a.dx[i], expected.dx[i], 1e-6f) << shape[0] << "x" << shape[1] << " " << i;
            EXPECT_NEAR(a.dy[i], expected.dy[i], 1e-6f) << shape[0] << "x" << shape[1] << " " << i;
            EXPECT_NEAR(a.bx[i], expected.bx[i], 1e-6f) << shape[0] << "x" << shape[1] << " " << i;
            EXPECT_NEAR(a.by[i], expected.by[i], 1e-6f) << shape[0] << "x" << shape[1] << " " << i;
        }
    }
}

TEST(SumsOfChange, AgreeWithPlainSumsAndDoNotDependOnTheThreads)
{
    // Column heights with every remainder after the groups of four.
    const int shapes[][2] = {{1, 1}, {3, 5}, {7, 6}, {40, 33}, {129, 480}};
    for (const auto& shape : shapes) {
        const int nx = shape[0], ny = shape[1];
        const size_t n = static_cast<size_t>(nx) * ny;
        std::mt19937 random(static_cast<unsigned>(nx + 7 * ny));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> now(n), before(n);
        double change = 0.0, oldNorm = 0.0, newNorm = 0.0;
        for (size_t i = 0; i < n; ++i) {
            now[i] = unit(random);
            before[i] = i % 3 == 0 ? now[i] : unit(random);
            change += (static_cast<double>(now[i]) - before[i]) * (static_cast<double>(now[i]) - before[i]);
            oldNorm += static_cast<double>(before[i]) * before[i];
            newNorm += static_cast<double>(now[i]) * now[i];
        }
        std::vector<ChangeSums> results;
        for (int threads : {1, 2}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            results.push_back(SumsOfChange(now.data(), before.data(), nx, ny));
        }
        EXPECT_NEAR(results[0].change, change, 1e-12 * change) << nx << "x" << ny;
        EXPECT_NEAR(results[0].oldNorm, oldNorm, 1e-12 * oldNorm) << nx << "x" << ny;
        EXPECT_NEAR(results[0].newNorm, newNorm, 1e-12 * newNorm) << nx << "x" << ny;
        EXPECT_EQ(results[1].change, results[0].change) << nx << "x" << ny;
        EXPECT_EQ(results[1].oldNorm, results[0].oldNorm) << nx << "x" << ny;
        EXPECT_EQ(results[1].newNorm, results[0].newNorm) << nx << "x" << ny;
    }
}

static bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

static bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The one pass after the sweeps against the separate ones it stands for: u out of
// the diagonal order, the shrink, the change sums against the columns before and
// the next constants, the separate ones four floats at a time. Widths around the
// blocks of columns (32) that wait for their left neighbour, heights around the
// groups of four and eight, tall and wide frames.
TEST(ShrinkFromDiagonals, GivesTheSeparatePassesBitsOnAnyShapeAndThreadCount)
{
    const int shapes[][2] = {{3, 3},  {3, 5},   {5, 3},  {7, 40}, {6, 10}, {5, 18},  {31, 9},  {32, 6},  {33, 11},
                             {64, 7}, {65, 31}, {97, 13}, {130, 3}, {211, 45}, {4, 301}};
    const float c4 = 0.05f, c3 = 0.07f, c2 = 0.1f, shrink = 0.6f;
    for (const auto& shape : shapes) {
        const int nx = shape[0], ny = shape[1];
        const size_t n = static_cast<size_t>(nx) * ny;
        Arrays a(nx, ny, static_cast<unsigned>(nx * 7919 + ny));
        std::mt19937 random(static_cast<unsigned>(nx + 31 * ny));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Thresholds over and under the gradients, and some pixels with none.
        std::vector<float> w(n), before(n), swept(n);
        for (size_t i = 0; i < n; ++i) {
            w[i] = i % 5 == 0 ? 0.0f : unit(random);
            before[i] = i % 4 == 0 ? a.u[i] : unit(random);
        }
        const DiagonalGrid grid(nx, ny);
        ToDiagonals(a.u.data(), grid, swept.data());

        Arrays expected = a;
        std::vector<float> expectedConstants(n);
        // Four floats at a time: the results must not depend on the vector width either.
        ShrinkAndUpdate(expected.u.data(), w.data(), shrink, nx, ny, expected.dx.data(), expected.dy.data(),
                        expected.bx.data(), expected.by.data(), SweepWidth::Narrow);
        const ChangeSums expectedSums = SumsOfChange(expected.u.data(), before.data(), nx, ny, SweepWidth::Narrow);
        ComputeSweepConstants(expected.dx.data(), expected.dy.data(), expected.bx.data(), expected.by.data(),
                              expected.r.data(), nx, ny, c4, c3, c2, expectedConstants.data(), &grid);

        for (int threads : {1, 2})
            for (bool withConstants : {true, false}) {
                tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
                const std::string label = std::to_string(nx) + "x" + std::to_string(ny) + " threads "
                                          + std::to_string(threads) + (withConstants ? " with" : " without")
                                          + " constants";
                Arrays got = a;
                std::vector<float> columns = before;
                // Left as it is without constants.
                std::vector<float> constants(n, -7.0f);
                const NextSweepConstants next{got.r.data(), c4, c3, c2, constants.data()};
                const ChangeSums sums = ShrinkFromDiagonals(swept.data(), grid, w.data(), shrink, got.dx.data(),
                                                            got.dy.data(), got.bx.data(), got.by.data(),
                                                            columns.data(), withConstants ? &next : nullptr);
                EXPECT_TRUE(SameBits(columns, expected.u)) << label;
                EXPECT_TRUE(SameBits(got.dx, expected.dx)) << label;
                EXPECT_TRUE(SameBits(got.dy, expected.dy)) << label;
                EXPECT_TRUE(SameBits(got.bx, expected.bx)) << label;
                EXPECT_TRUE(SameBits(got.by, expected.by)) << label;
                EXPECT_TRUE(SameBits(sums.change, expectedSums.change)) << label;
                EXPECT_TRUE(SameBits(sums.oldNorm, expectedSums.oldNorm)) << label;
                EXPECT_TRUE(SameBits(sums.newNorm, expectedSums.newNorm)) << label;
                if (withConstants)
                    EXPECT_TRUE(SameBits(constants, expectedConstants)) << label;
                else
                    EXPECT_TRUE(SameBits(constants, std::vector<float>(n, -7.0f))) << label;
            }
    }
}
