// The desktop window around a run, on the sample frame (854x480), offscreen:
//  - BM_SegmentToOverlay: from the release of the toolbar's Segment button to
//    the end of the view's paint that shows the result, minus the job on the
//    worker thread (the pipeline with its files): what the window adds to a run.
//    Reported as the iteration time (manual time); the whole and the job as counters.
//  - BM_RepaintDuringRun: while an accurate run is on, how long an update() of
//    the view waits for its paint to end; median and largest over the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

#include "PeakRss.h"
#include "ScratchDirectory.h"
#include "app/ui/Commands.h"
#include "app/ui/LumeronView.h"
#include "app/ui/MainFrame.h"
#include "app/ui/ResultsFolderSetting.h"
#include "app/ui/RunWorker.h"
#include "context/SessionFile.h"
#include "imaging/DebugWindows.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Notes when a paint of the watched widget has ended: it paints the event
// itself and swallows it, so that the time taken is after the painting.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintWatch() override { m_widget->removeEventFilter(this); }
    int paints = 0;
    Clock::time_point lastEnd;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_widget || event->type() != QEvent::Paint || m_inside)
            return false;
        m_inside = true;
        QApplication::sendEvent(m_widget, event);
        m_inside = false;
        lastEnd = Clock::now();
        ++paints;
        return true;
    }

private:
    QWidget* m_widget;
    bool m_inside = false;
};

// The main window on the sample frame with the sample session's first strokes,
// its results and settings in scratch places.
struct Desktop {
    QTemporaryDir settings;
    CScratchDirectory scratch{"lumeron-bench-desktop-"};
    std::unique_ptr<CMainFrame> frame;
    bool ok = false;

    Desktop()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
        QSettings().clear();
        SetConfiguredResultsFolder(QString::fromStdString(std::filesystem::current_path().string()) + "/results");
        SetDebugWindowsEnabled(false);
        frame = std::make_unique<CMainFrame>();
        frame->resize(1100, 700);
        frame->show();
        const std::string samples = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/";
        Session session;
        std::string error;
        if (!frame->OpenFile(QString::fromStdString(samples + "frame000.jpg")) ||
            !LoadSession(samples + "session.json", session, error) || session.runs.empty())
            return;
        for (const SessionStroke& s : session.runs[0].strokes)
            frame->Document().AddStroke(s.kind, s.stroke);
        QApplication::processEvents();
        ok = true;
    }
    // A short background stroke in a corner, different each time, so that each Segment really runs.
    void AddCornerStroke(int k)
    {
        const double x = 5 + (k % 40);
        frame->Document().AddStroke(Background, Stroke{{{x, 5}, {x + 10, 6}}, 3});
    }
    QWidget* SegmentButton() const { return frame->ToolBar()->widgetForAction(frame->Action(ID_SEGMENT)); }
};

void Click(QWidget* button, Clock::time_point& released)
{
    const QPoint at = button->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    released = Clock::now();
    QApplication::sendEvent(button, &release);
}

void BM_SegmentToOverlay(benchmark::State& state)
{
    Desktop desktop;
    if (!desktop.ok) {
        state.SkipWithError("sample frame or session not found");
        return;
    }
    CRunWorker* worker = desktop.frame->Worker();
    QWidget* viewport = desktop.frame->View()->viewport();
    double totalMs = 0, jobMs = 0, worstMs = 0;
    int k = 0;
    for (auto _ : state) {
        desktop.AddCornerStroke(k++);
        QApplication::processEvents();
        PaintWatch watch(viewport);
        bool finished = false;
        double job = 0;
        int paintsAtFinish = 0;
        const QMetaObject::Connection c =
            QObject::connect(worker, &CRunWorker::Finished, [&](const RunOutcome& outcome) {
                finished = true;
                job = outcome.jobSeconds * 1000.0;
                paintsAtFinish = watch.paints;
            });
        Clock::time_point released;
        Click(desktop.SegmentButton(), released);
        while (!finished || watch.paints == paintsAtFinish)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QObject::disconnect(c);
        const double total = std::chrono::duration<double, std::milli>(watch.lastEnd - released).count();
        const double overhead = total - job;
        state.SetIterationTime(overhead / 1000.0);
        totalMs += total;
        jobMs += job;
        worstMs = std::max(worstMs, overhead);
    }
    state.counters["total_ms"] = totalMs / state.iterations();
    state.counters["job_ms"] = jobMs / state.iterations();
    state.counters["worst_overhead_ms"] = worstMs;
    state.counters["peak_rss_mb"] = PeakRssMegabytes();
}

void BM_RepaintDuringRun(benchmark::State& state)
{
    Desktop desktop;
    if (!desktop.ok) {
        state.SkipWithError("sample frame or session not found");
        return;
    }
    desktop.frame->Document().context->params.accurateMode = 1;
    CRunWorker* worker = desktop.frame->Worker();
    QWidget* viewport = desktop.frame->View()->viewport();
    std::vector<double> latencies;
    int k = 0;
    for (auto _ : state) {
        desktop.AddCornerStroke(k++);
        desktop.frame->Action(ID_SEGMENT)->trigger();
        PaintWatch watch(viewport);
        while (worker->Busy()) {
            const int before = watch.paints;
            const Clock::time_point asked = Clock::now();
            viewport->update();
            while (watch.paints == before && worker->Busy())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            if (watch.paints != before && worker->Busy())
                latencies.push_back(std::chrono::duration<double, std::milli>(watch.lastEnd - asked).count());
            // A user's pace: a repaint every 30 ms or so.
            const Clock::time_point pause = Clock::now();
            while (MillisecondsSince(pause) < 30 && worker->Busy())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        QApplication::processEvents();
    }
    if (latencies.empty()) {
        state.SkipWithError("the run ended before a repaint was asked for");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["repaints"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
    state.counters["max_ms"] = latencies.back();
    state.counters["peak_rss_mb"] = PeakRssMegabytes();
}

} // namespace

BENCHMARK(BM_SegmentToOverlay)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintDuringRun)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setOrganizationName("Lumeron");
    app.setApplicationName("LumeronBench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
