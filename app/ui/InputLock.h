#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

// Closes widgets to the user's input while a run is on: mouse, wheel, key and
// tablet events sent to them are dropped (not queued for later), so nothing a
// user does meanwhile reaches the work being segmented. Paint and resize events
// pass, so the widgets keep repainting. The wait cursor shows over `canvas` only.
// Esc on a closed widget is not dropped but reported (EscapePressed): the window's
// shortcut misses it when the window system has not made the window active.
class CInputLock : public QObject {
    Q_OBJECT
public:
    explicit CInputLock(QObject* parent = nullptr);

    // `canvas` takes the wait cursor; `others` are closed as well.
    void Lock(QWidget* canvas, const std::vector<QWidget*>& others = {});
    void Unlock();
    bool Locked() const { return m_locked; }
    // How many events were dropped since the last Lock (tests).
    int Dropped() const { return m_dropped; }

signals:
    void EscapePressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QPointer<QWidget>> m_widgets;
    QPointer<QWidget> m_canvas;
    bool m_canvasHadCursor = false;
    QCursor m_canvasCursor;
    bool m_locked = false;
    int m_dropped = 0;
};
