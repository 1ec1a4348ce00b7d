#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include <opencv2/core.hpp>

#include "app/LumeronDoc.h"

class OptionDlg;
class QPainter;

// Blocks the main window (busy cursor, no input) while a run is on.
class CRunGuard {
public:
    explicit CRunGuard(QWidget* window);
    ~CRunGuard();
    CRunGuard(const CRunGuard&) = delete;
    CRunGuard& operator=(const CRunGuard&) = delete;

private:
    QWidget* m_window;
};

// The scrolling view: paints the frame or a result with the strokes overlaid,
// turns drags into strokes of the selected tool and carries out the view's commands.
class CLumeronView : public QAbstractScrollArea {
    Q_OBJECT
public:
    CLumeronView(CLumeronDoc& document, QWidget* parent = nullptr);

    CLumeronDoc& Document() const { return m_document; }
    // Sets the scroll range to the frame's size; called after a frame is opened.
    void InitialUpdate();
    // The picture of the current display mode with the strokes, one image per paint;
    // it shares the view's buffer and is valid until the next call.
    QImage ComposedImage() const;
    // Paints the picture at the origin of `painter` (used for printing).
    void DrawContent(QPainter& painter) const;
    QPoint ScrollPosition() const;

    bool isDrawing = false;

public slots:
    void OnSelectTool(int tool);
    void OnSegment();
    void OnDisplayMode(int mode);
    void OnSwitchDrawStrokes();
    OptionDlg* OnOptions();
    void OnPreviousFrame();
    void OnNextFrame();
    void OnFirstFrame();
    void OnLastFrame();
    void OnUndo();
    void OnRedo();
    void OnClearStrokes();
    void OnNarrowerBrush();
    void OnWiderBrush();
    void OnPlayPause();
    void OnClose();

signals:
    // A line for the status bar.
    void StatusMessage(const QString& text);
    // How the last "Segment" ended; it stays on show until the next run.
    void RunReport(const QString& text);
    // The document's frame or context was replaced (title and commands follow it).
    void FrameChanged();
    // The current frame's work changed (a stroke, a run, an undo): commands and status follow it.
    void WorkChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowStep(FrameStep step, const std::string& error);
    void AdjustBrush(int steps);
    void UpdateScrollRange();

    CLumeronDoc& m_document;
    // Composition buffers kept between paints.
    mutable cv::Mat m_canvas;
    mutable cv::Mat m_overlay;
};
