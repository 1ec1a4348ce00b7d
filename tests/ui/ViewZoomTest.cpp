/*
 * Checks zooming, panning, the brush cursor and the tinted result in an active main window, mostly
 * by keys, wheel and drags. Widget and frame coordinates are linked by the view's transform: its
 * origin is where the frame's corner lies in the viewport, so a scroll to the right makes it
 * negative. Tests turn frame points into widget points, act there, and compare stored strokes,
 * origins or screen pixels. The steps within a test build on each other, since zoom, origin and
 * opacity carry over from one check to the next.
 */
#include <QSlider>
#include <QToolBar>

#include <opencv2/imgproc.hpp>

#include "UiTestSupport.h"
#include "ViewTestFixture.h"
#include "app/ResultOverlay.h"
#include "app/ui/RunWorker.h"

namespace {

QRgb RgbOf(const cv::Vec3b& bgr)
{
    return qRgb(bgr[2], bgr[1], bgr[0]);
}

} // namespace

// The view's window, active so that keys reach its commands.
class ViewZoomTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    }
    const CViewTransform& Transform() { return m_view->Transform(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_frame.get(), static_cast<Qt::Key>(key), modifiers);
    }
    // Rounds to whole widget pixels. Nothing is lost at the whole zooms 1 and 3, but below 1 the
    // result can be half a widget pixel off.
    QPoint WidgetOf(Point2D image)
    {
        const Point2D w = Transform().ImageToWidget(image);
        return QPoint(qRound(w.x), qRound(w.y));
    }
    // The pixels the strokes of the frame cover, as the seeds get them.
    cv::Mat StrokePixels()
    {
        // Starts from black in the frame's size, so the outcome depends on the strokes alone and
        // not on zoom or scroll.
        cv::Mat drawn(Doc().image.size(), CV_8UC3, cv::Scalar::all(0));
        Doc().context->DrawAllStrokes(drawn);
        return drawn;
    }
};

TEST_F(ViewZoomTest, AStrokeLandsOnTheSamePixelsAtAnyZoom)
{
    ASSERT_TRUE(m_frame->OpenFile(kSample));
    // Opened fitted: the whole frame in the window, nothing to scroll.
    const cv::Size frame(Doc().imageWidth, Doc().imageHeight);
    EXPECT_LT(Transform().Zoom(), 1.0);
    const cv::Size zoomed = Transform().ZoomedSize(frame);
    EXPECT_LE(zoomed.width, m_viewport->width());
    EXPECT_LE(zoomed.height, m_viewport->height());
    EXPECT_TRUE(zoomed.width == m_viewport->width() || zoomed.height == m_viewport->height());
    EXPECT_EQ(m_view->horizontalScrollBar()->maximum(), 0);

    const std::vector<Point2D> path{{300, 150}, {340, 190}, {420, 200}};
    // Drags the path at the current zoom and returns the pixels it covers. The strokes are cleared
    // before returning, so each zoom is measured on its own.
    const auto paint = [&] {
        std::vector<QPoint> points;
        for (const Point2D& p : path)
            points.push_back(WidgetOf(p));
        // Sampled before the drag, because the painted stroke would cover these pixels.
        for (const Point2D& p : path) {
            // What is on screen at the point dragged over is that point of the frame.
            const QPoint w = WidgetOf(p);
            EXPECT_EQ(Screen().pixel(w), RgbOf(Doc().image.at<cv::Vec3b>(int(p.y), int(p.x))))
                << "zoom " << Transform().Zoom() << " at " << p.x << "," << p.y;
        }
        Drag(m_viewport, points);
        const std::vector<Point2D>& stored = Doc().context->strokes[Foreground].back().points;
        EXPECT_EQ(stored.size(), path.size());
        for (size_t i = 0; i < stored.size() && i < path.size(); ++i) {
            EXPECT_NEAR(stored[i].x, path[i].x, 1e-9);
            EXPECT_NEAR(stored[i].y, path[i].y, 1e-9);
        }
        const cv::Mat pixels = StrokePixels();
        Doc().ClearStrokes();
        return pixels;
    };

    Key(Qt::Key_0);
    EXPECT_EQ(Transform().Zoom(), 1.0);
    const cv::Mat atActual = paint();
    // Rules out comparing two empty pictures. countNonZero takes one channel, so the three are
    // laid side by side first.
    ASSERT_GT(cv::countNonZero(atActual.reshape(1)), 0);

    for (int i = 0; i < 3; ++i)
        Key(Qt::Key_Plus);
    EXPECT_EQ(Transform().Zoom(), 3.0);
    // Bring the path into view with the scroll bars, as a user would.
    m_view->horizontalScrollBar()->setValue(3 * 280);
    // Scroll positions count zoomed pixels: frame point (280, 140) goes to the viewport's corner,
    // which makes the origin (-840, -420). The path's first point (300, 150) then lands at (900 -
    // 840, 450 - 420), or (60, 30).
    m_view->verticalScrollBar()->setValue(3 * 140);
    EXPECT_EQ(Transform().Origin().x, -840.0);
    const cv::Mat atTriple = paint();
    EXPECT_EQ(cv::norm(atActual, atTriple, cv::NORM_INF), 0.0);

    // Zoomed out too: the same pixels.
    Key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_LT(Transform().Zoom(), 1.0);
    Doc().currentStroke.width = 6;
    std::vector<QPoint> points;
    for (const Point2D& p : path)
        points.push_back(WidgetOf(p));
    Drag(m_viewport, points);
    // Rounding costs up to half a widget pixel, which is 0.5 divided by the zoom in frame pixels:
    // at zoom 0.5 that allows 1.
    for (size_t i = 0; i < path.size(); ++i) {
        const Point2D stored = Doc().context->strokes[Foreground].back().points[i];
        // A widget pixel covers more than one image pixel here.
        EXPECT_NEAR(stored.x, path[i].x, 0.5 / Transform().Zoom());
        EXPECT_NEAR(stored.y, path[i].y, 0.5 / Transform().Zoom());
    }
}

TEST_F(ViewZoomTest, KeysWheelAndButtonsZoom)
{
    Key(Qt::Key_Plus);
    EXPECT_EQ(Transform().Zoom(), 1.0) << "no frame: nothing to zoom";
    ASSERT_TRUE(m_frame->OpenFile(kSample));
    const double fitted = Transform().Zoom();

    // Each row starts from the zoom the row above left, so the order matters. Plus and Equal both
    // step up, and Ctrl with 0 returns to the fitted zoom.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        double zoom;
    } keys[] = {{Qt::Key_0, Qt::NoModifier, 1.0},   {Qt::Key_Plus, Qt::NoModifier, 1.5},
                {Qt::Key_Equal, Qt::NoModifier, 2.0}, {Qt::Key_Minus, Qt::NoModifier, 1.5},
                {Qt::Key_Plus, Qt::ControlModifier, 2.0}, {Qt::Key_Minus, Qt::ControlModifier, 1.5},
                {Qt::Key_0, Qt::ControlModifier, fitted * 1.0}};
    for (const auto& k : keys) {
        Key(k.key, k.modifiers);
        EXPECT_DOUBLE_EQ(Transform().Zoom(), k.zoom) << QKeySequence(k.key | int(k.modifiers)).toString().toStdString();
    }

    // The zoom buttons of the toolbar.
    const std::pair<int, double> buttons[] = {{ID_TOOLBAR_32800, 1.0}, {ID_TOOLBAR_32797, 1.5}, {ID_TOOLBAR_32799, 1.0}};
    // Starting from the fitted zoom: the first button sets 1.0, the second steps up and the third
    // steps back down.
    for (const auto& [id, zoom] : buttons) {
        QWidget* button = m_frame->ToolBar()->widgetForAction(m_frame->Action(id));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(Transform().Zoom(), zoom) << id;
    }

    // The wheel, with or without Ctrl, zooms about the cursor: the frame point under it stays.
    const QPoint cursor(300, 170);
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        const Point2D before = Transform().WidgetToImage({300, 170});
        const double zoom = Transform().Zoom();
        Wheel(m_viewport, cursor, 2, modifiers);
        // Each notch multiplies by 1.25: from 1.0 the first pass reaches 1.5625 and the second
        // 2.44140625.
        EXPECT_NEAR(Transform().Zoom(), zoom * 1.25 * 1.25, 1e-9);
        const Point2D after = Transform().WidgetToImage({300, 170});
        EXPECT_NEAR(after.x, before.x, 0.5 / Transform().Zoom() + 1e-9);
        EXPECT_NEAR(after.y, before.y, 0.5 / Transform().Zoom() + 1e-9);
    }
    Wheel(m_viewport, cursor, -2);
    EXPECT_NEAR(Transform().Zoom(), 1.5625, 1e-9);
    // Shift+wheel scrolls instead.
    const Point2D origin = Transform().Origin();
    Wheel(m_viewport, cursor, -1, Qt::ShiftModifier);
    EXPECT_NEAR(Transform().Zoom(), 1.5625, 1e-9);
    EXPECT_NE(Transform().Origin().x + Transform().Origin().y, origin.x + origin.y);
}

TEST_F(ViewZoomTest, PanningMovesTheFrameAndNeverPaints)
{
    ASSERT_TRUE(m_frame->OpenFile(kSample));
    Key(Qt::Key_0);
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    m_view->horizontalScrollBar()->setValue(400);
    m_view->verticalScrollBar()->setValue(300);
    // At zoom 2.0 the origin is now (-400, -300), the base for the sums below.
    ASSERT_EQ(Doc().currentTool, Foreground);

    const auto strokes = [&] {
        size_t n = 0;
        for (const auto& list : Doc().context->strokes)
            n += list.size();
        return n;
    };
    // Middle-drag, then Space with the left button: the frame follows the hand.
    Drag(m_viewport, {{200, 200}, {180, 190}, {150, 170}}, Qt::MiddleButton);
    // The drag ends 50 left and 30 above its start, so -400 becomes -450 and -300 becomes -330.
    EXPECT_EQ(Transform().Origin().x, -450.0);
    EXPECT_EQ(Transform().Origin().y, -330.0);
    EXPECT_EQ(m_view->ScrollPosition(), QPoint(450, 330)) << "the scroll bars follow";
    EXPECT_EQ(strokes(), 0u);

    // Space counts wherever the keyboard focus is in the window.
    m_frame->ToolBar()->setFocus();
    QTest::keyPress(m_frame->ToolBar(), Qt::Key_Space);
    Drag(m_viewport, {{100, 100}, {140, 130}});
    // Moved by (40, 30) from the origin before: -450 + 40 and -330 + 30.
    EXPECT_EQ(Transform().Origin().x, -410.0);
    EXPECT_EQ(Transform().Origin().y, -300.0);
    EXPECT_EQ(strokes(), 0u);
    EXPECT_FALSE(m_view->isDrawing);
    EXPECT_TRUE(Doc().currentStroke.points.empty());
    QTest::keyRelease(m_frame.get(), Qt::Key_Space);
    Drag(m_viewport, {{100, 100}, {120, 100}});
    EXPECT_EQ(strokes(), 1u) << "with Space up the left button paints again";

    // Panning stops at the frame's edges.
    Drag(m_viewport, {{10, 10}, {300, 200}, {480, 380}}, Qt::MiddleButton);
    // The drag asks for (470, 370), more than the 410 and 300 that are left, so both axes stop at
    // 0.
    EXPECT_EQ(m_view->ScrollPosition(), QPoint(0, 0));
    EXPECT_EQ(strokes(), 1u);
}

TEST_F(ViewZoomTest, TheBrushIsACircleOfItsTrueWidthUnderTheCursor)
{
    // One flat grey, so a pixel that differs can only come from the brush cursor.
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, cv::Mat(200, 300, CV_8UC3, cv::Scalar(90, 90, 90)))));
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    ASSERT_EQ(Transform().Zoom(), 3.0);
    // Ten frame pixels at zoom 3.0 are 30 widget pixels across, hence the radius of 15.
    Doc().currentStroke.width = 10;
    const QRgb frame = qRgb(90, 90, 90);
    const QPoint cursor(150, 120);
    Hover(m_viewport, cursor);
    QImage screen = Screen();
    // Radius 15 widget pixels: the ring is there, not inside it nor well outside.
    for (const QPoint& d : {QPoint(15, 0), QPoint(-15, 0), QPoint(0, 15), QPoint(0, -15)})
        EXPECT_NE(screen.pixel(cursor + d), frame) << d.x() << "," << d.y();
    // Points 8 and 22 from the centre leave room on both sides for a ring a few pixels thick.
    for (const QPoint& d : {QPoint(8, 0), QPoint(0, 0), QPoint(22, 0), QPoint(0, -22)})
        EXPECT_EQ(screen.pixel(cursor + d), frame) << d.x() << "," << d.y();
    // Holding Space shows the hand instead.
    QTest::keyPress(m_view, Qt::Key_Space);
    EXPECT_EQ(Screen().pixel(cursor + QPoint(15, 0)), frame);
    QTest::keyRelease(m_view, Qt::Key_Space);
    EXPECT_NE(Screen().pixel(cursor + QPoint(15, 0)), frame);
}

TEST_F(ViewZoomTest, ViewKeysAndTheResultOverlay)
{
    ASSERT_TRUE(m_frame->OpenFile(WriteFrame("seq", 0, SquareFrame())));
    Key(Qt::Key_0);
    QSlider* slider = m_frame->ToolBar()->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), Doc().overlayOpacity);

    const int modeKeys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5};
    // Out of order and without repeats, so each key has to change the display to pass.
    for (int mode : {3, 1, 4, 0, 2}) {
        Key(modeKeys[mode]);
        EXPECT_EQ(Doc().displayMode, mode);
        for (int other = 0; other < 5; ++other)
            EXPECT_EQ(m_frame->Action(ID_VIEW_IMAGE + other)->isChecked(), other == mode) << mode << " " << other;
        EXPECT_EQ(m_frame->Action(ID_RESULT_OVERLAY)->isChecked(), mode == 0) << "the overlay lies on the Image display";
    }

    Select(Foreground);
    Drag(m_viewport, {{26, 20}, {38, 28}});
    Select(Background);
    Drag(m_viewport, {{3, 3}, {60, 3}, {60, 44}});
    Doc().drawStrokes = false;
    Key(Qt::Key_4);
    m_frame->Action(ID_SEGMENT)->trigger();
    m_frame->Worker()->Wait();
    ASSERT_TRUE(Messages().empty()) << Messages()[0].text.toStdString();
    // The run ends on the frame with its result tinted, whatever was shown before.
    EXPECT_EQ(Doc().displayMode, 0);
    EXPECT_TRUE(m_frame->Action(ID_VIEW_IMAGE)->isChecked());
    EXPECT_TRUE(m_frame->Action(ID_RESULT_OVERLAY)->isChecked());
    const cv::Mat frame = Doc().image;
    const auto framePixel = [&](int x, int y) { return RgbOf(frame.at<cv::Vec3b>(y, x)); };
    const QPoint inside(32, 24), outside(4, 40);
    // Makes sure the two probe points really are foreground and background; at() takes the row, so
    // y comes first.
    ASSERT_EQ(Doc().context->maskImage.at<uchar>(inside.y(), inside.x()), 255);
    ASSERT_EQ(Doc().context->maskImage.at<uchar>(outside.y(), outside.x()), 0);
    QImage screen = Screen();
    EXPECT_NE(screen.pixel(inside), framePixel(inside.x(), inside.y()));
    EXPECT_EQ(screen.pixel(outside), framePixel(outside.x(), outside.y()));
    // The result's edge is the outline, at twice the tint's share (all of it from 50% up):
    // along a column through the square, the first and the last foreground pixel.
    slider->setValue(50);
    // Grabbed at 50%, where the outline is pure tint and can be compared exactly; then the slider
    // goes back to 45, the value the later steps count from.
    const QImage half = Screen();
    slider->setValue(45);
    const cv::Mat column = Doc().context->maskImage.col(inside.x());
    int top = 0, bottom = column.rows - 1;
    // The bound is tested first, so a column without foreground ends at the edge instead of
    // reading past it, and the asserts below then fail.
    while (top < column.rows && column.at<uchar>(top) != 255)
        ++top;
    while (bottom >= 0 && column.at<uchar>(bottom) != 255)
        --bottom;
    ASSERT_LT(top, inside.y());
    ASSERT_GT(bottom, inside.y());
    EXPECT_EQ(half.pixel(inside.x(), top), RgbOf(kOverlayTint));
    EXPECT_EQ(half.pixel(inside.x(), bottom), RgbOf(kOverlayTint));
    EXPECT_EQ(half.pixel(inside.x(), top - 1), framePixel(inside.x(), top - 1));
    // One pixel in from the edge the tint is only mixed in at half strength, so it differs from
    // the outline.
    EXPECT_NE(half.pixel(inside.x(), top + 1), RgbOf(kOverlayTint));

    // Fainter and stronger by keys; the slider follows and sets it too.
    const QRgb tinted = screen.pixel(inside);
    Key(Qt::Key_Comma);
    // One step is 10: 45 to 35, then two steps up to 55.
    EXPECT_EQ(slider->value(), 35);
    Key(Qt::Key_Period);
    Key(Qt::Key_Period);
    EXPECT_EQ(Doc().overlayOpacity, 55);
    EXPECT_NE(Screen().pixel(inside), tinted);
    slider->setValue(0);
    EXPECT_EQ(Screen().pixel(inside), framePixel(inside.x(), inside.y())) << "no opacity: the frame";
    slider->setValue(45);
    EXPECT_EQ(Screen().pixel(inside), tinted);

    // O turns it off and on; from another display it shows it.
    Key(Qt::Key_O);
    EXPECT_FALSE(m_frame->Action(ID_RESULT_OVERLAY)->isChecked());
    EXPECT_EQ(Screen().pixel(inside), framePixel(inside.x(), inside.y()));
    Key(Qt::Key_3);
    Key(Qt::Key_O);
    // The overlay was off and another display was shown; one press of O must do both, go back to
    // Image and tint it.
    EXPECT_EQ(Doc().displayMode, 0);
    EXPECT_TRUE(m_frame->Action(ID_VIEW_IMAGE)->isChecked());
    EXPECT_TRUE(m_frame->Action(ID_RESULT_OVERLAY)->isChecked());
    EXPECT_EQ(Screen().pixel(inside), tinted);

    // The cut-outs show a checkerboard where they are empty; the light square stays as it is.
    Key(Qt::Key_4);
    screen = Screen();
    EXPECT_EQ(screen.pixel(inside), framePixel(inside.x(), inside.y()));
    EXPECT_NE(screen.pixel(outside), qRgb(255, 255, 255));
    // Equal red and blue means grey, which the frame's own ground, red 30 and blue 40, is not.
    EXPECT_EQ(qRed(screen.pixel(outside)), qBlue(screen.pixel(outside)));
    Key(Qt::Key_5);
    screen = Screen();
    // Key 5 is the reverse cut-out: the ground shows the frame and the square is the empty part.
    EXPECT_EQ(screen.pixel(outside), framePixel(outside.x(), outside.y()));
    EXPECT_NE(screen.pixel(inside), qRgb(128, 128, 128));
}
