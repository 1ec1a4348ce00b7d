/*
 * Displays the document's frame with zoom, scrolling and a brush outline, and turns mouse drags
 * into strokes. The view transform is the master for zoom and place: user actions change it,
 * ApplyTransform fits and confines it and copies it to the scroll bars, and only scrolling from
 * outside that method flows back. Painting composes the document into a canvas that is kept, so
 * that moving the brush outline need not compose again. Dragged points gather in the document's
 * current stroke until the release hands them over as a finished one. Signals such as
 * DisplayChanged, WorkChanged and FrameChanged announce the changes.
 */
#include "app/ui/LumeronView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPolygonF>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/LumeronDoc.h"
#include "app/ui/OptionDlg.h"
#include "app/ui/UserMessages.h"
#include "context/SegmentPipeline.h"

CLumeronView::CLumeronView(CLumeronDoc& document, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_document(document)
{
    // With both bars always present the viewport keeps its size at every zoom, so fitting the
    // frame can't make a bar appear and change the size it was fitted to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    // The brush outline follows the mouse with no button down; Space needs the keyboard.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // An application-wide filter sees events before their receivers do; eventFilter narrows it to
    // this window.
    qApp->installEventFilter(this);
    ApplyTransform();
}

QPoint CLumeronView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

cv::Size CLumeronView::FrameSize() const
{
    return m_document.HasImage() ? cv::Size(m_document.imageWidth, m_document.imageHeight) : cv::Size();
}

cv::Size CLumeronView::ViewSize() const
{
    return {viewport()->width(), viewport()->height()};
}

Point2D CLumeronView::ToImage(QPoint widget) const
{
    return m_transform.WidgetToImage({static_cast<double>(widget.x()), static_cast<double>(widget.y())});
}

void CLumeronView::InitialUpdate()
{
    m_fit = FitMode::ShrinkToFit;
    ApplyTransform();
    viewport()->update();
    emit DisplayChanged();
}

// Brings zoom, origin and scroll bars into agreement with the frame and viewport sizes; call it
// after changing any of them. While a fit mode is set and there is a frame, each call computes the
// zoom afresh and returns the origin to zero, so code that zooms or pans must set FitMode::None
// first.
void CLumeronView::ApplyTransform()
{
    const cv::Size frame = FrameSize(), view = ViewSize();
    if (m_fit != FitMode::None && !frame.empty()) {
        const double fit = CViewTransform::FitZoom(frame, view);
        // ShrinkToFit never enlarges: a fit of 2.5 gives 1.0, one of 0.4 stays 0.4.
        m_transform.ZoomAbout(m_fit == FitMode::ShrinkToFit ? std::min(1.0, fit) : fit, {0, 0});
        m_transform.SetOrigin({0, 0});
    }
    m_transform.Confine(frame, view);
    // The scroll bars show the transform; scrollContentsBy must not feed it back meanwhile.
    const cv::Size zoomed = frame.empty() ? cv::Size() : m_transform.ZoomedSize(frame);
    // setRange may clamp the old value and so call scrollContentsBy before the new values are set;
    // unguarded, that would overwrite the very origin they are taken from.
    m_settingScrollBars = true;
    horizontalScrollBar()->setRange(0, std::max(0, zoomed.width - view.width));
    verticalScrollBar()->setRange(0, std::max(0, zoomed.height - view.height));
    horizontalScrollBar()->setPageStep(view.width);
    verticalScrollBar()->setPageStep(view.height);
    horizontalScrollBar()->setSingleStep(std::max(1, view.width / 10));
    verticalScrollBar()->setSingleStep(std::max(1, view.height / 10));
    // The bars hold the negated origin: an origin of -300 is a bar value of 300. The cast drops
    // fractions, which the transform keeps.
    horizontalScrollBar()->setValue(static_cast<int>(-m_transform.Origin().x));
    verticalScrollBar()->setValue(static_cast<int>(-m_transform.Origin().y));
    m_settingScrollBars = false;
}

void CLumeronView::scrollContentsBy(int, int)
{
    if (m_settingScrollBars)
        return;
    m_transform.SetOrigin({-static_cast<double>(horizontalScrollBar()->value()),
                           -static_cast<double>(verticalScrollBar()->value())});
    viewport()->update();
}

void CLumeronView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    ApplyTransform();
}

// Common end of the zoom commands and the wheel. The fit mode is dropped before ApplyTransform,
// which would otherwise replace the new zoom. The message reads the zoom back from the transform
// rather than quoting the argument.
void CLumeronView::SetZoom(double zoom, QPoint at)
{
    if (!m_document.HasImage())
        return;
    m_fit = FitMode::None;
    m_transform.ZoomAbout(zoom, {static_cast<double>(at.x()), static_cast<double>(at.y())});
    ApplyTransform();
    viewport()->update();
    emit StatusMessage(QString("Zoom %1%").arg(qRound(m_transform.Zoom() * 100)));
    emit DisplayChanged();
}

void CLumeronView::ZoomAbout(double zoom, QPoint at)
{
    SetZoom(zoom, at);
}

void CLumeronView::OnZoomIn()
{
    SetZoom(CViewTransform::StepZoom(m_transform.Zoom(), +1), viewport()->rect().center());
}

void CLumeronView::OnZoomOut()
{
    SetZoom(CViewTransform::StepZoom(m_transform.Zoom(), -1), viewport()->rect().center());
}

void CLumeronView::OnActualSize()
{
    SetZoom(1.0, viewport()->rect().center());
}

// Unlike the initial ShrinkToFit, this mode can enlarge a small frame. It stays in force across
// resizes until a zoom, a pan or InitialUpdate ends it.
void CLumeronView::OnFitToWindow()
{
    if (!m_document.HasImage())
        return;
    m_fit = FitMode::Fit;
    ApplyTransform();
    viewport()->update();
    emit StatusMessage(QString("Zoom %1%").arg(qRound(m_transform.Zoom() * 100)));
    emit DisplayChanged();
}

void CLumeronView::wheelEvent(QWheelEvent* event)
{
    // Shift+wheel scrolls; the wheel, with or without Ctrl, zooms about the cursor.
    if (event->modifiers() & Qt::ShiftModifier || event->angleDelta().y() == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Qt reports 120 for one notch of a common wheel. Two notches multiply the zoom by 1.5625, one
    // notch back by 0.8, and a touchpad's 60 by about 1.12.
    const double notches = event->angleDelta().y() / 120.0;
    SetZoom(m_transform.Zoom() * std::pow(1.25, notches), event->position().toPoint());
    event->accept();
}

namespace {

// Widgets where Space is typed, not held to pan.
bool TakesText(const QWidget* widget)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

} // namespace

bool CLumeronView::eventFilter(QObject* watched, QEvent* event)
{
    // Space pans wherever the keyboard focus is in this window (a toolbar
    // button, or none after a run), not only when the view has it.
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && widget &&
            widget->window() == window() && !TakesText(widget)) {
            // Key repeat must not toggle the state: it may deliver pairs of release and press
            // while the key stays down. Only a real change updates the cursor and the outline.
            if (!key->isAutoRepeat() && m_spaceHeld != (type == QEvent::KeyPress)) {
                m_spaceHeld = type == QEvent::KeyPress;
                UpdateCursor();
                UpdateBrush();
            }
            // Swallowed even when nothing changed, so a focused button is not clicked by Space.
            return true;
        }
    } else if (type == QEvent::WindowDeactivate && watched == window() && m_spaceHeld) {
        // The release of a Space held while the window loses the keyboard never arrives.
        m_spaceHeld = false;
        UpdateCursor();
        UpdateBrush();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CLumeronView::leaveEvent(QEvent* event)
{
    m_hover = false;
    UpdateBrush();
    QAbstractScrollArea::leaveEvent(event);
}

// The order is the priority: a running pan, then Space, then the tool. Call this after changing
// m_panButton, m_spaceHeld or the tool.
void CLumeronView::UpdateCursor()
{
    if (m_panButton != Qt::NoButton)
        viewport()->setCursor(Qt::ClosedHandCursor);
    else if (m_spaceHeld)
        viewport()->setCursor(Qt::OpenHandCursor);
    else if (m_document.currentTool >= 0 && m_document.HasImage())
        viewport()->setCursor(Qt::CrossCursor);
    else
        viewport()->unsetCursor();
}

QRect CLumeronView::BrushRect() const
{
    const int tool = m_document.currentTool;
    if (!m_hover || tool < 0 || tool >= kStrokeKindCount || !m_document.HasImage() || m_spaceHeld ||
        m_panButton != Qt::NoButton)
        return QRect();
    // The stroke's true width on screen; at least a few pixels so that it can be found.
    const double diameter = std::max(3.0, m_document.ToolWidth(tool) * m_transform.Zoom());
    // Width 10 at zoom 0.5 gives diameter 5 and half 5, so a square of 11 pixels. The extra 2
    // leave room for the outer circle and its soft edge.
    const int half = static_cast<int>(std::ceil(diameter / 2)) + 2;
    return QRect(m_cursor.x() - half, m_cursor.y() - half, 2 * half + 1, 2 * half + 1);
}

// Requests a repaint of the old and the new outline but leaves m_brushShown alone, as paintEvent
// records what it really drew. m_brushDirty adds up because Qt may merge several updates into one
// paint.
void CLumeronView::UpdateBrush()
{
    const QRect now = BrushRect();
    if (now != m_brushShown) {
        m_brushDirty += m_brushShown;
        m_brushDirty += now;
        viewport()->update(m_brushShown);
        viewport()->update(now);
    }
}

QImage CLumeronView::ComposedImage() const
{
    const QColor base = viewport()->palette().color(QPalette::Base);
    if (!ComposeView(m_document, cv::Scalar(base.blue(), base.green(), base.red()), m_canvas, m_overlay))
        return QImage();
    return CanvasImage();
}

QImage CLumeronView::CanvasImage() const
{
    // Shares the canvas: valid until the next composition.
    return QImage(m_canvas.data, m_canvas.cols, m_canvas.rows, static_cast<int>(m_canvas.step),
                  QImage::Format_BGR888);
}

void CLumeronView::DrawContent(QPainter& painter) const
{
    const QImage picture = ComposedImage();
    if (!picture.isNull())
        painter.drawImage(QPoint(0, 0), picture);
}

void CLumeronView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // A paint for the brush outline alone keeps the picture of the last paint: the
    // composition (every stroke rasterised) would follow each move of the mouse.
    const bool brushOnly = m_pictureValid && (event->region() - m_brushDirty).isEmpty();
    // Cleared only after the test above has used it. A paint that reaches outside this region, as
    // after a full update, composes again.
    m_brushDirty = QRegion();
    const QImage picture = brushOnly ? CanvasImage() : ComposedImage();
    m_pictureValid = !picture.isNull();
    const double zoom = m_transform.Zoom();
    const Point2D origin = m_transform.Origin();
    if (!picture.isNull()) {
        // Only the image pixels the paint needs, one device rectangle for each.
        const QRect need = event->rect();
        const Point2D from = m_transform.WidgetToImage({double(need.left()), double(need.top())});
        const Point2D to = m_transform.WidgetToImage({double(need.right()), double(need.bottom())});
        // Image coordinates have whole numbers at pixel centres, so adding 0.5 and flooring picks
        // the pixel: 4.5 and 5.4 both give pixel 5.
        const QRect source = QRect(QPoint(static_cast<int>(std::floor(from.x + 0.5)), static_cast<int>(std::floor(from.y + 0.5))),
                                   QPoint(static_cast<int>(std::floor(to.x + 0.5)), static_cast<int>(std::floor(to.y + 0.5))))
                                 .intersected(picture.rect());
        if (!source.isEmpty()) {
            // Built from whole image pixels: with origin -100 and zoom 4, pixel 30 starts at 20. A
            // partial paint therefore lines up with what is already on screen.
            const QRectF target(origin.x + source.x() * zoom, origin.y + source.y() * zoom, source.width() * zoom,
                                source.height() * zoom);
            // Zoomed in, each image pixel is a crisp square; zoomed out, pixels are averaged.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1.0);
            painter.drawImage(target, picture, source);
        }
    }

    // The stroke being dragged, in the pen of its tool, in image coordinates (pixel centres).
    const int tool = m_document.currentTool;
    if (isDrawing && tool >= 0 && tool < kStrokeKindCount && !m_document.currentStroke.points.empty()) {
        painter.save();
        // These steps apply to a point in reverse order: 10 becomes 10.5, then 42 at zoom 4, then
        // 22 with origin -20. The pen scales too, so its width is in image pixels.
        painter.translate(origin.x, origin.y);
        painter.scale(zoom, zoom);
        painter.translate(0.5, 0.5);
        const RgbColor c = kPenColor[tool];
        QPen pen(QColor(c.r, c.g, c.b), m_document.ToolWidth(tool), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QPolygonF line;
        for (const Point2D& p : m_document.currentStroke.points)
            line << QPointF(p.x, p.y);
        painter.drawPolyline(line);
        painter.restore();
    }

    // The brush: a circle of the stroke's width under the cursor, dark and light so that it shows on any frame.
    m_brushShown = BrushRect();
    if (!m_brushShown.isEmpty()) {
        const double radius = std::max(1.5, m_document.ToolWidth(tool) * zoom / 2);
        const QPointF centre(m_cursor.x() + 0.5, m_cursor.y() + 0.5);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, 200), 1));
        painter.drawEllipse(centre, radius + 1, radius + 1);
        painter.setPen(QPen(QColor(255, 255, 255, 220), 1));
        painter.drawEllipse(centre, radius, radius);
    }
}

void CLumeronView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    m_cursor = event->pos();
    // Panning never paints: the middle button, or the left one with Space held.
    const bool pan = event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && m_spaceHeld);
    // A pan cannot start during a stroke, nor a stroke during a pan, so the two never mix within
    // one drag.
    if (pan && m_panButton == Qt::NoButton && !isDrawing) {
        m_panButton = event->button();
        m_panFrom = event->pos();
        UpdateCursor();
        UpdateBrush();
    } else if (event->button() == Qt::LeftButton && m_panButton == Qt::NoButton && m_document.currentTool >= 0) {
        // Kept in image coordinates, so a zoom in mid-stroke does not shift the points already
        // taken.
        m_document.currentStroke.points.push_back(ToImage(event->pos()));
        isDrawing = true;
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CLumeronView::mouseMoveEvent(QMouseEvent* event)
{
    m_hover = viewport()->rect().contains(event->pos());
    m_cursor = event->pos();
    if (m_panButton != Qt::NoButton) {
        const QPoint delta = event->pos() - m_panFrom;
        // Moved along so that each delta counts once: going from 100 to 110 to 125 pans by 10,
        // then by 15.
        m_panFrom = event->pos();
        // Otherwise ApplyTransform would fit again and undo the pan.
        m_fit = FitMode::None;
        m_transform.PanBy(delta.x(), delta.y());
        ApplyTransform();
        viewport()->update();
    } else if (isDrawing && m_document.currentTool >= 0) {
        m_document.currentStroke.points.push_back(ToImage(event->pos()));
        viewport()->update();
    } else {
        UpdateBrush();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CLumeronView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_panButton != Qt::NoButton) {
        if (event->button() == m_panButton) {
            m_panButton = Qt::NoButton;
            UpdateCursor();
            UpdateBrush();
        }
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // The view holds the mouse from the press, so this release ends the stroke
    // even when the button comes up outside the view.
    const int tool = m_document.currentTool;
    if (event->button() == Qt::LeftButton && tool >= 0 && tool < kStrokeKindCount) {
        isDrawing = false;
        Stroke stroke{m_document.currentStroke.points, m_document.ToolWidth(tool)};
        m_document.AddStroke(static_cast<StrokeKind>(tool), stroke);
        // The next press appends without clearing, so the list must be left empty here.
        m_document.currentStroke.points.clear();
        viewport()->update();
        emit WorkChanged();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CLumeronView::OnSelectTool(int tool)
{
    m_document.currentTool = tool;
    UpdateCursor();
    UpdateBrush();
}

void CLumeronView::OnDisplayMode(int mode)
{
    m_document.displayMode = mode;
    viewport()->update();
    emit DisplayChanged();
}

void CLumeronView::ShowResult()
{
    m_document.displayMode = 0;
    m_document.showOverlay = true;
    viewport()->update();
    emit DisplayChanged();
}

void CLumeronView::OnToggleOverlay()
{
    // The overlay lies on the Image display: from another display the key shows it.
    m_document.showOverlay = m_document.displayMode != 0 || !m_document.showOverlay;
    // Follows the line above, which still needs the old mode. From mode 2 with the overlay on, the
    // first call goes to mode 0 and keeps it on; the second turns it off.
    m_document.displayMode = 0;
    viewport()->update();
    emit StatusMessage(m_document.showOverlay ? "Result overlay on" : "Result overlay off");
    emit DisplayChanged();
}

// Shared by the sliders and the step commands. Clamping lets the steps overshoot: 5 less 10 gives
// 0. An unchanged value is ignored only if the overlay is already switched on in mode 0.
void CLumeronView::OnOverlayOpacity(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == m_document.overlayOpacity && m_document.showOverlay && m_document.displayMode == 0)
        return;
    // A change of opacity is meant to be seen.
    m_document.overlayOpacity = percent;
    m_document.showOverlay = true;
    m_document.displayMode = 0;
    viewport()->update();
    emit StatusMessage(QString("Overlay opacity %1%").arg(percent));
    emit DisplayChanged();
}

void CLumeronView::OnFainterOverlay()
{
    OnOverlayOpacity(m_document.overlayOpacity - 10);
}

void CLumeronView::OnStrongerOverlay()
{
    OnOverlayOpacity(m_document.overlayOpacity + 10);
}

// Each slider drives the opacity and follows it through DisplayChanged, so several can exist and
// agree.
QSlider* CLumeronView::NewOpacitySlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setSingleStep(5);
    slider->setPageStep(10);
    slider->setValue(m_document.overlayOpacity);
    slider->setMaximumWidth(120);
    slider->setToolTip("Result overlay opacity");
    slider->setStatusTip("Opacity of the tint over the segmented foreground");
    slider->setFocusPolicy(Qt::NoFocus);
    connect(slider, &QSlider::valueChanged, this, &CLumeronView::OnOverlayOpacity);
    connect(this, &CLumeronView::DisplayChanged, slider, [this, slider] {
        // Unblocked, a changed value would call OnOverlayOpacity again, which switches the overlay
        // on.
        const QSignalBlocker quiet(slider);
        slider->setValue(m_document.overlayOpacity);
    });
    return slider;
}

void CLumeronView::OnSwitchDrawStrokes()
{
    m_document.drawStrokes = !m_document.drawStrokes;
    viewport()->update();
}

// Returns at once with the dialog open. The dialog deletes itself when closed, so callers must not
// hold on to the bare pointer. OptionsOpened is emitted before show, so directly connected
// receivers get the dialog while it is still hidden. As a child of the view, it is found by
// AdjustBrush.
OptionDlg* CLumeronView::OnOptions()
{
    auto* dialog = new OptionDlg(m_document, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    emit OptionsOpened(dialog);
    dialog->show();
    viewport()->update();
    return dialog;
}

// Common end of the four frame commands. Unchanged does nothing, and error is read only for
// Undecodable. The empty status text replaces whatever was reported before.
void CLumeronView::ShowStep(FrameStep step, const std::string& error)
{
    switch (step) {
    case FrameStep::Unchanged:
        return;
    case FrameStep::Undecodable:
        ShowUserMessage(this, MessageKind::Warning, "Lumeron", QString::fromStdString(error));
        return;
    case FrameStep::Loaded:
        // Frames of one sequence share their size: the zoom and the place stay.
        ApplyTransform();
        viewport()->update();
        emit StatusMessage(QString());
        emit FrameChanged();
        return;
    }
}

void CLumeronView::OnPreviousFrame()
{
    std::string error;
    const FrameStep step = m_document.StepFrame(-1, error);
    ShowStep(step, error);
}

void CLumeronView::OnNextFrame()
{
    std::string error;
    const FrameStep step = m_document.StepFrame(+1, error);
    ShowStep(step, error);
}

void CLumeronView::OnFirstFrame()
{
    std::string error;
    const FrameStep step = m_document.StepToEnd(false, error);
    ShowStep(step, error);
}

void CLumeronView::OnLastFrame()
{
    std::string error;
    const FrameStep step = m_document.StepToEnd(true, error);
    ShowStep(step, error);
}

// Ignored while a stroke is being dragged, as that joins the document's strokes only at the
// release. When Undo returns false nothing is repainted or announced; OnRedo and OnClearStrokes
// follow the same rule.
void CLumeronView::OnUndo()
{
    if (isDrawing || !m_document.Undo())
        return;
    viewport()->update();
    emit WorkChanged();
}

void CLumeronView::OnRedo()
{
    if (isDrawing || !m_document.Redo())
        return;
    viewport()->update();
    emit WorkChanged();
}

void CLumeronView::OnClearStrokes()
{
    if (isDrawing || !m_document.ClearStrokes())
        return;
    viewport()->update();
    emit WorkChanged();
}

void CLumeronView::AdjustBrush(int steps)
{
    if (!m_document.AdjustToolWidth(steps))
        return;
    // Open option windows show the new size too.
    for (OptionDlg* dialog : findChildren<OptionDlg*>())
        dialog->ShowStrokeSizes();
    emit StatusMessage(QString("Brush width %1 px").arg(m_document.ToolWidth(m_document.currentTool)));
    // A full update also covers a stroke being dragged, whose preview takes the new width.
    viewport()->update();
}

void CLumeronView::OnNarrowerBrush()
{
    AdjustBrush(-1);
}

void CLumeronView::OnWiderBrush()
{
    AdjustBrush(+1);
}

void CLumeronView::OnPlayPause()
{
}

void CLumeronView::OnClose()
{
    // Closed first, because ApplyTransform takes the frame size from the document.
    m_document.Close();
    ApplyTransform();
    viewport()->update();
    emit FrameChanged();
    emit WorkChanged();
}
