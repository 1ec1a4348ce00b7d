/*
 * Tests carrying a segmentation from one frame on to the next ones, and exporting the results,
 * through the main window. The fixture writes the frames of a moving disc, segments frame 0 from
 * strokes drawn with the mouse and leaves the window idle there, which is where each test begins.
 * Runs go on beside the event loop, and a hook called before a frame is done lets a test hold the
 * run at a chosen number. The disc's own masks are known, so results are scored against them, and
 * the numbered files on disk are compared with what the window shows.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include "ViewTestFixture.h"
#include "app/PropagationRun.h"
#include "app/ui/RunWorker.h"
#include "app/ui/SequenceCommands.h"
#include "support/DiscSequence.h"

namespace {

using namespace std::chrono_literals;

// Frames 000-006 of a moving disc in "seq/"; frame 0 open in the window and
// segmented from strokes drawn with the mouse. The results folder is the
// test's working folder.
class SequenceCommandsTest : public ViewTest {
protected:
    // Frames count from 0, so the sequence has kLast + 1 = 7 of them.
    static constexpr int kLast = 6;

    void SetUp() override
    {
        ViewTest::SetUp();
        for (int n = 0; n <= kLast; ++n)
            WriteFrame("seq", n, m_disc.Frame(n));
        ASSERT_TRUE(m_frame->OpenFile(QDir(m_dir.path()).filePath("seq/f000.png")));
        const cv::Point c = m_disc.Centre(0);
        Select(Foreground);
        // A line of 16 image pixels through the disc's centre.
        DragImage({{c.x - 8.0, double(c.y)}, {c.x + 8.0, double(c.y)}});
        Select(Background);
        // A closed path 3 pixels in from each edge: the last column is kWidth - 1, and kWidth - 4
        // lies 3 before it. It surrounds the disc with background.
        DragImage({{3, 3}, {disc::kWidth - 4.0, 3}, {disc::kWidth - 4.0, disc::kHeight - 4.0},
                   {3, disc::kHeight - 4.0}, {3, 3}});
        m_frame->Action(ID_SEGMENT)->trigger();
        WaitForRun();
        ASSERT_FALSE(Doc().context->maskImage.empty());
        // Drops whatever the setup reported, so that a test counts only its own messages.
        Messages().clear();
    }
    void TearDown() override
    {
        // A test that stopped early may leave the run spinning in the hook, so the gate is opened
        // before the base class takes things down.
        m_gate.open = true;
        ViewTest::TearDown();
    }
    // A drag over the frame, in image pixels.
    void DragImage(const std::vector<Point2D>& points)
    {
        std::vector<QPoint> widget;
        for (const Point2D& p : points) {
            // Points go through the view's own transform, so a test can name image pixels whatever
            // the zoom. Rounding picks the nearest widget pixel: 7.6 becomes 8, where a plain cast
            // would give 7.
            const Point2D w = m_view->Transform().ImageToWidget(p);
            widget.emplace_back(static_cast<int>(std::lround(w.x)), static_cast<int>(std::lround(w.y)));
        }
        Drag(m_viewport, widget);
    }
    // Lets the window's event loop run (results arrive through it) until the worker is idle.
    void WaitForRun() { ASSERT_TRUE(QTest::qWaitFor([&] { return !m_frame->Worker()->Busy(); }, 120000)); }
    void Propagate(int last)
    {
        // A true result only means that the run has started; its results are there once the wait
        // below is over. The argument is the number of the last frame to do, not a count.
        ASSERT_TRUE(m_frame->SequenceCommands()->Propagate(last));
        WaitForRun();
    }
    // Steps with Next/Previous Frame to frame `n`.
    void StepTo(int n)
    {
        // Call this only while the worker is idle. During a run the step actions are disabled,
        // triggering them does nothing, and the loop would never end.
        while (Doc().frameNumber < n)
            m_frame->Action(ID_NEXT_FRAME)->trigger();
        while (Doc().frameNumber > n)
            m_frame->Action(ID_PREVIOUS_FRAME)->trigger();
        ASSERT_EQ(Doc().frameNumber, n);
    }
    // Gives a copy that stays as it is when the window steps to another frame, or an empty image
    // where the frame has no result.
    cv::Mat ShownMask() { return Doc().context->maskImage.empty() ? cv::Mat() : Doc().context->maskImage.clone(); }
    // The result masks the window shows on each frame, stepping there and back.
    std::map<int, cv::Mat> ShownMasks()
    {
        // Remembered so that the window ends on the frame it started from, because Propagate works
        // from the frame that is shown.
        const int here = Doc().frameNumber;
        std::map<int, cv::Mat> masks;
        for (int n = 0; n <= kLast; ++n) {
            StepTo(n);
            masks[n] = ShownMask();
        }
        StepTo(here);
        return masks;
    }
    static cv::Mat MaskFile(int n)
    {
        // The unchanged mode keeps a one-channel mask from being turned into colour. A missing
        // file gives an empty image, which the tests use as the sign that nothing was written.
        return cv::imread(NumberedResultName("mask", n), cv::IMREAD_UNCHANGED);
    }
    QProgressBar* ProgressBar() const { return m_frame->statusBar()->findChild<QProgressBar*>(); }

    // Holds the run before frame `at` until the test opens it.
    struct Gate {
        // Frame numbers start at 0, so -1 matches none of them.
        std::atomic<int> at{-1};
        std::atomic<bool> reached{false};
        std::atomic<bool> open{false};
    } m_gate;
    void HoldBefore(int number)
    {
        m_gate.at = number;
        // The run passes the number of the frame it is about to do, and only the chosen one waits
        // here. The wait does not look at cancellation, so a test that presses Esc must still open
        // the gate before the run can end.
        m_frame->SequenceCommands()->beforeFrame = [this](int32_t n) {
            if (n != m_gate.at)
                return;
            m_gate.reached = true;
            while (!m_gate.open)
                std::this_thread::sleep_for(1ms);
        };
    }

    disc::CDiscSequence m_disc{{26, 30}, {3, 1.5}};
};

TEST_F(SequenceCommandsTest, PropagateGivesEveryFrameAResultShownWhenSteppingThere)
{
    // The menu command asks for the last frame, the end of the sequence by default.
    int offered = -1;
    // The action blocks in a modal dialog, so the answer has to be arranged beforehand. The timer
    // fires inside the dialog's own event loop and accepts it from there.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Read before the value is replaced: the dialog offers 6 and the test answers 5.
        offered = dialog->intValue();
        dialog->setIntValue(kLast - 1);
        dialog->accept();
    });
    // Installed before the command, so the hook is in place when the run reaches its first frame.
    HoldBefore(3);
    m_frame->Action(ID_PROPAGATE)->trigger();
    EXPECT_EQ(offered, kLast);
    ASSERT_TRUE(m_frame->Worker()->Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_gate.reached.load(); }, 60000));

    // While it runs: the bar names the frame being done, and the work takes no input.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProgressBar()->format().contains("frame 3"); }, 10000));
    EXPECT_TRUE(ProgressBar()->isVisible());
    // Frame 0 already has its result and the chosen end is 5, so frames 1 to 5 are to be done and
    // frame 3 is the third of five.
    EXPECT_EQ(ProgressBar()->format(), "Propagate: frame 3 (3 of 5)");
    EXPECT_EQ(m_frame->SequenceCommands()->FrameInProgress(), 3);
    for (int id : {ID_PROPAGATE, ID_EXPORT_SEQUENCE, ID_NEXT_FRAME, ID_SEGMENT})
        EXPECT_FALSE(m_frame->Action(id)->isEnabled()) << id;
    DragImage({{10, 10}, {40, 40}});
    EXPECT_EQ(Doc().CorrectionStrokes(0).size(), 2u) << "a drag during the run adds no stroke";
    m_gate.open = true;
    WaitForRun();

    EXPECT_FALSE(ProgressBar()->isVisible());
    EXPECT_TRUE(m_frame->Action(ID_PROPAGATE)->isEnabled());
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), "Propagated frames 1 to 5");
    EXPECT_EQ(m_frame->RunReport(), "") << "the last Segment's report gives way to the outcome";
    // This text counts frames from 1, unlike the message above: results on frames 0 to 5 read as
    // 1-6.
    EXPECT_TRUE(m_frame->FrameStatus().endsWith("results on 1-6")) << m_frame->FrameStatus().toStdString();
    EXPECT_TRUE(Messages().empty());
    for (int n = 1; n <= kLast; ++n) {
        SCOPED_TRACE(n);
        m_frame->Action(ID_NEXT_FRAME)->trigger();
        ASSERT_EQ(Doc().frameNumber, n);
        if (n == kLast) {
            EXPECT_TRUE(Doc().context->maskImage.empty()) << "past the chosen last frame";
            EXPECT_TRUE(MaskFile(n).empty());
            continue;
        }
        const cv::Mat shown = ShownMask();
        ASSERT_FALSE(shown.empty());
        // Scored against the disc's known mask; 0.9 leaves room for differences along the edge.
        EXPECT_GE(disc::IoU(shown, m_disc.Mask(n)), 0.9);
        // The comparison gives a non-zero pixel wherever the two masks differ, so a count of 0
        // means they are equal.
        EXPECT_EQ(cv::countNonZero(MaskFile(n) != shown), 0) << "the file in the results folder is the result";
        // The Alpha display paints the result: white on the disc, black away from it.
        m_frame->Action(ID_VIEW_ALPHA)->trigger();
        const QImage screen = Screen();
        const cv::Point c = m_disc.Centre(n);
        const Point2D inside = m_view->Transform().ImageToWidget({double(c.x), double(c.y)});
        // A disc of about 800 pixels has a radius near 16, so a point 30 pixels below the centre
        // lies well outside it.
        const Point2D outside = m_view->Transform().ImageToWidget({double(c.x), double(c.y) + 30});
        EXPECT_EQ(screen.pixelColor(int(inside.x), int(inside.y)), QColor(Qt::white));
        EXPECT_EQ(screen.pixelColor(int(outside.x), int(outside.y)), QColor(Qt::black));
        // Goes back to the image display, so each round switches to Alpha afresh.
        m_frame->Action(ID_VIEW_IMAGE)->trigger();
    }
}

TEST_F(SequenceCommandsTest, EscapeInTheMiddleKeepsTheFramesDone)
{
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    HoldBefore(4);
    ASSERT_TRUE(m_frame->SequenceCommands()->Propagate(kLast));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_gate.reached.load(); }, 60000));
    QTest::keyClick(m_viewport, Qt::Key_Escape);
    EXPECT_TRUE(m_frame->Worker()->Cancelling());
    // Opened only after the cancel request is in. The other way round, the run could get past
    // frame 4 before Esc arrived.
    m_gate.open = true;
    WaitForRun();

    // The frame under way when Esc came is finished; none after it is started.
    EXPECT_EQ(Doc().FramesWithResults(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(m_frame->FrameStatus().endsWith("results on 1-5")) << m_frame->FrameStatus().toStdString();
    // One check for both sides: files for frames 0 to 4 must exist, and those for 5 and 6 must
    // not.
    for (int n = 0; n <= kLast; ++n)
        EXPECT_EQ(QFile::exists(QString::fromStdString(NumberedResultName("mask", n))), n <= 4) << n;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(NumberedResultName("alpha", 5))));
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), "Propagation cancelled: frames 1 to 4 are done.");
    EXPECT_TRUE(Messages().empty());
    // Propagate carries on from the frame on screen, so the window has to be on the last finished
    // frame before the second run.
    StepTo(4);
    EXPECT_GE(disc::IoU(ShownMask(), m_disc.Mask(4)), 0.9);

    // A second run from the last frame done carries on from there.
    Propagate(kLast);
    EXPECT_EQ(Doc().FramesWithResults().size(), size_t(kLast + 1));
}

// Strokes on a propagated frame are its correction: Segment there redoes it
// from the carried seeds plus the strokes, Propagate from there redoes the
// frames after it, and the frames before it stay as they were.
TEST_F(SequenceCommandsTest, ACorrectionOnAMiddleFrameChangesItAndTheLaterFramesOnly)
{
    Propagate(kLast);
    const std::map<int, cv::Mat> before = ShownMasks();
    // Raw bytes of the files for frames 0 to 2, so that even a change which decodes to the same
    // pixels would be noticed.
    QByteArray earlierFiles[3];
    for (int n = 0; n < 3; ++n) {
        QFile file(QString::fromStdString(NumberedResultName("mask", n)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        earlierFiles[n] = file.readAll();
    }

    StepTo(3);
    const cv::Point c = m_disc.Centre(3);
    // The disc's lower part painted over as background, with a wide brush.
    Doc().backgroundSize = 9;
    Select(Background);
    // The line runs 10 pixels below the centre and reaches 20 to each side, so it crosses the
    // whole lower part of a disc with a radius near 16.
    DragImage({{c.x - 20.0, c.y + 10.0}, {c.x + 20.0, c.y + 10.0}});
    m_frame->Action(ID_SEGMENT)->trigger();
    WaitForRun();
    const cv::Mat corrected = ShownMask();
    EXPECT_TRUE(Messages().empty()) << "a background stroke alone is enough on a propagated frame";
    // The arguments of at are row, then column. This point lies on the stroke, and the next one, 8
    // pixels above the centre, is clear of it.
    EXPECT_EQ(corrected.at<uchar>(c.y + 10, c.x), 0) << "under the stroke is background now";
    EXPECT_EQ(corrected.at<uchar>(c.y - 8, c.x), 255) << "the carried foreground above it holds";

    // The window is still on frame 3, so the run starts at 4 and leaves the corrected frame itself
    // alone.
    Propagate(kLast);
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), "Propagated frames 4 to 6");
    const std::map<int, cv::Mat> after = ShownMasks();
    for (int n = 0; n <= kLast; ++n) {
        SCOPED_TRACE(n);
        // Frames before 3 must match the first run, frame 3 must match the corrected mask, and
        // later frames must differ from the first run by more than 50 pixels.
        const int differing = cv::countNonZero(after.at(n) != before.at(n));
        if (n < 3)
            EXPECT_EQ(differing, 0);
        else if (n == 3)
            EXPECT_EQ(cv::countNonZero(after.at(n) != corrected), 0);
        else
            EXPECT_GT(differing, 50) << "the correction goes on (the disc has about 800 px)";
        EXPECT_EQ(cv::countNonZero(MaskFile(n) != after.at(n)), 0);
    }
    for (int n = 0; n < 3; ++n) {
        QFile file(QString::fromStdString(NumberedResultName("mask", n)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), earlierFiles[n]) << n;
    }
}

TEST_F(SequenceCommandsTest, ExportSequenceWritesEveryFrameWithAResult)
{
    Propagate(4);
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("export"));
    const QString folder = QDir(m_dir.path()).filePath("export");
    ASSERT_TRUE(m_frame->SequenceCommands()->ExportSequenceTo(folder));
    WaitForRun();
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), QString("Exported 5 frames to %1").arg(folder));
    for (int n = 0; n <= kLast; ++n) {
        SCOPED_TRACE(n);
        const std::string path = folder.toStdString() + "/";
        const cv::Mat mask = cv::imread(path + NumberedResultName("mask", n), cv::IMREAD_UNCHANGED);
        const cv::Mat alpha = cv::imread(path + NumberedResultName("alpha", n), cv::IMREAD_UNCHANGED);
        const cv::Mat cutout = cv::imread(path + NumberedResultName("cutout", n), cv::IMREAD_UNCHANGED);
        // Propagation stopped at frame 4, so frames 5 and 6 have nothing to export.
        if (n > 4) {
            EXPECT_TRUE(mask.empty() && alpha.empty() && cutout.empty()) << "no result, no file";
            continue;
        }
        ASSERT_EQ(mask.type(), CV_8UC1);
        EXPECT_EQ(alpha.type(), CV_8UC1);
        EXPECT_EQ(cutout.type(), CV_8UC4);
        EXPECT_EQ(cv::countNonZero(mask != MaskFile(n)), 0);
    }
    // Five frames with a mask, an alpha and a cutout each make 15 files, the number the question
    // below has to name.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 15);

    // Again into the same folder: the user is asked before files are replaced.
    QStringList asked;
    SetChoiceHandler([&](const QString&, const QString& text, const QStringList&) {
        asked << text;
        return 1; // Cancel
    });
    EXPECT_FALSE(m_frame->SequenceCommands()->ExportSequenceTo(folder));
    // The handler refers to the local list asked, so it is taken out once the call is over.
    SetChoiceHandler({});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("15 of the files")) << asked[0].toStdString();
    EXPECT_FALSE(m_frame->Worker()->Busy());
}

// Refusals say why, in one message, and start nothing.
TEST_F(SequenceCommandsTest, RefusalsSayWhy)
{
    struct Case {
        const char* name;
        std::function<bool(CSequenceCommands&)> command;
        // A part of the text that the one message must contain.
        const char* says;
    };
    // The window is on frame 0, so propagating up to frame 0 leaves no frame to do.
    const Case cases[] = {
        {"propagate past the end", [](CSequenceCommands& s) { return s.Propagate(0); }, "no frame after"},
        {"export into a missing folder", [](CSequenceCommands& s) { return s.ExportSequenceTo("nowhere/at/all"); },
         "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count of 1 belongs to this command alone.
        Messages().clear();
        EXPECT_FALSE(c.command(*m_frame->SequenceCommands()));
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_TRUE(Messages()[0].text.contains(c.says)) << Messages()[0].text.toStdString();
        EXPECT_FALSE(m_frame->Worker()->Busy());
    }
    // A frame without a result has nothing to carry.
    StepTo(2);
    Messages().clear();
    // The refusal has to come before the dialog that asks for the last frame: no timer is set to
    // answer it here, and the call would block.
    m_frame->Action(ID_PROPAGATE)->trigger();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(Messages()[0].text.contains("Segment first")) << Messages()[0].text.toStdString();
    // Nothing anywhere to export.
    SetChoiceHandler([](const QString&, const QString&, const QStringList&) { return 1; }); // Discard
    // The handler is set before this, so that a question about the unsaved work is answered
    // without a user.
    m_frame->Action(ID_FILE_CLOSE)->trigger();
    SetChoiceHandler({});
    Messages().clear();
    m_frame->Action(ID_EXPORT_SEQUENCE)->trigger();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(Messages()[0].text.contains("No frame has a result")) << Messages()[0].text.toStdString();
}

} // namespace
