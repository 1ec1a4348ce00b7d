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
    m_document.context->SetFrame(m_document.image.clone());
    RunResult result;
    {
        CRunGuard guard(window());
        result = RunSegmentation(*m_document.context);
    }
    const double seconds = timer.elapsed() / 1000.0;
    viewport()->update();
    if (result.status == RunStatus::Done) {
        m_document.FinishRun();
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

void CLumeronView::StepFrame(int delta)
{
    std::string error;
    switch (m_document.StepFrame(delta, error)) {
    case FrameStep::Unchanged:
        return;
    case FrameStep::Missing:
        emit StatusMessage(QString("No frame file %1").arg(QString::fromStdString(m_document.framePath)));
        return;
    case FrameStep::Undecodable:
        ShowUserMessage(this, MessageKind::Warning, "Lumeron", QString::fromStdString(error));
        return;
    case FrameStep::Loaded:
        UpdateScrollRange();
        viewport()->update();
        emit StatusMessage(QString("Frame %1").arg(m_document.frameNumber));
        emit FrameChanged();
        return;
    }
}

void CLumeronView::OnPreviousFrame()
{
    StepFrame(-1);
}

void CLumeronView::OnNextFrame()
{
    StepFrame(+1);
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
}
