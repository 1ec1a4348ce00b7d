#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "segment/RunProgress.h"
#include "segment/Segment.h"
#include "support/FileSnapshot.h"
#include "support/ScratchWorkingDirectory.h"

namespace {

// Cancels the run as soon as it reports `stage` with at least `fraction` done.
class CancelAt : public RunProgress {
public:
    CancelAt(RunStage stage, double fraction) : m_stage(stage), m_fraction(fraction) {}

protected:
    void Reported() override
    {
        if (Stage() == m_stage && Fraction() >= m_fraction)
            Cancel();
    }

private:
    RunStage m_stage;
    double m_fraction;
};

Stroke Line(double x0, double y0, double x1, double y1, int width)
{
    Stroke s;
    s.points = {{x0, y0}, {x1, y1}};
    s.width = width;
    return s;
}

bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0);
}

// A bright disk on a noisy dark ground, small enough for every method to run in
// well under a second.
cv::Mat DiskFrame()
{
    cv::Mat frame(48, 64, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar(20, 30, 40), cv::Scalar(60, 70, 80));
    cv::circle(frame, cv::Point(30, 24), 13, cv::Scalar(200, 210, 230), cv::FILLED);
    return frame;
}

void AddFirstStrokes(CSegmentContext& context)
{
    context.AddStroke(Foreground, Line(25, 24, 35, 24, 3));
    context.AddStroke(Background, Line(2, 3, 60, 3, 3));
    context.AddStroke(Background, Line(2, 44, 60, 44, 3));
}

// The stroke that the cancelled run was to add.
void AddSecondStroke(CSegmentContext& context)
{
    context.AddStroke(Foreground, Line(30, 16, 30, 32, 3));
}

// Runs in a fresh working directory, since the segmenters write their files
// there; with a "results" folder, so the files addressed into it are written too.
class RunCancel : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories("results"); }

    CScratchWorkingDirectory m_scratch{std::string("lumeron-cancel-") +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-"};
};

// A cancel at any stage, of a run that reuses the segmenter, leaves the context
// as the previous run left it; the next run then gives what a run that was never
// cancelled gives. The marker line shows that the cancel took effect inside the
// stage's loop (factorisation done but no solve; one GrabCut pass; the contour
// stopped between sweeps).
TEST_F(RunCancel, CancelledRunLeavesTheContextAsItWas)
{
    struct Case {
        const char* name;
        int32_t method;
        int32_t accurateMode;
        RunStage stage;
        double fraction;
        const char* printed;    // a line the cancelled run prints, or null
        const char* notPrinted; // a line it must not print, or null
        bool segmenterKept;     // cancelled before the segmenter was touched
    };
    const Case cases[] = {
        {"fast, seeds", 1, 0, RunStage::Seeds, 0.0, nullptr, "Number of seeds", true},
        {"fast, colour model", 1, 0, RunStage::ColourModel, 0.0, nullptr, "Image size", false},
        {"fast, solve", 1, 0, RunStage::Solve, 0.0, nullptr, "Image size", false},
        {"fast, contour", 1, 0, RunStage::Contour, 0.01, "Active contour cancelled", "outer iterations", false},
        {"fast, clean-up", 1, 0, RunStage::CleanUp, 0.0, "outer iterations", nullptr, false},
        {"accurate, between factorisation and solve", 1, 1, RunStage::Solve, 0.8, "Time for factorization",
         "Time for solving", false},
        {"GrabCut, passes", 0, 0, RunStage::Solve, 0.01, "pixels changed segmentation", "alpha map (min, max)", false},
        {"GrabCut, contour", 0, 0, RunStage::Contour, 0.01, "Active contour cancelled", "outer iterations", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSegmentContext context;
        context.params.method = c.method;
        context.params.accurateMode = c.accurateMode;
        context.SetFrame(DiskFrame());
        AddFirstStrokes(context);
        ASSERT_EQ(RunSegmentation(context).status, RunStatus::Done);

        const cv::Mat seeds = context.seedImage.clone();
        const cv::Mat mask = context.maskImage.clone();
        const cv::Mat alpha = context.alphaImage.clone();
        const cv::Mat foreground = context.foregroundImage.clone();
        const cv::Mat background = context.backgroundImage.clone();
        const auto files = FilesUnder(std::filesystem::current_path());
        ASSERT_EQ(files.count("foreground.bmp"), 1u);

        AddSecondStroke(context);
        CancelAt progress(c.stage, c.fraction);
        ::testing::internal::CaptureStdout();
        const RunResult result = RunSegmentation(context, &progress);
        const std::string out = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(result.status, RunStatus::Cancelled);
        EXPECT_TRUE(progress.Cancelled());
        if (c.printed) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
        if (c.notPrinted) {
            EXPECT_EQ(out.find(c.notPrinted), std::string::npos) << out;
        }
        EXPECT_TRUE(SameImage(context.seedImage, seeds));
        EXPECT_TRUE(SameImage(context.maskImage, mask));
        EXPECT_TRUE(SameImage(context.alphaImage, alpha));
        EXPECT_TRUE(SameImage(context.foregroundImage, foreground));
        EXPECT_TRUE(SameImage(context.backgroundImage, background));
        // Not one file written, changed or left half-staged.
        EXPECT_TRUE(FilesUnder(std::filesystem::current_path()) == files);
        EXPECT_EQ(context.strokes[Foreground].size(), 2u);
        EXPECT_TRUE(context.changed[Foreground]);
        EXPECT_EQ(context.segmenterReady, c.segmenterKept);
        EXPECT_EQ(context.segmenter->Progress(), nullptr);

        // The stroke still counts, and the run after the cancel is whole.
        ::testing::internal::CaptureStdout();
        const RunStatus after = RunSegmentation(context).status;
        CSegmentContext reference;
        reference.params = context.params;
        reference.SetFrame(DiskFrame());
        AddFirstStrokes(reference);
        AddSecondStroke(reference);
        const RunStatus direct = RunSegmentation(reference).status;
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(after, RunStatus::Done);
        ASSERT_EQ(direct, RunStatus::Done);
        EXPECT_TRUE(SameImage(context.seedImage, reference.seedImage));
        EXPECT_TRUE(SameImage(context.maskImage, reference.maskImage));
        EXPECT_TRUE(SameImage(context.alphaImage, reference.alphaImage));
        EXPECT_FALSE(context.changed[Foreground]);
    }
}

TEST_F(RunCancel, StagesAreReportedInOrderAndNamed)
{
    // Records every stage the run enters.
    class Recorder : public RunProgress {
    public:
        std::vector<RunStage> stages;

    protected:
        void Reported() override
        {
            if (stages.empty() || stages.back() != Stage())
                stages.push_back(Stage());
        }
    };
    CSegmentContext context;
    context.SetFrame(DiskFrame());
    AddFirstStrokes(context);
    context.AddStroke(HardBoundary, Line(20, 12, 40, 12, 1));
    Recorder progress;
    ::testing::internal::CaptureStdout();
    const RunStatus status = RunSegmentation(context, &progress).status;
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, RunStatus::Done);
    const std::vector<RunStage> expected = {RunStage::Seeds,   RunStage::ColourModel,     RunStage::Solve,
                                            RunStage::Contour, RunStage::CleanUp,         RunStage::BoundaryStrokes,
                                            RunStage::WritingFiles};
    EXPECT_EQ(progress.stages, expected);
    for (RunStage stage : expected)
        EXPECT_STRNE(RunStageName(stage), "");
    EXPECT_STREQ(RunStageName(RunStage::Idle), "");
    EXPECT_FALSE(progress.Cancelled());
}

TEST(RunProgressTest, FractionIsClampedAndCancelSticks)
{
    RunProgress progress;
    EXPECT_EQ(progress.Stage(), RunStage::Idle);
    progress.Enter(RunStage::Solve);
    const std::pair<double, double> cases[] = {{-1.0, 0.0}, {0.25, 0.25}, {7.0, 1.0}, {std::nan(""), 0.0}};
    for (const auto& [given, kept] : cases) {
        progress.SetFraction(given);
        EXPECT_EQ(progress.Fraction(), kept) << given;
    }
    progress.Enter(RunStage::Contour);
    EXPECT_EQ(progress.Fraction(), 0.0);
    EXPECT_FALSE(IsCancelled(&progress));
    EXPECT_FALSE(IsCancelled(nullptr));
    progress.Cancel();
    progress.Enter(RunStage::CleanUp);
    EXPECT_TRUE(IsCancelled(&progress));
}

} // namespace
