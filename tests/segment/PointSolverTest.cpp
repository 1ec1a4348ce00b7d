/*
 * Checks CPointSolver against an independent dense least-squares solution and against small
 * systems whose answer can be written by hand. A test builds a point list and a Constraints value,
 * Configure copies the constraints into the solver's public fields, and Solve runs it. The solver
 * is constructed on the caller's vector and writes its result there, so tests keep a copy of the
 * original points to compare with. Diagnostics go to stdout, which is captured to tell a failed
 * factorisation from a solved system.
 */
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "segment/PointSolver.h"

namespace {

// A lopsided closed polyline, so that no equation is trivially satisfied.
std::vector<Point2D> Polyline(int n)
{
    std::vector<Point2D> points;
    for (int i = 0; i < n; ++i) {
        // The points lie on a distorted ellipse, and i % 2 lifts odd points by 1 in y, so
        // neighbours differ unevenly. Point 0 is at (50 + 20 + 3, 40) = (73, 40).
        const double a = 2.0 * CV_PI * i / n;
        points.push_back({50.0 + 20.0 * std::cos(a) + 3.0 * std::cos(3 * a), 40.0 + 12.0 * std::sin(a) + i % 2});
    }
    return points;
}

// Fixed entries are displacements added to a point's original position, whereas targets are
// absolute positions. targets[j] belongs to anchors[j], so the two vectors need the same length.
struct Constraints {
    std::map<int32_t, Point2D> fixed;
    std::vector<int32_t> anchors;
    std::vector<Point2D> targets;
    std::map<int, double> anchorWeights; // point -> weight, 1 when not listed
    bool stayForFree = true;             // stay flag on every point neither fixed nor an anchor
};

// Keys and anchor indices are used directly as subscripts into arrays of n entries, so they must
// lie in 0 to n - 1.
void Configure(CPointSolver& solver, int n, const Constraints& c)
{
    solver.fixedCount = static_cast<int32_t>(c.fixed.size());
    solver.SetFixedPoints(c.fixed);
    solver.anchorIndices = c.anchors;
    solver.anchorTargets = c.targets;
    solver.weights.assign(n, 1.0);
    for (const auto& [k, w] : c.anchorWeights)
        solver.weights[k] = w;
    // The flags are filled first and cleared afterwards for fixed and anchored points, because
    // assign overwrites the whole array. DenseReference leaves out the stay rows of the same
    // points; the two must agree or the comparison is between different systems.
    solver.stayFlags.assign(n, c.stayForFree ? 1 : 0);
    for (const auto& entry : c.fixed)
        solver.stayFlags[entry.first] = 0;
    for (int k : c.anchors)
        solver.stayFlags[k] = 0;
}

// The least-squares problem written out densely from its definition (shape
// equations 2 x_e - x_(e-1) - x_(e+1) = delta_e, weighted anchors, unit stays,
// fixed points known) and solved by SVD.
std::vector<Point2D> DenseReference(const std::vector<Point2D>& p, const Constraints& c)
{
    // At least three points are needed: with two, prev and next would be the same map key and one
    // of the -1 terms would be lost.
    const int n = static_cast<int>(p.size());
    // Maps a point to its matrix column, with -1 for fixed points, which get no column. With 10
    // points and point 0 fixed, points 1 to 9 take columns 0 to 8 and u ends at 9.
    std::vector<int> unknown(n, -1);
    int u = 0;
    for (int k = 0; k < n; ++k)
        if (!c.fixed.count(k))
            unknown[k] = u++;
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs[2];
    auto addRow = [&](const std::map<int, double>& coeffs, double bx, double by) {
        std::vector<double> row(u, 0.0);
        for (const auto& [k, v] : coeffs) {
            // A fixed point's term is a known number, so it moves to the right-hand side with its
            // sign changed. If point 0 at x = 73 is displaced by 3, its coefficient 2 subtracts
            // 152 from bx, and a coefficient of -1 adds 76.
            if (c.fixed.count(k)) {
                const Point2D d = c.fixed.at(k);
                bx -= v * (p[k].x + d.x);
                by -= v * (p[k].y + d.y);
            } else {
                row[unknown[k]] += v;
            }
        }
        rows.push_back(row);
        rhs[0].push_back(bx);
        rhs[1].push_back(by);
    };
    // The modulo closes the polyline, so point 0 and point n - 1 are neighbours. The right-hand
    // side uses the original positions, which makes the undeformed shape an exact solution of
    // these rows.
    for (int e = 0; e < n; ++e) {
        const int prev = (e + n - 1) % n;
        const int next = (e + 1) % n;
        addRow({{e, 2.0}, {prev, -1.0}, {next, -1.0}}, 2 * p[e].x - p[prev].x - p[next].x,
               2 * p[e].y - p[prev].y - p[next].y);
    }
    for (size_t j = 0; j < c.anchors.size(); ++j) {
        const int k = c.anchors[j];
        const double w = c.anchorWeights.count(k) ? c.anchorWeights.at(k) : 1.0;
        // The weight multiplies both sides, so it leaves the target where it is and scales the
        // squared residual by w * w. Weight 2.5 with target x = 60 gives the row 2.5 x = 150 and
        // counts 6.25 times as much as weight 1.
        addRow({{k, w}}, w * c.targets[j].x, w * c.targets[j].y);
    }
    for (int k = 0; k < n; ++k) {
        const bool anchor = std::find(c.anchors.begin(), c.anchors.end(), k) != c.anchors.end();
        if (c.stayForFree && !anchor && !c.fixed.count(k))
            addRow({{k, 1.0}}, p[k].x, p[k].y);
    }
    cv::Mat A(static_cast<int>(rows.size()), u, CV_64F);
    for (int r = 0; r < A.rows; ++r)
        for (int k = 0; k < u; ++k)
            A.at<double>(r, k) = rows[r][k];
    std::vector<Point2D> result = p;
    // x and y never mix in a row, so one matrix serves two separate right-hand sides. The matrix
    // may have more rows than columns, which the SVD method accepts and answers in the
    // least-squares sense.
    cv::Mat solution[2];
    for (int coord = 0; coord < 2; ++coord)
        cv::solve(A, cv::Mat(rhs[coord]), solution[coord], cv::DECOMP_SVD);
    for (int k = 0; k < n; ++k) {
        if (c.fixed.count(k))
            result[k] = {p[k].x + c.fixed.at(k).x, p[k].y + c.fixed.at(k).y};
        else
            result[k] = {solution[0].at<double>(unknown[k]), solution[1].at<double>(unknown[k])};
    }
    return result;
}

std::string Solve(std::vector<Point2D>& points, const Constraints& c)
{
    // The solver lives only for this call, so callers that need Succeeded() build their own and
    // call Configure themselves.
    CPointSolver solver(points);
    Configure(solver, static_cast<int>(points.size()), c);
    ::testing::internal::CaptureStdout();
    solver.Solve();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace

TEST(PointSolver, WithOnlyStayEquationsThePointsComeBack)
{
    const std::vector<Point2D> original = Polyline(9);
    std::vector<Point2D> points = original;
    // The empty braces keep stayForFree at true. The original positions then satisfy both the
    // shape and the stay rows with zero residual, so they are the only minimiser.
    const std::string out = Solve(points, {});
    EXPECT_EQ(out.find("taucs_linsolve error:"), std::string::npos);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].x, original[i].x, 1e-9) << i;
        EXPECT_NEAR(points[i].y, original[i].y, 1e-9) << i;
    }
}

struct SolverCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    int n;
    Constraints constraints;
};

class PointSolverCase : public ::testing::TestWithParam<SolverCase> {};

// Fixed points land exactly on their displaced positions and the free points
// take the least-squares solution of the whole system.
TEST_P(PointSolverCase, FixedPointsExactAndFreePointsAtTheLeastSquaresSolution)
{
    const SolverCase& t = GetParam();
    const std::vector<Point2D> original = Polyline(t.n);
    const std::vector<Point2D> expected = DenseReference(original, t.constraints);
    std::vector<Point2D> points = original;
    const std::string out = Solve(points, t.constraints);
    EXPECT_EQ(out.find("taucs_linsolve error:"), std::string::npos);
    // Compared exactly, without a tolerance, because a fixed point is a plain sum of position and
    // displacement and must not carry rounding from the solve.
    for (const auto& [k, d] : t.constraints.fixed) {
        EXPECT_EQ(points[k].x, original[k].x + d.x) << k;
        EXPECT_EQ(points[k].y, original[k].y + d.y) << k;
    }
    for (int i = 0; i < t.n; ++i) {
        EXPECT_NEAR(points[i].x, expected[i].x, 1e-7) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 1e-7) << i;
    }
}

// Points 0 and 11 of the twelve-point case are neighbours through the closing edge, so their shape
// rows each contain two known points. The last case switches the stays off, leaving one fixed
// point and one anchor to hold the shape in place.
INSTANTIATE_TEST_SUITE_P(
    Systems, PointSolverCase,
    ::testing::Values(
        SolverCase{"OneFixedPoint", 10, {{{0, {3.0, -2.0}}}, {}, {}, {}, true}},
        SolverCase{"FixedPointsAcrossTheWrap", 12, {{{0, {1.5, 0.0}}, {11, {-2.0, 4.0}}}, {}, {}, {}, true}},
        SolverCase{"OneAnchor", 8, {{}, {2}, {{70.0, 70.0}}, {}, true}},
        SolverCase{"WeightedAnchorsAndFixedPoints", 14,
                   {{{1, {0.0, 2.0}}, {6, {-1.0, 0.0}}}, {3, 4}, {{60.0, 30.0}, {58.0, 29.0}}, {{3, 2.5}}, true}},
        SolverCase{"FreePointsHeldOnlyByShape", 11, {{{2, {4.0, 1.0}}}, {7}, {{40.0, 50.0}}, {}, false}}),
    [](const ::testing::TestParamInfo<SolverCase>& info) { return std::string(info.param.name); });

TEST(PointSolver, FixingPointsAndNothingElseTranslatesTheShape)
{
    // Shape equations alone, with two points moved alike: the Laplacian is kept
    // exactly by moving every point the same way.
    const std::vector<Point2D> original = Polyline(10);
    std::vector<Point2D> points = original;
    Constraints c;
    c.fixed = {{0, {5.0, -3.0}}, {4, {5.0, -3.0}}};
    // Stay rows would pull the eight free points back towards their old positions and the result
    // would no longer be a pure translation.
    c.stayForFree = false;
    Solve(points, c);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].x, original[i].x + 5.0, 1e-8) << i;
        EXPECT_NEAR(points[i].y, original[i].y - 3.0, 1e-8) << i;
    }
}

TEST(PointSolver, FailedFactorisationReportsAndLeavesThePointsAlone)
{
    // Only shape equations and nothing pinned: the normal matrix is singular.
    const std::vector<Point2D> original = Polyline(6);
    std::vector<Point2D> points = original;
    CPointSolver solver(points);
    Configure(solver, 6, {{}, {}, {}, {}, false});
    ::testing::internal::CaptureStdout();
    solver.Solve();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The minus sign is part of the searched text, so the reported code has to be negative.
    EXPECT_NE(out.find("taucs_linsolve error:-"), std::string::npos) << out;
    EXPECT_FALSE(solver.Succeeded());
    // Exact equality shows that nothing was written back, not even a nearly unchanged solution.
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].x, original[i].x);
        EXPECT_EQ(points[i].y, original[i].y);
    }
}

TEST(PointSolver, AnchorsOnFixedOrMissingPointsAreIgnored)
{
    // A point both fixed and anchored keeps its displacement; an anchor index
    // past the polyline adds nothing instead of writing out of bounds.
    const std::vector<Point2D> original = Polyline(8);
    std::vector<Point2D> points = original;
    CPointSolver solver(points);
    Configure(solver, 8, {{{3, {2.0, 2.0}}}, {}, {}, {}, true});
    // Set after Configure, which would otherwise use 42 as a subscript into the eight stay flags.
    solver.anchorIndices = {3, 42};
    solver.anchorTargets = {{0.0, 0.0}, {1.0, 1.0}};
    solver.Solve();
    EXPECT_TRUE(solver.Succeeded());
    // The reference has the same fixed point but no anchors, so a match means both anchor entries
    // had no effect.
    const std::vector<Point2D> expected = DenseReference(original, {{{3, {2.0, 2.0}}}, {}, {}, {}, true});
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].x, expected[i].x, 1e-8) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 1e-8) << i;
    }
}

// Expected positions are written out by hand because DenseReference cannot describe polylines this
// short.
struct ShortCase {
    const char* name;
    std::vector<Point2D> points;
    Constraints constraints;
    std::vector<Point2D> expected;
};

class ShortPolylineTest : public ::testing::TestWithParam<ShortCase> {};

// One or two points have no shape: each point follows its own equations alone.
TEST_P(ShortPolylineTest, PointsFollowTheirOwnConstraints)
{
    const ShortCase& t = GetParam();
    std::vector<Point2D> points = t.points;
    Solve(points, t.constraints);
    // Stops the test here on a mismatch, since the loop indexes expected by the size of points.
    ASSERT_EQ(points.size(), t.expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(points[i].x, t.expected[i].x) << i;
        EXPECT_DOUBLE_EQ(points[i].y, t.expected[i].y) << i;
    }
}

// In the last case point 0 has no equation at all and must keep its position, while point 1 goes
// to its anchor at (7, 1).
INSTANTIATE_TEST_SUITE_P(
    Sizes, ShortPolylineTest,
    ::testing::Values(
        ShortCase{"OneStayingPoint", {{4.0, 5.0}}, {}, {{4.0, 5.0}}},
        ShortCase{"OneFixedPoint", {{4.0, 5.0}}, {{{0, {1.0, -1.0}}}, {}, {}, {}, true}, {{5.0, 4.0}}},
        ShortCase{"OneAnchor", {{4.0, 5.0}}, {{}, {0}, {{9.0, 9.0}}, {}, true}, {{9.0, 9.0}}},
        ShortCase{"TwoPointsFixedAndStaying", {{0.0, 0.0}, {3.0, 0.0}}, {{{0, {0.0, 2.0}}}, {}, {}, {}, true},
                  {{0.0, 2.0}, {3.0, 0.0}}},
        ShortCase{"TwoPointsAnchorAndNothing", {{0.0, 0.0}, {3.0, 0.0}}, {{}, {1}, {{7.0, 1.0}}, {}, false},
                  {{0.0, 0.0}, {7.0, 1.0}}}),
    [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

TEST(PointSolver, EmptyPolylineIsLeftEmpty)
{
    std::vector<Point2D> points;
    CPointSolver solver(points);
    // Runs without Configure, so the solver's fields are as constructed. Having nothing to solve
    // counts as success.
    solver.Solve();
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(solver.Succeeded());
}
