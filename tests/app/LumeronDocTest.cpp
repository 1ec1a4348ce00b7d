/*
 * Exercises the document class from frame paths to finished files: opening and stepping through a
 * sequence, undo and redo, real segmentation runs, session replay, the composed view and PNG
 * export. FrameFolder gives a test a temporary folder and moves the process's working directory
 * into it; WorkFolder adds frames that can be segmented and counts the segmenters built. That
 * directory change matters because a run's foreground.bmp is read back by its relative name.
 * Strokes, results and parameters live in the document's context, which the checks read directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/FrameSequence.h"
#include "app/LumeronDoc.h"
#include "context/SegmentPipeline.h"
#include "segment/Segment.h"
#include "context/SessionFile.h"

namespace fs = std::filesystem;

namespace {

// The build must define the macro as the source folder's path, and the tests that open this file
// need that folder at run time.
const std::string kSample = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";

Stroke Line(double x0, double y0, double x1, double y1, int width)
{
    return Stroke{{{x0, y0}, {x1, y1}}, width};
}

// Gives the document a frame without a file, as far as painting needs one.
void SetFrame(CLumeronDoc& doc, const cv::Mat& image)
{
    doc.image = image;
    // Copying a cv::Mat shares its pixels, so the clone keeps changes to the displayed picture out
    // of the frame itself.
    doc.displayImage = image.clone();
    doc.imageWidth = image.cols;
    doc.imageHeight = image.rows;
}

// A fresh folder with a dot in its name holding small frames 000 and 001
// (frame 002 is missing, 003 is not an image), entered for the test's length.
class FrameFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = fs::current_path();
        // The process id and test name keep test processes running side by side out of each
        // other's folders; remove_all then clears anything left under the same name.
        m_root = fs::temp_directory_path() / ("lumeron-doc-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        m_dir = m_root / "shots.v2";
        fs::create_directories(m_dir);
        // Results written under relative names now land in the temporary root instead of the
        // folder the tests were started from.
        fs::current_path(m_root);
        WriteFrame(0, cv::Scalar(10, 20, 30));
        WriteFrame(1, cv::Scalar(200, 100, 50));
        std::ofstream(Frame(3)) << "not an image";
    }
    void TearDown() override
    {
        // The folder has to be left before it is deleted, or the process would stand in a
        // directory that no longer exists and the next current_path call would fail.
        fs::current_path(m_previous);
        fs::remove_all(m_root);
    }
    std::string Frame(int n) const
    {
        char name[32];
        // Pads to three digits, so 3 gives f003.png: prefix "f", number 3, suffix ".png".
        std::snprintf(name, sizeof name, "f%03d.png", n);
        return (m_dir / name).string();
    }
    void WriteFrame(int n, cv::Scalar colour, cv::Size size = {40, 30})
    {
        // PNG is lossless, so a test can tell which frame was loaded from one exact pixel, in B,
        // G, R order. ASSERT_TRUE returns from this helper only; after a failed write the caller
        // goes on, with the test marked as failed.
        ASSERT_TRUE(cv::imwrite(Frame(n), cv::Mat(size, CV_8UC3, colour)));
    }

    fs::path m_previous, m_root, m_dir;
};

} // namespace

TEST(FramePath, ParsesTheNumberBeforeTheFirstDotOfTheFileName)
{
    struct Case {
        const char* path;
        bool ok;
        const char* prefix;
        int number;
        const char* suffix;
    };
    // The number field is the three characters before the file name's first dot. What stands
    // before them is the prefix, and the suffix runs from that dot to the end: s012.tar.gz splits
    // into "s", 12 and ".tar.gz". A field that starts with a non-digit, such as "a12", counts as 0
    // and is still accepted.
    const Case cases[] = {
        {"/seq/shot042.png", true, "/seq/shot", 42, ".png"},
        {"shot042.png", true, "shot", 42, ".png"},
        // A dotted folder must not be taken for the extension.
        {"/home/me/my.data/f001.png", true, "/home/me/my.data/f", 1, ".png"},
        {"./rel/f007.jpg", true, "./rel/f", 7, ".jpg"},
        {"/seq/s012.tar.gz", true, "/seq/s", 12, ".tar.gz"},
        // Leading digits only: a non-digit stops the conversion.
        {"/seq/0a7.png", true, "/seq/", 0, ".png"},
        {"/seq/a12.png", true, "/seq/", 0, ".png"},
        {"/seq/1-2.png", true, "/seq/", 1, ".png"},
        {"/seq/ 12.png", true, "/seq/", 0, ".png"},
        {"/seq/123.png", true, "/seq/", 123, ".png"},
        // Fewer than three characters before the dot, or no dot in the file name.
        {"ab.png", false, "", 0, ""},
        {"/seq/ab.png", false, "", 0, ""},
        {"/seq.d/frame", false, "", 0, ""},
        {"", false, "", 0, ""},
        {"/seq/.png", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting values that no expected result contains, so an output the parser failed to set
        // is noticed.
        std::string prefix = "old", suffix = "old";
        int32_t number = -5;
        ASSERT_EQ(ParseFramePath(c.path, prefix, number, suffix), c.ok);
        // What a failed parse leaves in the outputs is not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(suffix, c.suffix);
    }
}

// Three digits is a minimum width, not a fixed one: 43 is padded to 043, while 1000 keeps its four
// digits.
TEST(FramePath, FormatsNumbersWithThreeDigitsAtLeast)
{
    CLumeronDoc doc;
    doc.framePrefix = "/seq/shot";
    doc.frameSuffix = ".png";
    EXPECT_EQ(doc.FramePathFor(43), "/seq/shot043.png");
    EXPECT_EQ(doc.FramePathFor(0), "/seq/shot000.png");
    EXPECT_EQ(doc.FramePathFor(1000), "/seq/shot1000.png");
}

TEST(LumeronDoc, StartsWithTheDrawingDefaults)
{
    CLumeronDoc doc;
    EXPECT_FALSE(doc.HasImage());
    // -1 stands for no tool chosen; opening a frame of a sequence then selects the foreground
    // brush.
    EXPECT_EQ(doc.currentTool, -1);
    EXPECT_EQ(doc.displayMode, 0);
    EXPECT_TRUE(doc.drawStrokes);
    // Indexed by StrokeKind: foreground, background, hard boundary, soft boundary, eraser.
    const int widths[kStrokeKindCount] = {6, 6, 3, 4, 6};
    for (int tool = 0; tool < kStrokeKindCount; ++tool)
        EXPECT_EQ(doc.ToolWidth(tool), widths[tool]) << tool;
    // The foreground brush has no size field of its own; its width is that of the stroke being
    // drawn.
    doc.currentStroke.width = 8;
    EXPECT_EQ(doc.ToolWidth(Eraser), 8) << "the eraser follows the foreground size";
    ASSERT_NE(doc.context, nullptr);
}

TEST(LumeronDoc, OpensTheSampleFrameAndKeepsOnlyTheParameters)
{
    CLumeronDoc doc;
    std::string error;
    // Sets up state of both sorts before the open: the parameter, the tool and the unfinished
    // stroke must survive it, while the finished stroke and the display mode must not.
    doc.context->params.beta = 11.0;
    doc.AddStroke(Foreground, Line(1, 1, 5, 5, 6));
    doc.displayMode = 2;
    doc.currentTool = Background;
    doc.currentStroke.points.push_back({3, 4});

    ASSERT_TRUE(doc.Open(kSample, error)) << error;
    EXPECT_EQ(doc.imageWidth, 854);
    EXPECT_EQ(doc.imageHeight, 480);
    EXPECT_EQ(doc.image.type(), CV_8UC3);
    EXPECT_EQ(doc.frameNumber, 0);
    EXPECT_EQ(doc.framePath, kSample);
    EXPECT_EQ(doc.FramePathFor(1), std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame001.jpg");
    EXPECT_EQ(doc.displayMode, 0);
    EXPECT_EQ(doc.context->params.beta, 11.0);
    EXPECT_TRUE(doc.context->strokes[Foreground].empty());
    EXPECT_TRUE(doc.context->seedImage.empty());
    // The stroke added before the open must not turn up in the recording of the new frame either.
    EXPECT_TRUE(doc.RecordedSession().runs.empty());
    // The drawing state is the user's and survives the open.
    EXPECT_EQ(doc.currentTool, Background);
    EXPECT_EQ(doc.currentStroke.points.size(), 1u);
    // NORM_INF is the largest absolute difference over pixels and channels, so 0 means the two
    // pictures are identical.
    EXPECT_EQ(cv::norm(doc.displayImage, doc.image, cv::NORM_INF), 0.0);
}

TEST_F(FrameFolder, ASecondOpenReplacesThePattern)
{
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(kSample, error)) << error;
    // The second frame differs from the first in folder, prefix, extension and size, so anything
    // kept from the earlier open would show.
    ASSERT_TRUE(doc.Open(Frame(1), error)) << error;
    EXPECT_EQ(doc.framePrefix, (m_dir / "f").string());
    EXPECT_EQ(doc.frameSuffix, ".png");
    EXPECT_EQ(doc.frameNumber, 1);
    EXPECT_EQ(doc.imageWidth, 40);
}

TEST_F(FrameFolder, AFailedOpenLeavesFrameAndContextInPlace)
{
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(Frame(0), error)) << error;
    doc.AddStroke(Foreground, Line(1, 1, 5, 5, 6));
    // Kept as an address: a failed open must leave the very same context object, not put a new one
    // with equal contents in its place.
    const CSegmentContext* before = doc.context.get();
    // Three different failures: a name too short to hold a number, a file that is not an image,
    // and a file that does not exist.
    const std::string bad[] = {(m_dir / "ab.png").string(), Frame(3), Frame(2)};
    for (const std::string& path : bad) {
        SCOPED_TRACE(path);
        error.clear();
        EXPECT_FALSE(doc.Open(path, error));
        // The message must name the path that failed.
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(doc.context.get(), before);
        EXPECT_EQ(doc.framePath, Frame(0));
        EXPECT_EQ(doc.frameNumber, 0);
        EXPECT_EQ(doc.image.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
        EXPECT_EQ(doc.context->strokes[Foreground].size(), 1u);
    }
}

TEST_F(FrameFolder, CloseDropsTheFrameAndKeepsTheParameters)
{
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(Frame(0), error)) << error;
    // Set to a value other than its default of 0, so that a parameter block reset by Close would
    // be noticed.
    doc.context->params.accurateMode = 1;
    doc.AddStroke(Background, Line(1, 1, 5, 5, 6));
    doc.Close();
    EXPECT_FALSE(doc.HasImage());
    EXPECT_TRUE(doc.displayImage.empty());
    EXPECT_TRUE(doc.context->strokes[Background].empty());
    EXPECT_EQ(doc.context->params.accurateMode, 1);
    // Without a frame there is nothing to compose, and the result is an empty matrix rather than a
    // blank picture.
    EXPECT_TRUE(ComposeView(doc, cv::Scalar::all(255)).empty());
}

TEST_F(FrameFolder, StepsToExistingFramesOnlyAndStopsAtTheEnds)
{
    // The folder now holds frames 0, 1, 3 and 5. The two names written next have one and four
    // digits, so they do not fit the three-digit pattern.
    WriteFrame(5, cv::Scalar(5, 5, 5));
    std::ofstream(m_dir / "f7.png") << "not a frame of the pattern";
    std::ofstream(m_dir / "f0009.png") << "nor this";
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(Frame(0), error)) << error;
    // Frame 3 is listed although it cannot be decoded: the list goes by file names, and the
    // contents matter only when a frame is loaded.
    EXPECT_EQ(doc.SequenceFrames(), (std::vector<int32_t>{0, 1, 3, 5}));
    EXPECT_EQ(doc.currentTool, Foreground) << "a first drag paints";
    // The status counts positions in the list from 1, not frame numbers; frame 5 is later shown as
    // "frame 4 of 4".
    EXPECT_EQ(doc.FrameStatus(), "frame 1 of 4");

    // At the first frame, a step back and a jump to the start both report Unchanged rather than an
    // error.
    EXPECT_EQ(doc.StepFrame(-1, error), FrameStep::Unchanged);
    EXPECT_EQ(doc.StepToEnd(false, error), FrameStep::Unchanged);
    ASSERT_EQ(doc.StepFrame(+1, error), FrameStep::Loaded) << error;
    EXPECT_EQ(doc.frameNumber, 1);
    EXPECT_EQ(doc.framePath, Frame(1));
    EXPECT_EQ(doc.image.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(doc.displayImage.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));

    // Frame 2 is missing and 3 is not an image: reported, nothing changes.
    error.clear();
    // The step after 1 goes to 3, the next number in the list, and a failed load leaves the
    // document on 1.
    EXPECT_EQ(doc.StepFrame(+1, error), FrameStep::Undecodable);
    EXPECT_NE(error.find(Frame(3)), std::string::npos) << error;
    EXPECT_EQ(doc.frameNumber, 1);
    EXPECT_EQ(doc.framePath, Frame(1));

    // Jumps straight to the last listed frame, which also gets past the undecodable frame 3.
    ASSERT_EQ(doc.StepToEnd(true, error), FrameStep::Loaded);
    EXPECT_EQ(doc.frameNumber, 5);
    EXPECT_EQ(doc.FrameStatus(), "frame 4 of 4");
    // Next at the last frame does nothing, however often.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(doc.StepFrame(+1, error), FrameStep::Unchanged);
    EXPECT_EQ(doc.frameNumber, 5);
    EXPECT_EQ(doc.framePath, Frame(5));
    // The pixel shows that the picture belongs to frame 5, which the number and path alone would
    // not prove.
    EXPECT_EQ(doc.image.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 5, 5));
    EXPECT_EQ(doc.StepToEnd(false, error), FrameStep::Loaded);
    EXPECT_EQ(doc.frameNumber, 0);
}

TEST(LumeronDoc, SteppingWithoutAnOpenedSequenceDoesNothing)
{
    CLumeronDoc doc;
    std::string error;
    // A new document has an empty frame list, so stepping in either form has nowhere to go and
    // must not fail.
    EXPECT_EQ(doc.StepFrame(+1, error), FrameStep::Unchanged);
    EXPECT_EQ(doc.StepToEnd(true, error), FrameStep::Unchanged);
    EXPECT_EQ(doc.frameNumber, 0);
    EXPECT_TRUE(doc.framePath.empty());
    EXPECT_TRUE(doc.FrameStatus().empty());
}

TEST(LumeronDoc, BrushKeysChangeTheCurrentToolsWidthWithinRange)
{
    CLumeronDoc doc;
    EXPECT_FALSE(doc.AdjustToolWidth(+1)) << "no tool";
    struct Case {
        int tool;
        int steps;
        // A pointer to member lets one loop set and read the width field of whichever tool the
        // case names.
        int32_t CLumeronDoc::*size; // null: the foreground width
        int32_t from, to;
    };
    // One notch is one pixel at small widths and two at 12, so 12 becomes 14. The result is held
    // to 1..100: 98 plus three notches stops at 100, and 1 minus one notch stays 1.
    const Case cases[] = {
        {Foreground, +1, nullptr, 6, 7},   {Eraser, -2, nullptr, 6, 4},
        {HardBoundary, +1, &CLumeronDoc::hardBoundarySize, 3, 4},
        {Background, +1, &CLumeronDoc::backgroundSize, 12, 14}, // wider brushes take bigger notches
        {SoftBoundary, -1, &CLumeronDoc::softBoundarySize, 1, 1}, // never below one pixel
        {Background, +3, &CLumeronDoc::backgroundSize, 98, 100}, // nor above the options' top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        doc.currentTool = c.tool;
        // Foreground and eraser share the current stroke's width, so their cases carry null and
        // land here on the same field.
        int32_t& size = c.size ? doc.*c.size : doc.currentStroke.width;
        size = c.from;
        // The return value says whether the width changed, so the soft boundary case that stays at
        // 1 expects false.
        EXPECT_EQ(doc.AdjustToolWidth(c.steps), c.from != c.to);
        EXPECT_EQ(size, c.to);
        EXPECT_EQ(doc.ToolWidth(c.tool), c.to);
    }
}

// Frames with a bright square on a dark ground, so that real runs segment them.
class WorkFolder : public FrameFolder {
protected:
    void SetUp() override
    {
        // The base fixture must run first, as it creates the folder written to below. The loop
        // then overwrites its plain frames 0 and 1 and adds frame 2.
        FrameFolder::SetUp();
        for (int n = 0; n < 3; ++n) {
            // The ground's red value rises by 20 from frame to frame and the square moves one
            // column to the right, so no two frames are equal. In frame 0 the square covers
            // columns 10 to 29 and rows 8 to 21.
            cv::Mat frame(30, 40, CV_8UC3, cv::Scalar(40, 60, 30 + 20 * n));
            cv::rectangle(frame, cv::Rect(10 + n, 8, 20, 14), cv::Scalar(220, 230, 240), cv::FILLED);
            ASSERT_TRUE(cv::imwrite(Frame(n), frame));
        }
        // Without the file that is not an image the sequence has exactly three frames, which the
        // status text relies on.
        fs::remove(Frame(3));
        std::string error;
        ASSERT_TRUE(m_doc.Open(Frame(0), error)) << error;
        // Wraps the real builder to count how often a segmenter is made. The lambda holds the
        // fixture's address, which stays valid because the document is a member of the same
        // fixture.
        m_doc.context->makeSegmenter = [this](const cv::Mat& frame, const SegmentParams& params) {
            ++m_built;
            return BuildSegmenter(frame, params);
        };
    }
    // One foreground stroke inside the square and two background strokes, above and below it. They
    // count as three undo steps, a number the undo tests depend on.
    void Seed()
    {
        m_doc.AddStroke(Foreground, Line(15, 12, 25, 16, 2));
        m_doc.AddStroke(Background, Line(2, 2, 37, 2, 2));
        m_doc.AddStroke(Background, Line(2, 27, 37, 27, 2));
    }
    static std::string Bytes(const std::string& path)
    {
        // A file that cannot be opened gives an empty string, so callers that compare contents
        // first make sure theirs is not empty.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static bool Same(const cv::Mat& a, const cv::Mat& b)
    {
        // Size and type are compared first because cv::norm throws when they differ; two empty
        // matrices of one type count as the same.
        return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
    }

    CLumeronDoc m_doc;
    int m_built = 0;
};

TEST_F(WorkFolder, UndoAndRedoStepThroughStrokesAndClears)
{
    EXPECT_FALSE(m_doc.CanUndo());
    EXPECT_FALSE(m_doc.Undo());
    EXPECT_FALSE(m_doc.HasUnsavedWork());
    Seed();
    m_doc.AddStroke(Eraser, Line(15, 12, 18, 13, 4));
    EXPECT_TRUE(m_doc.HasUnsavedWork());
    // Clearing is a single step however many strokes it removes. The history now holds five: three
    // seeds, the eraser stroke and the clear.
    ASSERT_TRUE(m_doc.ClearStrokes());
    EXPECT_FALSE(m_doc.ClearStrokes()) << "nothing left to clear: no step";
    EXPECT_TRUE(m_doc.context->order.empty());

    // Takes back the clear, which returns the four strokes at once.
    ASSERT_TRUE(m_doc.Undo());
    EXPECT_EQ(m_doc.context->strokes[Background].size(), 2u);
    EXPECT_EQ(m_doc.context->strokes[Eraser].size(), 1u);
    // The next two undos remove the eraser stroke and then the second background stroke, leaving
    // one foreground and one background stroke in drawing order.
    ASSERT_TRUE(m_doc.Undo());
    ASSERT_TRUE(m_doc.Undo());
    EXPECT_EQ(m_doc.context->strokes[Background].size(), 1u);
    EXPECT_TRUE(m_doc.context->strokes[Eraser].empty());
    EXPECT_EQ(m_doc.context->order, (std::vector<StrokeKind>{Foreground, Background}));
    // Strokes that no run has used yet are recorded as a run entry of their own, so index 0 exists
    // although Segment was never called.
    EXPECT_EQ(m_doc.RecordedSession().runs.at(0).strokes.size(), 2u) << "the recording follows";
    ASSERT_TRUE(m_doc.Redo());
    EXPECT_EQ(m_doc.context->strokes[Background].size(), 2u);

    // A new step drops what could be redone.
    EXPECT_TRUE(m_doc.CanRedo());
    m_doc.AddStroke(Foreground, Line(20, 10, 22, 10, 2));
    EXPECT_FALSE(m_doc.CanRedo());
    EXPECT_FALSE(m_doc.Redo());
    // Undo returns false once the history is used up, which ends the loop.
    while (m_doc.Undo()) {
    }
    for (const auto& list : m_doc.context->strokes)
        EXPECT_TRUE(list.empty());
}

TEST_F(WorkFolder, UndoingARunBringsBackThePreviousResultsAndFilesExactly)
{
    Seed();
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    // Clones, because a plain cv::Mat copy would share its pixels with the context and could
    // change along with the next run.
    const cv::Mat mask1 = m_doc.context->maskImage.clone(), alpha1 = m_doc.context->alphaImage.clone();
    const cv::Mat fg1 = m_doc.context->foregroundImage.clone(), seeds1 = m_doc.context->seedImage.clone();
    const std::string file1 = Bytes("foreground.bmp");
    // Rules out a missing file, which Bytes would also report as an empty string and which would
    // make the later comparison meaningless.
    ASSERT_FALSE(file1.empty());

    // At width 3 the line at x = 30 also covers column 29, the last one of the square, over its
    // whole height.
    m_doc.AddStroke(Background, Line(30, 8, 30, 21, 3)); // cuts into the square
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    const cv::Mat mask2 = m_doc.context->maskImage.clone();
    const std::string file2 = Bytes("foreground.bmp");
    ASSERT_FALSE(Same(mask1, mask2)) << "the second run must change something for this test";
    ASSERT_NE(file1, file2);

    ASSERT_TRUE(m_doc.Undo()); // the second run
    EXPECT_TRUE(Same(m_doc.context->maskImage, mask1));
    EXPECT_TRUE(Same(m_doc.context->alphaImage, alpha1));
    EXPECT_TRUE(Same(m_doc.context->foregroundImage, fg1));
    EXPECT_TRUE(Same(m_doc.context->seedImage, seeds1));
    EXPECT_EQ(Bytes("foreground.bmp"), file1);
    // Two background strokes come from Seed and the third was added between the runs; undoing a
    // run does not touch the strokes it used.
    EXPECT_EQ(m_doc.context->strokes[Background].size(), 3u) << "the stroke before the run stays";
    EXPECT_EQ(m_doc.RecordedSession().runs.size(), 2u) << "one run and the pending stroke";

    ASSERT_TRUE(m_doc.Redo());
    EXPECT_TRUE(Same(m_doc.context->maskImage, mask2));
    EXPECT_EQ(Bytes("foreground.bmp"), file2);
    // Redo brings back the run the segmenter did last, so its inner state matches the results
    // again and it can carry on from there.
    EXPECT_TRUE(m_doc.context->segmenterReady) << "the segmenter holds exactly this run";

    // Undone down to no result at all: the file is as it was before the first run.
    ASSERT_TRUE(m_doc.Undo());
    // The three undos take back the second run, the stroke between the runs and the first run. The
    // seed strokes remain, but no result does.
    ASSERT_TRUE(m_doc.Undo());
    ASSERT_TRUE(m_doc.Undo());
    EXPECT_TRUE(m_doc.context->maskImage.empty());
    // There was no file before the first run, so going back to that point means deleting it.
    EXPECT_FALSE(fs::exists("foreground.bmp"));
    EXPECT_FALSE(m_doc.context->segmenterReady);

    // A run after an undone one starts a new segmenter, and the recording says so.
    ASSERT_TRUE(m_doc.Redo());
    // The three redos repeat the first run, the stroke and the second run, so that the single undo
    // below leaves the first result with the extra stroke pending.
    ASSERT_TRUE(m_doc.Redo());
    ASSERT_TRUE(m_doc.Redo());
    ASSERT_TRUE(m_doc.Undo()); // the second run again
    // Counting restarts here, so the check below sees only the segmenters built for the new run.
    m_built = 0;
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    EXPECT_EQ(m_built, 1);
    const Session session = m_doc.RecordedSession();
    ASSERT_EQ(session.runs.size(), 2u);
    // A replay has to build a new segmenter at the same place to arrive at the same result; the
    // flag on the second run tells it to.
    EXPECT_FALSE(session.runs[0].newSegmenter);
    EXPECT_TRUE(session.runs[1].newSegmenter);
}

TEST_F(WorkFolder, ARunUndoneLeavesAFileSomethingElseWroteSince)
{
    Seed();
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    // Replaces the run's output, so the file no longer holds the bytes that the run wrote.
    std::ofstream("foreground.bmp", std::ios::binary | std::ios::trunc) << "another frame's result";
    // Here the undo must notice the changed contents and neither delete nor rewrite the file,
    // although no file existed before the run.
    ASSERT_TRUE(m_doc.Undo());
    EXPECT_EQ(Bytes("foreground.bmp"), "another frame's result");
}

TEST_F(WorkFolder, EachFrameKeepsItsWorkAndShowsNoOtherFramesResult)
{
    m_doc.context->params.beta = 7.0;
    Seed();
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    // Drawn after the run, so frame 0 is left with both a result and a stroke that no run has
    // used.
    m_doc.AddStroke(HardBoundary, Line(5, 5, 6, 6, 3));
    const cv::Mat mask0 = m_doc.context->maskImage.clone();
    ASSERT_FALSE(mask0.empty());

    std::string error;
    ASSERT_EQ(m_doc.StepFrame(+1, error), FrameStep::Loaded) << error;
    // A frame without work: nothing of frame 0 is shown or exported under its name.
    for (const auto& list : m_doc.context->strokes)
        EXPECT_TRUE(list.empty());
    EXPECT_TRUE(m_doc.context->seedImage.empty());
    EXPECT_TRUE(m_doc.context->maskImage.empty());
    EXPECT_FALSE(m_doc.CanUndo());
    EXPECT_EQ(m_doc.context->params.beta, 7.0) << "the options go along";
    const fs::path alpha = m_dir / "f001_alpha.png", mask = m_dir / "f001_mask.png";
    // The new frame has no alpha or mask, so the export must refuse instead of writing frame 0's
    // result under frame 1's name.
    EXPECT_FALSE(ExportAlphaAndMask(*m_doc.context, alpha.string(), mask.string(), error));
    EXPECT_FALSE(fs::exists(alpha));
    m_doc.displayMode = 3;
    const cv::Mat shown = ComposeView(m_doc, cv::Scalar::all(255));
    // Row 15, column 20 lies inside the square, where frame 0's foreground layer would show the
    // object's colour; white is the background passed in.
    EXPECT_EQ(shown.at<cv::Vec3b>(15, 20), cv::Vec3b(255, 255, 255)) << "no foreground of frame 0";

    m_doc.context->params.beta = 8.0;
    m_doc.AddStroke(Foreground, Line(16, 12, 26, 16, 2));
    // The positions count from 1, so frame numbers 0 and 1 appear as 1 and 2. Only the first has
    // been segmented.
    EXPECT_EQ(m_doc.FrameStatus(), "frame 2 of 3 | strokes on 1, 2 | results on 1");

    ASSERT_EQ(m_doc.StepFrame(-1, error), FrameStep::Loaded);
    EXPECT_EQ(m_doc.context->strokes[Foreground].size(), 1u);
    EXPECT_EQ(m_doc.context->strokes[HardBoundary].size(), 1u);
    EXPECT_TRUE(Same(m_doc.context->maskImage, mask0));
    // Parameters belong to the document as a whole, while strokes, results and history belong to a
    // frame. The value set on frame 1 therefore stays in force on frame 0.
    EXPECT_EQ(m_doc.context->params.beta, 8.0) << "the options in force, not the frame's old ones";
    ASSERT_TRUE(m_doc.Undo());
    EXPECT_TRUE(m_doc.context->strokes[HardBoundary].empty()) << "the frame's history came back too";

    // The session holds every frame's runs with their frame numbers and parameters.
    const Session session = m_doc.RecordedSession();
    // One entry is frame 0's finished run and the other is frame 1's pending stroke. The hard
    // boundary stroke would have added a third, but it has just been undone.
    ASSERT_EQ(session.runs.size(), 2u);
    EXPECT_EQ(session.runs[0].frame, 0);
    // Still 7 although 8 is now in force: a run is recorded with the parameters it was made with.
    EXPECT_EQ(session.runs[0].params.beta, 7.0);
    EXPECT_EQ(session.runs[1].frame, 1);
    EXPECT_EQ(session.runs[1].strokes.size(), 1u);
    EXPECT_EQ(session.frame, Frame(0));

    EXPECT_TRUE(m_doc.HasUnsavedWork());
    m_doc.MarkSaved();
    EXPECT_FALSE(m_doc.HasUnsavedWork());
    // Closing gives up the work of every frame, so afterwards nothing counts as unsaved and the
    // frame list is empty.
    m_doc.Close();
    EXPECT_FALSE(m_doc.HasUnsavedWork());
    EXPECT_TRUE(m_doc.SequenceFrames().empty());
}

TEST_F(WorkFolder, AReplayedSessionReproducesRunsMadeWithDifferentOptions)
{
    Seed();
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    // Changed between the two runs, so the replay gives the right mask only if each run gets its
    // own parameters.
    m_doc.context->params.accurateMode = 1;
    m_doc.AddStroke(Background, Line(30, 8, 30, 21, 3));
    ASSERT_EQ(m_doc.Segment().status, RunStatus::Done);
    m_doc.context->params.accurateMode = 0; // changed after the last run: not what it was made with
    const cv::Mat mask = m_doc.context->maskImage.clone();
    const std::string file = (m_dir / "s.json").string();
    std::string error;
    ASSERT_TRUE(SaveSession(file, m_doc.RecordedSession(), error)) << error;

    // A second document that shares no state with the first, so whatever the replay reproduces
    // must come from the session file and the frame.
    CLumeronDoc other;
    ASSERT_TRUE(other.Open(Frame(0), error)) << error;
    Session session;
    ASSERT_TRUE(LoadSession(file, session, error)) << error;
    ASSERT_EQ(other.ReplayOnFrame(session).status, RunStatus::Done);
    EXPECT_TRUE(Same(other.context->maskImage, mask));
    // The replay leaves the last run's parameters in force: 1, where a new document starts with 0
    // and the first document had gone back to 0.
    EXPECT_EQ(other.context->params.accurateMode, 1);
    // Replayed runs enter the new document's own recording and history, so they can be saved again
    // and undone.
    EXPECT_EQ(other.RecordedSession().runs.size(), 2u);
    EXPECT_TRUE(other.CanUndo());
}

TEST_F(FrameFolder, FindsTheFirstNumberedFrameOfAFolder)
{
    const fs::path mixed = m_root / "mixed";
    // Creates a directory whose name looks like a numbered frame; the search must take files only.
    fs::create_directories(mixed / "sub007.png");
    std::ofstream(mixed / "notes012.txt") << "x";
    std::ofstream(mixed / "b004.JPG") << "x";
    std::ofstream(mixed / "a004.png") << "x";
    std::ofstream(mixed / "z002.tar.png") << "x";
    std::ofstream(mixed / "x.png") << "x";
    std::string error;
    // The lowest number wins, not the first name: z002.tar.png carries 2 and comes before both
    // files numbered 004. The text file has no image extension, and "x" is too short to hold a
    // number.
    EXPECT_EQ(FirstFrameInFolder(mixed.string(), error), (mixed / "z002.tar.png").string());
    EXPECT_EQ(FirstFrameInFolder(m_dir.string(), error), Frame(0));

    const fs::path empty = m_root / "empty";
    fs::create_directories(empty);
    std::ofstream(empty / "readme.txt") << "x";
    // A folder without images, a folder that does not exist and a path that is a file all give an
    // empty result and an error naming the path.
    for (const fs::path& none : {empty, m_root / "missing", fs::path(Frame(0))}) {
        SCOPED_TRACE(none.string());
        error.clear();
        EXPECT_TRUE(FirstFrameInFolder(none.string(), error).empty());
        EXPECT_NE(error.find(none.string()), std::string::npos) << error;
    }
    // The extension is compared without regard to case.
    EXPECT_TRUE(HasImageExtension("a.TIFF"));
    EXPECT_FALSE(HasImageExtension("a.json"));
    EXPECT_NE(ImageFileFilter().find("*.png"), std::string::npos);
}

TEST(ComposeView, OverlaysStrokesOnTheImageOfTheDisplayMode)
{
    CLumeronDoc doc;
    SetFrame(doc, cv::Mat(20, 30, CV_8UC3, cv::Scalar(50, 60, 70)));
    doc.AddStroke(Foreground, Line(2, 10, 27, 10, 1));
    // The eraser line runs down column 15 and crosses the foreground stroke at row 10, the pixel
    // checked below.
    doc.AddStroke(Eraser, Line(15, 5, 15, 15, 1));
    const cv::Scalar white = cv::Scalar::all(255);

    cv::Mat view = ComposeView(doc, white);
    ASSERT_EQ(view.size(), cv::Size(30, 20));
    // cv::Mat::at takes the row first, so this is x = 5, y = 10, a point on the stroke.
    EXPECT_EQ(view.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 255)) << "foreground strokes are red";
    EXPECT_EQ(view.at<cv::Vec3b>(3, 5), cv::Vec3b(50, 60, 70));
    EXPECT_EQ(view.at<cv::Vec3b>(10, 15), cv::Vec3b(50, 60, 70)) << "the eraser shows the image";

    doc.drawStrokes = false;
    // With the overlay switched off, the same pixel shows the frame.
    EXPECT_EQ(ComposeView(doc, white).at<cv::Vec3b>(10, 5), cv::Vec3b(50, 60, 70));
    doc.drawStrokes = true;

    // Alpha before any run: only the overlay on the background.
    doc.displayMode = 2;
    view = ComposeView(doc, white);
    EXPECT_EQ(view.at<cv::Vec3b>(3, 5), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(view.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 255));

    // One-channel results are shown as grey, 8-bit or float in [0, 1].
    doc.context->alphaImage = cv::Mat(20, 30, CV_8UC1, cv::Scalar(77));
    EXPECT_EQ(ComposeView(doc, white).at<cv::Vec3b>(3, 5), cv::Vec3b(77, 77, 77));
    doc.context->alphaImage = cv::Mat(20, 30, CV_32FC1, cv::Scalar(0.5));
    // 0.5 * 255 = 127.5, which is shown as 128.
    EXPECT_EQ(ComposeView(doc, white).at<cv::Vec3b>(3, 5), cv::Vec3b(128, 128, 128));

    // Pairs each display mode with the context image it shows, so one loop can fill and check
    // them.
    const struct {
        int mode;
        cv::Mat CSegmentContext::*image;
    } modes[] = {{1, &CSegmentContext::seedImage},
                 {3, &CSegmentContext::foregroundImage},
                 {4, &CSegmentContext::backgroundImage}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        // The mode number also serves as the blue value of that mode's image, so a view that took
        // the wrong image would fail the check.
        doc.displayMode = m.mode;
        (*doc.context).*m.image = cv::Mat(20, 30, CV_8UC3, cv::Scalar(m.mode, 2, 3));
        EXPECT_EQ(ComposeView(doc, white).at<cv::Vec3b>(3, 5), cv::Vec3b(m.mode, 2, 3));
    }
}

TEST(ComposeView, ReusedBuffersShowNothingOfThePreviousPaint)
{
    CLumeronDoc doc;
    SetFrame(doc, cv::Mat(20, 30, CV_8UC3, cv::Scalar(50, 60, 70)));
    doc.AddStroke(Foreground, Line(2, 10, 27, 10, 1));
    const cv::Scalar white = cv::Scalar::all(255);
    // Kept by the caller from one paint to the next; this form of ComposeView draws into them and
    // returns whether there was anything to show.
    cv::Mat canvas, overlay;
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    ASSERT_EQ(canvas.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 255));

    // The stroke is erased, the display switches to a result not computed yet.
    doc.AddStroke(Eraser, Line(2, 10, 27, 10, 3));
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 5), cv::Vec3b(50, 60, 70));
    doc.displayMode = 2;
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    // Mode 2 has no alpha image yet, so the canvas must be filled with the background again;
    // otherwise the frame from the paint before would remain.
    EXPECT_EQ(canvas.at<cv::Vec3b>(3, 5), cv::Vec3b(255, 255, 255));
    // A frame of another size resizes the buffers.
    doc.displayMode = 0;
    SetFrame(doc, cv::Mat(8, 9, CV_8UC3, cv::Scalar(1, 2, 3)));
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    EXPECT_EQ(canvas.size(), cv::Size(9, 8));
    // Row 7, column 8 is the last pixel of the 9 by 8 frame, so the new picture fills the resized
    // canvas to its corner.
    EXPECT_EQ(canvas.at<cv::Vec3b>(7, 8), cv::Vec3b(1, 2, 3));
    doc.Close();
    EXPECT_FALSE(ComposeView(doc, white, canvas, overlay));
}

TEST(ExportAlphaAndMask, RefusesWithoutAResultAndWritesPngFiles)
{
    // This test has no fixture, so it makes its own folder, named by process id, and removes it at
    // the end.
    const fs::path dir = fs::temp_directory_path() / ("lumeron-export-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    CSegmentContext context;
    std::string error;
    EXPECT_FALSE(ExportAlphaAndMask(context, (dir / "a.png").string(), (dir / "m.png").string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir / "a.png"));

    context.alphaImage = cv::Mat(4, 5, CV_8UC1, cv::Scalar(200));
    context.maskImage = cv::Mat(4, 5, CV_8UC1, cv::Scalar(255));
    ASSERT_TRUE(ExportAlphaAndMask(context, (dir / "a.png").string(), (dir / "m.png").string(), error)) << error;
    // IMREAD_UNCHANGED keeps the stored channel count. The default mode would expand the grey file
    // to three channels, and the type check below would fail.
    const cv::Mat alpha = cv::imread((dir / "a.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat mask = cv::imread((dir / "m.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(alpha.type(), CV_8UC1);
    EXPECT_EQ(alpha.at<uint8_t>(2, 2), 200);
    EXPECT_EQ(mask.at<uint8_t>(2, 2), 255);

    // The export does not create missing folders: a path inside one makes it return false.
    EXPECT_FALSE(ExportAlphaAndMask(context, (dir / "no-such-dir" / "a.png").string(), (dir / "m.png").string(), error));
    fs::remove_all(dir);
}
