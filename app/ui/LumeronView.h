#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRegion>

#include <opencv2/core.hpp>

#include "app/LumeronDoc.h"
#include "app/ViewTransform.h"

class OptionDlg;
class QPainter;
class QSlider;

// The scrolling view: paints the frame or a result with the strokes overlaid,
// turns drags into strokes of the selected tool and carries out the view's commands.
class CLumeronView : public QAbstractScrollArea {
    Q_OBJECT
public:
    CLumeronView(CLumeronDoc& document, QWidget* parent = nullptr);

    CLumeronDoc& Document() const { return m_document; }
    // Fits a newly opened frame into the view (never above 100%); called after a frame is opened.
    void InitialUpdate();
    // The picture of the current display mode with the strokes, one image per paint;
    // it shares the view's buffer and is valid until the next call.
    QImage ComposedImage() const;
    // Paints the picture at the origin of `painter` (used for printing).
    void DrawContent(QPainter& painter) const;
    QPoint ScrollPosition() const;
    // Where the frame sits in the viewport.
    const CViewTransform& Transform() const { return m_transform; }
    // A slider for the result overlay's opacity that follows the keys too.
    QSlider* NewOpacitySlider(QWidget* parent);

    bool isDrawing = false;

public slots:
    void OnSelectTool(int tool);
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
    // After a run: the frame with the result overlay.
    void ShowResult();
    // Turns the result overlay on and off (from another display: shows it).
    void OnToggleOverlay();
    void OnOverlayOpacity(int percent);
    void OnFainterOverlay();
    void OnStrongerOverlay();
    void OnZoomIn();
    void OnZoomOut();
    void OnActualSize();
    void OnFitToWindow();
    // Zooms so that the image point under the viewport position `at` stays there.
    void ZoomAbout(double zoom, QPoint at);

signals:
    // A line for the status bar.
    void StatusMessage(const QString& text);
    // How the last "Segment" ended; it stays on show until the next run.
    void RunReport(const QString& text);
    // The document's frame or context was replaced (title and commands follow it).
    void FrameChanged();
    // The current frame's work changed (a stroke, a run, an undo): commands and status follow it.
    void WorkChanged();
    // The display mode, the overlay or the zoom changed: menus and sliders follow.
    void DisplayChanged();
    // An options dialog was opened (the main window follows its results folder field).
    void OptionsOpened(OptionDlg* dialog);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // How the frame follows the view's size until the user zooms.
    enum class FitMode { None, ShrinkToFit, Fit };

    void ShowStep(FrameStep step, const std::string& error);
    void AdjustBrush(int steps);
    QImage CanvasImage() const;
    cv::Size FrameSize() const;
    cv::Size ViewSize() const;
    // Refits when a fit is on, keeps the frame in view and sets the scroll bars from the transform.
    void ApplyTransform();
    void SetZoom(double zoom, QPoint at);
    Point2D ToImage(QPoint widget) const;
    // The brush outline: its widget rectangle, or empty when none is shown.
    QRect BrushRect() const;
    void UpdateBrush();
    void UpdateCursor();

    CLumeronDoc& m_document;
    CViewTransform m_transform;
    FitMode m_fit = FitMode::ShrinkToFit;
    bool m_settingScrollBars = false;
    // Panning: with the middle button, or the left one while Space is held.
    bool m_spaceHeld = false;
    Qt::MouseButton m_panButton = Qt::NoButton;
    QPoint m_panFrom;
    // The mouse over the viewport, for the brush outline.
    bool m_hover = false;
    QPoint m_cursor;
    QRect m_brushShown;
    // What only the brush outline asked to repaint since the last paint.
    QRegion m_brushDirty;
    bool m_pictureValid = false;
    // Composition buffers kept between paints.
    mutable cv::Mat m_canvas;
    mutable cv::Mat m_overlay;
};
