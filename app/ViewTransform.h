#pragma once

#include <opencv2/core/types.hpp>

#include "segment/Stroke.h"

// Where the frame sits in the view: widget = origin + zoom * image. Image pixel k
// covers the widget interval [origin + k * zoom, origin + (k + 1) * zoom), and
// the image coordinate k is that pixel's centre, as the stroke rasteriser has it.
// A widget position is a whole pixel; it maps to the image point under its centre.
class CViewTransform {
public:
    static constexpr double kMinZoom = 1.0 / 16.0;
    static constexpr double kMaxZoom = 32.0;

    double Zoom() const { return m_zoom; }
    Point2D Origin() const { return m_origin; }
    void SetOrigin(Point2D origin) { m_origin = origin; }

    Point2D WidgetToImage(Point2D widget) const;
    Point2D ImageToWidget(Point2D image) const;

    // Changes the zoom (within the limits) so that the image point under `widget` stays there.
    void ZoomAbout(double zoom, Point2D widget);
    void PanBy(double dx, double dy);
    // Keeps the frame in view on whole widget pixels: along an axis where it is
    // smaller than the view it sits at the start, else it covers the view edge to edge.
    void Confine(cv::Size image, cv::Size view);
    // Widget size of the zoomed frame, rounded up to whole pixels.
    cv::Size ZoomedSize(cv::Size image) const;

    // The zoom at which the whole frame fits the view.
    static double FitZoom(cv::Size image, cv::Size view);
    // The next zoom of the ladder (100%, 150%, 200%, 300%, ...) above (steps > 0) or below.
    static double StepZoom(double zoom, int steps);

private:
    double m_zoom = 1.0;
    Point2D m_origin{0.0, 0.0};
};

// The main window's size for a frame: the frame at 100% plus the window's own
// bars (`chrome`) when that fits in nine tenths of the screen's free area, else
// as much of that as the frame's shape can use, but at least 640 x 480 for the
// menus and the toolbar. No frame: `fallback`. Always inside the screen.
cv::Size WindowSizeForFrame(cv::Size frame, cv::Size chrome, cv::Size available, cv::Size fallback);
