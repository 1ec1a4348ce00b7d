#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <cholmod.h>

#include <gtest/gtest.h>

#include "RandomWalksTestSupport.h"
#include "imaging/SparseMatrix.h"

namespace {

// Runs one accurate-mode model on the segmenter, output captured.
std::string RunModel(CRandomWalks& rw, int model, bool incremental = false)
{
    return CaptureOutput([&] {
        switch (model) {
        case 0: EXPECT_EQ(rw.SolveBlockSystem(), 0); break;
        case 1: EXPECT_EQ(rw.SolveUnknownSystem(incremental), 0); break;
        case 2: EXPECT_EQ(rw.SolvePriorSystem(incremental), 0); break;
        default: EXPECT_EQ(rw.GrowSeedsAndSolve(incremental), 0); break;
        }
    });
}

// A random frame with a foreground column on the left, a background column on
// the right and a hard-boundary pixel in the middle, on two segmenters running
// the given models.
struct ModelPair {
    cv::Mat frame;
    CRandomWalks first;
    CRandomWalks second;

    ModelPair(int rows, int cols, int firstModel, int secondModel)
        : frame(RandomFrame(rows, cols)), first(frame, TestParams(1, firstModel)),
          second(frame, TestParams(1, secondModel))
    {
        cv::Mat seeds = cv::Mat::zeros(rows, cols, CV_8UC1);
        seeds.col(0).setTo(64);
        seeds.col(cols - 1).setTo(128);
        seeds.at<uchar>(rows / 2, cols / 2) = 196;
        first.m_seedMap = seeds.clone();
        second.m_seedMap = seeds.clone();
    }

    static cv::Mat RandomFrame(int rows, int cols)
    {
        cv::Mat frame(rows, cols, CV_8UC3);
        cv::randu(frame, 0, 255);
        return frame;
    }

    double WorstAlphaDifference() const
    {
        double worst = 0;
        cv::minMaxLoc(cv::abs(first.m_alphaMap - second.m_alphaMap), nullptr, &worst);
        return worst;
    }
};

} // namespace

class RandomWalkModels : public TempDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(RandomWalkModels, FullySeededFrameSkipsTheSolveAndKeepsSeedValues)
{
    const int model = GetParam();
    CRandomWalks rw(FlatFrame(2, 3), TestParams(1, model));
    rw.m_seedMap = SeedMap({{64, 128, 196}, {196, 64, 128}});
    rw.m_gamma = 0.0;
    const std::string out = RunModel(rw, model);

    if (model != 0) { // the block model numbers seeds too and prints no count
        EXPECT_NE(out.find("Number of unknowns: 0\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("taucs_linsolve error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Time for factorization"), std::string::npos) << out;
    const float expected[2][3] = {{1.0f, 0.0f, 0.5f}, {0.5f, 1.0f, 0.0f}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(rw.m_alphaMap.at<float>(r, c), expected[r][c]);
            EXPECT_EQ(rw.m_mask.at<uchar>(r, c), expected[r][c] >= 0.5f ? 255 : 0);
        }
}

// One row of three equal pixels (every weight 1 + 0.00001): the middle pixel
// of a foreground seed and a background or hard-boundary seed. Models 0 and 1
// solve the same Dirichlet problem; model 2 with a zero prior weight too.
INSTANTIATE_TEST_SUITE_P(RandomWalks, RandomWalkModels, ::testing::Values(0, 1, 2, 3));

class DirichletModels : public TempDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(DirichletModels, MiddlePixelBetweenTwoSeeds)
{
    const int model = GetParam();
    struct Case {
        int right;
        float alpha;
    };
    for (const Case tc : {Case{128, 0.5f}, Case{196, 0.75f}}) {
        CRandomWalks rw(FlatFrame(1, 3), TestParams(1, model));
        rw.m_seedMap = SeedMap({{64, 0, tc.right}});
        rw.m_gamma = 0.0;
        RunModel(rw, model);
        EXPECT_NEAR(rw.m_alphaMap.at<float>(0, 1), tc.alpha, 1e-5) << "right seed " << tc.right;
        EXPECT_EQ(rw.m_mask.at<uchar>(0, 1), 255);
    }
}

INSTANTIATE_TEST_SUITE_P(RandomWalks, DirichletModels, ::testing::Values(0, 1, 2));

// Models 0 and 2 may write into "results", so every case runs in a fresh directory.
class RandomWalkSystems : public TempDirTest {};

TEST_F(RandomWalkSystems, BlockAndPriorModelsAgreeWithoutPriorWeight)
{
    // Both take their distances from CalcEdgeWeight; with no prior weight the
    // prior model is the plain random walk that the block model solves.
    ModelPair models(12, 10, 0, 2);
    CRandomWalks& block = models.first;
    models.second.m_gamma = 0.0;
    RunModel(block, 0);
    RunModel(models.second, 2);
    EXPECT_LT(models.WorstAlphaDifference(), 1e-4);
    // The solution really interpolates: alpha falls from left to right.
    EXPECT_GT(block.m_alphaMap.at<float>(3, 2), block.m_alphaMap.at<float>(3, 7));
}

TEST_F(RandomWalkSystems, UnknownModelReadsEveryNeighbourFromTheStoredDistances)
{
    // Model 1 with type 1 weighs an edge by exp(-beta (D - lo) / (hi - lo)),
    // model 0 by exp(-beta' D) straight from CalcEdgeWeight. With beta' =
    // beta / (hi - lo) the weights differ only by a common factor (and the
    // 0.00001 floor), so both give the same alpha: any neighbour read from the
    // wrong entry of the stored distances would not.
    ModelPair models(9, 11, 1, 0);
    CRandomWalks& stored = models.first;
    CRandomWalks& direct = models.second;
    double lo = 1e9, hi = -1e9;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 11; ++c)
            for (const cv::Point q : {cv::Point(c + 1, r), cv::Point(c, r + 1)})
                if (q.x < 11 && q.y < 9) {
                    const double d = static_cast<float>(direct.ColorDistance(r, c, q.y, q.x));
                    lo = std::min(lo, d);
                    hi = std::max(hi, d);
                }
    direct.m_betaEff = stored.m_betaEff / (hi - lo);
    RunModel(stored, 1);
    RunModel(direct, 0);
    EXPECT_LT(models.WorstAlphaDifference(), 1e-4);
    EXPECT_GT(stored.m_alphaMap.at<float>(2, 2), stored.m_alphaMap.at<float>(2, 8));
}

TEST_F(RandomWalkSystems, SoftBoundaryPixelIsPulledTowardsOneHalf)
{
    // Foreground on both sides of a soft-boundary pixel: with s = 0 it is an
    // ordinary unknown (alpha 1); with s = 2 alpha = (2w + 0.5 s) / (2w + s).
    // The prior model without prior weight treats it the same way.
    struct Case {
        double s;
        float alpha;
    };
    for (const int model : {1, 2})
        for (const Case tc : {Case{0.0, 1.0f}, Case{2.0, 0.75f}}) {
            CRandomWalks rw(FlatFrame(1, 3), TestParams(1, model));
            rw.rwTuning[1] = tc.s;
            rw.m_gamma = 0.0;
            rw.m_seedMap = SeedMap({{64, 255, 64}});
            RunModel(rw, model);
            EXPECT_NEAR(rw.m_alphaMap.at<float>(0, 1), tc.alpha, 1e-5) << "model " << model << ", s = " << tc.s;
        }
}

TEST_F(RandomWalkSystems, FailedSolveLeavesTheStartValueAsAlpha)
{
    // A lone unseeded pixel has an all-zero row: the factorisation fails, and
    // alpha is the start value, the previous alpha in an incremental run.
    for (const int model : {1, 2})
        for (const bool incremental : {false, true}) {
            CRandomWalks rw(FlatFrame(1, 1), TestParams(1, model));
            rw.m_gamma = 0.0;
            rw.m_alphaMap.setTo(0.75f);
            const std::string out = RunModel(rw, model, incremental);
            EXPECT_NE(out.find("taucs_linsolve error:"), std::string::npos) << out;
            EXPECT_EQ(rw.m_alphaMap.at<float>(0, 0), incremental ? 0.75f : 0.0f)
                << "model " << model << ", incremental " << incremental;
            EXPECT_EQ(rw.m_mask.at<uchar>(0, 0), incremental ? 255 : 0);
        }
}

TEST_F(RandomWalkSystems, PriorModelPullsALonePixelTowardsItsPrior)
{
    // The centre of a 3 x 3 frame of background seeds: alpha = g P / (g + 4 w).
    struct Case {
        double gamma;
        float prior;
    };
    const double w = 1.0 + 0.00001;
    for (const Case tc : {Case{0.5, 0.6f}, Case{2.0, 1.0f}, Case{0.5, 0.0f}, Case{0.0, 0.9f}}) {
        CRandomWalks rw(FlatFrame(3, 3), TestParams(1, 2));
        rw.m_seedMap = SeedMap({{128, 128, 128}, {128, 0, 128}, {128, 128, 128}});
        rw.m_gamma = tc.gamma;
        rw.m_prior.at<float>(1, 1) = tc.prior;
        const std::string out = RunModel(rw, 2);
        EXPECT_NE(out.find("Number of seeds: 0, 8, 0, 0\nNumber of unknowns: 1\n"), std::string::npos) << out;
        if (tc.gamma == 0.0) {
            // A lone unknown with only background neighbours and no prior: 0.
            EXPECT_NEAR(rw.m_alphaMap.at<float>(1, 1), 0.0f, 1e-6);
            continue;
        }
        EXPECT_NEAR(rw.m_alphaMap.at<float>(1, 1), tc.gamma * tc.prior / (tc.gamma + 4 * w), 1e-6)
            << "gamma " << tc.gamma << " prior " << tc.prior;
    }
}

TEST_F(RandomWalkSystems, GrowingStopsAtStrictThresholdsAndForegroundGoesFirst)
{
    // Row: fg seed, P .95, P .95, P .9 (not above 0.9), P .95 (cut off), ...
    CRandomWalks rw(FlatFrame(1, 9), TestParams(1, 3));
    rw.rwTuning[4] = 0.9;
    rw.rwTuning[5] = 0.2;
    rw.m_seedMap = SeedMap({{64, 0, 0, 0, 0, 0, 255, 0, 128}});
    const float prior[9] = {0.5f, 0.95f, 0.95f, 0.9f, 0.95f, 0.1f, 0.1f, 0.2f, 0.1f};
    for (int c = 0; c < 9; ++c)
        rw.m_prior.at<float>(0, c) = prior[c];
    RunModel(rw, 3);

    // Column 5 passes the background threshold but is cut off from the
    // background seed by the soft-boundary pixel and by P = 0.2 (not below 0.2).
    const cv::Mat expected = SeedMap({{64, 64, 64, 0, 0, 0, 255, 0, 128}});
    EXPECT_EQ(cv::countNonZero(rw.m_seedMap != expected), 0) << rw.m_seedMap;
    EXPECT_EQ(rw.m_alphaMap.at<float>(0, 2), 1.0f);
    EXPECT_LT(rw.m_alphaMap.at<float>(0, 3), 1.0f);

    // Both classes qualify for a pixel next to both seeds: foreground wins.
    CRandomWalks both(FlatFrame(1, 3), TestParams(1, 3));
    both.rwTuning[4] = 0.1;
    both.rwTuning[5] = 0.9;
    both.m_seedMap = SeedMap({{128, 0, 64}});
    both.m_prior.setTo(0.5f);
    RunModel(both, 3);
    EXPECT_EQ(both.m_seedMap.at<uchar>(0, 1), 64);
}

TEST_F(RandomWalkSystems, GrowingCoversAMillionPixelFrameWithoutRecursion)
{
    const int rows = 1000, cols = 1100;
    CRandomWalks rw(FlatFrame(rows, cols), TestParams(1, 3));
    rw.rwTuning[4] = 0.5;
    rw.rwTuning[5] = 0.5;
    rw.m_prior.setTo(0.9f);
    rw.m_prior.colRange(cols - 100, cols).setTo(0.1f);
    rw.m_seedMap.setTo(0);
    rw.m_seedMap.at<uchar>(0, 0) = 64;
    rw.m_seedMap.at<uchar>(rows - 1, cols - 1) = 128;
    const std::string out = RunModel(rw, 3);

    EXPECT_NE(out.find("Number of unknowns: 0\n"), std::string::npos);
    EXPECT_EQ(cv::countNonZero(rw.m_seedMap.colRange(0, cols - 100) != 64), 0);
    EXPECT_EQ(cv::countNonZero(rw.m_seedMap.colRange(cols - 100, cols) != 128), 0);
    EXPECT_EQ(cv::countNonZero(rw.m_mask.colRange(0, cols - 100)), rows * (cols - 100));
}

TEST_F(RandomWalkSystems, SolveSparseSystemReportsTimesAndKeepsStartValueOnFailure)
{
    CRandomWalks rw(FlatFrame(1, 1), TestParams());
    {
        SparseMatrix c(2, 2);
        c.triangular = true;
        SetEntry(c, 0, 0, 4.0);
        SetEntry(c, 0, 1, 1.0);
        SetEntry(c, 1, 1, 3.0);
        std::vector<double> x = {7.0, 7.0};
        int result = -9;
        const std::string out = CaptureOutput([&] { result = rw.SolveSparseSystem(c, x, {1.0, 2.0}); });
        EXPECT_EQ(result, 0);
        EXPECT_NEAR(x[0], 1.0 / 11, 1e-12);
        EXPECT_NEAR(x[1], 7.0 / 11, 1e-12);
        EXPECT_NE(out.find("Time for factorization (start, end, duration) = ("), std::string::npos) << out;
        EXPECT_NE(out.find("Time for solving (start, end, duration) = ("), std::string::npos) << out;
        EXPECT_EQ(out.find("taucs_linsolve error:"), std::string::npos);
    }
    {
        SparseMatrix c(1, 1); // not positive definite
        c.triangular = true;
        SetEntry(c, 0, 0, -2.0);
        std::vector<double> x = {0.25};
        int result = 0;
        const std::string out = CaptureOutput([&] { result = rw.SolveSparseSystem(c, x, {1.0}); });
        EXPECT_NE(result, 0);
        EXPECT_EQ(x[0], 0.25);
        EXPECT_NE(out.find("taucs_linsolve error:"), std::string::npos) << out;
    }
}

TEST_F(RandomWalkSystems, UnknownIndexIsRowMajorForModelOneAndSeedsFirstColumnwiseForModelZero)
{
    CRandomWalks rw(FlatFrame(2, 3), TestParams(1, 1));
    rw.m_seedMap = SeedMap({{64, 0, 0}, {0, 128, 0}});
    RunModel(rw, 1);
    EXPECT_EQ(rw.m_unknownIndex[1], 0);
    EXPECT_EQ(rw.m_unknownIndex[2], 1);
    EXPECT_EQ(rw.m_unknownIndex[3], 2);
    EXPECT_EQ(rw.m_unknownIndex[5], 3);

    RunModel(rw, 0);
    // Seeds (0,0), (1,1) are 0 and 1; unknowns column by column: (1,0), (0,1), (0,2), (1,2).
    EXPECT_EQ(rw.m_unknownIndex[0], 0);
    EXPECT_EQ(rw.m_unknownIndex[4], 1);
    EXPECT_EQ(rw.m_unknownIndex[3], 2);
    EXPECT_EQ(rw.m_unknownIndex[1], 3);
    EXPECT_EQ(rw.m_unknownIndex[2], 4);
    EXPECT_EQ(rw.m_unknownIndex[5], 5);
}

TEST_F(RandomWalkSystems, AlphaImageIsWrittenOnlyIntoAnExistingResultsFolder)
{
    CRandomWalks rw(FlatFrame(1, 3), TestParams(1, 2));
    rw.m_seedMap = SeedMap({{64, 0, 128}});
    RunModel(rw, 2);
    EXPECT_FALSE(std::filesystem::exists("results"));

    std::filesystem::create_directory("results");
    RunModel(rw, 2);
    EXPECT_TRUE(std::filesystem::exists("results/alpha.png"));
    std::filesystem::remove("results/alpha.png");
    RunModel(rw, 0);
    EXPECT_TRUE(std::filesystem::exists("results/alpha.png"));
}

namespace {

// Makes CHOLMOD's allocations above `limit` bytes fail while it lives.
class LimitedSolverMemory {
public:
    // The solver's own allocation functions stay underneath: its free function
    // must get only blocks they made.
    explicit LimitedSolverMemory(size_t limit)
    {
        s_limit = limit;
        s_malloc = SuiteSparse_config.malloc_func;
        s_calloc = SuiteSparse_config.calloc_func;
        s_realloc = SuiteSparse_config.realloc_func;
        SuiteSparse_config.malloc_func = [](size_t n) { return n > s_limit ? nullptr : s_malloc(n); };
        SuiteSparse_config.calloc_func = [](size_t n, size_t size) {
            return n * size > s_limit ? nullptr : s_calloc(n, size);
        };
        SuiteSparse_config.realloc_func = [](void* p, size_t n) { return n > s_limit ? nullptr : s_realloc(p, n); };
    }
    ~LimitedSolverMemory()
    {
        SuiteSparse_config.malloc_func = s_malloc;
        SuiteSparse_config.calloc_func = s_calloc;
        SuiteSparse_config.realloc_func = s_realloc;
    }

private:
    static inline size_t s_limit = 0;
    static inline void* (*s_malloc)(size_t) = nullptr;
    static inline void* (*s_calloc)(size_t, size_t) = nullptr;
    static inline void* (*s_realloc)(void*, size_t) = nullptr;
};

} // namespace

TEST_F(RandomWalkSystems, SolverOutOfMemoryRefusesTheRunAndKeepsTheResults)
{
    // Every model: a first solve, then one whose factorisation finds no memory.
    for (const int model : {0, 1, 2}) {
        SCOPED_TRACE("model " + std::to_string(model));
        ModelPair models(40, 50, model, model);
        CRandomWalks& rw = models.first;
        rw.m_gamma = 0.0;
        RunModel(rw, model);
        const cv::Mat alpha = rw.m_alphaMap.clone();
        const cv::Mat mask = rw.m_mask.clone();
        ASSERT_GT(cv::countNonZero(mask), 0);

        rw.accurateSolve = AccurateSolve::Fresh;
        std::string out;
        int result = 0;
        {
            LimitedSolverMemory limit(16 * 1024);
            out = CaptureOutput([&] {
                switch (model) {
                case 0: result = rw.SolveBlockSystem(); break;
                case 1: result = rw.SolveUnknownSystem(true); break;
                default: result = rw.SolvePriorSystem(true); break;
                }
            });
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(rw.RefusalMessage(), kAccurateTooLarge);
        EXPECT_NE(out.find(kAccurateTooLarge), std::string::npos) << out;
        EXPECT_EQ(cv::countNonZero(rw.m_alphaMap != alpha), 0);
        EXPECT_EQ(cv::countNonZero(rw.m_mask != mask), 0);
    }
}

TEST_F(RandomWalkSystems, LowerTriangleIsWrittenStraightIntoTheSolversFormWithTheRowWiseNumbers)
{
    // Every seed code, scattered, on a random frame with a random prior: the
    // compressed-column assembly must give the row-wise one's entries, in the
    // same order and to the bit, and the same right-hand side.
    const int rows = 23;
    const int cols = 31;
    cv::Mat frame(rows, cols, CV_8UC3);
    cv::randu(frame, 0, 255);
    cv::Mat codes(rows, cols, CV_8UC1);
    cv::randu(codes, 0, 10);
    const uchar byDraw[10] = {0, 0, 0, 0, 0, 64, 128, 196, 255, 255};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            codes.at<uchar>(r, c) = byDraw[codes.at<uchar>(r, c)];
    for (const bool stored : {false, true})
        for (const bool prior : {false, true}) {
            SCOPED_TRACE(std::string(stored ? "stored" : "computed") + " distances, prior " + (prior ? "on" : "off"));
            CRandomWalks rw(frame, TestParams(1, prior ? 2 : 1));
            rw.m_seedMap = codes.clone();
            rw.m_prior = cv::Mat(rows, cols, CV_32FC1);
            cv::randu(rw.m_prior, 0.0f, 1.0f);
            rw.m_gamma = 0.37;
            rw.rwTuning[1] = 0.61;
            CaptureOutput([&] {
                rw.CalcPixelValueDistanceImage();
                rw.CalcEdgeDistanceImage();
            });
            const int n = rw.NumberUnknownsRowMajor();
            ASSERT_GT(n, 100);

            SparseMatrix rowWise(n, n);
            rowWise.triangular = true;
            std::vector<double> rowWiseB(static_cast<size_t>(n), 0.0);
            rw.AssembleUnknownSystem(stored, prior, rowWise, rowWiseB);
            const CompressedColumnMatrix& expected = *ToCompressedColumn(rowWise, n);

            CompressedColumnMatrix direct;
            std::vector<double> directB(static_cast<size_t>(n), 0.0);
            rw.AssembleLaplacianBlock(stored, prior, direct, directB);

            EXPECT_EQ(direct.m, expected.m);
            EXPECT_EQ(direct.n, expected.n);
            EXPECT_EQ(direct.flags, expected.flags);
            EXPECT_EQ(direct.colptr, expected.colptr);
            EXPECT_EQ(direct.rowind, expected.rowind);
            EXPECT_EQ(direct.values, expected.values);
            EXPECT_EQ(directB, rowWiseB);
        }
}
