/*
 * Paints 8-bit BGR pictures under the control of a mask. One function blends a tint into a copy of
 * the frame, stronger along the outline; the other overwrites masked pixels of a canvas with a
 * checkerboard. Both assert matching types and sizes before touching a pixel.
 */
#include "app/ResultOverlay.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>

// A namespace-scope const has internal linkage by default; the extern declaration in the included
// header is what lets other files link to it.
const cv::Vec3b kOverlayTint(255, 0, 255);

namespace {

inline uchar Blend(uchar under, uchar over, int weight)
{
    // weight in 0..256, rounded to nearest.
    return static_cast<uchar>((under * (256 - weight) + over * weight + 128) >> 8);
}

} // namespace

void ComposeResultOverlay(const cv::Mat& frame, const cv::Mat& mask, double opacity, cv::Mat& out)
{
    CV_Assert(frame.type() == CV_8UC3 && mask.type() == CV_8UC1 && mask.size() == frame.size());
    CV_Assert(out.data != frame.data);
    out.create(frame.size(), CV_8UC3);
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    // Opacity becomes a weight out of 256: 0.45 gives 115 inside and 230 on the outline, while 0.6
    // gives 154 and an outline capped at 256.
    const int fill = static_cast<int>(clamped * 256 + 0.5);
    const int edge = std::min(256, 2 * fill);
    const int rows = frame.rows, cols = frame.cols;
    // Rows can run in parallel without locks because each writes only its own row of `out`, and
    // the neighbouring rows are only read from the mask.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const cv::Vec3b* in = frame.ptr<cv::Vec3b>(r);
            const uchar* m = mask.ptr<uchar>(r);
            // On the first and last row the row stands in for its missing neighbour. The pixel
            // tested is 255 by then, so the frame edge never counts as outline.
            const uchar* up = r > 0 ? mask.ptr<uchar>(r - 1) : m;
            const uchar* down = r + 1 < rows ? mask.ptr<uchar>(r + 1) : m;
            cv::Vec3b* to = out.ptr<cv::Vec3b>(r);
            for (int c = 0; c < cols; ++c) {
                if (m[c] != 255) {
                    to[c] = in[c];
                    continue;
                }
                const bool outline = up[c] != 255 || down[c] != 255 || (c > 0 && m[c - 1] != 255) ||
                                     (c + 1 < cols && m[c + 1] != 255);
                const int weight = outline ? edge : fill;
                for (int k = 0; k < 3; ++k)
                    to[c][k] = Blend(in[c][k], kOverlayTint[k], weight);
            }
        }
    });
}

void FillCheckerboard(cv::Mat& canvas, const cv::Mat& transparent, int cell)
{
    CV_Assert(canvas.type() == CV_8UC3 && transparent.type() == CV_8UC1 && transparent.size() == canvas.size());
    // Keeps the divisions below from dividing by zero.
    cell = std::max(1, cell);
    // Two middle greys, so that white and light parts of a cut-out stand out from the holes.
    const cv::Vec3b light(204, 204, 204), dark(153, 153, 153);
    for (int r = 0; r < canvas.rows; ++r) {
        const uchar* t = transparent.ptr<uchar>(r);
        cv::Vec3b* to = canvas.ptr<cv::Vec3b>(r);
        // Cell row plus cell column decides the grey: with cells of 8, pixel (0, 8) sums to 1 and
        // is dark, pixel (8, 8) sums to 2 and is light.
        const int band = r / cell;
        for (int c = 0; c < canvas.cols; ++c) {
            if (t[c])
                to[c] = ((band + c / cell) & 1) ? dark : light;
        }
    }
}
