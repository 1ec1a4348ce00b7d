/*
 * Checks how a segmentation of one frame is carried through a synthetic sequence with a moving
 * disc, whose true mask is known for each frame. The fixture segments frame 0 from seeds, hands
 * that context to PropagateSequence and collects the later masks through the request's callbacks,
 * which also supply frames and corrections, write files and can stop the run. The remaining tests
 * call the two building blocks directly: CarrySeeds, which turns one frame's mask into seeds for
 * the next, and WarpStrokes, which moves strokes along a flow field. The real segmenters run here,
 * so results are compared by overlap, not by exact pixels, except where two runs must agree.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "context/Propagation.h"
#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/SequencePropagation.h"
#include "grabcut/GrabCut.h"
#include "imaging/OutputFiles.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Gmm.h"
#include "support/DiscSequence.h"

namespace fs = std::filesystem;

namespace {

using namespace disc;

// Runs in a scratch folder (the segmenters write their diagnostic files into
// the working directory) with the standard output kept quiet.
class PropagationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldDir = fs::current_path();
        m_dir = fs::temp_directory_path() /
                ("lumeron-propagation-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        // rdbuf returns the buffer it replaces, which has to be kept for TearDown.
        m_oldCout = std::cout.rdbuf(m_sink.rdbuf());
    }
    void TearDown() override
    {
        // std::cout outlives the fixture, so it must get its own buffer back before m_sink is
        // destroyed, or later output would go to a dead buffer.
        std::cout.rdbuf(m_oldCout);
        fs::current_path(m_oldDir);
        fs::remove_all(m_dir);
    }

    // Frame 0 segmented from its seeds with the given method.
    static std::unique_ptr<CSegmentContext> FirstFrame(const CDiscSequence& sequence, int method)
    {
        // The seeds are set as a finished image, not as strokes. The caller receives ownership,
        // which PropagateSequence then takes over.
        auto context = std::make_unique<CSegmentContext>();
        context->params.method = method;
        context->SetFrame(sequence.Frame(0));
        context->seedImage = sequence.Seeds(0);
        // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that
        // returns void.
        EXPECT_EQ(RunSegmentation(*context).status, RunStatus::Done);
        return context;
    }

    // Propagates to frame `last`, keeping every mask; `corrections` by frame number.
    static SequenceOutcome Run(const CDiscSequence& sequence, int method, int last, std::map<int, cv::Mat>& masks,
                               const std::map<int, std::vector<SessionStroke>>& corrections = {},
                               int cancelAfter = -1)
    {
        // The callbacks capture locals and parameters by reference; that holds because
        // PropagateSequence is called, and finishes with them, before this function returns.
        SequenceRequest request;
        request.last = last;
        request.loadFrame = [&](int n, std::string&) { return sequence.Frame(n); };
        request.correctionFor = [&](int n) {
            // A frame without an entry gets an empty list, which means no correction.
            auto it = corrections.find(n);
            return it == corrections.end() ? std::vector<SessionStroke>() : it->second;
        };
        request.onFrame = [&](const PropagatedFrame& done) {
            // Cloned so that the map has pixels of its own, whatever later happens to the context.
            masks[done.number] = done.context->maskImage.clone();
            EXPECT_EQ(done.foregroundArea, cv::countNonZero(done.context->maskImage));
            // Returning false stops the run after this frame. The default of -1 matches no frame
            // number, so such a run goes to its end.
            return done.number != cancelAfter;
        };
        return PropagateSequence(FirstFrame(sequence, method), 0, request);
    }

    fs::path m_oldDir, m_dir;
    // Takes the text that would have gone to the standard output.
    std::ostringstream m_sink;
    std::streambuf* m_oldCout = nullptr;
};

TEST_F(PropagationTest, MaskFollowsAMovingDiscForTwentyFrames)
{
    struct Case {
        const char* name;
        int method;
    };
    const Case cases[] = {{"random walks", 1}, {"GrabCut", 0}};
    // The disc starts at (26, 30) and moves by (3, 1.5) a frame, so after twenty frames it is (60,
    // 30) further on.
    const CDiscSequence sequence({26, 30}, {3, 1.5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, cv::Mat> masks;
        const SequenceOutcome outcome = Run(sequence, c.method, 20, masks);
        EXPECT_EQ(outcome.status, SequenceStatus::Completed) << outcome.message;
        EXPECT_EQ(outcome.lastDone, 20);
        // Twenty and not twenty-one: frame 0 is the starting point and is not reported to onFrame.
        ASSERT_EQ(masks.size(), 20u);
        for (const auto& [n, mask] : masks)
            EXPECT_GE(IoU(mask, sequence.Mask(n)), 0.9) << "frame " << n;
        // The last frame has a stricter limit than the others: errors that added up from frame to
        // frame would show most here.
        EXPECT_GE(IoU(masks[20], sequence.Mask(20)), 0.95);
    }
}

// A segmenter that notes the colour models it was handed before each run and
// the ones it ended with.
template <class Base>
class CModelWatcher : public Base {
public:
    // The vectors are shared by the watchers of all frames and belong to the test, which must keep
    // them alive until the sequence is done.
    CModelWatcher(const cv::Mat& frame, const SegmentParams& params, std::vector<ColourModels>& given,
                  std::vector<ColourModels>& ended)
        : Base(frame, params), m_given(given), m_ended(ended)
    {
    }
    void Segment(bool incremental) override
    {
        // Noted before the base class runs, as this is the state the previous frame handed over.
        // The this-> is required because the member belongs to a base that depends on the template
        // parameter.
        m_given.push_back(this->m_carried);
        Base::Segment(incremental);
        m_ended.push_back(this->FinalColourModels());
    }

private:
    std::vector<ColourModels>& m_given;
    std::vector<ColourModels>& m_ended;
};

// Exact comparison is right here, since a model handed on unchanged has identical numbers. The
// counts are compared first so that the loop never indexes past the shorter model; means and
// weights are what it compares.
bool SameModel(const CGmm& a, const CGmm& b)
{
    if (a.GetComponentCount() != b.GetComponentCount())
        return false;
    for (unsigned i = 0; i < a.GetComponentCount(); ++i)
        for (int k = 0; k < 3; ++k)
            if (a[i].mean[k] != b[i].mean[k] || a[i].weight != b[i].weight)
                return false;
    return true;
}

// Each frame's segmenter starts from the models the one before ended with
// (and refits them to its own seeds); unless the run is told not to carry them.
TEST_F(PropagationTest, ColourModelsGoFromEachFrameToTheNext)
{
    struct Case {
        const char* name;
        int method;
        bool carry;
    };
    const Case cases[] = {{"random walks", 1, true}, {"GrabCut", 0, true}, {"random walks afresh", 1, false},
                          {"GrabCut afresh", 0, false}};
    const CDiscSequence sequence({26, 30}, {3, 1.5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ColourModels> given, ended;
        auto first = std::make_unique<CSegmentContext>();
        first->params.method = c.method;
        // The return type is spelled out because the two branches return pointers to different
        // classes. The hook set on the first context also serves the later frames, as the four
        // recorded runs below show.
        first->makeSegmenter = [&](const cv::Mat& frame, const SegmentParams& params) -> std::unique_ptr<CSegment> {
            if (params.method == 0)
                return std::make_unique<CModelWatcher<CGrabCut>>(frame, params, given, ended);
            return std::make_unique<CModelWatcher<CRandomWalks>>(frame, params, given, ended);
        };
        first->SetFrame(sequence.Frame(0));
        first->seedImage = sequence.Seeds(0);
        ASSERT_EQ(RunSegmentation(*first).status, RunStatus::Done);

        SequenceRequest request;
        // Frames 1 to 3 are propagated; with frame 0 that makes four Segment calls, hence the four
        // entries expected in both vectors.
        request.last = 3;
        request.carryColourModels = c.carry;
        request.loadFrame = [&](int n, std::string&) { return sequence.Frame(n); };
        std::map<int, cv::Mat> masks;
        request.onFrame = [&](const PropagatedFrame& done) {
            masks[done.number] = done.context->maskImage.clone();
            return true;
        };
        ASSERT_EQ(PropagateSequence(std::move(first), 0, request).status, SequenceStatus::Completed);
        ASSERT_EQ(given.size(), 4u);
        ASSERT_EQ(ended.size(), 4u);
        EXPECT_FALSE(given[0]) << "the first frame fits its own";
        // Entry n of given belongs with entry n - 1 of ended: what a frame received against what
        // the frame before it finished with.
        for (size_t n = 1; n < given.size(); ++n) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(ended[n - 1]);
            // A set of models converts to true when it holds some, so without carrying each frame
            // must start with an empty one.
            ASSERT_EQ(bool(given[n]), c.carry);
            if (c.carry) {
                EXPECT_TRUE(SameModel(*given[n].foreground, *ended[n - 1].foreground));
                EXPECT_TRUE(SameModel(*given[n].background, *ended[n - 1].background));
            }
            // The mask has to follow the disc with and without carried models.
            EXPECT_GE(IoU(masks[static_cast<int>(n)], sequence.Mask(static_cast<int>(n))), 0.9);
        }
    }
}

TEST_F(PropagationTest, MaskShrinksToNothingOnceTheDiscHasLeftAndNotBefore)
{
    // Leaves through the right edge at 5 px a frame: partly out from frame 4,
    // wholly out from frame 11 on.
    const CDiscSequence sequence({84, 45}, {5, 0});
    std::map<int, cv::Mat> masks;
    const SequenceOutcome outcome = Run(sequence, 1, 16, masks);
    EXPECT_EQ(outcome.status, SequenceStatus::Completed) << outcome.message;
    for (const auto& [n, mask] : masks) {
        const int truth = cv::countNonZero(sequence.Mask(n));
        // Between 1 and 199 pixels nothing is checked: on so thin a sliver a few pixels move the
        // overlap a lot. With 200 or more the mask must match, with none it must be empty.
        if (truth >= 200) {
            EXPECT_GE(IoU(mask, sequence.Mask(n)), 0.85) << "frame " << n;
        } else if (truth == 0) {
            EXPECT_EQ(cv::countNonZero(mask), 0) << "frame " << n;
        }
    }
    // Makes sure that the sequence really reaches frames without a disc, so that the empty-mask
    // check above is not skipped unnoticed.
    EXPECT_EQ(cv::countNonZero(sequence.Mask(11)), 0);
}

TEST_F(PropagationTest, CorrectionChangesItsFrameAndTheLaterOnesOnly)
{
    const CDiscSequence sequence({26, 30}, {3, 1.5});
    std::map<int, cv::Mat> plain, corrected;
    // The same run without a correction is the baseline; frames 1 to 4 must match it pixel for
    // pixel.
    Run(sequence, 1, 8, plain);

    // At frame 5 the user declares the disc's lower half background.
    const cv::Point c = sequence.Centre(5);
    // A horizontal background stroke 4 pixels below the centre, reaching 20 pixels to each side.
    SessionStroke cut{Background, Stroke{{{c.x - 20.0, c.y + 4.0}, {c.x + 20.0, c.y + 4.0}}, 3}};
    const SequenceOutcome outcome = Run(sequence, 1, 8, corrected, {{5, {cut}}});
    ASSERT_EQ(outcome.status, SequenceStatus::Completed) << outcome.message;
    for (int n = 1; n <= 8; ++n) {
        // Comparing two masks gives 255 where they differ, so this counts the differing pixels.
        const int differing = cv::countNonZero(plain[n] != corrected[n]);
        if (n < 5)
            EXPECT_EQ(differing, 0) << "frame " << n;
        else
            EXPECT_GT(differing, 100) << "frame " << n;
    }
    // Below the stroke is no longer foreground.
    EXPECT_EQ(corrected[5].at<uchar>(c.y + 10, c.x), 0);
}

TEST_F(PropagationTest, CancelKeepsTheFramesDoneSoFar)
{
    const CDiscSequence sequence({26, 30}, {3, 1.5});
    std::map<int, cv::Mat> whole, cancelled;
    Run(sequence, 1, 6, whole);
    // The last argument makes onFrame return false at frame 3.
    const SequenceOutcome outcome = Run(sequence, 1, 6, cancelled, {}, 3);
    EXPECT_EQ(outcome.status, SequenceStatus::Cancelled);
    // The frame whose callback asked to stop is itself complete and counts as done.
    EXPECT_EQ(outcome.lastDone, 3);
    ASSERT_EQ(cancelled.size(), 3u);
    for (const auto& [n, mask] : cancelled)
        EXPECT_EQ(cv::countNonZero(mask != whole[n]), 0) << "frame " << n;
}

TEST_F(PropagationTest, MissingFrameEndsTheRunAfterTheFrameBefore)
{
    const CDiscSequence sequence({26, 30}, {3, 1.5});
    SequenceRequest request;
    request.last = 6;
    std::vector<int> reported;
    request.loadFrame = [&](int n, std::string& error) {
        // An empty image tells the run that the frame is missing; the text put into error comes
        // back as the outcome's message.
        if (n == 4) {
            error = "frame 4 is missing";
            return cv::Mat();
        }
        return sequence.Frame(n);
    };
    request.onFrame = [&](const PropagatedFrame& done) {
        reported.push_back(done.number);
        return true;
    };
    const SequenceOutcome outcome = PropagateSequence(FirstFrame(sequence, 1), 0, request);
    EXPECT_EQ(outcome.status, SequenceStatus::MissingFrame);
    // Frame 3 is the last one done, and frames 5 and 6 are not tried after the gap.
    EXPECT_EQ(outcome.lastDone, 3);
    EXPECT_EQ(outcome.message, "frame 4 is missing");
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3}));
}

// Each frame's files are one set committed after the frame: a frame whose
// file cannot be written fails the run there, leaves nothing of its own (not
// even the segmenter's files) and the earlier frames' files as they were.
TEST_F(PropagationTest, FrameWhoseFilesFailLeavesTheEarlierFramesFiles)
{
    const CDiscSequence sequence({26, 30}, {3, 1.5});
    SequenceRequest request;
    request.last = 5;
    request.loadFrame = [&](int n, std::string&) { return sequence.Frame(n); };
    request.writeFrame = [&](const PropagatedFrame& done) {
        fs::remove("foreground.bmp"); // the segmenter's own file comes back only with a committed frame
        // For frame 3 this write comes before the failing one, so the absence of mask3.png at the
        // end shows that the whole set was dropped, not just the file that failed.
        WriteRunImage("mask" + std::to_string(done.number) + ".png", done.context->maskImage);
        // Other frames return true at once; only frame 3 goes on to the write, which fails because
        // its folder does not exist.
        return done.number != 3 || WriteRunImage("no-such-folder/mask3.png", done.context->maskImage);
    };
    std::vector<int> reported;
    request.onFrame = [&](const PropagatedFrame& done) {
        // onFrame comes after the commit, so the frame's own files must already be there under
        // their final names.
        reported.push_back(done.number);
        EXPECT_TRUE(fs::exists("mask" + std::to_string(done.number) + ".png"));
        EXPECT_TRUE(fs::exists("foreground.bmp"));
        return true;
    };
    const SequenceOutcome outcome = PropagateSequence(FirstFrame(sequence, 1), 0, request);
    EXPECT_EQ(outcome.status, SequenceStatus::Failed);
    EXPECT_EQ(outcome.lastDone, 2);
    EXPECT_NE(outcome.message.find("no-such-folder"), std::string::npos) << outcome.message;
    EXPECT_EQ(reported, (std::vector<int>{1, 2}));
    EXPECT_TRUE(fs::exists("mask2.png"));
    EXPECT_FALSE(fs::exists("mask3.png"));
    // Frame 3's callback deleted the copy left by frame 2, and its own set was never committed, so
    // no foreground.bmp remains.
    EXPECT_FALSE(fs::exists("foreground.bmp"));
    // No file whose name begins with a dot may be left over from the abandoned set.
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST(CarrySeeds, SeedsLeaveABandAroundTheMovedOutline)
{
    const CDiscSequence sequence({50, 45}, {4, 0});
    // The true mask of frame 0 is passed in both mask arguments, so the result depends only on the
    // carrying and not on a segmenter's errors.
    const cv::Mat mask = sequence.Mask(0);
    const CarriedSeeds carried = CarrySeeds(sequence.Frame(0), mask, mask, sequence.Frame(1));
    ASSERT_TRUE(carried.objectPresent);
    EXPECT_GE(IoU(carried.warpedMask, sequence.Mask(1)), 0.9);
    cv::Mat fgSeeds, bgSeeds;
    // Equal lower and upper bounds select exactly one colour: red for foreground seeds, blue for
    // background ones.
    cv::inRange(carried.seedImage, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), fgSeeds);
    cv::inRange(carried.seedImage, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), bgSeeds);
    const cv::Mat truth = sequence.Mask(1);
    // Every seed on the right side of the true outline, and a band left open around it.
    EXPECT_EQ(cv::countNonZero(fgSeeds & ~truth), 0);
    EXPECT_EQ(cv::countNonZero(bgSeeds & truth), 0);
    // Guards against passing with hardly any seeds, since an empty seed image would satisfy the
    // two checks above. The background must cover more than half the frame.
    EXPECT_GT(cv::countNonZero(fgSeeds), 200);
    EXPECT_GT(cv::countNonZero(bgSeeds), kWidth * kHeight / 2);
    const cv::Point c = sequence.Centre(1);
    // One radius to the right of the centre is a point on the outline itself, which must carry no
    // seed.
    EXPECT_EQ(carried.seedImage.at<cv::Vec3b>(c.y, c.x + kRadius), cv::Vec3b(0, 0, 0));
}

TEST(CarrySeeds, NothingCarriedFromAnEmptyMask)
{
    const CDiscSequence sequence({50, 45}, {4, 0});
    const cv::Mat empty = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
    // With no object to move, the result must say so and its warped mask must hold no foreground.
    const CarriedSeeds carried = CarrySeeds(sequence.Frame(0), empty, empty, sequence.Frame(1));
    EXPECT_FALSE(carried.objectPresent);
    EXPECT_EQ(cv::countNonZero(carried.warpedMask), 0);
}

TEST(WarpStrokes, PointsMoveWithTheFlowAndLeaveWithTheFrame)
{
    // A flow of 3 right and 2 up at every pixel of a frame 30 wide and 20 high, so valid x runs
    // from 0 to 29 and valid y from 0 to 19.
    cv::Mat flow(20, 30, CV_32FC2, cv::Scalar(3.0f, -2.0f));
    const std::vector<Stroke> strokes = {
        {{{5, 10}, {10, 10}}, 2}, // stays inside
        {{{27, 5}, {20, 5}}, 1},  // first point leaves on the right
        {{{4, 1}}, 3},            // leaves at the top: the stroke goes
    };
    const std::vector<Stroke> moved = WarpStrokes(strokes, flow);
    // (27, 5) would land on (30, 3), just past the last column, so that stroke keeps only (20, 5),
    // moved to (23, 3). (4, 1) would land on (7, -1), and a stroke with no point left is dropped.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].points, (std::vector<Point2D>{{8, 8}, {13, 8}}));
    // The width is carried over unchanged; only the points move.
    EXPECT_EQ(moved[0].width, 2);
    EXPECT_EQ(moved[1].points, (std::vector<Point2D>{{23, 3}}));
}

} // namespace
