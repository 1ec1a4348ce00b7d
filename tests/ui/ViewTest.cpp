/*
 * Drives the main window through widget events and command actions, then checks the document, the
 * pixels on the viewport and the files written. Painting goes from a viewport drag through the
 * scroll offset into a stroke list per tool; the segment command hands the strokes to a worker,
 * and the results come back as alpha and mask images. A test must wait for the worker before it
 * reads anything a run produces. Later tests cover undo, stepping between frames, keys, and a
 * session replayed in a second window.
 */
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include "UiTestSupport.h"
#include "ViewTestFixture.h"
#include "app/ui/Commands.h"
#include "app/ui/LumeronView.h"
#include "app/ui/MainFrame.h"
#include "app/ui/RunWorker.h"
#include "app/ui/OptionDlg.h"
#include "context/SegmentPipeline.h"
#include "context/SessionFile.h"
#include "segment/Segment.h"

namespace {

QRgb Rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

} // namespace

TEST_F(ViewTest, DraggingWithoutAToolAddsNothing)
{
    EXPECT_EQ(Doc().currentTool, -1);
    OpenSample();
    // Opening a frame picks the foreground tool, so that a first drag paints.
    EXPECT_EQ(Doc().currentTool, Foreground);
    EXPECT_TRUE(m_frame->Action(ID_SELECT_FOREGROUND)->isChecked());
    // Set directly in the document, because opening the frame has just selected a tool; a drag
    // must now leave the live stroke and the lists empty.
    Doc().currentTool = -1;
    Drag(m_viewport, {{10, 10}, {40, 40}, {60, 20}});
    EXPECT_FALSE(m_view->isDrawing);
    EXPECT_TRUE(Doc().currentStroke.points.empty());
    for (const auto& list : Doc().context->strokes)
        EXPECT_TRUE(list.empty());
}

TEST_F(ViewTest, DragsAddStrokesOfTheToolInFrameCoordinates)
{
    OpenSample();
    Doc().currentStroke.width = 7;
    Doc().backgroundSize = 5;
    Doc().hardBoundarySize = 2;
    Doc().softBoundarySize = 3;
    ScrollTo(100, 60);
    // Indexed by tool. Background and the two boundaries have sizes of their own, while the first
    // and last entries both take currentStroke.width, 7.
    const int widths[kStrokeKindCount] = {7, 5, 2, 3, 7};
    for (int tool = 0; tool < kStrokeKindCount; ++tool) {
        SCOPED_TRACE(tool);
        Select(tool);
        Drag(m_viewport, {{10, 12}, {30, 20}, {50, 44}});
        ASSERT_EQ(Doc().context->strokes[tool].size(), 1u);
        const Stroke& stroke = Doc().context->strokes[tool][0];
        EXPECT_EQ(stroke.width, widths[tool]);
        // Viewport points plus the scroll position (100, 60): (10, 12) is stored as (110, 72) and
        // (50, 44) as (150, 104).
        EXPECT_EQ(stroke.points, (std::vector<Point2D>{{110, 72}, {130, 80}, {150, 104}}));
        EXPECT_TRUE(Doc().context->changed[tool]);
        EXPECT_TRUE(Doc().currentStroke.points.empty());
        EXPECT_EQ(Doc().currentStroke.width, 7) << "the foreground size stays";
    }
    // Nothing was segmented in between, so one stroke from each of the five tools sits in a single
    // recorded run.
    EXPECT_EQ(Doc().RecordedSession().runs.at(0).strokes.size(), 5u);
}

TEST_F(ViewTest, AClickAddsAOnePointStroke)
{
    OpenSample();
    Select(Background);
    Press(m_viewport, {33, 44});
    Release(m_viewport, {33, 44});
    ASSERT_EQ(Doc().context->strokes[Background].size(), 1u);
    EXPECT_EQ(Doc().context->strokes[Background][0].points, (std::vector<Point2D>{{33, 44}}));
}

TEST_F(ViewTest, AReleaseOutsideTheViewEndsTheStroke)
{
    OpenSample();
    Select(Foreground);
    Press(m_viewport, {20, 20});
    Move(m_viewport, {40, 30});
    EXPECT_TRUE(m_view->isDrawing);
    // Far outside the viewport: the release still ends the stroke, but its position is not stored,
    // so the press and the one move leave two points.
    Release(m_viewport, {-30, 600});
    EXPECT_FALSE(m_view->isDrawing);
    ASSERT_EQ(Doc().context->strokes[Foreground].size(), 1u);
    EXPECT_EQ(Doc().context->strokes[Foreground][0].points.size(), 2u);
    // Moving over the view with the button up no longer draws.
    Move(m_viewport, {60, 60});
    EXPECT_TRUE(Doc().currentStroke.points.empty());
    EXPECT_EQ(Doc().context->strokes[Foreground].size(), 1u);
}

TEST_F(ViewTest, PaintsTheLiveStrokeAndTheOverlayUnderScrolling)
{
    OpenSample();
    ScrollTo(100, 60);
    const cv::Mat& image = Doc().image;
    // Viewport pixel (50, 30) shows frame column 150 and row 90 at this scroll position. at()
    // takes the row first, and OpenCV stores blue, green, red, hence the swapped order for Rgb.
    const cv::Vec3b under = image.at<cv::Vec3b>(60 + 30, 100 + 50);
    const QRgb framePixel = Rgb(under[2], under[1], under[0]);
    EXPECT_EQ(Screen().pixel(50, 30), framePixel) << "the frame is drawn with the scroll offset";

    Select(Background);
    // The line runs along y 30 from x 20 to 80, so it passes through the sampled pixel (50, 30)
    // before the button is released as well as after.
    Press(m_viewport, {20, 30});
    Move(m_viewport, {80, 30});
    EXPECT_EQ(Screen().pixel(50, 30), Rgb(0, 0, 255)) << "the live pen is blue for the background";
    Release(m_viewport, {80, 30});
    EXPECT_EQ(Screen().pixel(50, 30), Rgb(0, 0, 255)) << "the finished stroke is in the overlay";

    m_frame->Action(ID_SWITCH_DRAW_STROKES)->trigger();
    EXPECT_FALSE(Doc().drawStrokes);
    EXPECT_EQ(Screen().pixel(50, 30), framePixel);
    m_frame->Action(ID_SWITCH_DRAW_STROKES)->trigger();
    EXPECT_EQ(Screen().pixel(50, 30), Rgb(0, 0, 255));

    // The eraser's overlay is transparent: it shows the frame again.
    Select(Eraser);
    Drag(m_viewport, {{20, 30}, {80, 30}});
    EXPECT_EQ(Screen().pixel(50, 30), framePixel);

    // Alpha before any run: no image, only the overlay.
    Select(Foreground);
    Drag(m_viewport, {{20, 80}, {80, 80}});
    m_frame->Action(ID_VIEW_ALPHA)->trigger();
    EXPECT_EQ(Doc().displayMode, 2);
    const QImage screen = Screen();
    EXPECT_EQ(screen.pixel(50, 80), Rgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(50, 150), m_viewport->palette().color(QPalette::Base).rgb());
}

TEST_F(ViewTest, SegmentWithoutAFrameDoesNothing)
{
    int built = 0;
    // Wraps the normal factory to count how often a segmenter is built; the captured counter must
    // outlive the runs that call it.
    Doc().context->makeSegmenter = [&](const cv::Mat& frame, const SegmentParams& params) {
        ++built;
        return BuildSegmenter(frame, params);
    };
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Doc().context->frame.empty());
}

TEST_F(ViewTest, SegmentsAndShowsEveryDisplay)
{
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
    SeedSquare();
    m_frame->Action(ID_SEGMENT)->trigger();
    // The run is on another thread; alpha, mask, report and messages are read only once it has
    // ended.
    m_frame->Worker()->Wait();
    // The streamed text is evaluated only when the check fails, so entry 0 is not read from an
    // empty list.
    ASSERT_TRUE(Messages().empty()) << Messages()[0].text.toStdString();
    EXPECT_TRUE(m_frame->RunReport().startsWith("Segmented in")) << m_frame->RunReport().toStdString();
    ASSERT_FALSE(Doc().context->alphaImage.empty());
    // Row 24, column 32 is the centre of the bright square; (2, 2) lies in the dark ground.
    EXPECT_EQ(Doc().context->maskImage.at<uint8_t>(24, 32), 255);
    EXPECT_EQ(Doc().context->maskImage.at<uint8_t>(2, 2), 0);
    EXPECT_EQ(Doc().RecordedSession().runs.size(), 1u);

    // Every display shows its own picture, strokes on top.
    Doc().drawStrokes = false;
    std::vector<QImage> shown;
    for (int mode = 0; mode < 5; ++mode) {
        m_frame->Action(ID_VIEW_IMAGE + mode)->trigger();
        EXPECT_EQ(Doc().displayMode, mode);
        shown.push_back(Screen().copy(0, 0, 64, 48));
    }
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            EXPECT_NE(shown[a], shown[b]) << a << " " << b;
    EXPECT_EQ(shown[2].pixel(32, 24), Rgb(255, 255, 255)) << "alpha is white inside the square";
    EXPECT_EQ(shown[2].pixel(2, 40), Rgb(0, 0, 0));
}

TEST_F(ViewTest, ARefusedRunIsReported)
{
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
    Select(Background);
    // Background alone, with no foreground stroke: the run is refused with one warning and leaves
    // no alpha.
    Drag(m_viewport, {{3, 3}, {60, 3}});
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].kind, MessageKind::Warning);
    EXPECT_FALSE(Messages()[0].text.isEmpty());
    EXPECT_TRUE(Doc().context->alphaImage.empty());
    EXPECT_EQ(m_frame->RunReport(), "Not segmented");
    EXPECT_TRUE(Doc().RecordedSession().runs.size() == 1u) << "the strokes wait for the next run";
}

TEST_F(ViewTest, AccurateModeBuildsANewSegmenter)
{
    int built = 0;
    // Latched: once a build sees an enabled command it stays true, so the final check covers both
    // builds.
    bool windowTookInput = false;
    Doc().context->makeSegmenter = [&](const cv::Mat& frame, const SegmentParams& params) {
        ++built;
        // Built on the worker while the window waits: the commands that change the work are closed.
        windowTookInput = windowTookInput || m_frame->Action(ID_SEGMENT)->isEnabled() ||
                          m_frame->Action(ID_SELECT_FOREGROUND)->isEnabled();
        return BuildSegmenter(frame, params);
    };
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
    SeedSquare();
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    Drag(m_viewport, {{3, 44}, {20, 44}});
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    // The second run had a new stroke but the same parameters, so it reuses the first segmenter.
    EXPECT_EQ(built, 1);

    OptionDlg* dlg = m_view->OnOptions();
    QTest::mouseClick(dlg->Control(IDC_ACCURATE_MODE), Qt::LeftButton);
    EXPECT_EQ(Doc().context->params.accurateMode, 1);
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(windowTookInput);
    EXPECT_TRUE(m_frame->isEnabled());
    // What was off before the run stays off.
    EXPECT_FALSE(m_frame->Action(ID_PLAY_PAUSE)->isEnabled());
    EXPECT_FALSE(m_frame->Action(ID_TOOLBAR_32815)->isEnabled());
    EXPECT_TRUE(dlg->Control(IDC_GRAB_CUT)->isEnabled());
    EXPECT_TRUE(dlg->Control(IDC_BETA)->isEnabled());
    EXPECT_FALSE(dlg->Control(IDC_LAMBDA)->isEnabled());
}

TEST_F(ViewTest, KeysStepThroughFramesThatKeepTheirWork)
{
    cv::Mat second = SquareFrame();
    // The comparison masks channel by channel; in the square all three values exceed 200 and in
    // the ground none does. The square becomes blue 90, green 10, red 200, which the screen check
    // below expects as Rgb(200, 10, 90).
    second.setTo(cv::Scalar(90, 10, 200), second > 200);
    WriteFrame("my.shots", 1, second);
    WriteFrame("my.shots", 2, SquareFrame());
    // Frame 0 is written and opened last, when its two neighbours are already in the folder to be
    // counted.
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("my.shots", 0, SquareFrame())));
    m_frame->activateWindow();
    // Shortcuts reach only an active window, so the keys below would be lost without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    EXPECT_EQ(m_frame->FrameStatus(), "frame 1 of 3");

    SeedSquare();
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    ASSERT_FALSE(Doc().context->alphaImage.empty());
    // A cv::Mat copy shares its pixels; the clone keeps the result independent of what the
    // document later does to its mask.
    const cv::Mat mask = Doc().context->maskImage.clone();

    QTest::keyClick(m_frame.get(), Qt::Key_Right);
    EXPECT_EQ(Doc().frameNumber, 1);
    EXPECT_EQ(m_frame->windowTitle(), "f001.png - Lumeron");
    EXPECT_EQ(m_frame->FrameStatus(), "frame 2 of 3 | strokes on 1 | results on 1");
    EXPECT_TRUE(Doc().context->strokes[Background].empty());
    EXPECT_EQ(Screen().pixel(32, 24), Rgb(200, 10, 90)) << "the new frame is shown";
    // No result here: nothing to export, and frame 0's is never offered under this name.
    Messages().clear();
    EXPECT_FALSE(m_frame->ExportAlphaAndMaskTo("f001_alpha.png", "f001_mask.png"));
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_FALSE(QFile::exists("f001_mask.png"));

    QTest::keyClick(m_frame.get(), Qt::Key_End);
    EXPECT_EQ(Doc().frameNumber, 2);
    QTest::keyClick(m_frame.get(), Qt::Key_PageDown);
    QTest::keyClick(m_frame.get(), Qt::Key_Right);
    EXPECT_EQ(Doc().frameNumber, 2) << "Next at the last frame does nothing";
    QTest::keyClick(m_frame.get(), Qt::Key_Home);
    EXPECT_EQ(Doc().frameNumber, 0);
    EXPECT_EQ(Doc().context->strokes[Background].size(), 1u);
    EXPECT_EQ(cv::norm(Doc().context->maskImage, mask, cv::NORM_INF), 0.0) << "the frame's result came back";

    // Undo the run and the last stroke, then redo both.
    EXPECT_TRUE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_FALSE(m_frame->Action(ID_EDIT_REDO)->isEnabled());
    // Undo goes back in order: first the run, which empties the alpha, then the background stroke,
    // which SeedSquare drew last.
    QTest::keyClick(m_frame.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Doc().context->alphaImage.empty());
    QTest::keyClick(m_frame.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Doc().context->strokes[Background].empty());
    // Redo has two shortcuts; one press of each restores the stroke and then the result.
    QTest::keyClick(m_frame.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(m_frame.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Doc().context->strokes[Background].size(), 1u);
    EXPECT_EQ(cv::norm(Doc().context->maskImage, mask, cv::NORM_INF), 0.0);
    EXPECT_FALSE(m_frame->Action(ID_EDIT_REDO)->isEnabled());
}

TEST_F(ViewTest, ToolKeysAndBrushKeys)
{
    OpenSample();
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    OptionDlg* dlg = m_view->OnOptions();
    // Foreground comes last because opening the frame already selects it; first in the list, its
    // key could do nothing and still pass.
    const struct {
        Qt::Key key;
        int tool;
    } keys[] = {{Qt::Key_B, Background}, {Qt::Key_H, HardBoundary}, {Qt::Key_S, SoftBoundary},
                {Qt::Key_E, Eraser}, {Qt::Key_F, Foreground}};
    for (const auto& k : keys) {
        QTest::keyClick(m_frame.get(), k.key);
        EXPECT_EQ(Doc().currentTool, k.tool);
        EXPECT_TRUE(m_frame->Action(ID_SELECT_FOREGROUND + k.tool)->isChecked());
    }
    QTest::keyClick(m_frame.get(), Qt::Key_H);
    // The brackets act on the size of the selected tool, here the hard boundary: two presses up
    // reach 5, one down gives 4.
    QTest::keyClick(m_frame.get(), Qt::Key_BracketRight);
    QTest::keyClick(m_frame.get(), Qt::Key_BracketRight);
    EXPECT_EQ(Doc().hardBoundarySize, 5);
    EXPECT_EQ(static_cast<QLineEdit*>(dlg->Control(IDC_HARD_BOUNDARY_SIZE))->text(), "5") << "the Options value follows";
    QTest::keyClick(m_frame.get(), Qt::Key_BracketLeft);
    EXPECT_EQ(Doc().hardBoundarySize, 4);
    Drag(m_viewport, {{10, 10}, {30, 10}});
    ASSERT_EQ(Doc().context->strokes[HardBoundary].size(), 1u);
    EXPECT_EQ(Doc().context->strokes[HardBoundary][0].width, 4);
}

TEST_F(ViewTest, SessionsAndResultsExport)
{
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
    // With no result yet, the export fails and reports it once; the list is then cleared so later
    // checks start empty.
    EXPECT_FALSE(m_frame->ExportAlphaAndMaskTo("a.png", "m.png"));
    ASSERT_EQ(Messages().size(), 1u);
    Messages().clear();

    // Set before the first run so that the session carries a value the import can be checked
    // against.
    Doc().context->params.beta = 5.0;
    SeedSquare();
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    Select(HardBoundary);
    Drag(m_viewport, {{10, 40}, {12, 40}});
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    Select(SoftBoundary);
    Drag(m_viewport, {{50, 10}, {52, 12}});
    ASSERT_TRUE(m_frame->ExportSessionTo("session.json"));
    ASSERT_TRUE(m_frame->ExportAlphaAndMaskTo("a.png", "m.png"));
    // IMREAD_UNCHANGED keeps the one channel; the default would load three and fail the type
    // check.
    const cv::Mat mask = cv::imread("m.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(mask, Doc().context->maskImage, cv::NORM_INF), 0.0);


    Session saved;
    std::string error;
    ASSERT_TRUE(LoadSession("session.json", saved, error)) << error;
    // Two runs that were segmented and the strokes drawn since, as a last run.
    ASSERT_EQ(saved.runs.size(), 3u);
    EXPECT_EQ(saved.runs[0].strokes.size(), 2u);
    EXPECT_EQ(saved.runs[1].strokes.at(0).kind, HardBoundary);
    EXPECT_EQ(saved.runs[2].strokes.at(0).kind, SoftBoundary);
    // Dropping the unsegmented soft boundary run leaves the two that produced this window's mask,
    // so a replay can be compared with it exactly.
    saved.runs.pop_back();
    ASSERT_TRUE(SaveSession("session.json", saved, error)) << error;
    EXPECT_EQ(saved.frame, Doc().framePath);

    // A new window without a frame imports it: the session's frame opens and its runs replay.
    CMainFrame other;
    ASSERT_TRUE(other.ImportSessionFrom("session.json")) << (Messages().empty() ? "" : Messages()[0].text.toStdString());
    // The replay runs on the second window's own worker, so that is the one to wait for before
    // reading its document.
    other.Worker()->Wait();
    CLumeronDoc& doc = other.Document();
    EXPECT_EQ(doc.framePath, Doc().framePath);
    EXPECT_EQ(doc.context->params.beta, 5.0);
    EXPECT_EQ(doc.context->strokes[Foreground].size(), 1u);
    EXPECT_EQ(doc.context->strokes[HardBoundary].size(), 1u);
    EXPECT_EQ(cv::norm(doc.context->maskImage, Doc().context->maskImage, cv::NORM_INF), 0.0);
    EXPECT_EQ(doc.RecordedSession().runs.size(), 2u);
    EXPECT_TRUE(other.RunReport().startsWith("Replayed 2 runs")) << other.RunReport().toStdString();

    EXPECT_FALSE(other.ImportSessionFrom("missing.json"));
    EXPECT_FALSE(Messages().empty());
}

// The save dialog only asked about the name as typed: when ".png" is added and names an
// existing file, Export asks again, and only "Replace" replaces it.
TEST_F(ViewTest, ExportAsksBeforeTheAddedSuffixReplacesAFile)
{
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
    SeedSquare();
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    ASSERT_FALSE(Doc().context->maskImage.empty());

    // Recognisable bytes that are no PNG: finding them again proves the file was not replaced.
    const QByteArray old = "not an image yet";
    const struct {
        const char* alpha;
        int answer; // -1: closed without a choice
        bool exported;
        int questions;
    } cases[] = {
        {"kept", 1, false, 1},     // Cancel
        {"kept", -1, false, 1},    // box closed
        {"kept", 0, true, 1},      // Replace
        {"fresh", 1, true, 0},     // nothing existing: no question
        {"kept.png", 1, true, 0},  // typed with the suffix: the dialog already asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        for (const char* name : {"kept.png", "fresh.png"}) {
            QFile::remove(name);
        }
        {
            // The block closes the file, so its bytes are written out before the export looks for
            // it.
            QFile file("kept.png");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        int questions = 0;
        SetChoiceHandler([&](const QString&, const QString& text, const QStringList& choices) {
            ++questions;
            EXPECT_TRUE(text.contains("kept.png")) << text.toStdString();
            EXPECT_EQ(choices, QStringList({"Replace", "Cancel"}));
            return c.answer;
        });
        EXPECT_EQ(m_frame->ExportAlphaAndMaskTo(c.alpha, "mask"), c.exported);
        // The handler refers to this pass's counter and case, so it must be gone before they are.
        SetChoiceHandler({});
        EXPECT_EQ(questions, c.questions);
        QFile kept("kept.png");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const bool keptUnchanged = kept.readAll() == old;
        // Only an export under a name starting with "kept" may change the file: "kept" with
        // Replace changes it, "fresh" is exported but leaves it alone.
        EXPECT_EQ(keptUnchanged, !(c.exported && QString(c.alpha).startsWith("kept")));
        EXPECT_EQ(QFile::exists("mask.png"), c.exported) << "both files or neither";
        // Otherwise the next case would find mask.png and the export could ask about that too.
        QFile::remove("mask.png");
    }
}
