/*
 * Converts between widget and image positions, and picks zooms and window sizes. Zooming and
 * panning may leave the origin fractional or out of range; Confine brings it back, so it belongs
 * after them. The static zoom helpers only compute a value, which takes effect through ZoomAbout.
 */
#include "app/ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Key zoom steps: whole and half steps a user can name, 100% among them.
const double kZoomLadder[] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3,
                              1.0,      1.5,      2.0,     3.0,     4.0,     6.0,     8.0,     12.0,
                              16.0,     24.0,     32.0};

// With a zoomed length of 1000.4 in a view of 800, the origin is held between -201 and 0. The
// lower bound is below zero whenever the clamp is reached, as std::clamp requires.
double ConfineAxis(double origin, double zoomed, int view)
{
    if (zoomed <= view)
        return 0.0;
    return std::clamp(std::round(origin), view - std::ceil(zoomed), 0.0);
}

} // namespace

Point2D CViewTransform::WidgetToImage(Point2D widget) const
{
    // The halves convert between pixel indices and pixel centres: at zoom 4 and origin 0, image
    // pixel 0 covers widget pixels 0 to 3, and widget position 1.5 maps to exactly 0.
    return {(widget.x + 0.5 - m_origin.x) / m_zoom - 0.5, (widget.y + 0.5 - m_origin.y) / m_zoom - 0.5};
}

Point2D CViewTransform::ImageToWidget(Point2D image) const
{
    return {m_origin.x + (image.x + 0.5) * m_zoom - 0.5, m_origin.y + (image.y + 0.5) * m_zoom - 0.5};
}

void CViewTransform::ZoomAbout(double zoom, Point2D widget)
{
    // Must be taken before the zoom changes, as it depends on the old zoom and origin.
    const Point2D fixed = WidgetToImage(widget);
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    // Solves the mapping for the origin, using the zoom after clamping. From origin 0 and zoom 1,
    // zooming to 2 about widget 100 gives -100.5.
    m_origin = {widget.x + 0.5 - (fixed.x + 0.5) * m_zoom, widget.y + 0.5 - (fixed.y + 0.5) * m_zoom};
}

void CViewTransform::PanBy(double dx, double dy)
{
    m_origin.x += dx;
    m_origin.y += dy;
}

void CViewTransform::Confine(cv::Size image, cv::Size view)
{
    m_origin.x = ConfineAxis(m_origin.x, image.width * m_zoom, view.width);
    m_origin.y = ConfineAxis(m_origin.y, image.height * m_zoom, view.height);
}

cv::Size CViewTransform::ZoomedSize(cv::Size image) const
{
    // A hair under a whole pixel is that pixel (3 * (1/3) is not quite 1).
    return {static_cast<int>(std::ceil(image.width * m_zoom - 1e-9)),
            static_cast<int>(std::ceil(image.height * m_zoom - 1e-9))};
}

double CViewTransform::FitZoom(cv::Size image, cv::Size view)
{
    if (image.width <= 0 || image.height <= 0 || view.width <= 0 || view.height <= 0)
        return 1.0;
    // The tighter axis decides: a 1920 x 1080 image in a 960 x 900 view gets 0.5.
    const double zoom = std::min(double(view.width) / image.width, double(view.height) / image.height);
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double CViewTransform::StepZoom(double zoom, int steps)
{
    // A zoom within a thousandth of a step counts as that step.
    for (; steps > 0; --steps) {
        // A zoom between steps moves to the nearest one in the direction asked: 1.2 goes up to 1.5
        // or down to 1.0. Past either end the limit is returned.
        const double* next = std::find_if(std::begin(kZoomLadder), std::end(kZoomLadder),
                                          [&](double z) { return z > zoom * 1.001; });
        zoom = next == std::end(kZoomLadder) ? kMaxZoom : *next;
    }
    for (; steps < 0; ++steps) {
        const auto below = std::find_if(std::rbegin(kZoomLadder), std::rend(kZoomLadder),
                                        [&](double z) { return z < zoom / 1.001; });
        zoom = below == std::rend(kZoomLadder) ? kMinZoom : *below;
    }
    return zoom;
}

cv::Size WindowSizeForFrame(cv::Size frame, cv::Size chrome, cv::Size available, cv::Size fallback)
{
    // On a 1920 x 1080 screen the limit is 1728 x 972. With bars 100 high and no extra width, a
    // 3840 x 2160 frame then has 1728 x 872 left, a zoom of about 0.404 and a width of 1551.
    const cv::Size limit(std::max(1, available.width * 9 / 10), std::max(1, available.height * 9 / 10));
    if (frame.width <= 0 || frame.height <= 0)
        return {std::min(fallback.width, limit.width), std::min(fallback.height, limit.height)};
    // The frame at the largest zoom up to 100% that leaves room for the bars.
    const cv::Size room(std::max(1, limit.width - chrome.width), std::max(1, limit.height - chrome.height));
    const double zoom = std::min(1.0, CViewTransform::FitZoom(frame, room));
    // Never so small that the menus and the toolbar no longer fit.
    const int width = std::max(static_cast<int>(std::ceil(frame.width * zoom)) + chrome.width, 640);
    const int height = std::max(static_cast<int>(std::ceil(frame.height * zoom)) + chrome.height, 480);
    // The screen limit is applied last, so on a small screen it wins over the 640 x 480 minimum.
    return {std::min(width, limit.width), std::min(height, limit.height)};
}
