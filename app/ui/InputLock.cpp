/*
 * Blocks user input to a chosen set of widgets by acting as their event filter between Lock and
 * Unlock. Lock remembers the canvas cursor and replaces it; while locked, eventFilter drops and
 * counts input, reports Escape and lets the rest through; Unlock undoes both changes. Widgets are
 * held by guarded pointers, so one destroyed meanwhile is skipped.
 */
#include "app/ui/InputLock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

CInputLock::CInputLock(QObject* parent)
    : QObject(parent)
{
}

void CInputLock::Lock(QWidget* canvas, const std::vector<QWidget*>& others)
{
    // Restores the canvas first; otherwise the wait cursor would be saved below as the canvas's
    // own.
    if (m_locked)
        Unlock();
    m_locked = true;
    m_dropped = 0;
    m_canvas = canvas;
    m_widgets.clear();
    m_widgets.emplace_back(canvas);
    for (QWidget* w : others)
        m_widgets.emplace_back(w);
    for (const QPointer<QWidget>& w : m_widgets)
        if (w)
            w->installEventFilter(this);
    if (canvas) {
        // Tells a cursor set on the canvas itself from one inherited from its parent, so that
        // Unlock knows whether to set or unset it.
        m_canvasHadCursor = canvas->testAttribute(Qt::WA_SetCursor);
        m_canvasCursor = canvas->cursor();
        canvas->setCursor(Qt::WaitCursor);
    }
}

void CInputLock::Unlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    for (const QPointer<QWidget>& w : m_widgets)
        if (w)
            w->removeEventFilter(this);
    m_widgets.clear();
    if (m_canvas) {
        if (m_canvasHadCursor)
            m_canvas->setCursor(m_canvasCursor);
        else
            m_canvas->unsetCursor();
    }
    m_canvas = nullptr;
}

bool CInputLock::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_locked)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // A held Escape repeats its key press; the signal goes out once per real press, and the
        // repeats are swallowed uncounted.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            emit EscapePressed();
        return true;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::Gesture:
        ++m_dropped;
        return true;
    case QEvent::ShortcutOverride:
        // Passed on untouched: a filter that swallowed it would count as an
        // override and block the window's shortcuts (Esc cancels the run).
        return false;
    // setCursor raises this event again; the shape test ends that recursion on the second pass.
    case QEvent::CursorChange:
        // The canvas may set its own cursor (a brush outline): the wait cursor stays.
        if (watched == m_canvas && m_canvas->cursor().shape() != Qt::WaitCursor)
            m_canvas->setCursor(Qt::WaitCursor);
        return false;
    default:
        return QObject::eventFilter(watched, event);
    }
}
