#pragma once

#include <map>
#include <string>

#include <QObject>
#include <QPointer>

#include <opencv2/core.hpp>

class QLabel;
class QWidget;

// The desktop's diagnostic image windows: while it exists, a run's debug images
// (imaging/DebugWindows.h) are posted to the window's thread and shown there in
// non-modal windows, one per name, updated in place by the next image of that
// name. Nothing waits for a key, so the run goes on.
class CDebugImageWindows : public QObject {
    Q_OBJECT
public:
    explicit CDebugImageWindows(QWidget* owner);
    ~CDebugImageWindows() override;

    // The window of `name`, or null when no image of that name came yet.
    QWidget* Window(const std::string& name) const;
    // Shows `image` in the window of `name` (on the window thread).
    void Show(const std::string& name, const cv::Mat& image);
    void CloseAll();

private:
    QPointer<QWidget> m_owner;
    std::map<std::string, QPointer<QLabel>> m_windows;
};
