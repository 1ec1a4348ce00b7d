/*
 * Drives two long runs from the window: carrying a result through the following frames, and
 * exporting the results. Each command checks on the window's thread that it can start, then gives
 * the worker a job and a closing callback that share their state through shared pointers. The job
 * does not touch the document or the view: finished frames go into a locked Delivery, progress
 * goes out as queued calls, and TakeDelivered moves the frames into the document on the window's
 * thread. The closing callback turns the outcome into a message or a status line.
 */
#include "app/ui/SequenceCommands.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMetaObject>

#include "app/LumeronDoc.h"
#include "app/PropagationRun.h"
#include "app/SequenceExportJob.h"
#include "app/ui/LumeronView.h"
#include "app/ui/RunWorker.h"
#include "app/ui/UserMessages.h"

// The frames a run has finished, waiting for the window's thread. The worker
// fills it; the window takes from it on a queued call and once more when the
// run is over, so that no frame is lost however the run ends.
struct CSequenceCommands::Delivery {
    // Guards both fields while the job runs. The closing callback reads lastDelivered without it,
    // because the worker thread has been joined by then.
    std::mutex mutex;
    std::vector<std::pair<int32_t, CarriedResult>> frames;
    int32_t lastDelivered = -1;
};

CSequenceCommands::CSequenceCommands(QWidget& window, CLumeronDoc& document, CLumeronView& view, CRunWorker& worker)
    : QObject(&window), m_window(window), m_document(document), m_view(view), m_worker(worker)
{
}

CSequenceCommands::~CSequenceCommands() = default;

void CSequenceCommands::OnPropagate()
{
    if (m_worker.Busy())
        return;
    const std::vector<int32_t> frames = m_document.SequenceFrames();
    const std::vector<int32_t> results = m_document.FramesWithResults();
    const bool hasResult = std::find(results.begin(), results.end(), m_document.frameNumber) != results.end();
    // Asking for a last frame only makes sense when the run can start.
    if (!m_document.HasImage() || frames.empty() || frames.back() <= m_document.frameNumber || !hasResult) {
        Propagate(frames.empty() ? m_document.frameNumber : frames.back()); // says why not
        return;
    }
    bool ok = false;
    // The test above ensures that a later frame exists, so the lowest choice, current frame + 1,
    // is never above the highest.
    const int last = QInputDialog::getInt(&m_window, "Propagate", "Carry the result up to frame:", frames.back(),
                                          m_document.frameNumber + 1, frames.back(), 1, &ok);
    if (ok)
        Propagate(last);
}

bool CSequenceCommands::Propagate(int32_t last)
{
    if (m_worker.Busy())
        return false;
    auto job = std::make_shared<PropagationJob>();
    std::string error;
    if (!PreparePropagation(m_document, last, *job, error)) {
        ShowUserMessage(&m_window, MessageKind::Information, "Propagate", QString::fromStdString(error));
        return false;
    }
    // The start frame already has its result, so the first frame carried is first + 1.
    const int32_t first = job->startNumber;
    // Held by the job, the queued calls and the closing callback alike, so it lives until the last
    // of them is gone, even if a queued call runs after the run has ended.
    auto delivery = std::make_shared<Delivery>();
    auto outcome = std::make_shared<SequenceOutcome>();
    // Copied on the window's thread, so the job does not read the member while someone may be
    // changing it.
    const std::function<void(int32_t)> hold = beforeFrame;
    const bool started = m_worker.Start(
        "Propagate",
        [this, job, delivery, outcome, first, last, hold](RunProgress& progress) {
            PropagationCallbacks callbacks;
            callbacks.onBegin = [this, first, last, hold](int32_t number) {
                const QString text =
                    QString("Propagate: frame %1 (%2 of %3)").arg(number).arg(number - first).arg(last - first);
                // The text counts the frame being started, the fraction the frames already
                // finished. With first 10, last 15 and number 12 the text says "2 of 5" and the
                // fraction is 1/5 = 0.2. Propagation needs last > first, or this would divide by
                // zero.
                const double fraction = static_cast<double>(number - first - 1) / (last - first);
                QMetaObject::invokeMethod(
                    this,
                    [this, number, text, fraction] {
                        // Set in the queued call rather than on the worker, so m_inProgress is
                        // touched by the window's thread alone and needs no lock.
                        m_inProgress = number;
                        emit Progress(text, fraction);
                    },
                    Qt::QueuedConnection);
                if (hold)
                    hold(number);
            };
            // The document belongs to the window's thread: the result waits there for it.
            callbacks.onFrame = [this, delivery](int32_t number, const CarriedResult& result) {
                {
                    const std::lock_guard<std::mutex> lock(delivery->mutex);
                    delivery->frames.emplace_back(number, result);
                    delivery->lastDelivered = number;
                }
                // One call may take several frames if the window was busy; the calls after it then
                // find the list empty and return.
                QMetaObject::invokeMethod(this, [this, delivery] { TakeDelivered(*delivery); },
                                          Qt::QueuedConnection);
            };
            // Checked after each frame: the frame being done is finished and kept.
            callbacks.cancelled = [&progress] { return progress.Cancelled(); };
            *outcome = RunPropagation(*job, callbacks);
        },
        [this, delivery, outcome, first, last](const RunOutcome& run) {
            // The closing callback can run ahead of calls still queued, as when the worker is
            // waited for, so the remaining frames are taken here before the messages are made.
            TakeDelivered(*delivery);
            m_inProgress = -1;
            // A run that threw has no outcome: the frames delivered say how far it got.
            const int32_t lastDone = std::max(outcome->lastDone, delivery->lastDelivered);
            const QString done = lastDone > first ? QString("frames %1 to %2 are done").arg(first + 1).arg(lastDone)
                                                  : QString("no frame was done");
            QString text;
            if (!run.error.empty()) {
                text = QString("Propagation failed: %1; %2.").arg(QString::fromStdString(run.error), done);
                ShowUserMessage(&m_window, MessageKind::Warning, "Propagate", text);
            } else if (outcome->status == SequenceStatus::Completed) {
                text = QString("Propagated frames %1 to %2").arg(first + 1).arg(last);
            } else if (outcome->status == SequenceStatus::Cancelled || run.cancelled) {
                text = QString("Propagation cancelled: %1.").arg(done);
            } else {
                text = QString("Propagation stopped: %1; %2.").arg(QString::fromStdString(outcome->message), done);
                ShowUserMessage(&m_window, MessageKind::Warning, "Propagate", text);
            }
            emit StatusMessage(text);
            emit FramesChanged();
        });
    return started;
}

void CSequenceCommands::TakeDelivered(Delivery& delivery)
{
    std::vector<std::pair<int32_t, CarriedResult>> frames;
    {
        const std::lock_guard<std::mutex> lock(delivery.mutex);
        // The swap empties the shared list under the lock and leaves the slower document and view
        // work outside it, so the worker can add its next frame meanwhile.
        frames.swap(delivery.frames);
    }
    if (frames.empty())
        return;
    for (const auto& [number, result] : frames) {
        m_document.TakeCarriedResult(number, result);
        // Only the frame on screen needs repainting; results for other frames just wait in the
        // document.
        if (number == m_document.frameNumber)
            m_view.ShowResult();
    }
    emit FramesChanged();
}

void CSequenceCommands::OnExportSequence()
{
    if (m_worker.Busy())
        return;
    if (m_document.FramesWithResults().empty()) {
        ExportSequenceTo(QString()); // says why not
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(&m_window, "Export Sequence");
    if (!folder.isEmpty())
        ExportSequenceTo(folder);
}

bool CSequenceCommands::ExportSequenceTo(const QString& folder)
{
    if (m_worker.Busy())
        return false;
    // Built on the window's thread before the worker starts, so the job works from the request and
    // not from m_document.
    auto request = std::make_shared<SequenceExportRequest>(SequenceExportFor(m_document, folder.toStdString()));
    if (request->numbers.empty()) {
        ShowUserMessage(&m_window, MessageKind::Information, "Export Sequence",
                        "No frame has a result to export yet: press Segment or Propagate first.");
        return false;
    }
    // Also refuses a path that names a file rather than a folder.
    if (!QFileInfo(folder).isDir()) {
        ShowUserMessage(&m_window, MessageKind::Warning, "Export Sequence",
                        QString("The folder \"%1\" does not exist.").arg(folder));
        return false;
    }
    // Files of an earlier export would be replaced without a word otherwise.
    int existing = 0;
    const QDir target(folder);
    // Each frame can add up to three to the count, so 4 frames with all their files present give
    // 12. The names must match those the export writes, or files would be replaced without the
    // question.
    for (int32_t number : request->numbers)
        for (const char* stem : {"alpha", "mask", "cutout"})
            existing += target.exists(QString::fromStdString(NumberedResultName(stem, number))) ? 1 : 0;
    // The question is skipped when nothing would be replaced. Only answer 0, "Replace", goes on;
    // any other leaves the folder alone and returns false.
    if (existing > 0 &&
        AskUser(&m_window, "Export Sequence",
                QString("%1 of the files to write are already in %2. Replace them?").arg(existing).arg(folder),
                {"Replace", "Cancel"}) != 0)
        return false;

    auto outcome = std::make_shared<SequenceExportOutcome>();
    return m_worker.Start(
        "Export Sequence",
        [this, request, outcome](RunProgress& progress) {
            // Set inside the job because it needs the progress object, which exists only once the
            // worker has started. Its return value tells the export whether to continue, so a
            // cancel takes effect at the next progress call.
            request->onProgress = [this, &progress](int done, int total) {
                const QString text = QString("Export Sequence: %1 of %2 frames").arg(done).arg(total);
                const double fraction = static_cast<double>(done) / total;
                QMetaObject::invokeMethod(this, [this, text, fraction] { emit Progress(text, fraction); },
                                          Qt::QueuedConnection);
                return !progress.Cancelled();
            };
            *outcome = ExportSequence(*request);
        },
        [this, outcome, folder](const RunOutcome& run) {
            // The error is tested first because a job that threw never assigned *outcome, which
            // then still holds its initial values.
            if (!run.error.empty()) {
                ShowUserMessage(&m_window, MessageKind::Warning, "Export Sequence",
                                QString::fromStdString(run.error) + "\nNothing was exported.");
            } else if (outcome->status == ExportStatus::Failed) {
                ShowUserMessage(&m_window, MessageKind::Warning, "Export Sequence",
                                QString::fromStdString(outcome->message));
            } else if (outcome->status == ExportStatus::Cancelled || run.cancelled) {
                emit StatusMessage("Export cancelled: the folder is as it was.");
            } else {
                emit StatusMessage(QString("Exported %1 frames to %2").arg(outcome->framesWritten).arg(folder));
            }
        });
}
