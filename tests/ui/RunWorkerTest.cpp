/*
 * Tests the background job runner by itself, then the main window while a run is held, cancelled,
 * replayed or closed. The first two tests drive CRunWorker with small lambdas, and the others go
 * through the window's actions, keys and buttons. A Gate makes the middle of a run a repeatable
 * moment: the job thread raises one flag and polls another, while the test processes events until
 * it sees the first and later sets the second. The window fixture puts that gate into the
 * document's segmenter factory, so a run stops where it builds its segmenter. Tests that cancel
 * compare snapshots taken before and after.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "ViewTestFixture.h"
#include "app/ui/Commands.h"
#include "app/ui/DebugImageWindows.h"
#include "app/ui/LumeronView.h"
#include "app/ui/MainFrame.h"
#include "app/ui/OptionDlg.h"
#include "app/ui/RunWorker.h"
#include "context/SegmentPipeline.h"
#include "context/SessionFile.h"
#include "grabcut/GrabCut.h"
#include "segment/Segment.h"
#include "support/FileSnapshot.h"

namespace {

using namespace std::chrono_literals;

// Holds a job until the test lets it go on, or the job is cancelled.
struct Gate {
    // Both flags are atomic because the job thread and the test thread touch them without a lock.
    std::atomic<bool> open{false};
    std::atomic<bool> reached{false};
    // Runs on the job's thread. It raises reached before its first look at open, so a test that
    // sees reached knows the job has got this far. With a predicate that returns false every time,
    // only open can end the wait.
    void Pass(const std::function<bool()>& cancelled)
    {
        reached = true;
        while (!open && !cancelled())
            std::this_thread::sleep_for(1ms);
    }
};

} // namespace

TEST(RunWorkerTest, AJobRunsOffTheWindowThreadWhileEventsAreProcessed)
{
    CRunWorker worker;
    QSignalSpy progress(&worker, &CRunWorker::Progress);
    QSignalSpy finished(&worker, &CRunWorker::Finished);
    Gate gate;
    // Filled in by the job and read here only after the finished signal has been seen.
    std::thread::id jobThread;
    int doneCalls = 0;
    RunOutcome outcome;
    ASSERT_TRUE(worker.Start(
        "Test",
        [&](RunProgress& p) {
            jobThread = std::this_thread::get_id();
            p.Enter(RunStage::Solve);
            p.SetFraction(0.5);
            // This job pays no attention to cancellation, so only opening the gate releases it.
            gate.Pass([] { return false; });
        },
        [&](const RunOutcome& o) {
            ++doneCalls;
            outcome = o;
        }));
    EXPECT_TRUE(worker.Busy());
    // The first job is still held in the gate, so the refusal does not depend on timing.
    EXPECT_FALSE(worker.Start("Second", [](RunProgress&) {}, nullptr)) << "one job at a time";

    // The event loop goes on: a timer fires and the progress arrives while the job is held.
    bool ticked = false;
    // The timer can fire only if this thread gets back to its event loop, so ticked shows that the
    // held job is not blocking it.
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked && !progress.isEmpty(); }, 5000));
    // Still busy and no done call, so the wait above ended because of the timer and the progress
    // signal, not because the job was over.
    EXPECT_TRUE(worker.Busy());
    EXPECT_EQ(doneCalls, 0);
    // Takes the newest signal, since the stage and the fraction are set by separate calls and an
    // earlier signal may carry the stage without the 0.5.
    const QList<QVariant> last = progress.takeLast();
    EXPECT_EQ(last.at(0).value<RunStage>(), RunStage::Solve);
    EXPECT_DOUBLE_EQ(last.at(1).toDouble(), 0.5);

    gate.open = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000));
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(outcome.Done());
    EXPECT_NE(jobThread, std::this_thread::get_id());
    QTest::qWait(20);
    EXPECT_EQ(doneCalls, 1) << "the queued completion does not run the callback again";
}

// Each row gets its own worker and ends the job one way: Cancel with the event loop running,
// CancelAndWait, or an exception. The same checks follow each time: done ran once, the worker is
// idle, the outcome matches the row, and another job is accepted.
TEST(RunWorkerTest, CancelFailureAndWaitEndTheJobOnce)
{
    const struct {
        const char* name;
        bool throws;
        bool cancel;
        bool waitHere; // CancelAndWait instead of letting the event loop complete it
        // Expected in the outcome. The row that throws expects false here and the text of its
        // exception in error.
        bool cancelled;
        const char* error;
    } cases[] = {
        {"cancelled", false, true, false, true, ""},
        {"cancelled and waited for", false, true, true, true, ""},
        {"throws", true, false, false, false, "boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunWorker worker;
        // Lets the test cancel a job that is already running, not one that has yet to begin.
        std::atomic<bool> started{false};
        int doneCalls = 0;
        RunOutcome outcome;
        ASSERT_TRUE(worker.Start(
            c.name,
            [&](RunProgress& p) {
                started = true;
                if (c.throws)
                    throw std::runtime_error("boom");
                // The job has no other way out, so in the two rows that cancel it cannot end
                // before the request comes.
                while (!p.Cancelled())
                    std::this_thread::sleep_for(1ms);
            },
            [&](const RunOutcome& o) {
                ++doneCalls;
                outcome = o;
            }));
        while (!started)
            std::this_thread::sleep_for(1ms);
        if (c.waitHere) {
            // No events are processed between this call and the check, so a count of 1 means
            // CancelAndWait itself ran the callback.
            worker.CancelAndWait();
            EXPECT_EQ(doneCalls, 1) << "done runs at once";
        } else {
            // The throwing row skips this, because its job ends by itself and needs only the event
            // loop to report it.
            if (c.cancel)
                worker.Cancel();
            EXPECT_TRUE(QTest::qWaitFor([&] { return doneCalls > 0; }, 5000));
        }
        // Gives a completion still waiting in the event queue time to arrive. After CancelAndWait
        // has already run done, that is what could raise the count to 2.
        QTest::qWait(20);
        EXPECT_EQ(doneCalls, 1);
        EXPECT_FALSE(worker.Busy());
        EXPECT_EQ(outcome.cancelled, c.cancelled);
        EXPECT_EQ(outcome.error, c.error);
        // The worker takes the next job.
        bool ran = false;
        ASSERT_TRUE(worker.Start("next", [&](RunProgress&) { ran = true; }, nullptr));
        // Blocks until the job is over, so ran can be read straight afterwards.
        worker.Wait();
        EXPECT_TRUE(ran);
    }
}

// The main window with a small frame at 100%, whose runs build their segmenter
// through a gate that the test opens.
class RunWindowTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // The gate starts open, so runs pass straight through it until a test closes it.
        m_gate = std::make_shared<Gate>();
        m_gate->open = true;
        ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
        m_frame->Action(ID_ACTUAL_SIZE)->trigger();
        CRunWorker* worker = m_frame->Worker();
        // The factory holds its own reference to the gate, while the worker is captured as a plain
        // pointer and must still exist whenever a run polls it.
        std::shared_ptr<Gate> gate = m_gate;
        Doc().context->makeSegmenter = [gate, worker](const cv::Mat& frame, const SegmentParams& params) {
            // Cancelling is the second way out. A held run that is cancelled leaves here with open
            // still false, then goes on to build its segmenter as usual.
            gate->Pass([worker] { return worker->Cancelling(); });
            return BuildSegmenter(frame, params);
        };
    }
    void TearDown() override
    {
        // The order matters: with the gate still closed, Wait would block for good on a held run.
        // Only when the run is over is the window destroyed, and the base class cleans up after
        // that.
        m_gate->open = true;
        if (m_frame)
            m_frame->Worker()->Wait();
        m_frame.reset();
        ViewTest::TearDown();
    }
    // Starts Segment with the gate closed and waits until the run is held in it.
    void StartHeldRun()
    {
        m_gate->open = false;
        // An earlier run through the open gate has already raised this flag. Left set, it would
        // end the wait below before the new run got to the gate.
        m_gate->reached = false;
        m_frame->Action(ID_SEGMENT)->trigger();
        // The action returns with the run still going. A failed ASSERT in this helper leaves only
        // the helper, and the calling test carries on.
        ASSERT_TRUE(m_frame->Worker()->Busy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_gate->reached.load(); }, 10000));
    }
    void Segment()
    {
        // Call this with the gate open: Wait blocks the test's thread, so nothing here could open
        // the gate afterwards.
        m_frame->Action(ID_SEGMENT)->trigger();
        m_frame->Worker()->Wait();
    }
    size_t StrokeCount() const
    {
        size_t n = 0;
        for (const auto& list : m_frame->Document().context->strokes)
            n += list.size();
        return n;
    }
    // Both lookups go by widget type and give null if the status bar has no such child.
    QProgressBar* ProgressBar() const { return m_frame->statusBar()->findChild<QProgressBar*>(); }
    QPushButton* CancelButton() const { return m_frame->statusBar()->findChild<QPushButton*>(); }

    // What a cancelled run must leave as it was.
    struct Work {
        cv::Mat seeds, mask, alpha, foreground, background;
        size_t strokes = 0;
        size_t recordedRuns = 0;
        bool canUndo = false;
        // Compared as a whole map, so a file that was added, removed or changed makes the
        // snapshots differ.
        std::map<std::string, std::string> files;
    };
    Work Snapshot()
    {
        const CSegmentContext& c = *Doc().context;
        // The values fill Work by position, so their order must follow its fields. Swapping two
        // images would still compile. The clones are needed because a plain cv::Mat copy shares
        // its pixels with the context and would change along with it.
        return {c.seedImage.clone(), c.maskImage.clone(), c.alphaImage.clone(), c.foregroundImage.clone(),
                c.backgroundImage.clone(), StrokeCount(), Doc().RecordedSession().runs.size(), Doc().CanUndo(),
                FilesUnder(std::filesystem::current_path())};
    }
    static bool Same(const cv::Mat& a, const cv::Mat& b)
    {
        // Size and type come first because cv::norm rejects arrays that do not match, and two
        // empty images count as equal without reaching it. The infinity norm is the largest single
        // difference, so one pixel off by 1 gives 1 and fails.
        return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
    }
    void ExpectSameWork(const Work& was)
    {
        const Work now = Snapshot();
        EXPECT_TRUE(Same(now.seeds, was.seeds));
        EXPECT_TRUE(Same(now.mask, was.mask));
        EXPECT_TRUE(Same(now.alpha, was.alpha));
        EXPECT_TRUE(Same(now.foreground, was.foreground));
        EXPECT_TRUE(Same(now.background, was.background));
        EXPECT_EQ(now.strokes, was.strokes);
        EXPECT_EQ(now.recordedRuns, was.recordedRuns);
        EXPECT_EQ(now.canUndo, was.canUndo);
        EXPECT_TRUE(now.files == was.files) << "every file byte-identical, none added";
    }

    std::shared_ptr<Gate> m_gate;
};

TEST_F(RunWindowTest, TheWindowRepaintsDuringARunAndDropsItsInput)
{
    SeedSquare();
    ASSERT_EQ(StrokeCount(), 2u);
    StartHeldRun();

    // Closed to input: the commands that change the work, the canvas; open: the display.
    for (int id : {ID_SEGMENT, ID_OPTIONS, ID_SELECT_BACKGROUND, ID_NEXT_FRAME, ID_EDIT_UNDO, ID_IMPORT_SESSION,
                   ID_FILE_OPEN})
        EXPECT_FALSE(m_frame->Action(id)->isEnabled()) << id;
    for (int id : {ID_VIEW_ALPHA, ID_ZOOM_IN, ID_APP_ABOUT})
        EXPECT_TRUE(m_frame->Action(id)->isEnabled()) << id;
    EXPECT_EQ(m_viewport->cursor().shape(), Qt::WaitCursor);
    EXPECT_NE(m_frame->cursor().shape(), Qt::WaitCursor) << "the wait cursor is over the canvas only";
    ASSERT_NE(ProgressBar(), nullptr);
    EXPECT_TRUE(ProgressBar()->isVisible());
    EXPECT_TRUE(CancelButton()->isVisible());

    // A repaint is answered while the run is held.
    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c) : count(c) {}
        // Returning false lets the event go on to the viewport, so the filter only counts paints
        // and does not stop them.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++count;
            return false;
        }
    } counter(paints);
    m_viewport->installEventFilter(&counter);
    QElapsedTimer answer;
    answer.start();
    // This only schedules a paint, so the count stays at 0 until the event loop gets to it.
    m_viewport->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 5000));
    std::printf("repaint answered during a run in %lld ms\n", static_cast<long long>(answer.elapsed()));
    m_viewport->removeEventFilter(&counter);

    // A stroke dragged and a tool key pressed meanwhile are dropped, not replayed later.
    Drag(m_viewport, {{10, 40}, {50, 40}});
    QTest::keyClick(m_viewport, Qt::Key_F);
    EXPECT_FALSE(m_frame->View()->isDrawing);
    EXPECT_EQ(StrokeCount(), 2u);
    EXPECT_EQ(Doc().currentTool, Background);

    m_gate->open = true;
    m_frame->Worker()->Wait();
    // Events are processed once more after the run, so a drag that had been queued instead of
    // dropped would show up as a third stroke.
    QTest::qWait(20);
    EXPECT_EQ(StrokeCount(), 2u);
    EXPECT_FALSE(Doc().context->alphaImage.empty()) << "the result is applied";
    EXPECT_TRUE(m_frame->RunReport().startsWith("Segmented in")) << m_frame->RunReport().toStdString();
    EXPECT_TRUE(m_frame->Action(ID_SEGMENT)->isEnabled());
    EXPECT_FALSE(m_frame->Action(ID_EDIT_REDO)->isEnabled()) << "what was off stays off";
    EXPECT_TRUE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_NE(m_viewport->cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(ProgressBar()->isVisible());
    EXPECT_TRUE(Messages().empty());
    // The canvas takes strokes again.
    Drag(m_viewport, {{10, 40}, {50, 40}});
    // The two seed strokes and this one; the drag made during the run is not among them.
    EXPECT_EQ(StrokeCount(), 3u);
}

TEST_F(RunWindowTest, EscapeInTheMiddleLeavesResultsStrokesAndFilesAsTheyWere)
{
    // The offscreen window is never made active, as under some window systems:
    // Esc must cancel without the window's shortcut, wherever it arrives.
    SeedSquare();
    Segment();
    ASSERT_FALSE(Doc().context->alphaImage.empty());
    // Each pass adds a stroke, cancels a run and then completes one, so the second pass starts
    // from the first one's finished result.
    for (const char* target : {"canvas", "window"}) {
        SCOPED_TRACE(target);
        Select(Foreground);
        Drag(m_viewport, {{30, 18}, {30, 30}});
        // A new segmenter is built for the next run (through the gate).
        Doc().context->params.accurateMode = 1 - Doc().context->params.accurateMode;
        // Taken after the new stroke and the parameter change, so both are part of what the cancel
        // must leave alone.
        const Work before = Snapshot();
        const size_t runsBefore = Doc().recordedRuns.size();

        StartHeldRun();
        if (std::string(target) == "canvas") {
            m_viewport->setFocus();
            QTest::keyClick(m_viewport, Qt::Key_Escape);
        } else {
            QTest::keyClick(m_frame.get(), Qt::Key_Escape);
        }
        ASSERT_TRUE(m_frame->Worker()->Cancelling());
        // The gate is still closed, so the run can end only through the Cancelling check in the
        // factory.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_frame->Worker()->Busy(); }, 10000));

        EXPECT_EQ(m_frame->RunReport(), "Cancelled");
        EXPECT_TRUE(Messages().empty());
        ExpectSameWork(before);
        EXPECT_EQ(Doc().recordedRuns.size(), runsBefore);
        // The stroke still counts: the next run takes it.
        m_gate->open = true;
        Segment();
        EXPECT_TRUE(m_frame->RunReport().startsWith("Segmented in"));
        EXPECT_EQ(Doc().recordedRuns.size(), runsBefore + 1);
        // The completed run has taken the pending strokes, and none are left over for a later run.
        EXPECT_TRUE(Doc().pendingRun.strokes.empty());
    }
}

TEST_F(RunWindowTest, ACancelledSessionImportKeepsTheFrameWorkAndFiles)
{
    SeedSquare();
    Segment();
    Doc().MarkSaved();
    Session session;
    session.runs.resize(2);
    // Two strokes in the first run and one in the second, which makes the 3 strokes expected after
    // a full replay.
    session.runs[0].strokes = {{Foreground, Stroke{{{26, 20}, {38, 28}}, 4}},
                               {Background, Stroke{{{3, 3}, {60, 3}, {60, 44}}, 4}}};
    session.runs[1].strokes = {{Background, Stroke{{{3, 44}, {60, 44}}, 4}}};
    std::string error;
    ASSERT_TRUE(SaveSession("s.json", session, error)) << error;
    // The session file is already on disk here, so it belongs to the files that must stay the
    // same.
    const Work before = Snapshot();

    // Closed by hand, as in StartHeldRun, because an import starts this run instead of the Segment
    // action.
    m_gate->open = false;
    m_gate->reached = false;
    // A true result means the replay has started, not that it has finished.
    ASSERT_TRUE(m_frame->ImportSessionFrom("s.json"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_gate->reached.load(); }, 10000));
    QTest::mouseClick(CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_frame->Worker()->Busy(); }, 10000));
    EXPECT_EQ(m_frame->RunReport(), "Cancelled");
    ExpectSameWork(before);

    m_gate->open = true;
    ASSERT_TRUE(m_frame->ImportSessionFrom("s.json"));
    m_frame->Worker()->Wait();
    EXPECT_TRUE(m_frame->RunReport().startsWith("Replayed 2 runs")) << m_frame->RunReport().toStdString();
    // The run made by Segment at the top is gone: the count is 2, not 3, and likewise there are 3
    // strokes, not 5.
    EXPECT_EQ(Doc().RecordedSession().runs.size(), 2u);
    EXPECT_EQ(StrokeCount(), 3u);
    // Undo steps back through the replayed runs, files included.
    ASSERT_TRUE(Doc().Undo());
    EXPECT_TRUE(Doc().Undo());
}

TEST_F(RunWindowTest, ClosingTheWindowDuringARunCancelsItFirst)
{
    SeedSquare();
    int asked = 0;
    SetChoiceHandler([&](const QString&, const QString&, const QStringList&) {
        ++asked;
        // The run has ended before the question about the work is asked.
        EXPECT_FALSE(m_frame->Worker()->Busy());
        return 1; // Discard
    });
    StartHeldRun();
    // The gate stays closed throughout, so close gets past the run only by cancelling it. Waiting
    // for it to finish would hang the test.
    EXPECT_TRUE(m_frame->close());
    EXPECT_FALSE(m_frame->Worker()->Busy());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_frame->RunReport(), "Cancelled");
    EXPECT_FALSE(QFile::exists("foreground.bmp"));
}

TEST_F(RunWindowTest, GrabCutChosenInTheOptionsRunsWithoutABlockingWindow)
{
    SeedSquare();
    m_frame->Action(ID_DEBUG_WINDOWS)->setChecked(true);
    OptionDlg* dlg = m_frame->View()->OnOptions();
    qobject_cast<QAbstractButton*>(dlg->Control(IDC_GRAB_CUT))->click();
    QTest::mouseClick(dlg->Control(IDC_OK), Qt::LeftButton);
    EXPECT_EQ(Doc().context->params.method, 0);

    // With the debug windows on, a key wait would hold the run here for good.
    Segment();
    EXPECT_TRUE(m_frame->RunReport().startsWith("Segmented in")) << m_frame->RunReport().toStdString();
    // Looks at the segmenter that was really built, since the method number alone would not show
    // which class did the work.
    EXPECT_NE(dynamic_cast<CGrabCut*>(Doc().context->segmenter.get()), nullptr);
    EXPECT_FALSE(Doc().context->maskImage.empty());
    // Its diagnostic images arrive in windows that take no keys from the user.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_frame->DebugWindows()->Window("Refined foreground") != nullptr; }, 5000));
    QWidget* window = m_frame->DebugWindows()->Window("Refined foreground");
    // A failed EXPECT above does not stop the test, so this ASSERT has to come before the pointer
    // is used.
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    m_frame->Action(ID_DEBUG_WINDOWS)->setChecked(false);
}
