/*
 * Drives RunSegmentation and GuardedRun on small contexts and checks what they leave behind:
 * result images, change flags, the written file and the segmenter itself. A fake segmenter stands
 * in for the real ones through the context's makeSegmenter hook and derives its images straight
 * from the seed map, so a single pixel tells which seeds a run saw. It records its calls in a log
 * owned by the fixture, and the tests steer it through the same log. Most tests follow one path:
 * add strokes, run, change one thing, run again, then compare the log and the images with those of
 * the run before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "randomwalks/RandomWalks.h"
#include "segment/Segment.h"

namespace {

// What the pipeline asked of the segmenters it built.
struct FakeLog {
    // Goes up by one per constructed segmenter, so a test can tell a rebuilt segmenter from a
    // reused one.
    int built = 0;
    int seedsSet = 0;
    std::vector<bool> segmentCalls; // the `incremental` argument of each Segment call
    int hardApplied = 0;
    // Both switches stay on until a test turns them off; one run does not use them up.
    bool refuse = false;            // the next Segment calls refuse
    bool cancel = false;            // the next Segment calls cancel their run half-way
    SegmentParams lastParams;
};

// Foreground where the seed map says so; alpha 1 there and 0.25 elsewhere, so
// that every result image shows which seeds the last Segment call saw. Refuses,
// as the real segmenters do, without a foreground and a background seed.
class CFakeSegmenter : public CSegment {
public:
    // The log is held by reference, so it must outlive every segmenter built with it; the
    // parameters are copied into it at construction, the one moment the fake looks at them.
    CFakeSegmenter(const cv::Mat& frame, const SegmentParams& params, FakeLog& log) : m_log(log)
    {
        InitImages(frame);
        ++m_log.built;
        m_log.lastParams = params;
    }
    void Segment(bool incremental) override
    {
        // Logged before the refusal check, so refused calls count in segmentCalls too.
        m_log.segmentCalls.push_back(incremental);
        const bool hasFg = cv::countNonZero(m_seedMap == kSeedCode[Foreground]) > 0;
        const bool hasBg = cv::countNonZero(m_seedMap == kSeedCode[Background]) > 0;
        if (m_log.refuse || !hasFg || !hasBg) {
            m_refusal = "Draw at least one foreground and one background stroke.";
            return;
        }
        // A segmenter that refused once may succeed later, so the old message has to go.
        m_refusal.clear();
        // The comparison gives 255 where the seed is foreground and 0 elsewhere, which lets the
        // same image serve as result and as the mask for setTo below.
        m_mask = (m_seedMap == kSeedCode[Foreground]);
        m_alphaMap.setTo(0.25f);
        m_alphaMap.setTo(1.0f, m_mask);
        // A run started without a RunProgress has none to cancel, hence the second test.
        if (m_log.cancel && Progress()) {
            // Half a run: the images hold something no caller may keep.
            m_mask.setTo(255);
            Progress()->Cancel();
        }
    }
    void SegmentVariant(bool) override {}
    void SetSeeds(const cv::Mat& seedImage) override
    {
        ++m_log.seedsSet;
        DecodeSeeds(seedImage);
    }
    void SetParameters(const SegmentParams&) override {}
    void ApplyHardBoundary() override { ++m_log.hardApplied; }

private:
    FakeLog& m_log;
};

// A two-point stroke; the tests use horizontal or vertical ones so that the pixels they cover are
// easy to name.
Stroke Line(double x0, double y0, double x1, double y1, int width)
{
    Stroke s;
    s.points = {{x0, y0}, {x1, y1}};
    s.width = width;
    return s;
}

// Gives an empty string when the file cannot be opened, so a missing file compares unequal to one
// with content.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Size and type are tested first because comparing matrices of different shape throws. The
// comparison yields one value per channel, and reshape(1) turns that into the single channel
// countNonZero requires.
bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// A 40 x 30 frame, a fresh temporary working directory and a fake segmenter.
class PipelineTest : public ::testing::Test {
protected:
    // The process id and test name keep tests that run at the same time out of each other's
    // folder. The pipeline writes foreground.bmp by a relative name, so the working directory has
    // to move there before the first run.
    void SetUp() override
    {
        m_oldDir = std::filesystem::current_path();
        m_dir = std::filesystem::temp_directory_path() /
                ("lumeron-pipeline-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
        // The hook captures the fixture, so a segmenter built by any context that copies this hook
        // reports to the same m_log.
        m_context.makeSegmenter = [this](const cv::Mat& frame, const SegmentParams& params) {
            return std::make_unique<CFakeSegmenter>(frame, params, m_log);
        };
        // The matrix takes rows before columns: 30 high, 40 wide. Pixel reads below use the same
        // order, so at(5, 10) is y 5, x 10.
        cv::Mat frame(30, 40, CV_8UC3, cv::Scalar(40, 90, 160));
        m_context.SetFrame(frame);
    }
    void TearDown() override
    {
        // Step out of the folder before deleting it, so that the process is not left in a
        // directory that no longer exists.
        std::filesystem::current_path(m_oldDir);
        std::filesystem::remove_all(m_dir);
    }
    // Foreground on row 5 from x 5 to 15, background on row 25 from x 5 to 35. The tests therefore
    // read (5, 10) as a foreground pixel, (25, 20) as a background one and (15, 20) as one without
    // a seed.
    void AddSeeds()
    {
        m_context.AddStroke(Foreground, Line(5, 5, 15, 5, 2));
        m_context.AddStroke(Background, Line(5, 25, 35, 25, 2));
    }

    // Declared before m_context so that it is destroyed after it: the context's segmenter holds a
    // reference to this log.
    FakeLog m_log;
    CSegmentContext m_context;
    std::filesystem::path m_oldDir;
    std::filesystem::path m_dir;
};

TEST_F(PipelineTest, FirstRunBuildsSegmenterAndStoresEveryResult)
{
    AddSeeds();
    const RunResult result = RunSegmentation(m_context);

    EXPECT_EQ(result.status, RunStatus::Done);
    EXPECT_EQ(m_log.built, 1);
    // One call, and not incremental, as a new segmenter has no earlier result to build on.
    EXPECT_EQ(m_log.segmentCalls, std::vector<bool>{false});
    EXPECT_NE(m_context.pathFinder, nullptr);
    EXPECT_TRUE(m_context.segmenterReady);
    EXPECT_EQ(m_context.lastMode, 0);
    EXPECT_FALSE(m_context.changed[Foreground]);
    EXPECT_FALSE(m_context.changed[Background]);

    ASSERT_EQ(m_context.seedImage.size(), m_context.frame.size());
    // Channels are in blue, green, red order: foreground strokes are drawn red, background strokes
    // blue.
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(5, 10), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(25, 20), cv::Vec3b(255, 0, 0));

    // alpha 1 -> 255, 0.25 -> 64 (0.25 * 255 + 0.5, fraction cut off)
    EXPECT_EQ(m_context.alphaImage.type(), CV_8UC1);
    EXPECT_EQ(m_context.alphaImage.at<uchar>(5, 10), 255);
    EXPECT_EQ(m_context.alphaImage.at<uchar>(15, 20), 64);
    EXPECT_EQ(m_context.maskImage.at<uchar>(5, 10), 255);
    EXPECT_EQ(m_context.maskImage.at<uchar>(15, 20), 0);
    // Outside the mask the foreground image is white and inside it keeps the frame's colour; the
    // background image has grey 128 where the object was cut out.
    EXPECT_EQ(m_context.foregroundImage.at<cv::Vec3b>(15, 20), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(m_context.foregroundImage.at<cv::Vec3b>(5, 10), cv::Vec3b(40, 90, 160));
    EXPECT_EQ(m_context.backgroundImage.at<cv::Vec3b>(5, 10), cv::Vec3b(128, 128, 128));

    // BMP stores pixels without loss, so the file can be compared exactly with the image in
    // memory.
    const cv::Mat written = cv::imread("foreground.bmp", cv::IMREAD_COLOR);
    EXPECT_TRUE(SameImage(written, m_context.foregroundImage));
}

TEST_F(PipelineTest, RunWithoutNewStrokesReseedsButDoesNotSegment)
{
    AddSeeds();
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    const std::string first = ReadBytes("foreground.bmp");
    // Copying a cv::Mat shares its pixels. Holding the old buffer also keeps its address from
    // being reused, so the pointer comparison below is meaningful, while the clone shows whether
    // the shared pixels were written to.
    const cv::Mat heldAlpha = m_context.alphaImage;
    const cv::Mat heldSeeds = m_context.seedImage;
    const cv::Mat alphaBefore = heldAlpha.clone();
    // Removed so that finding it again proves the second run wrote it.
    std::filesystem::remove("foreground.bmp");

    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);

    EXPECT_EQ(m_log.built, 1);
    // The seeds are handed to the segmenter on each run, but with no changed stroke Segment is not
    // called again.
    EXPECT_EQ(m_log.seedsSet, 2);
    EXPECT_EQ(m_log.segmentCalls, std::vector<bool>{false});
    ASSERT_TRUE(std::filesystem::exists("foreground.bmp"));
    EXPECT_EQ(ReadBytes("foreground.bmp"), first);
    // Results are replaced, not written over: whoever holds the earlier ones
    // (an undo history) keeps them as they were.
    EXPECT_NE(m_context.alphaImage.data, heldAlpha.data);
    EXPECT_TRUE(SameImage(heldAlpha, alphaBefore));
    EXPECT_EQ(m_context.seedImage.data, heldSeeds.data) << "nothing changed: the seeds are not redrawn";
}

TEST_F(PipelineTest, StrokesReachTheSeedsInDrawingOrder)
{
    AddSeeds();
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    const cv::Mat heldSeeds = m_context.seedImage;
    const cv::Mat seedsBefore = heldSeeds.clone();

    // Paint then erase: the eraser clears the foreground under it and counts
    // as a change of the seeds.
    m_context.AddStroke(Eraser, Line(5, 5, 8, 5, 4));
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(5, 6), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(5, 14), cv::Vec3b(0, 0, 255));
    // The second call is incremental: the segmenter was ready and only its seeds had changed.
    EXPECT_EQ(m_log.segmentCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(m_context.maskImage.at<uchar>(5, 6), 0);
    EXPECT_EQ(m_context.maskImage.at<uchar>(5, 14), 255);
    EXPECT_FALSE(m_context.changed[Eraser]);
    EXPECT_TRUE(SameImage(heldSeeds, seedsBefore)) << "the earlier seed image is not drawn over";

    // Erase then paint: a later stroke over the erased place paints, and stays
    // painted when another kind changes later.
    m_context.AddStroke(Foreground, Line(5, 5, 7, 5, 1));
    // Drawing order is what decides here. At x 6 the newest stroke paints over the eraser, while x
    // 8 lies beyond its end at x 7. Drawing by kind would fail one of the checks below: erasing
    // last would clear x 6, erasing first would leave x 8 red.
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(5, 6), cv::Vec3b(0, 0, 255));
    m_context.AddStroke(Background, Line(5, 15, 35, 15, 1));
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(5, 6), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(5, 8), cv::Vec3b(0, 0, 0)) << "still erased beyond the new stroke";
    EXPECT_EQ(m_context.maskImage.at<uchar>(5, 6), 255);
}

TEST_F(PipelineTest, ModeSwitchBuildsNewSegmenterWithoutNewStrokes)
{
    AddSeeds();
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);

    m_context.params.accurateMode = 1;
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    EXPECT_EQ(m_log.built, 2);
    EXPECT_EQ(m_log.lastParams.accurateMode, 1);
    // Both calls are full runs: the second segmenter is new, and it has to segment although no
    // stroke changed.
    EXPECT_EQ(m_log.segmentCalls, (std::vector<bool>{false, false}));
    EXPECT_EQ(m_context.lastMode, 1);
    EXPECT_NE(m_context.pathFinder, nullptr);

    // Other parameters reach a segmenter only when one is next built.
    m_context.params.beta = 42.0;
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    EXPECT_EQ(m_log.built, 2);
    // Still two calls: a changed beta alone neither builds a segmenter nor starts a segmentation.
    EXPECT_EQ(m_log.segmentCalls.size(), 2u);
}

// Boundary strokes keep their changed flag after a run, unlike the seed strokes, so for random
// walks the boundary stage runs again on every run, even one without new strokes.
TEST_F(PipelineTest, BoundaryFlagsStayAndTheStageRunsOnlyForRandomWalks)
{
    struct Case {
        int32_t method;
        int hardAppliedAfterTwoRuns;
    };
    // Two runs apply the boundary twice with method 1 and not at all with method 0.
    const Case cases[] = {{1, 2}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        CSegmentContext context;
        context.makeSegmenter = m_context.makeSegmenter;
        context.SetFrame(m_context.frame);
        context.params.method = c.method;
        // Assigned in place, not replaced by another object, because the shared hook hands out
        // references to this very log.
        m_log = FakeLog();
        context.AddStroke(Foreground, Line(5, 5, 15, 5, 2));
        context.AddStroke(Background, Line(5, 25, 35, 25, 2));
        Stroke hard = Line(20, 10, 20, 20, 1);
        // The stroke now has three points, the first two equal. The check on the segmenter's
        // stored stroke expects two, so the repeated point must be gone by then.
        hard.points.insert(hard.points.begin() + 1, hard.points.front()); // mouse stood still
        context.AddStroke(HardBoundary, hard);
        // Placed in the far corner, where it touches none of the other strokes and tests only the
        // eraser's flag.
        context.AddStroke(Eraser, Line(38, 1, 38, 2, 1));

        ASSERT_EQ(RunSegmentation(context).status, RunStatus::Done);
        ASSERT_EQ(RunSegmentation(context).status, RunStatus::Done);

        EXPECT_FALSE(context.changed[Foreground]);
        EXPECT_FALSE(context.changed[Background]);
        EXPECT_TRUE(context.changed[HardBoundary]);
        EXPECT_FALSE(context.changed[Eraser]);
        EXPECT_EQ(m_log.hardApplied, c.hardAppliedAfterTwoRuns);
        // Boundary strokes reach the seed image whatever the method.
        EXPECT_EQ(context.seedImage.at<cv::Vec3b>(15, 20), cv::Vec3b(0, 255, 255));
        if (c.method == 1) {
            // One stroke after two runs: the stored strokes are replaced on each run, not added
            // to.
            ASSERT_EQ(context.segmenter->m_hardBoundaryStrokes.size(), 1u);
            EXPECT_EQ(context.segmenter->m_hardBoundaryStrokes[0].points.size(), 2u);
        } else {
            EXPECT_TRUE(context.segmenter->m_hardBoundaryStrokes.empty());
        }
    }
}

TEST_F(PipelineTest, RefusedFirstRunKeepsNothingAndRebuildsNextTime)
{
    // Foreground only, so the fake finds no background seed and refuses by itself, without the
    // log's switch.
    m_context.AddStroke(Foreground, Line(5, 5, 15, 5, 2));
    const RunResult refused = RunSegmentation(m_context);

    EXPECT_EQ(refused.status, RunStatus::Refused);
    EXPECT_EQ(refused.message, "Draw at least one foreground and one background stroke.");
    EXPECT_FALSE(std::filesystem::exists("foreground.bmp"));
    EXPECT_TRUE(m_context.alphaImage.empty());
    EXPECT_TRUE(m_context.maskImage.empty());
    // The flag stays set, so the stroke is still pending when the user adds what was lacking.
    EXPECT_TRUE(m_context.changed[Foreground]);
    EXPECT_FALSE(m_context.segmenterReady);

    m_context.AddStroke(Background, Line(5, 25, 35, 25, 2));
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    // A segmenter whose first run was refused never became ready, so the next run builds another
    // and starts with a full segmentation.
    EXPECT_EQ(m_log.built, 2);
    EXPECT_EQ(m_log.segmentCalls, (std::vector<bool>{false, false}));
    EXPECT_EQ(m_context.maskImage.at<uchar>(5, 10), 255);
}

TEST_F(PipelineTest, RefusedLaterRunKeepsPreviousResultsAndStrokes)
{
    AddSeeds();
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    const std::string file = ReadBytes("foreground.bmp");
    const cv::Mat alpha = m_context.alphaImage.clone();
    const cv::Mat foreground = m_context.foregroundImage.clone();

    m_context.AddStroke(Foreground, Line(5, 15, 35, 15, 2));
    // Both kinds of seed are present here, so the refusal has to be forced.
    m_log.refuse = true;
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Refused);
    EXPECT_EQ(ReadBytes("foreground.bmp"), file);
    EXPECT_TRUE(SameImage(m_context.alphaImage, alpha));
    EXPECT_TRUE(SameImage(m_context.foregroundImage, foreground));
    EXPECT_TRUE(m_context.changed[Foreground]);

    // The stroke still counts: the next run segments with it.
    m_log.refuse = false;
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    // Unlike a refusal on the first run, this one leaves the segmenter in use: it had already
    // completed a run, so the retry is incremental.
    EXPECT_EQ(m_log.built, 1);
    EXPECT_EQ(m_log.segmentCalls, (std::vector<bool>{false, true, true}));
    // Row 15 lies on the stroke that was added before the refusal, which shows that it was not
    // lost.
    EXPECT_EQ(m_context.maskImage.at<uchar>(15, 20), 255);
    EXPECT_NE(ReadBytes("foreground.bmp"), file);
}

TEST_F(PipelineTest, CancelledRunKeepsResultsStrokesAndFileAndRebuildsNextTime)
{
    AddSeeds();
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    const std::string file = ReadBytes("foreground.bmp");
    // Clones, because the run could otherwise alter the very pixels it is compared with.
    const cv::Mat seeds = m_context.seedImage.clone();
    const cv::Mat mask = m_context.maskImage.clone();
    const cv::Mat foreground = m_context.foregroundImage.clone();

    struct Case {
        const char* name;
        bool cancelBefore; // cancelled before the run starts, or by the segmenter half-way
    };
    // The half-way case comes first and uses up the ready segmenter. The second case then shows
    // that a run cancelled before its start leaves the same state without calling Segment.
    for (const Case c : {Case{"half-way", false}, Case{"before", true}}) {
        SCOPED_TRACE(c.name);
        m_context.AddStroke(Foreground, Line(5, 15, 35, 15, 2));
        RunProgress progress;
        if (c.cancelBefore)
            progress.Cancel();
        // Exactly one of the two ways to cancel is active in each case.
        m_log.cancel = !c.cancelBefore;
        const RunResult result = RunSegmentation(m_context, &progress);
        m_log.cancel = false;
        EXPECT_EQ(result.status, RunStatus::Cancelled);
        EXPECT_EQ(ReadBytes("foreground.bmp"), file);
        EXPECT_TRUE(SameImage(m_context.seedImage, seeds));
        EXPECT_TRUE(SameImage(m_context.maskImage, mask));
        EXPECT_TRUE(SameImage(m_context.foregroundImage, foreground));
        EXPECT_TRUE(m_context.changed[Foreground]);
        EXPECT_FALSE(m_context.segmenterReady);
    }
    // Two runs were cancelled but only one call was added: the run cancelled beforehand never
    // reached the segmenter.
    EXPECT_EQ(m_log.segmentCalls, (std::vector<bool>{false, true}));

    // The segmenter may hold half a run: the next one is built anew and sees every stroke.
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    EXPECT_EQ(m_log.built, 2);
    EXPECT_EQ(m_log.segmentCalls, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(m_context.maskImage.at<uchar>(15, 20), 255);
    // The half-way run had set its whole mask to 255, so a 0 on the background stroke shows that
    // nothing of it survived.
    EXPECT_EQ(m_context.maskImage.at<uchar>(25, 20), 0);
    EXPECT_NE(ReadBytes("foreground.bmp"), file);
}

TEST_F(PipelineTest, UnknownMethodOrMissingFrameChangesNothing)
{
    AddSeeds();
    m_context.params.method = 7;
    const RunResult unknown = RunSegmentation(m_context);
    EXPECT_EQ(unknown.status, RunStatus::UnknownMethod);
    // The message names the method number that was asked for.
    EXPECT_NE(unknown.message.find('7'), std::string::npos);
    EXPECT_EQ(m_log.built, 0);
    EXPECT_TRUE(m_context.seedImage.empty());
    // -1 is the value before any run has succeeded, so the rejected run did not record a mode.
    EXPECT_EQ(m_context.lastMode, -1);
    EXPECT_TRUE(m_context.changed[Foreground]);

    // Also with a segmenter in place: it is neither used nor replaced.
    m_context.params.method = 1;
    ASSERT_EQ(RunSegmentation(m_context).status, RunStatus::Done);
    // A plain pointer kept only to compare identity; the context still owns the segmenter.
    const CSegment* segmenter = m_context.segmenter.get();
    m_context.AddStroke(Foreground, Line(5, 15, 35, 15, 2));
    m_context.params.method = -1;
    EXPECT_EQ(RunSegmentation(m_context).status, RunStatus::UnknownMethod);
    EXPECT_EQ(m_context.segmenter.get(), segmenter);
    EXPECT_EQ(m_log.segmentCalls.size(), 1u);
    // The new stroke runs through this pixel, yet it is still black: the method is checked before
    // the strokes are drawn into the seed image.
    EXPECT_EQ(m_context.seedImage.at<cv::Vec3b>(15, 20), cv::Vec3b(0, 0, 0));

    // This context has no makeSegmenter of its own and needs none, since a run without a frame
    // stops before a segmenter is built.
    CSegmentContext empty;
    empty.AddStroke(Foreground, Line(5, 5, 15, 5, 2));
    EXPECT_EQ(RunSegmentation(empty).status, RunStatus::NoFrame);
    EXPECT_EQ(empty.segmenter, nullptr);
    EXPECT_TRUE(empty.seedImage.empty());
}


TEST(GuardedRunTest, ResourcesThatRunOutAreReportedAsMemoryAndOtherFailuresAsThemselves)
{
    // A thread that cannot start for want of resources (the standard library's
    // error, or the thread pool's wording) means the same as a failed
    // allocation; any other failure keeps its own words.
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool memory;
    };
    // The pairs matter: two system errors differ only in their code and two runtime errors only in
    // their text, so the exception's type alone cannot decide the outcome.
    const Case cases[] = {
        {"allocation", [] { throw std::bad_alloc(); }, true},
        {"thread start", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }, true},
        {"pool worker", [] { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); }, true},
        {"other system error", [] { throw std::system_error(std::make_error_code(std::errc::permission_denied)); }, false},
        {"other failure", [] { throw std::runtime_error("stripes in the mask"); }, false},
    };
    for (const int accurate : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (accurate ? ", accurate" : ", fast"));
            CSegmentContext context;
            context.params.method = 1;
            context.params.accurateMode = accurate;
            // Set by hand so that the check for false below proves GuardedRun cleared it after the
            // failure.
            context.segmenterReady = true;
            // Each fail function throws, so the return only gives the lambda its result;
            // GuardedRun must turn the exception into a Failed result, not let it through.
            const RunResult result = GuardedRun(context, [&]() -> RunResult {
                c.fail();
                return {RunStatus::Done, ""};
            });
            EXPECT_EQ(result.status, RunStatus::Failed);
            EXPECT_FALSE(context.segmenterReady);
            const bool memory = result.message == kAccurateTooLarge ||
                                result.message == "Not enough memory to segment this frame: nothing was changed.";
            EXPECT_EQ(memory, c.memory) << result.message;
            if (c.memory) {
                // Running out of memory has its own message in accurate mode; fast mode gets the
                // general one.
                EXPECT_EQ(result.message == kAccurateTooLarge, accurate == 1) << result.message;
            }
        }
    }
}

} // namespace
