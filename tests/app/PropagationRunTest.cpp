/*
 * Drives a segmentation from one frame of a disc sequence through the frames after it, and checks
 * the results the document holds against the files on disk. SetUp makes a scratch folder the
 * working directory, writes the frames there and segments frame 0, which gives a run its starting
 * result. Propagate prepares a job from the current frame, runs it and hands the results back to
 * the document through a callback. MaskOf reads them by stepping through the document, while the
 * tests open mask and alpha files by names relative to that folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/LumeronDoc.h"
#include "app/PropagationRun.h"
#include "app/SequenceExportJob.h"
#include "context/SegmentPipeline.h"
#include "support/DiscSequence.h"

namespace fs = std::filesystem;
using namespace disc;

namespace {

// Frames 000-006 of a disc sequence in a scratch folder that is also the
// results folder; the document has frame 0 open and segmented from strokes.
class DocPropagation : public ::testing::Test {
protected:
    static constexpr int kLast = 6;

    void SetUp() override
    {
        m_previous = fs::current_path();
        // Process id and test name keep the folders of tests running side by side apart.
        m_dir = fs::temp_directory_path() / ("lumeron-doc-propagation-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Has to come before the frames are written: Frame() builds its paths from the working
        // directory, and the tests look for result files by bare name.
        fs::current_path(m_dir);
        m_oldCout = std::cout.rdbuf(m_sink.rdbuf());
        for (int n = 0; n <= kLast; ++n)
            ASSERT_TRUE(cv::imwrite(Frame(n), m_sequence.Frame(n)));
        std::string error;
        ASSERT_TRUE(m_doc.Open(Frame(0), error)) << error;
        const cv::Point c = m_sequence.Centre(0);
        m_doc.AddStroke(Foreground, Stroke{{{c.x - 8.0, c.y + 0.0}, {c.x + 8.0, c.y + 0.0}}, 3});
        // A closed loop 3 pixels in from the frame's edge: kWidth - 4 is as far from the last
        // column, kWidth - 1, as 3 is from column 0.
        m_doc.AddStroke(Background, Stroke{{{3, 3}, {kWidth - 4.0, 3}, {kWidth - 4.0, kHeight - 4.0}, {3, kHeight - 4.0}, {3, 3}}, 3});
        ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    }
    void TearDown() override
    {
        // std::cout must get its own buffer back while m_sink still exists, or later output would
        // go to a destroyed stream.
        std::cout.rdbuf(m_oldCout);
        // Leave the folder before deleting it; the next test's SetUp asks for the current path,
        // which fails in a removed directory.
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }
    static std::string Frame(int n) { return (fs::current_path() / NumberedResultName("f", n)).string(); }

    // Propagates from the current frame to `last`, handing each frame to the document.
    SequenceOutcome Propagate(int last, int cancelAfter = -1)
    {
        PropagationJob job;
        std::string error;
        EXPECT_TRUE(PreparePropagation(m_doc, last, job, error)) << error;
        std::vector<int32_t> begun;
        PropagationCallbacks callbacks;
        int32_t reported = -1;
        callbacks.onBegin = [&](int32_t n) { begun.push_back(n); };
        // The document learns of a result only here. Noting the number as well lets the cancel
        // check stop a run after a chosen frame: with cancelAfter 3 it turns true once frame 3 has
        // been handed over.
        callbacks.onFrame = [&](int32_t n, const CarriedResult& result) {
            reported = n;
            m_doc.TakeCarriedResult(n, result);
        };
        callbacks.cancelled = [&] { return reported == cancelAfter; };
        const SequenceOutcome outcome = RunPropagation(job, callbacks);
        // The starting frame already has its result, so the run begins one later. This also relies
        // on the run leaving the document's current frame where it was.
        EXPECT_EQ(begun.front(), m_doc.frameNumber + 1);
        return outcome;
    }
    // The result mask the document holds for frame `n` (it steps there and back).
    cv::Mat MaskOf(int n)
    {
        const int32_t here = m_doc.frameNumber;
        std::string error;
        m_doc.GoToFrame(n, error);
        // A cv::Mat copy shares its pixels, so the clone keeps this mask independent of the
        // context when the document steps back.
        cv::Mat mask = m_doc.context->maskImage.clone();
        m_doc.GoToFrame(here, error);
        return mask;
    }

    CDiscSequence m_sequence{{26, 30}, {3, 1.5}};
    CLumeronDoc m_doc;
    fs::path m_previous, m_dir;
    std::ostringstream m_sink;
    std::streambuf* m_oldCout = nullptr;
};

TEST_F(DocPropagation, EveryFrameKeepsItsResultInMemoryAndAsFiles)
{
    const SequenceOutcome outcome = Propagate(kLast);
    ASSERT_EQ(outcome.status, SequenceStatus::Completed) << outcome.message;
    EXPECT_EQ(m_doc.FramesWithResults(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    // The status text counts from 1, so frames 0 to 6 read as 1-7.
    EXPECT_EQ(m_doc.FrameStatus(), "frame 1 of 7 | strokes on 1 | results on 1-7");
    for (int n = 0; n <= kLast; ++n) {
        SCOPED_TRACE(n);
        // Reading unchanged keeps the stored pixel type, so the next check proves the file itself
        // has one channel; a default read would convert it to colour.
        const cv::Mat file = cv::imread(NumberedResultName("mask", n), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(file.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(file != MaskOf(n)), 0) << "the file is the result the document shows";
        EXPECT_EQ(cv::imread(NumberedResultName("alpha", n), cv::IMREAD_UNCHANGED).type(), CV_8UC1);
        // Compared with the disc as drawn, so a mask that is consistent everywhere but has drifted
        // off the object still fails.
        EXPECT_GE(IoU(file, m_sequence.Mask(n)), 0.9);
    }
    // Stepping onto a propagated frame shows its result, without strokes of its own.
    std::string error;
    ASSERT_EQ(m_doc.GoToFrame(4, error), FrameStep::Loaded) << error;
    m_doc.displayMode = 2;
    const cv::Mat shown = ComposeView(m_doc, cv::Scalar::all(0));
    const cv::Point c = m_sequence.Centre(4);
    EXPECT_EQ(shown.at<cv::Vec3b>(c.y, c.x), cv::Vec3b(255, 255, 255));
    EXPECT_TRUE(m_doc.CorrectionStrokes(4).empty());
    // Mask and alpha files on disk do not count as saving the work.
    EXPECT_TRUE(m_doc.HasUnsavedWork());
}

TEST_F(DocPropagation, CancelKeepsTheFramesDoneWithTheirFiles)
{
    // Frame 3 is the last one handed over, so frames 1 to 3 join frame 0 and nothing may be
    // written for frame 4.
    const SequenceOutcome outcome = Propagate(kLast, 3);
    EXPECT_EQ(outcome.status, SequenceStatus::Cancelled);
    EXPECT_EQ(outcome.lastDone, 3);
    EXPECT_EQ(m_doc.FramesWithResults(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(fs::exists(NumberedResultName("mask", 3)));
    EXPECT_FALSE(fs::exists(NumberedResultName("mask", 4)));
    EXPECT_FALSE(fs::exists(NumberedResultName("alpha", 4)));
}

// Strokes on a propagated frame correct it: "Segment" there redoes it from the
// carried seeds plus the strokes, and propagating from there redoes only the
// frames after it. A later propagation from before it adds them again.
TEST_F(DocPropagation, StrokesOnAPropagatedFrameAreACorrection)
{
    ASSERT_EQ(Propagate(kLast).status, SequenceStatus::Completed);
    // Masks of the uncorrected run, the baseline for telling which frames the correction changes.
    std::map<int, cv::Mat> before;
    for (int n = 0; n <= kLast; ++n)
        before[n] = MaskOf(n);

    std::string error;
    ASSERT_EQ(m_doc.GoToFrame(3, error), FrameStep::Loaded) << error;
    const cv::Point c = m_sequence.Centre(3);
    // The disc's lower part painted over as background.
    m_doc.AddStroke(Background, Stroke{{{c.x - 20.0, c.y + 10.0}, {c.x + 20.0, c.y + 10.0}}, 9});
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    // Cloned because the later runs and steps between frames work on the same context.
    const cv::Mat corrected = m_doc.context->maskImage.clone();
    EXPECT_EQ(corrected.at<uchar>(c.y + 10, c.x), 0) << "under the stroke is background now";
    // Without the carried seeds a background stroke alone would be refused.
    EXPECT_EQ(corrected.at<uchar>(c.y - 8, c.x), 255) << "the carried foreground above it holds";
    // Guards against a correction that only touches a few pixels around the stroke's middle.
    EXPECT_GT(cv::countNonZero(corrected != before[3]), 100);

    // Starts at frame 3, so frames 4 to 6 are computed again from the corrected mask. Frames 0 to
    // 2 must match the baseline exactly, and frame 3 must differ by just as many pixels as the
    // correction did.
    ASSERT_EQ(Propagate(kLast).status, SequenceStatus::Completed);
    for (int n = 0; n <= kLast; ++n) {
        SCOPED_TRACE(n);
        const int differing = cv::countNonZero(MaskOf(n) != before[n]);
        if (n <= 3)
            EXPECT_EQ(differing, n < 3 ? 0 : cv::countNonZero(corrected != before[3]));
        else
            EXPECT_GT(differing, 50) << "the correction goes on (the disc has about 800 px)";
    }
    EXPECT_EQ(cv::countNonZero(cv::imread(NumberedResultName("mask", 3), cv::IMREAD_GRAYSCALE) != corrected), 0);

    // From frame 0 again: frame 3's stroke is a correction when the run gets there.
    ASSERT_EQ(m_doc.GoToFrame(0, error), FrameStep::Loaded) << error;
    // This run passes through frame 3 and computes it anew. The pixel under the stroke must be
    // background again, and the stroke must still be there once, neither lost nor doubled.
    ASSERT_EQ(Propagate(kLast).status, SequenceStatus::Completed);
    EXPECT_EQ(MaskOf(3).at<uchar>(c.y + 10, c.x), 0);
    EXPECT_EQ(m_doc.CorrectionStrokes(3).size(), 1u);
}

TEST_F(DocPropagation, ExportSequenceWritesEveryFrameWithAResult)
{
    // Stops at frame 4, so five frames have results while frames 5 and 6 have only their pictures.
    ASSERT_EQ(Propagate(4).status, SequenceStatus::Completed);
    fs::create_directories("export");
    const SequenceExportOutcome outcome = ExportSequence(SequenceExportFor(m_doc, "export"));
    ASSERT_EQ(outcome.status, ExportStatus::Written) << outcome.message;
    EXPECT_EQ(outcome.framesWritten, 5);
    for (int n = 0; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const cv::Mat cutout = cv::imread("export/" + NumberedResultName("cutout", n), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(cutout.type(), CV_8UC4);
        cv::Mat colour;
        cv::cvtColor(cutout, colour, cv::COLOR_BGRA2BGR);
        // With alpha dropped, the largest channel difference must be 0: the cut-out keeps full
        // colour even where it is transparent, not colour scaled by alpha.
        EXPECT_EQ(cv::norm(colour, m_sequence.Frame(n), cv::NORM_INF), 0) << "the frame's own picture";
        const cv::Mat mask = cv::imread("export/" + NumberedResultName("mask", n), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(cv::countNonZero(mask != MaskOf(n)), 0);
    }
    EXPECT_FALSE(fs::exists("export/" + NumberedResultName("mask", 5)));
}

TEST_F(DocPropagation, RefusedWithoutAResultOrALaterFrame)
{
    PropagationJob job;
    std::string error;
    // The document is on frame 0, so a last frame of 0 leaves nothing to propagate to.
    EXPECT_FALSE(PreparePropagation(m_doc, 0, job, error));
    EXPECT_NE(error.find("no frame after"), std::string::npos) << error;
    // Frame 2 was neither segmented nor reached by a run, so there is no result to start from,
    // though later frames exist.
    ASSERT_EQ(m_doc.GoToFrame(2, error), FrameStep::Loaded);
    // Emptied so the text found below can only come from the second refusal.
    error.clear();
    EXPECT_FALSE(PreparePropagation(m_doc, kLast, job, error));
    EXPECT_NE(error.find("Segment first"), std::string::npos) << error;
}

} // namespace
