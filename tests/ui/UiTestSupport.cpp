/*
 * Gives each UI test its own working folder, empty settings and an empty message list, and feeds
 * widgets synthetic mouse input. SetUp enters the temporary folder and TearDown returns to the
 * previous one, so relative file names in a test land in the temporary folder. The message list is
 * one per process, filled by the installed handler. Mouse events are delivered synchronously, so a
 * test can check their effect right after the call.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QSettings>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SegmentPipeline.h"
#include "imaging/DebugWindows.h"
#include "imaging/DiagnosticLog.h"

std::vector<RecordedMessage>& Messages()
{
    static std::vector<RecordedMessage> messages;
    return messages;
}

void InstallMessageRecorder()
{
    SetUserMessageHandler([](MessageKind kind, const QString& title, const QString& text) {
        Messages().push_back({kind, title, text});
    });
}

void UiTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_previous = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    QSettings settings;
    settings.clear();
    // Debug windows wait for a key: a test must never meet one.
    settings.setValue("Settings/DebugWindows", false);
    SetDebugWindowsEnabled(false);
    Messages().clear();
}

void UiTest::TearDown()
{
    SetDebugWindowsEnabled(false);
    // Runs sent the diagnostic lines into a log of the test's folder.
    ResetDiagnosticLog();
    // Leave the folder before m_dir is destroyed, which deletes it.
    QDir::setCurrent(m_previous);
}

QString UiTest::WriteFrame(const QString& folder, int number, const cv::Mat& image)
{
    QDir(m_dir.path()).mkpath(folder);
    const QString path = QDir(m_dir.path()).filePath(QString("%1/f%2.png").arg(folder).arg(number, 3, 10, QChar('0')));
    EXPECT_TRUE(cv::imwrite(path.toStdString(), image));
    return path;
}

cv::Mat UiTest::SquareFrame(int width, int height)
{
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(40, 60, 30));
    // At 64x48 the square spans x 16 to 47 and y 12 to 35, so (32, 24) is inside and (2, 2)
    // outside.
    cv::rectangle(frame, cv::Rect(width / 4, height / 4, width / 2, height / 2), cv::Scalar(220, 230, 240), cv::FILLED);
    return frame;
}

namespace {
void Send(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
} // namespace

void Press(QWidget* widget, QPoint pos, Qt::MouseButton button)
{
    Send(widget, QEvent::MouseButtonPress, pos, button, button);
}

void Move(QWidget* widget, QPoint pos, Qt::MouseButton button)
{
    // Qt reports a move with no causing button; the held one appears only in the buttons state.
    Send(widget, QEvent::MouseMove, pos, Qt::NoButton, button);
}

void Release(QWidget* widget, QPoint pos, Qt::MouseButton button)
{
    Send(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void Drag(QWidget* widget, const std::vector<QPoint>& points, Qt::MouseButton button)
{
    // Needs at least one point; a single one gives a press and a release without a move.
    Press(widget, points.front(), button);
    for (size_t i = 1; i < points.size(); ++i)
        Move(widget, points[i], button);
    Release(widget, points.back(), button);
}

void Hover(QWidget* widget, QPoint pos)
{
    Send(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

void Wheel(QWidget* widget, QPoint pos, double notches, Qt::KeyboardModifiers modifiers)
{
    // Qt counts 120 per notch, so 2 notches make 240 and -1 makes -120.
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, qRound(120 * notches)),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}
