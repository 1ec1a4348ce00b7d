/*
 * Runs one job at a time on its own thread and brings its end back to the thread this object lives
 * on. Start launches the job; its reports return as queued progress calls, and its end as a queued
 * Complete, which joins the thread, runs the callback and emits Finished. Wait calls Complete
 * directly instead, so a generation number tells a queued call whether its job is still the
 * current one.
 */
#include "app/ui/RunWorker.h"

#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include <QMetaObject>

// Tells the worker's thread of every report, so that the bar follows the run.
class CRunWorker::Reporter : public RunProgress {
public:
    explicit Reporter(CRunWorker& worker) : m_worker(worker) {}

protected:
    void Reported() override { m_worker.PostProgress(); }

private:
    CRunWorker& m_worker;
};

CRunWorker::CRunWorker(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<RunStage>("RunStage");
    qRegisterMetaType<RunOutcome>("RunOutcome");
}

CRunWorker::~CRunWorker()
{
    // Whoever owns the job's results may be going too: stop, but run no `done`.
    if (m_thread.joinable()) {
        // Cancel comes before the join, which would otherwise last until the job ended by itself.
        // The completion it queues is dropped by Qt along with this object.
        m_progress->Cancel();
        m_thread.join();
    }
}

bool CRunWorker::Start(const QString& title, Job job, Done done)
{
    // The busy test comes first, so the preparation does not run while a job does.
    if (m_busy || (m_prepare && !m_prepare(title)))
        return false;
    m_busy = true;
    m_title = title;
    m_done = std::move(done);
    m_outcome = RunOutcome();
    m_progress = std::make_unique<Reporter>(*this);
    m_updatePending = false;
    const unsigned generation = ++m_generation;
    emit Started(title);
    m_thread = std::thread([this, generation, job = std::move(job)] {
        RunOutcome outcome;
        const auto began = std::chrono::steady_clock::now();
        try {
            job(*m_progress);
        } catch (const std::bad_alloc&) {
            outcome.error = "Not enough memory.";
        } catch (const std::exception& e) {
            outcome.error = e.what();
        } catch (...) {
            outcome.error = "An unknown failure.";
        }
        outcome.jobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // An error wins over a cancel: a job that throws after being asked to stop counts as
        // failed, not cancelled.
        outcome.cancelled = outcome.error.empty() && m_progress->Cancelled();
        m_outcome = outcome;
        QMetaObject::invokeMethod(this, [this, generation] { Complete(generation); }, Qt::QueuedConnection);
    });
    return true;
}

void CRunWorker::PostProgress()
{
    // One update in flight at a time: a run that reports faster than the window
    // paints must not flood its queue.
    if (m_updatePending.exchange(true))
        return;
    // Readable here without a lock: only Start changes it, after the previous thread was joined.
    const unsigned generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            m_updatePending = false;
            if (m_busy && generation == m_generation)
                emit Progress(m_progress->Stage(), m_progress->Fraction());
        },
        Qt::QueuedConnection);
}

void CRunWorker::Complete(unsigned generation)
{
    // A completion already run by Wait, or one of an earlier job.
    if (!m_busy || generation != m_generation)
        return;
    if (m_thread.joinable())
        m_thread.join();
    // State is cleared and the callback moved out before it is called, so it finds the worker idle
    // and may call Start itself.
    m_busy = false;
    m_title.clear();
    const RunOutcome outcome = m_outcome;
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(outcome);
    emit Finished(outcome);
}

void CRunWorker::Cancel()
{
    if (m_busy)
        m_progress->Cancel();
}

void CRunWorker::CancelAndWait()
{
    Cancel();
    Wait();
}

void CRunWorker::Wait()
{
    // Complete blocks in its join; the completion the job queued later finds the worker idle or
    // the generation changed, and does nothing.
    if (m_busy)
        Complete(m_generation);
}

bool CRunWorker::Cancelling() const
{
    return m_progress && m_progress->Cancelled();
}

RunStage CRunWorker::Stage() const
{
    return m_progress ? m_progress->Stage() : RunStage::Idle;
}

double CRunWorker::Fraction() const
{
    return m_progress ? m_progress->Fraction() : 0.0;
}
