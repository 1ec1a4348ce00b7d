// The accurate mode on the sample frame with the sample session's strokes, at
// half size so that the old normal-equations solve stays affordable here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/SessionFile.h"
#include "imaging/SparseCholesky.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Gmm.h"

namespace fs = std::filesystem;

namespace {

// The frame and the seed images after the session's first run and after its
// second (one added correction stroke).
struct SampleSeeds {
    cv::Mat frame;
    cv::Mat seeds[2];
    Session session;
};

const SampleSeeds& Sample()
{
    static SampleSeeds sample;
    if (!sample.frame.empty())
        return sample;
    const std::string dir = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/";
    std::string error;
    const cv::Mat full = cv::imread(dir + "frame000.jpg", cv::IMREAD_COLOR);
    if (full.empty() || !LoadSession(dir + "session.json", sample.session, error) || sample.session.runs.size() < 2)
        return sample;
    cv::resize(full, sample.frame, cv::Size(full.cols / 2, full.rows / 2), 0, 0, cv::INTER_AREA);
    for (SessionRun& run : sample.session.runs)
        for (SessionStroke& s : run.strokes)
            for (Point2D& p : s.stroke.points) {
                p.x *= 0.5;
                p.y *= 0.5;
            }
    CSegmentContext context;
    context.SetFrame(sample.frame);
    cv::Mat image = cv::Mat::zeros(sample.frame.size(), CV_8UC3);
    for (int r = 0; r < 2; ++r) {
        for (const SessionStroke& s : sample.session.runs[r].strokes)
            context.AddStroke(s.kind, s.stroke);
        context.DrawChangedStrokes(image);
        sample.seeds[r] = image.clone();
    }
    return sample;
}

SegmentParams Accurate(int rwModel = 1)
{
    SegmentParams params;
    params.accurateMode = 1;
    params.rwModel = rwModel;
    return params;
}

double WorstDifference(const cv::Mat& a, const cv::Mat& b)
{
    double worst = 0.0;
    cv::minMaxLoc(cv::abs(a - b), nullptr, &worst);
    return worst;
}

template <typename F>
std::string Quietly(F&& f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

// Each case in its own folder: the segmenter writes its diagnostic files into the working directory.
class AccurateMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Sample().frame.empty()) << "sample frame or session missing";
        m_previous = fs::current_path();
        m_dir = fs::temp_directory_path() /
                ("lumeron_accurate_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    void TearDown() override
    {
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    fs::path m_previous;
    fs::path m_dir;
};

} // namespace

TEST_F(AccurateMode, LaplacianSolveAgreesWithTheNormalEquationsOnARealFrame)
{
    // The colour prior of the seeds first, as Segment builds it: model 1 with
    // the default edge weights mixes it into every edge, model 2 pulls towards it.
    // Model 3 is model 1 after growing the seeds, which with the default
    // thresholds leaves no unknown on this frame.
    for (const int model : {0, 1, 2}) {
        SCOPED_TRACE("model " + std::to_string(model));
        CRandomWalks direct(Sample().frame, Accurate(model));
        CRandomWalks normal(Sample().frame, Accurate(model));
        normal.accurateSolve = AccurateSolve::NormalEquations;
        for (CRandomWalks* rw : {&direct, &normal}) {
            Quietly([&] {
                rw->SetSeeds(Sample().seeds[0]);
                CGmm background(5), foreground(5);
                rw->m_gamma = rw->BuildColorPrior(background, foreground) * rw->priorScale;
                switch (model) {
                case 0: EXPECT_EQ(rw->SolveBlockSystem(), 0); break;
                case 1: EXPECT_EQ(rw->SolveUnknownSystem(false), 0); break;
                default: EXPECT_EQ(rw->SolvePriorSystem(false), 0); break;
                }
            });
        }
        EXPECT_LE(WorstDifference(direct.m_alphaMap, normal.m_alphaMap), 1e-5);
        EXPECT_EQ(cv::countNonZero(direct.m_mask != normal.m_mask), 0);
        // Not a trivial solution: both classes are present with values in between.
        EXPECT_GT(cv::countNonZero((direct.m_alphaMap > 0.05f) & (direct.m_alphaMap < 0.95f)), 1000);
    }
}

TEST_F(AccurateMode, ASecondPressReusingTheFirstGivesTheFreshSolution)
{
    // After the added correction stroke the unknowns are fewer; after a change
    // of beta alone they stay the same and the analysis is reused.
    struct Case {
        const char* name;
        AccurateSolve strategy;
        bool addStroke;
        const char* pathLine;
    };
    const Case cases[] = {
        {"default after a stroke", AccurateSolve::Auto, true, "Accurate solve: analysis reused, new seeds held"},
        {"kept analysis", AccurateSolve::KeptAnalysis, true, "Accurate solve: analysis reused, new seeds held"},
        {"restricted ordering", AccurateSolve::RestrictedOrdering, true, "Accurate solve: previous ordering restricted"},
        {"warm iterative", AccurateSolve::WarmIterative, true, "Accurate solve: iterative"},
        {"default, same unknowns", AccurateSolve::Auto, false, "Accurate solve: analysis reused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRandomWalks reusing(Sample().frame, Accurate());
        CRandomWalks fresh(Sample().frame, Accurate());
        reusing.accurateSolve = c.strategy;
        fresh.accurateSolve = AccurateSolve::Fresh;
        std::string second;
        for (CRandomWalks* rw : {&reusing, &fresh}) {
            const std::string out = Quietly([&] {
                rw->SetSeeds(Sample().seeds[0]);
                rw->Segment(false);
                if (c.addStroke) {
                    rw->SetSeeds(Sample().seeds[1]);
                } else {
                    rw->beta = 4.0;
                }
                rw->Segment(true);
            });
            if (rw == &reusing)
                second = out.substr(out.rfind("Number of unknowns"));
        }
        EXPECT_NE(second.find(c.pathLine), std::string::npos) << second;
        EXPECT_LE(WorstDifference(reusing.m_alphaMap, fresh.m_alphaMap), 1e-5);
        EXPECT_EQ(cv::countNonZero(reusing.m_mask != fresh.m_mask), 0);
    }
}

TEST_F(AccurateMode, OverBudgetRunIsRefusedAndLeavesTheResults)
{
    // First press within the budget, then the correction with a budget that
    // no factor fits (a fresh analysis, so that a factorisation is due).
    CSegmentContext context;
    context.params = Accurate();
    context.SetFrame(Sample().frame);
    for (const SessionStroke& s : Sample().session.runs[0].strokes)
        context.AddStroke(s.kind, s.stroke);
    Quietly([&] { ASSERT_EQ(RunSegmentation(context).status, RunStatus::Done); });
    const cv::Mat alpha = context.alphaImage.clone();
    const cv::Mat mask = context.maskImage.clone();
    auto& rw = dynamic_cast<CRandomWalks&>(*context.segmenter);
    const cv::Mat rwAlpha = rw.m_alphaMap.clone();
    const cv::Mat rwMask = rw.m_mask.clone();
    fs::remove("foreground.bmp");

    rw.memoryBudgetBytes = 1024.0 * 1024.0;
    rw.accurateSolve = AccurateSolve::Fresh;
    for (const SessionStroke& s : Sample().session.runs[1].strokes)
        context.AddStroke(s.kind, s.stroke);
    RunResult result;
    const std::string out = Quietly([&] { result = RunSegmentation(context); });
    EXPECT_EQ(result.status, RunStatus::Refused);
    EXPECT_EQ(result.message, kAccurateTooLarge);
    EXPECT_NE(out.find(kAccurateTooLarge), std::string::npos) << out;
    EXPECT_EQ(cv::countNonZero(context.alphaImage != alpha), 0);
    EXPECT_EQ(cv::countNonZero(context.maskImage != mask), 0);
    EXPECT_EQ(WorstDifference(rw.m_alphaMap, rwAlpha), 0.0);
    EXPECT_EQ(cv::countNonZero(rw.m_mask != rwMask), 0);
    EXPECT_FALSE(fs::exists("foreground.bmp"));

    // With the budget back the same strokes run.
    rw.memoryBudgetBytes = 2048.0 * 1024 * 1024;
    Quietly([&] { EXPECT_EQ(RunSegmentation(context).status, RunStatus::Done); });
}

TEST_F(AccurateMode, OneThreadAndTwoGiveTheSameResult)
{
    cv::Mat alpha[2];
    cv::Mat mask[2];
    const int defaultBlasThreads = BlasThreads();
    for (const int threads : {1, 2}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        SetBlasThreads(threads);
        CRandomWalks rw(Sample().frame, Accurate());
        Quietly([&] {
            rw.SetSeeds(Sample().seeds[0]);
            rw.Segment(false);
        });
        alpha[threads - 1] = rw.m_alphaMap.clone();
        mask[threads - 1] = rw.m_mask.clone();
    }
    SetBlasThreads(defaultBlasThreads);
    EXPECT_EQ(WorstDifference(alpha[0], alpha[1]), 0.0);
    EXPECT_EQ(cv::countNonZero(mask[0] != mask[1]), 0);
}

TEST_F(AccurateMode, AnalysisMadeFromTheSeedsBesideTheColourModelsGivesThePlainSolveToTheBit)
{
    // The analysis prepared from the seeds is taken only by a press whose
    // unknowns it was made for; seeds changed after it was started leave it
    // unused, and either way the alpha is the plain solve's.
    struct Case {
        const char* name;
        int model;
        bool seedsChangeAfterwards;
        bool taken;
    };
    const Case cases[] = {
        {"model 1", 1, false, true},
        {"model 2", 2, false, true},
        {"seeds changed after the analysis started", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRandomWalks prepared(Sample().frame, Accurate(c.model));
        CRandomWalks plain(Sample().frame, Accurate(c.model));
        std::string log;
        for (CRandomWalks* rw : {&prepared, &plain}) {
            const std::string out = Quietly([&] {
                rw->SetSeeds(Sample().seeds[0]);
                if (rw == &prepared)
                    rw->PrepareAnalysis();
                if (c.seedsChangeAfterwards)
                    rw->SetSeeds(Sample().seeds[1]);
                CGmm background(5), foreground(5);
                rw->m_gamma = rw->BuildColorPrior(background, foreground) * rw->priorScale;
                EXPECT_EQ(c.model == 1 ? rw->SolveUnknownSystem(false) : rw->SolvePriorSystem(false), 0);
            });
            if (rw == &prepared)
                log = out;
        }
        EXPECT_EQ(log.find("beside the colour models") != std::string::npos, c.taken) << log;
        EXPECT_EQ(WorstDifference(prepared.m_alphaMap, plain.m_alphaMap), 0.0);
        EXPECT_EQ(cv::countNonZero(prepared.m_mask != plain.m_mask), 0);
    }
}
