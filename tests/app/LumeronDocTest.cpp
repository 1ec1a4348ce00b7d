#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "app/LumeronDoc.h"

namespace fs = std::filesystem;

namespace {

const std::string kSample = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";

Stroke Line(double x0, double y0, double x1, double y1, int width)
{
    return Stroke{{{x0, y0}, {x1, y1}}, width};
}

// Gives the document a frame without a file, as far as painting needs one.
void SetFrame(CLumeronDoc& doc, const cv::Mat& image)
{
    doc.image = image;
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
        m_root = fs::temp_directory_path() / ("lumeron-doc-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        m_dir = m_root / "shots.v2";
        fs::create_directories(m_dir);
        fs::current_path(m_root);
        WriteFrame(0, cv::Scalar(10, 20, 30));
        WriteFrame(1, cv::Scalar(200, 100, 50));
        std::ofstream(Frame(3)) << "not an image";
    }
    void TearDown() override
    {
        fs::current_path(m_previous);
        fs::remove_all(m_root);
    }
    std::string Frame(int n) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.png", n);
        return (m_dir / name).string();
    }
    void WriteFrame(int n, cv::Scalar colour, cv::Size size = {40, 30})
    {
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
        std::string prefix = "old", suffix = "old";
        int32_t number = -5;
        ASSERT_EQ(ParseFramePath(c.path, prefix, number, suffix), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(suffix, c.suffix);
    }
}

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
    EXPECT_EQ(doc.currentTool, -1);
    EXPECT_EQ(doc.displayMode, 0);
    EXPECT_TRUE(doc.drawStrokes);
    const int widths[kStrokeKindCount] = {6, 6, 1, 4, 6};
    for (int tool = 0; tool < kStrokeKindCount; ++tool)
        EXPECT_EQ(doc.ToolWidth(tool), widths[tool]) << tool;
    doc.currentStroke.width = 8;
    EXPECT_EQ(doc.ToolWidth(Eraser), 8) << "the eraser follows the foreground size";
    ASSERT_NE(doc.context, nullptr);
}

TEST(LumeronDoc, OpensTheSampleFrameAndKeepsOnlyTheParameters)
{
    CLumeronDoc doc;
    std::string error;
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
    EXPECT_TRUE(doc.RecordedSession().runs.empty());
    // The drawing state is the user's and survives the open.
    EXPECT_EQ(doc.currentTool, Background);
    EXPECT_EQ(doc.currentStroke.points.size(), 1u);
    EXPECT_EQ(cv::norm(doc.displayImage, doc.image, cv::NORM_INF), 0.0);
}

TEST_F(FrameFolder, ASecondOpenReplacesThePattern)
{
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(kSample, error)) << error;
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
    const CSegmentContext* before = doc.context.get();
    const std::string bad[] = {(m_dir / "ab.png").string(), Frame(3), Frame(2)};
    for (const std::string& path : bad) {
        SCOPED_TRACE(path);
        error.clear();
        EXPECT_FALSE(doc.Open(path, error));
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
    doc.context->params.accurateMode = 1;
    doc.AddStroke(Background, Line(1, 1, 5, 5, 6));
    doc.Close();
    EXPECT_FALSE(doc.HasImage());
    EXPECT_TRUE(doc.displayImage.empty());
    EXPECT_TRUE(doc.context->strokes[Background].empty());
    EXPECT_EQ(doc.context->params.accurateMode, 1);
    EXPECT_TRUE(ComposeView(doc, cv::Scalar::all(255)).empty());
}

TEST_F(FrameFolder, StepsThroughTheSequenceInADottedFolder)
{
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(Frame(0), error)) << error;
    doc.context->params.beta = 7.0;
    doc.AddStroke(Foreground, Line(1, 1, 5, 5, 6));
    doc.AddStroke(Eraser, Line(2, 2, 3, 3, 6));
    doc.context->seedImage = cv::Mat::zeros(30, 40, CV_8UC3);
    doc.context->segmenterReady = true;
    const CSegmentContext* context = doc.context.get();

    EXPECT_EQ(doc.StepFrame(-1, error), FrameStep::Unchanged);
    EXPECT_EQ(doc.frameNumber, 0);
    EXPECT_EQ(doc.framePath, Frame(0));

    ASSERT_EQ(doc.StepFrame(+1, error), FrameStep::Loaded) << error;
    EXPECT_EQ(doc.frameNumber, 1);
    EXPECT_EQ(doc.framePath, Frame(1));
    EXPECT_EQ(doc.image.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(doc.displayImage.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
    // Same context: the frame strokes go, the eraser strokes, parameters and seeds stay,
    // and the next run must build its segmenter from the new frame.
    EXPECT_EQ(doc.context.get(), context);
    EXPECT_TRUE(doc.context->strokes[Foreground].empty());
    EXPECT_EQ(doc.context->strokes[Eraser].size(), 1u);
    EXPECT_EQ(doc.context->params.beta, 7.0);
    EXPECT_FALSE(doc.context->seedImage.empty());
    EXPECT_FALSE(doc.context->segmenterReady);

    // Frame 2 is missing: number and path move on, the strokes stay.
    doc.AddStroke(Background, Line(1, 1, 5, 5, 6));
    EXPECT_EQ(doc.StepFrame(+1, error), FrameStep::Missing);
    EXPECT_EQ(doc.frameNumber, 2);
    EXPECT_EQ(doc.framePath, Frame(2));
    EXPECT_EQ(doc.context->strokes[Background].size(), 1u);
    EXPECT_EQ(doc.image.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));

    // Frame 3 is not an image: reported, nothing else changes.
    error.clear();
    EXPECT_EQ(doc.StepFrame(+1, error), FrameStep::Undecodable);
    EXPECT_NE(error.find(Frame(3)), std::string::npos) << error;
    EXPECT_EQ(doc.context->strokes[Background].size(), 1u);

    // Back onto an existing frame clears them.
    EXPECT_EQ(doc.StepFrame(-1, error), FrameStep::Missing);
    ASSERT_EQ(doc.StepFrame(-1, error), FrameStep::Loaded);
    EXPECT_EQ(doc.frameNumber, 1);
    EXPECT_TRUE(doc.context->strokes[Background].empty());
}

TEST_F(FrameFolder, SteppingOntoAFrameOfAnotherSizeStartsAFreshContext)
{
    WriteFrame(1, cv::Scalar(1, 2, 3), {20, 10});
    CLumeronDoc doc;
    std::string error;
    ASSERT_TRUE(doc.Open(Frame(0), error)) << error;
    doc.context->params.beta = 9.0;
    doc.AddStroke(Eraser, Line(2, 2, 3, 3, 6));
    doc.context->seedImage = cv::Mat::zeros(30, 40, CV_8UC3);
    ASSERT_EQ(doc.StepFrame(+1, error), FrameStep::Loaded);
    EXPECT_EQ(doc.imageWidth, 20);
    EXPECT_TRUE(doc.context->seedImage.empty());
    EXPECT_TRUE(doc.context->strokes[Eraser].empty());
    EXPECT_EQ(doc.context->params.beta, 9.0);
}

TEST(LumeronDoc, SteppingWithoutAnOpenedSequenceDoesNothing)
{
    CLumeronDoc doc;
    std::string error;
    EXPECT_EQ(doc.StepFrame(+1, error), FrameStep::Unchanged);
    EXPECT_EQ(doc.frameNumber, 0);
    EXPECT_TRUE(doc.framePath.empty());
}

TEST(LumeronDoc, RecordsRunsInDrawingOrder)
{
    CLumeronDoc doc;
    doc.AddStroke(Foreground, Line(1, 1, 5, 5, 6));
    doc.AddStroke(Background, Line(9, 9, 5, 5, 6));
    doc.FinishRun();
    doc.AddStroke(SoftBoundary, Line(3, 3, 4, 4, 4));
    doc.context->params.lambda = 20.0;

    const Session session = doc.RecordedSession();
    ASSERT_EQ(session.runs.size(), 2u);
    ASSERT_EQ(session.runs[0].strokes.size(), 2u);
    EXPECT_EQ(session.runs[0].strokes[0].kind, Foreground);
    EXPECT_EQ(session.runs[0].strokes[1].kind, Background);
    EXPECT_EQ(session.runs[0].strokes[1].stroke.points[0], (Point2D{9, 9}));
    ASSERT_EQ(session.runs[1].strokes.size(), 1u);
    EXPECT_EQ(session.runs[1].strokes[0].kind, SoftBoundary);
    EXPECT_EQ(session.runs[1].strokes[0].stroke.width, 4);
    EXPECT_EQ(session.params.lambda, 20.0);
    EXPECT_EQ(doc.context->strokes[Foreground].size(), 1u);
}

TEST(ComposeView, OverlaysStrokesOnTheImageOfTheDisplayMode)
{
    CLumeronDoc doc;
    SetFrame(doc, cv::Mat(20, 30, CV_8UC3, cv::Scalar(50, 60, 70)));
    doc.AddStroke(Foreground, Line(2, 10, 27, 10, 1));
    doc.AddStroke(Eraser, Line(15, 5, 15, 15, 1));
    const cv::Scalar white = cv::Scalar::all(255);

    cv::Mat view = ComposeView(doc, white);
    ASSERT_EQ(view.size(), cv::Size(30, 20));
    EXPECT_EQ(view.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 255)) << "foreground strokes are red";
    EXPECT_EQ(view.at<cv::Vec3b>(3, 5), cv::Vec3b(50, 60, 70));
    EXPECT_EQ(view.at<cv::Vec3b>(10, 15), cv::Vec3b(50, 60, 70)) << "the eraser shows the image";

    doc.drawStrokes = false;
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
    EXPECT_EQ(ComposeView(doc, white).at<cv::Vec3b>(3, 5), cv::Vec3b(128, 128, 128));

    const struct {
        int mode;
        cv::Mat CSegmentContext::*image;
    } modes[] = {{1, &CSegmentContext::seedImage},
                 {3, &CSegmentContext::foregroundImage},
                 {4, &CSegmentContext::backgroundImage}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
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
    cv::Mat canvas, overlay;
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    ASSERT_EQ(canvas.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 255));

    // The stroke is erased, the display switches to a result not computed yet.
    doc.AddStroke(Eraser, Line(2, 10, 27, 10, 3));
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 5), cv::Vec3b(50, 60, 70));
    doc.displayMode = 2;
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    EXPECT_EQ(canvas.at<cv::Vec3b>(3, 5), cv::Vec3b(255, 255, 255));
    // A frame of another size resizes the buffers.
    doc.displayMode = 0;
    SetFrame(doc, cv::Mat(8, 9, CV_8UC3, cv::Scalar(1, 2, 3)));
    ASSERT_TRUE(ComposeView(doc, white, canvas, overlay));
    EXPECT_EQ(canvas.size(), cv::Size(9, 8));
    EXPECT_EQ(canvas.at<cv::Vec3b>(7, 8), cv::Vec3b(1, 2, 3));
    doc.Close();
    EXPECT_FALSE(ComposeView(doc, white, canvas, overlay));
}

TEST(ExportAlphaAndMask, RefusesWithoutAResultAndWritesPngFiles)
{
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
    const cv::Mat alpha = cv::imread((dir / "a.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat mask = cv::imread((dir / "m.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(alpha.type(), CV_8UC1);
    EXPECT_EQ(alpha.at<uint8_t>(2, 2), 200);
    EXPECT_EQ(mask.at<uint8_t>(2, 2), 255);

    EXPECT_FALSE(ExportAlphaAndMask(context, (dir / "no-such-dir" / "a.png").string(), (dir / "m.png").string(), error));
    fs::remove_all(dir);
}
