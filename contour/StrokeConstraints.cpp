#include "contour/StrokeConstraints.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

struct ContourPoint {
    int x;
    int y;
};

// ceil(a / b) for b > 0, exact in integers.
static inline int CeilDiv(int a, int b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

static inline int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// Calls visit(px, py) for each pixel of the walk from (x, y) to (cx, cy), start
// excluded, end included; stops early when visit returns false.
template <typename Visit>
static bool Walk(int x, int y, int cx, int cy, Visit visit)
{
    const int dX = cx - x;
    const int dY = cy - y;
    if (std::abs(dX) >= std::abs(dY)) {
        const int n = std::abs(dX);
        for (int t = 1; t <= n; ++t)
            if (!visit(x + t * Sign(dX), y + CeilDiv(t * dY, n)))
                return false;
    } else {
        const int n = std::abs(dY);
        for (int t = 1; t <= n; ++t)
            if (!visit(x + CeilDiv(t * dX, n), y + t * Sign(dY)))
                return false;
    }
    return true;
}

// Pixels at or below 0.5 with a neighbour above 0.5. Neighbours in column 0 and
// row 0 are never looked at, which keeps the frame's first column and row out.
static void BuildContourList(const float* u, int nx, int ny, std::vector<ContourPoint>& list)
{
    list.clear();
    list.reserve(5000);
    for (int x = 0; x < nx; ++x) {
        const bool left = x - 1 >= 1;
        const bool right = x + 1 < nx;
        for (int y = 0; y < ny; ++y) {
            const size_t i = static_cast<size_t>(x) * ny + y;
            if (u[i] > 0.5f)
                continue;
            const bool up = y - 1 >= 1;
            const bool down = y + 1 < ny;
            const float* c = u + i;
            const bool inside = (up && c[-1] > 0.5f) || (down && c[1] > 0.5f)
                || (left && ((c[-ny] > 0.5f) || (up && c[-ny - 1] > 0.5f) || (down && c[-ny + 1] > 0.5f)))
                || (right && ((c[ny] > 0.5f) || (up && c[ny - 1] > 0.5f) || (down && c[ny + 1] > 0.5f)));
            if (inside)
                list.push_back({x, y});
        }
    }
}

void MarkStrokeConstraints(const float* u, int nx, int ny, float* r, const cv::Mat& seedImage)
{
    if (nx <= 0 || ny <= 0 || seedImage.type() != CV_8UC1 || seedImage.cols != nx || seedImage.rows != ny)
        return;

    // Grows past the usual few thousand entries rather than dropping contour pixels.
    std::vector<ContourPoint> list;
    BuildContourList(u, nx, ny, list);

    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const uchar code = seedImage.ptr<uchar>(y)[x];
            const size_t i = static_cast<size_t>(x) * ny + y;
            if (code == 64) {
                r[i] = -100.0f;
                continue;
            }
            if (code == 128) {
                r[i] = 100.0f;
                continue;
            }
            if ((code != 196 && code != 255) || list.empty())
                continue;

            // Nearest contour pixel; the earlier entry wins a tie.
            int64_t best = INT64_MAX;
            ContourPoint nearest = list[0];
            for (const ContourPoint& p : list) {
                const int64_t ddx = p.x - x;
                const int64_t ddy = p.y - y;
                const int64_t d = ddx * ddx + ddy * ddy;
                if (d < best) {
                    best = d;
                    nearest = p;
                }
            }

            // A walk that crosses its own stroke comes from the far side: only the near side acts.
            const bool clear = Walk(x, y, nearest.x, nearest.y, [&](int px, int py) {
                return seedImage.ptr<uchar>(py)[px] != code;
            });
            if (!clear)
                continue;
            const float value = u[i] < 0.5f ? -10.0f : 10.0f;
            Walk(x, y, nearest.x, nearest.y, [&](int px, int py) {
                r[static_cast<size_t>(px) * ny + py] = value;
                return true;
            });
        }
}
