#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

class CLumeronDoc;
class CLumeronView;
class CRunWorker;
class QWidget;

// "Propagate" and "Export Sequence...": the current frame's result carried
// frame by frame through the following ones, and the results of every frame
// written into one folder, both on the window's worker thread. Each
// propagated frame's result reaches the document as soon as it is done (and
// its files are in the results folder), so a cancel keeps the frames done.
class CSequenceCommands : public QObject {
    Q_OBJECT
public:
    CSequenceCommands(QWidget& window, CLumeronDoc& document, CLumeronView& view, CRunWorker& worker);
    ~CSequenceCommands() override;

    // Starts carrying the current frame's result to frame `last`. False, with
    // the reason shown to the user, when it cannot start.
    bool Propagate(int32_t last);
    // Starts writing every frame that has a result into `folder`. False, with
    // the reason shown, when it cannot start or the user keeps the files there.
    bool ExportSequenceTo(const QString& folder);
    // The frame a propagation run is doing now; -1 when none runs.
    int32_t FrameInProgress() const { return m_inProgress; }

    // Called on the worker thread before each propagated frame is read: tests
    // hold a run there to cancel it at a known frame.
    std::function<void(int32_t number)> beforeFrame;

public slots:
    // Asks for the last frame (the end of the sequence by default), then propagates.
    void OnPropagate();
    // Asks for the folder, then exports.
    void OnExportSequence();

signals:
    // A line for the status bar.
    void StatusMessage(const QString& text);
    // The progress bar's text and fill (0..1) while a run is on.
    void Progress(const QString& text, double fraction);
    // A frame's result arrived or a run ended: the frame marks have changed.
    void FramesChanged();

private:
    struct Delivery;
    // Hands the frames the worker finished so far to the document (window thread).
    void TakeDelivered(Delivery& delivery);

    QWidget& m_window;
    CLumeronDoc& m_document;
    CLumeronView& m_view;
    CRunWorker& m_worker;
    int32_t m_inProgress = -1;
};
