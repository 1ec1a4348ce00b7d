/*
 * Shows the end of a growing text file in a read-only editor by polling it. SetPath resets the
 * view and reads at once; while the window is visible a timer calls Refresh, which appends only
 * the bytes past m_read. That offset is either zero or just after a line break, so a partial line
 * is left for a later pass.
 */
#include "app/ui/LogWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A log kept over many sessions can grow large: the window shows its end.
constexpr qint64 kShownBytes = 4 << 20;
constexpr int kRefreshMs = 300;

} // namespace

CLogWindow::CLogWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle("Lumeron Log");
    m_pathLabel = new QLabel(this);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pathLabel->setWordWrap(true);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFont("Monospace"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pathLabel);
    layout->addWidget(m_text);
    resize(760, 420);
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &CLogWindow::Refresh);
    // Comes last because it uses the label and the editor created above.
    SetPath(QString());
}

void CLogWindow::SetPath(const QString& path)
{
    m_path = path;
    m_read = 0;
    m_text->clear();
    m_pathLabel->setText(path.isEmpty() ? QString("No log yet: the first run writes it into its results folder.")
                                        : QDir::toNativeSeparators(path));
    Refresh();
}

void CLogWindow::Refresh()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    if (size < m_read) {
        // Replaced or cut short by someone else: start again.
        m_read = 0;
        m_text->clear();
    }
    if (size == m_read)
        return;
    qint64 from = m_read;
    QString lead;
    // Only a first read skips ahead: a file of 5,000,000 bytes is read from 805,696, which is
    // usually inside a line.
    if (m_read == 0 && size > kShownBytes) {
        from = size - kShownBytes;
        lead = QString("[... the earlier lines are in the file ...]\n");
    }
    file.seek(from);
    QByteArray bytes = file.read(size - from);
    // Whole lines only; a line being written shows once it ends.
    const int end = bytes.lastIndexOf('\n');
    if (end < 0)
        return;
    bytes.truncate(end + 1);
    // From offset 100 with the last line break at index 19, the next read starts at 120. Cutting
    // at line breaks also keeps multi-byte UTF-8 characters whole.
    m_read = from + end + 1;
    if (!lead.isEmpty())
        bytes.remove(0, bytes.indexOf('\n') + 1); // the cut line
    QScrollBar* bar = m_text->verticalScrollBar();
    // Taken before the insertion, which can raise the maximum; a reader who has scrolled up is
    // left in place.
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(lead + QString::fromUtf8(bytes));
    if (atEnd)
        bar->setValue(bar->maximum());
}

QString CLogWindow::Text() const
{
    return m_text->toPlainText();
}

void CLogWindow::showEvent(QShowEvent* event)
{
    // Catches up at once with what was written while the window was hidden.
    Refresh();
    m_timer->start();
    QWidget::showEvent(event);
}

void CLogWindow::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}
