#include "app/ui/LumeronView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollBar>

#include "app/LumeronDoc.h"
#include "app/ui/OptionDlg.h"
#include "app/ui/UserMessages.h"
#include "context/SegmentPipeline.h"

CRunGuard::CRunGuard(QWidget* window)
    : m_window(window)
{
    // Debug windows wait for a key in a nested event loop: the main window must
    // not take commands or strokes for the context that is being segmented.
    m_window->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

CRunGuard::~CRunGuard()
{
    QApplication::restoreOverrideCursor();
    m_window->setEnabled(true);
}

CLumeronView::CLumeronView(CLumeronDoc& document, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_document(document)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    UpdateScrollRange();
}

QPoint CLumeronView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CLumeronView::InitialUpdate()
{
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    UpdateScrollRange();
    viewport()->update();
}

void CLumeronView::UpdateScrollRange()
{
    const QSize page = viewport()->size();
    const int width = m_document.HasImage() ? m_document.imageWidth : 0;
    const int height = m_document.HasImage() ? m_document.imageHeight : 0;
    horizontalScrollBar()->setRange(0, std::max(0, width - page.width()));
    verticalScrollBar()->setRange(0, std::max(0, height - page.height()));
    horizontalScrollBar()->setPageStep(page.width());
    verticalScrollBar()->setPageStep(page.height());
    horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 10));
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / 10));
}

void CLumeronView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

QImage CLumeronView::ComposedImage() const
{
    const QColor base = viewport()->palette().color(QPalette::Base);
    if (!ComposeView(m_document, cv::Scalar(base.blue(), base.green(), base.red()), m_canvas, m_overlay))
        return QImage();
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

void CLumeronView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.translate(-ScrollPosition());
    DrawContent(painter);

    // The stroke being dragged, in the pen of its tool.
    const int tool = m_document.currentTool;
    if (isDrawing && tool >= 0 && tool < kStrokeKindCount && !m_document.currentStroke.points.empty()) {
        const RgbColor c = kPenColor[tool];
        QPen pen(QColor(c.r, c.g, c.b), m_document.ToolWidth(tool), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QPolygonF line;
        for (const Point2D& p : m_document.currentStroke.points)
            line << QPointF(p.x, p.y);
        painter.drawPolyline(line);
    }
}

void CLumeronView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_document.currentTool >= 0) {
        const QPoint scroll = ScrollPosition();
        m_document.currentStroke.points.push_back(
            {static_cast<double>(event->pos().x() + scroll.x()), static_cast<double>(event->pos().y() + scroll.y())});
        isDrawing = true;
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CLumeronView::mouseMoveEvent(QMouseEvent* event)
{
    if (isDrawing && m_document.currentTool >= 0) {
        const QPoint scroll = ScrollPosition();
        m_document.currentStroke.points.push_back(
            {static_cast<double>(event->pos().x() + scroll.x()), static_cast<double>(event->pos().y() + scroll.y())});
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CLumeronView::mouseReleaseEvent(QMouseEvent* event)
{
    // The view holds the mouse from the press, so this release ends the stroke
    // even when the button comes up outside the view.
    const int tool = m_document.currentTool;
    if (event->button() == Qt::LeftButton && tool >= 0 && tool < kStrokeKindCount) {
        isDrawing = false;
        Stroke stroke{m_document.currentStroke.points, m_document.ToolWidth(tool)};
        m_document.AddStroke(static_cast<StrokeKind>(tool), stroke);
        m_document.currentStroke.points.clear();
        viewport()->update();
        emit WorkChanged();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CLumeronView::OnSelectTool(int tool)
{
    m_document.currentTool = tool;
}

void CLumeronView::OnSegment()
{
    if (!m_document.HasImage())
        return;
    emit RunReport(QString());
    emit StatusMessage("Segmenting...");
    QElapsedTimer timer;
    timer.start();
    m_document.BeginRun();
    RunResult result;
    {
        CRunGuard guard(window());
        result = RunSegmentation(*m_document.context);
    }
    m_document.EndRun(result);
    const double seconds = timer.elapsed() / 1000.0;
    viewport()->update();
    emit WorkChanged();
    if (result.status == RunStatus::Done) {
        emit StatusMessage(QString());
        emit RunReport(QString("Segmented in %1 s").arg(seconds, 0, 'f', 2));
    } else {
        emit StatusMessage(QString());
        emit RunReport("Not segmented");
        ShowUserMessage(this, MessageKind::Warning, "Segment", QString::fromStdString(result.message));
    }
}

void CLumeronView::OnDisplayMode(int mode)
{
    m_document.displayMode = mode;
    viewport()->update();
}

void CLumeronView::OnSwitchDrawStrokes()
{
    m_document.drawStrokes = !m_document.drawStrokes;
    viewport()->update();
}

OptionDlg* CLumeronView::OnOptions()
{
    auto* dialog = new OptionDlg(m_document, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    viewport()->update();
    return dialog;
}

void CLumeronView::ShowStep(FrameStep step, const std::string& error)
{
    switch (step) {
    case FrameStep::Unchanged:
        return;
    case FrameStep::Undecodable:
        ShowUserMessage(this, MessageKind::Warning, "Lumeron", QString::fromStdString(error));
        return;
    case FrameStep::Loaded:
        UpdateScrollRange();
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
    m_document.Close();
    UpdateScrollRange();
    viewport()->update();
    emit FrameChanged();
    emit WorkChanged();
}
