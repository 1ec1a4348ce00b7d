/*
 * Puts debug images that a run hands over on its own thread into small tool windows. The
 * constructor registers a sink that queues each image to the application's thread, where Show
 * finds or creates the label for its name and gives it the converted picture. The map of guarded
 * pointers ties this together: a window the user closes deletes itself and leaves a null entry,
 * which the next image of that name fills again.
 */
#include "app/ui/DebugImageWindows.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <opencv2/imgproc.hpp>

#include "imaging/DebugWindows.h"

namespace {

// Any debug image as 8-bit BGR: float images are stretched over their range.
cv::Mat ToShowable(const cv::Mat& image)
{
    cv::Mat bytes = image;
    if (bytes.depth() != CV_8U) {
        cv::Mat scaled;
        cv::normalize(bytes, scaled, 0, 255, cv::NORM_MINMAX);
        // The depths differ, so convertTo allocates a new buffer and the caller's image, until now
        // shared through bytes, is not written. With values from 2 to 6, a 3 becomes 63.75 and
        // then 64.
        scaled.convertTo(bytes, CV_8U);
    }
    cv::Mat bgr;
    if (bytes.channels() == 1)
        cv::cvtColor(bytes, bgr, cv::COLOR_GRAY2BGR);
    else if (bytes.channels() == 4)
        cv::cvtColor(bytes, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = bytes.clone();
    return bgr;
}

} // namespace

CDebugImageWindows::CDebugImageWindows(QWidget* owner)
    : QObject(owner)
    , m_owner(owner)
{
    QPointer<CDebugImageWindows> self(this);
    // Called on the run's thread: only a copy of the image crosses to the window thread.
    SetDebugImageSink([self](const std::string& name, const cv::Mat& image) {
        QMetaObject::invokeMethod(
            qApp,
            [self, name, image] {
                // The call may still be queued when this object is destroyed; the guarded pointer
                // is null by then.
                if (self)
                    self->Show(name, image);
            },
            Qt::QueuedConnection);
    });
}

CDebugImageWindows::~CDebugImageWindows()
{
    SetDebugImageSink(nullptr);
    CloseAll();
}

QWidget* CDebugImageWindows::Window(const std::string& name) const
{
    const auto found = m_windows.find(name);
    return found == m_windows.end() ? nullptr : found->second.data();
}

void CDebugImageWindows::Show(const std::string& name, const cv::Mat& image)
{
    if (image.empty())
        return;
    QPointer<QLabel>& window = m_windows[name];
    if (!window) {
        window = new QLabel(m_owner, Qt::Tool);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setWindowTitle(QString("Lumeron: %1").arg(QString::fromStdString(name)));
        window->setObjectName(QString::fromStdString("debug:" + name));
    }
    const cv::Mat bgr = ToShowable(image);
    const QImage picture(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), QImage::Format_BGR888);
    // fromImage copies the pixels; picture only borrows those of bgr, which end with this method.
    window->setPixmap(QPixmap::fromImage(picture));
    window->adjustSize();
    window->show();
}

void CDebugImageWindows::CloseAll()
{
    for (auto& [name, window] : m_windows)
        if (window)
            window->close();
    m_windows.clear();
}
