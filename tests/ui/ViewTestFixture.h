#pragma once

#include <memory>

#include <QAction>
#include <QScrollBar>
#include <QTest>

#include "UiTestSupport.h"
#include "app/ui/Commands.h"
#include "app/ui/LumeronView.h"
#include "app/ui/MainFrame.h"

inline const QString kSample = QString(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";

// A shown main window with the sample frame open, small enough to scroll.
class ViewTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_frame = std::make_unique<CMainFrame>();
        m_frame->resize(520, 420);
        m_frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
        m_view = m_frame->View();
        m_viewport = m_view->viewport();
    }
    // The sample at 100% (it opens fitted into the window), so that it scrolls.
    void OpenSample()
    {
        ASSERT_TRUE(m_frame->OpenFile(kSample));
        m_frame->Action(ID_ACTUAL_SIZE)->trigger();
        ScrollTo(0, 0);
    }
    void ScrollTo(int x, int y)
    {
        m_view->horizontalScrollBar()->setValue(x);
        m_view->verticalScrollBar()->setValue(y);
        ASSERT_EQ(m_view->ScrollPosition(), QPoint(x, y));
    }
    void Select(int tool) { m_frame->Action(ID_SELECT_FOREGROUND + tool)->trigger(); }
    // A foreground stroke inside the square of SquareFrame() and a background one around it.
    void SeedSquare()
    {
        Select(Foreground);
        Drag(m_viewport, {{26, 20}, {38, 28}});
        Select(Background);
        Drag(m_viewport, {{3, 3}, {60, 3}, {60, 44}});
    }
    CLumeronDoc& Doc() { return m_frame->Document(); }
    QImage Screen() { return m_viewport->grab().toImage(); }

    std::unique_ptr<CMainFrame> m_frame;
    CLumeronView* m_view = nullptr;
    QWidget* m_viewport = nullptr;
};
