/*
 * Checks that a sparse Cholesky factor computed in two parts solves a system as the undivided
 * factor does. BuildWalk generates a reproducible symmetric system in lower-triangular
 * compressed-column form, Whole and Split supply the options that select one path or the other,
 * and Solve factors and solves while capturing the printed log, which is how a test learns that a
 * split took place. The parameterised tests run every grid in kSplitCases through accuracy, reuse
 * of an analysis for a changed matrix, independence from the thread count, and failure reporting.
 * A last test checks that default options leave a small system undivided.
 */
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/SparseCholesky.h"

namespace {

// A random walk's system on a width x height grid, 8-connected, with random
// edge weights: seeded pixels are fixed (left-column seeds to 1, the others to
// 0), the rest are unknowns, numbered row by row.
struct WalkSystem {
    // Lower triangle only, with the diagonal as the first entry of each column; a test below
    // relies on that position.
    CompressedColumnMatrix a;
    std::vector<double> rhs;
    std::vector<int> number; // per pixel, -1 for a seed
};

enum class Seeds { Sides, WallInTheMiddle, Scattered };

// Labels are drawn first, then the edge weights, all from one generator, so the same arguments
// repeat the same system. Every connected group of unknowns borders a seed, which makes the matrix
// positive definite.
WalkSystem BuildWalk(int width, int height, Seeds seeds, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> weight(0.01, 1.0);
    std::bernoulli_distribution scattered(0.04);
    std::vector<signed char> label(static_cast<size_t>(width) * height, -1); // -1 unknown, else the seed's value
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            signed char& l = label[static_cast<size_t>(y) * width + x];
            // The side columns are tested first, so they are seeded in every mode. A wall one
            // pixel wide is enough to cut the grid, because no edge spans more than one column.
            if (x == 0)
                l = 1;
            else if (x == width - 1 || (seeds == Seeds::WallInTheMiddle && x == width / 2))
                l = 0;
            else if (seeds == Seeds::Scattered && scattered(random))
                l = static_cast<signed char>(random() % 2);
        }
    WalkSystem w;
    w.number.assign(label.size(), -1);
    int n = 0;
    for (size_t p = 0; p < label.size(); ++p)
        if (label[p] < 0)
            w.number[p] = n++;
    // Weights per undirected edge, drawn in a fixed order.
    const int dx[] = {1, -1, 0, 1};
    // Right, down-left, down and down-right reach each neighbouring pair once, always from the
    // pixel that comes first. In this order the row numbers in a column also come out ascending.
    const int dy[] = {0, 1, 1, 1};
    // Four slots per pixel, including edges that leave the grid, so that p * 4 + k needs no
    // lookup; those slots are simply not read.
    std::vector<double> edge(label.size() * 4);
    for (double& e : edge)
        e = weight(random);
    std::vector<double> diagonal(static_cast<size_t>(n), 0.0);
    w.rhs.assign(static_cast<size_t>(n), 0.0);
    std::vector<std::vector<std::pair<int, double>>> below(static_cast<size_t>(n));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k) {
                const int qx = x + dx[k], qy = y + dy[k];
                // qy needs no lower check because dy is never negative.
                if (qx < 0 || qx >= width || qy >= height)
                    continue;
                const size_t p = static_cast<size_t>(y) * width + x;
                const size_t q = static_cast<size_t>(qy) * width + qx;
                const double e = edge[p * 4 + k];
                // Each end that is an unknown gets the weight on its diagonal. A seed at the other
                // end is a known value and moves to the right-hand side: weight 0.5 to a seed of 1
                // adds 0.5, to a seed of 0 nothing.
                for (const auto& [from, to] : {std::pair{p, q}, std::pair{q, p}}) {
                    const int i = w.number[from];
                    if (i < 0)
                        continue;
                    diagonal[i] += e;
                    if (w.number[to] < 0)
                        w.rhs[i] += e * label[to];
                }
                const int i = w.number[p], j = w.number[q];
                // The smaller number is the column and the larger the row, which keeps the entry
                // below the diagonal.
                if (i >= 0 && j >= 0)
                    below[std::min(i, j)].emplace_back(std::max(i, j), -e);
            }
    CompressedColumnMatrix& a = w.a;
    a.m = a.n = n;
    a.flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER;
    a.colptr.push_back(0);
    for (int j = 0; j < n; ++j) {
        a.rowind.push_back(j);
        a.values.push_back(diagonal[j]);
        for (const auto& [i, v] : below[j]) {
            a.rowind.push_back(i);
            a.values.push_back(v);
        }
        a.colptr.push_back(static_cast<int>(a.rowind.size()));
    }
    return w;
}

// Column j becomes a seed held at its value: a one on the diagonal and no
// other entry, as a correction stroke leaves the previous unknowns.
CompressedColumnMatrix Hold(const CompressedColumnMatrix& a, const std::vector<bool>& held)
{
    CompressedColumnMatrix h;
    h.m = h.n = a.n;
    h.flags = a.flags;
    h.colptr.push_back(0);
    for (int j = 0; j < a.n; ++j) {
        for (int k = a.colptr[j]; k < a.colptr[j + 1]; ++k) {
            const int i = a.rowind[k];
            // An off-diagonal entry goes if either end is held. The neighbours keep their full
            // diagonal, so the matrix stays positive definite.
            if (held[j] || held[i]) {
                if (i != j)
                    continue;
                h.rowind.push_back(i);
                h.values.push_back(1.0);
                continue;
            }
            h.rowind.push_back(i);
            h.values.push_back(a.values[k]);
        }
        h.colptr.push_back(static_cast<int>(h.rowind.size()));
    }
    return h;
}

CholeskyOptions Whole()
{
    CholeskyOptions o;
    o.log = false;
    // No system here reaches this many columns.
    o.splitMinimumColumns = INT_MAX;
    return o;
}

// The log keeps its default setting, since the split is recognised by its text.
CholeskyOptions Split()
{
    CholeskyOptions o;
    o.splitMinimumColumns = 0;
    return o;
}

// If factoring fails, the failure is recorded and zeros are returned, so the caller continues with
// a vector of the right size.
std::vector<double> Solve(const CompressedColumnMatrix& a, const std::vector<double>& b, const CholeskyOptions& o,
                          std::string* log = nullptr)
{
    std::unique_ptr<SparseFactor> f;
    testing::internal::CaptureStdout();
    const int code = CholeskyFactor(a, f, o);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log)
        *log = out;
    EXPECT_EQ(code, kSolverSuccess) << out;
    std::vector<double> x(b.size(), 0.0);
    if (code == kSolverSuccess) {
        EXPECT_EQ(CholeskySolve(*f, b.data(), x.data()), kSolverSuccess);
    }
    return x;
}

// The tolerance is absolute and applies to the largest difference.
void ExpectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0.0;
    for (size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(actual[i] - expected[i]));
    EXPECT_LE(worst, tolerance);
}

struct SplitCase {
    const char* name;
    int width;
    int height;
    Seeds seeds;
};

// The first grid has 88 * 70 = 6160 unknowns, the second 88 * 60 = 5280.
const SplitCase kSplitCases[] = {
    {"SeedsOnTheSides", 90, 70, Seeds::Sides},
    // Two components: the tree is a forest, and the parts need no top at all.
    {"SeedWallCutsTheGrid", 91, 60, Seeds::WallInTheMiddle},
    {"ScatteredSeeds", 80, 80, Seeds::Scattered},
};

class SubtreeSplitTest : public testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(SubtreeSplitTest, TwoPartsSolveLikeTheWholeFactor)
{
    const SplitCase& c = GetParam();
    const WalkSystem w = BuildWalk(c.width, c.height, c.seeds, 7);
    const std::vector<double> whole = Solve(w.a, w.rhs, Whole());
    std::string log;
    const std::vector<double> split = Solve(w.a, w.rhs, Split(), &log);
    // Without this check the test would also pass if the system had never been split.
    EXPECT_NE(log.find("in two parts"), std::string::npos) << log;
    ExpectClose(split, whole, 1e-10);
}

TEST_P(SubtreeSplitTest, HeldSeedsReuseTheSplitAnalysis)
{
    // The analysis of the first press serves a second one in which a stroke's
    // pixels are held: a pattern within the analysed one.
    const SplitCase& c = GetParam();
    const WalkSystem w = BuildWalk(c.width, c.height, c.seeds, 11);
    std::vector<bool> held(static_cast<size_t>(w.a.n), false);
    std::vector<double> b = w.rhs;
    // A vertical stroke through the middle third of the rows: for height 70, rows 23 to 45. Pixels
    // that are already seeds have no unknown to hold.
    for (int y = c.height / 3; y < 2 * c.height / 3; ++y) {
        const int i = w.number[static_cast<size_t>(y) * c.width + c.width / 3];
        if (i >= 0) {
            held[i] = true;
            b[i] = 1.0;
        }
    }
    const CompressedColumnMatrix h = Hold(w.a, held);
    const std::vector<double> expected = Solve(h, b, Whole());

    std::unique_ptr<SparseFactor> f;
    CholeskyOptions o = Split();
    o.log = false;
    ASSERT_EQ(CholeskyAnalyze(w.a, f, o), kSolverSuccess);
    ASSERT_EQ(CholeskyRefactor(w.a, *f, o), kSolverSuccess);
    CholeskyDropValues(*f);
    std::vector<double> x(b.size());
    EXPECT_NE(CholeskySolve(*f, b.data(), x.data()), kSolverSuccess); // no numbers after the drop
    // Only the numbers are computed anew; the analysis still comes from w.a.
    ASSERT_EQ(CholeskyRefactor(h, *f, o), kSolverSuccess);
    ASSERT_EQ(CholeskySolve(*f, b.data(), x.data()), kSolverSuccess);
    ExpectClose(x, expected, 1e-10);
}

TEST_P(SubtreeSplitTest, OneThreadAndTwoGiveTheSameBits)
{
    const SplitCase& c = GetParam();
    const WalkSystem w = BuildWalk(c.width, c.height, c.seeds, 3);
    std::vector<double> results[2];
    for (const int threads : {1, 2}) {
        // The limit lasts as long as this object, so each pass runs under its own.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        results[threads - 1] = Solve(w.a, w.rhs, Split());
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    // Comparing bytes is stricter than a tolerance: even 0.0 and -0.0 would differ.
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}

TEST_P(SubtreeSplitTest, NotPositiveDefiniteIsReportedLikeTheWholeFactor)
{
    const SplitCase& c = GetParam();
    WalkSystem w = BuildWalk(c.width, c.height, c.seeds, 5);
    // Pixels spread over the frame, so that each part and the top are hit in
    // some case: a negative diagonal.
    for (const int at : {w.a.n / 7, w.a.n / 2, w.a.n - 3}) {
        CompressedColumnMatrix bad = w.a;
        // The first entry of a column is its diagonal. One negative diagonal is enough to rule out
        // positive definiteness, whatever the other entries are.
        bad.values[bad.colptr[at]] = -1.0;
        for (const CholeskyOptions& o : {Whole(), Split()}) {
            CholeskyOptions quiet = o;
            quiet.log = false;
            std::unique_ptr<SparseFactor> f;
            EXPECT_EQ(CholeskyFactor(bad, f, quiet), kSolverNotPositiveDefinite) << at;
            std::vector<double> x(w.rhs.size());
            // The factor object must exist even after a failed factorisation, because it is
            // dereferenced here, and it must refuse to solve.
            EXPECT_NE(CholeskySolve(*f, w.rhs.data(), x.data()), kSolverSuccess);
        }
    }
}

// The case names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Grids, SubtreeSplitTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SubtreeSplit, SmallSystemsStayWhole)
{
    // Below the size at which a second core pays, one factor as before.
    const WalkSystem w = BuildWalk(30, 20, Seeds::Sides, 1);
    // Default options, so the built-in threshold decides; the grid has 28 * 20 = 560 unknowns.
    CholeskyOptions o;
    std::string log;
    const std::vector<double> x = Solve(w.a, w.rhs, o, &log);
    EXPECT_EQ(log.find("in two parts"), std::string::npos) << log;
    // Both runs should take the same path, so not even rounding may differ.
    ExpectClose(x, Solve(w.a, w.rhs, Whole()), 0.0);
}
