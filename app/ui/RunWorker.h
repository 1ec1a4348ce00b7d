#pragma once

// Runs long work (a "Segment", a session replay, a propagation) on a worker
// thread while the window keeps painting and answering.
//
// How to use it:
//
//     // On the GUI thread. The job gets a RunProgress: it reports its stages
//     // and checks Cancelled() in its loops. It must touch only what it owns
//     // (take a copy or lend the context out first: see CLumeronDoc's
//     // StartDetachedRun), never a widget or the document shown on screen.
//     auto work = std::make_shared<MyWork>(...);
//     window->Worker()->Start("Propagate",
//         [work](RunProgress& progress) { work->Run(progress); },
//         [this, work](const RunOutcome& outcome) {
//             // Back on the GUI thread, after the job returned: apply the
//             // result only when outcome.Done(); report a cancel or a failure.
//         });
//
// One job at a time: Start refuses (returns false) while one runs. While it
// runs the worker emits Started, then Progress (coalesced: at most one pending
// update), and after the `done` callback Finished. Cancel() asks the job to
// stop; CancelAndWait() (closing the window) also waits for it and runs `done`
// at once. A job that throws ends with the exception's text in outcome.error.
// CMainFrame closes the canvas, the tools, the options and frame stepping to
// input between Started and Finished and shows the progress in its status bar.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "segment/RunProgress.h"

// How a job ended.
struct RunOutcome {
    bool cancelled = false;
    std::string error; // the job threw: its message
    double jobSeconds = 0; // wall time of the job on the worker thread
    bool Done() const { return !cancelled && error.empty(); }
};

class CRunWorker : public QObject {
    Q_OBJECT
public:
    using Job = std::function<void(RunProgress& progress)>;
    using Done = std::function<void(const RunOutcome& outcome)>;

    explicit CRunWorker(QObject* parent = nullptr);
    ~CRunWorker() override;

    // Starts `job` on the worker thread; `done` runs on this object's thread
    // once the job has returned. False (nothing started, `done` not called)
    // while a job runs or when the preparation refuses.
    bool Start(const QString& title, Job job, Done done);
    // Runs on this thread before every job starts (CMainFrame enters the
    // results folder there, so that every job writes its files into it);
    // false refuses the job, after the preparation has told the user why.
    void SetPreparation(std::function<bool(const QString& title)> prepare) { m_prepare = std::move(prepare); }
    bool Busy() const { return m_busy; }
    // The title given to Start, while a job runs.
    QString Title() const { return m_title; }

    // Asks the running job to stop at its next check; no-op when idle.
    void Cancel();
    // Cancels, waits for the job to return and runs its `done` now.
    void CancelAndWait();
    // Waits for the job without cancelling it and runs its `done` now (tests, benchmarks).
    void Wait();

    // Whether the running job was asked to stop; readable from any thread.
    bool Cancelling() const;
    // The stage and fraction of the running job, readable at any time.
    RunStage Stage() const;
    double Fraction() const;

signals:
    void Started(const QString& title);
    void Progress(RunStage stage, double fraction);
    void Finished(const RunOutcome& outcome);

private:
    class Reporter;
    void Complete(unsigned generation);
    void PostProgress();

    std::unique_ptr<Reporter> m_progress;
    std::atomic<bool> m_updatePending{false};
    unsigned m_generation = 0;
    std::thread m_thread;
    Done m_done;
    std::function<bool(const QString& title)> m_prepare;
    RunOutcome m_outcome;
    QString m_title;
    bool m_busy = false;
};

Q_DECLARE_METATYPE(RunStage)
Q_DECLARE_METATYPE(RunOutcome)
