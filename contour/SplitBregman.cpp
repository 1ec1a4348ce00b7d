#include "contour/SplitBregman.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

float BlendWeight(int separationFlag, float separationScore)
{
    if (separationFlag)
        return std::clamp(1.2f - separationScore, 0.5f, 0.9f);
    return std::clamp(0.9f - separationScore, 0.2f, 1.0f);
}

static inline float BorderConstant(const float* dx, const float* dy, const float* bx, const float* by,
                                   const float* r, int nx, int ny, int x, int y, float c3, float c2)
{
    const size_t i = static_cast<size_t>(x) * ny + y;
    float alpha = 0.0f;
    if (x > 0)
        alpha += dx[i - ny] - bx[i - ny];
    alpha += -dx[i] + bx[i];
    if (y > 0)
        alpha += dy[i - 1] - by[i - 1];
    alpha += -dy[i] + by[i];
    const int n = (x > 0) + (x < nx - 1) + (y > 0) + (y < ny - 1);
    const float cn = n == 3 ? c3 : c2;
    return alpha / static_cast<float>(n) - cn * r[i];
}

void ComputeSweepConstants(const float* dx, const float* dy, const float* bx, const float* by, const float* r,
                           int nx, int ny, float c4, float c3, float c2, float* f)
{
    for (int x = 0; x < nx; ++x) {
        const size_t base = static_cast<size_t>(x) * ny;
        f[base] = BorderConstant(dx, dy, bx, by, r, nx, ny, x, 0, c3, c2);
        f[base + ny - 1] = BorderConstant(dx, dy, bx, by, r, nx, ny, x, ny - 1, c3, c2);
        if (x == 0 || x == nx - 1) {
            for (int y = 1; y < ny - 1; ++y)
                f[base + y] = BorderConstant(dx, dy, bx, by, r, nx, ny, x, y, c3, c2);
            continue;
        }
        const float* dxc = dx + base;
        const float* bxc = bx + base;
        const float* dyc = dy + base;
        const float* byc = by + base;
        const float* rc = r + base;
        float* fc = f + base;
        for (int y = 1; y < ny - 1; ++y) {
            const float alpha = (dxc[y - ny] - bxc[y - ny]) - dxc[y] + bxc[y] + (dyc[y - 1] - byc[y - 1]) - dyc[y] + byc[y];
            fc[y] = alpha * 0.25f - c4 * rc[y];
        }
    }
}

static inline float Clamp01(float v)
{
    return std::min(std::max(v, 0.0f), 1.0f);
}

// Interior update of c[y] (c points at the pixel's column). The neighbour just
// above, written a moment ago, is added last to keep the dependency chain short.
static inline void UpdateInterior(float* c, const float* fc, ptrdiff_t ny, ptrdiff_t y, float& acc)
{
    const float old = c[y];
    const float v = Clamp01((((c[y + 1] + c[y - ny]) + c[y + ny]) + c[y - 1]) * 0.25f + fc[y]);
    c[y] = v;
    const float d = v - old;
    acc += d * d;
}

static double SweepColumn(float* u, const float* f, ptrdiff_t ny, ptrdiff_t x)
{
    float* c = u + x * ny;
    const float* fc = f + x * ny;
    float acc = 0.0f;
    for (ptrdiff_t y = 1; y < ny - 1; ++y)
        UpdateInterior(c, fc, ny, y, acc);
    return acc;
}

// Four neighbouring columns at once along a wavefront: column x0 + j works on row
// t - j at step t. Each pixel still sees exactly the values that the plain
// column-by-column order gives it (left and upper neighbours new, right and lower
// ones old), while the four independent chains hide each other's latency.
static double SweepBlock4(float* u, const float* f, ptrdiff_t ny, ptrdiff_t x0)
{
    float* c0 = u + x0 * ny;
    float* c1 = c0 + ny;
    float* c2 = c1 + ny;
    float* c3 = c2 + ny;
    const float* f0 = f + x0 * ny;
    const float* f1 = f0 + ny;
    const float* f2 = f1 + ny;
    const float* f3 = f2 + ny;
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    const ptrdiff_t last = ny - 2;
    float* cols[4] = {c0, c1, c2, c3};
    const float* fs[4] = {f0, f1, f2, f3};
    float* accs[4] = {&a0, &a1, &a2, &a3};
    auto ragged = [&](ptrdiff_t t) {
        for (int j = 0; j < 4; ++j) {
            const ptrdiff_t y = t - j;
            if (y >= 1 && y <= last)
                UpdateInterior(cols[j], fs[j], ny, y, *accs[j]);
        }
    };
    ptrdiff_t t = 1;
    for (; t < 4 && t <= last + 3; ++t)
        ragged(t);
    for (; t <= last; ++t) {
        UpdateInterior(c0, f0, ny, t, a0);
        UpdateInterior(c1, f1, ny, t - 1, a1);
        UpdateInterior(c2, f2, ny, t - 2, a2);
        UpdateInterior(c3, f3, ny, t - 3, a3);
    }
    for (; t <= last + 3; ++t)
        ragged(t);
    return static_cast<double>(a0) + a1 + a2 + a3;
}

static inline double SetBorder(float* u, size_t i, float sum, float inverseCount, const float* f)
{
    const float old = u[i];
    const float v = Clamp01(sum * inverseCount + f[i]);
    u[i] = v;
    const double d = static_cast<double>(v) - old;
    return d * d;
}

double GaussSeidelSweep(float* u, const float* f, int nx, int ny)
{
    const ptrdiff_t s = ny;
    double total = 0.0;
    ptrdiff_t x = 1;
    for (; x + 3 <= nx - 2; x += 4)
        total += SweepBlock4(u, f, s, x);
    for (; x <= nx - 2; ++x)
        total += SweepColumn(u, f, s, x);

    const float third = 1.0f / 3.0f;
    for (ptrdiff_t y = 1; y < s - 1; ++y) {
        const size_t i = static_cast<size_t>(y);
        total += SetBorder(u, i, u[i - 1] + u[i + 1] + u[i + s], third, f);
    }
    for (ptrdiff_t y = 1; y < s - 1; ++y) {
        const size_t i = static_cast<size_t>((nx - 1) * s + y);
        total += SetBorder(u, i, u[i - 1] + u[i + 1] + u[i - s], third, f);
    }
    for (ptrdiff_t xx = 1; xx < nx - 1; ++xx) {
        const size_t i = static_cast<size_t>(xx * s);
        total += SetBorder(u, i, u[i - s] + u[i + s] + u[i + 1], third, f);
    }
    for (ptrdiff_t xx = 1; xx < nx - 1; ++xx) {
        const size_t i = static_cast<size_t>(xx * s + s - 1);
        total += SetBorder(u, i, u[i - s] + u[i + s] + u[i - 1], third, f);
    }
    const size_t topRight = static_cast<size_t>((nx - 1) * s);
    const size_t bottomLeft = static_cast<size_t>(s - 1);
    const size_t bottomRight = static_cast<size_t>(nx * s - 1);
    total += SetBorder(u, 0, u[1] + u[s], 0.5f, f);
    total += SetBorder(u, topRight, u[topRight + 1] + u[topRight - s], 0.5f, f);
    total += SetBorder(u, bottomLeft, u[bottomLeft - 1] + u[bottomLeft + s], 0.5f, f);
    total += SetBorder(u, bottomRight, u[bottomRight - 1] + u[bottomRight - s], 0.5f, f);
    return total;
}

static inline void ShrinkPixel(float ux, float uy, float w, float shrink, float& dx, float& dy, float& bx, float& by)
{
    const float sx = ux + bx;
    const float sy = uy + by;
    const float S = sx * sx + sy * sy;
    const float T = w * shrink;
    const float factor = S > T ? 1.0f - std::sqrt(T) / std::sqrt(S) : 0.0f;
    dx = factor * sx;
    dy = factor * sy;
    bx += ux - dx;
    by += uy - dy;
}

void ShrinkAndUpdate(const float* u, const float* w, float shrink, int nx, int ny,
                     float* dx, float* dy, float* bx, float* by)
{
    for (int x = 0; x < nx; ++x) {
        const size_t base = static_cast<size_t>(x) * ny;
        const float* c = u + base;
        const float* wc = w + base;
        float* dxc = dx + base;
        float* dyc = dy + base;
        float* bxc = bx + base;
        float* byc = by + base;
        if (x < nx - 1) {
            const float* right = c + ny;
            for (int y = 0; y < ny - 1; ++y)
                ShrinkPixel(right[y] - c[y], c[y + 1] - c[y], wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
            const int y = ny - 1;
            ShrinkPixel(right[y] - c[y], 0.0f, wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
        } else {
            for (int y = 0; y < ny - 1; ++y)
                ShrinkPixel(0.0f, c[y + 1] - c[y], wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
            const int y = ny - 1;
            ShrinkPixel(0.0f, 0.0f, wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
        }
    }
}
