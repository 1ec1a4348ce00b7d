#include "contour/SplitBregman.h"

#include "contour/DiagonalSweep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#if defined(__SSE__) || defined(__SSE2__)
#include <immintrin.h>
#endif

float BlendWeight(int separationFlag, float separationScore)
{
    if (separationFlag)
        return std::clamp(1.2f - separationScore, 0.5f, 0.9f);
    return std::clamp(0.9f - separationScore, 0.2f, 1.0f);
}

float ContourEdgeWeight(float g)
{
    // Rescaled edge maps can dip a rounding error below 0; such a weight is 0, not NaN.
    g = std::max(g, 0.0f);
    return g * std::sqrt(g);
}

float ShrinkFactor(float mu)
{
    const float inverseMuSquared = (1.0f / mu) * (1.0f / mu);
    return static_cast<float>(inverseMuSquared * 1e6);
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

// Rows y0 .. y1 - 1 of column x of the constants; position(x, y, i) is where
// pixel (x, y), element i in the column order, goes in f. Reads columns x - 1
// and x of d and b.
template <typename Position>
static inline void ColumnConstants(const float* dx, const float* dy, const float* bx, const float* by, const float* r,
                                   int nx, int ny, float c4, float c3, float c2, float* f, Position position, int x,
                                   int y0, int y1)
{
    const size_t base = static_cast<size_t>(x) * ny;
    if (x == 0 || x == nx - 1) {
        for (int y = y0; y < y1; ++y)
            f[position(x, y, base + y)] = BorderConstant(dx, dy, bx, by, r, nx, ny, x, y, c3, c2);
        return;
    }
    if (y0 == 0)
        f[position(x, 0, base)] = BorderConstant(dx, dy, bx, by, r, nx, ny, x, 0, c3, c2);
    if (y1 == ny)
        f[position(x, ny - 1, base + ny - 1)] = BorderConstant(dx, dy, bx, by, r, nx, ny, x, ny - 1, c3, c2);
    const float* dxc = dx + base;
    const float* bxc = bx + base;
    const float* dyc = dy + base;
    const float* byc = by + base;
    const float* rc = r + base;
    for (int y = std::max(y0, 1); y < std::min(y1, ny - 1); ++y) {
        const float alpha = (dxc[y - ny] - bxc[y - ny]) - dxc[y] + bxc[y] + (dyc[y - 1] - byc[y - 1]) - dyc[y] + byc[y];
        f[position(x, y, base + y)] = alpha * 0.25f - c4 * rc[y];
    }
}

// Columns x0 .. x1 - 1 of the constants, in tiles of rows: in the diagonal order
// a tile's writes fall on the few cache lines of the diagonals it crosses.
template <typename Position>
static void BlockConstants(const float* dx, const float* dy, const float* bx, const float* by, const float* r, int nx,
                           int ny, float c4, float c3, float c2, float* f, Position position, int x0, int x1)
{
    constexpr int kRows = 32;
    for (int y0 = 0; y0 < ny; y0 += kRows)
        for (int x = x0; x < x1; ++x)
            ColumnConstants(dx, dy, bx, by, r, nx, ny, c4, c3, c2, f, position, x, y0, std::min(ny, y0 + kRows));
}

void ComputeSweepConstants(const float* dx, const float* dy, const float* bx, const float* by, const float* r,
                           int nx, int ny, float c4, float c3, float c2, float* f, const DiagonalGrid* order)
{
    const auto blocks = [=](auto position) {
        tbb::parallel_for(tbb::blocked_range<int>(0, nx, 32), [&](const tbb::blocked_range<int>& columns) {
            BlockConstants(dx, dy, bx, by, r, nx, ny, c4, c3, c2, f, position, columns.begin(), columns.end());
        });
    };
    if (order)
        blocks([order](int x, int y, size_t) { return order->Index(x, y); });
    else
        blocks([](int, int, size_t i) { return i; });
}

// One column's share of the change sums: four running sums of each kind, so that
// the additions overlap, then added in a fixed tree.
#if defined(__GNUC__) && defined(__x86_64__)
#define LUMERON_WIDE_PASSES 1
static bool WidePassesAvailable()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// The four running sums of each kind in one register each: the same additions
// in the same order as the plain loop. Returns where that loop takes over.
__attribute__((target("avx2"))) static int WideChangeSums(const float* now, const float* before, int ny,
                                                          double (&change)[4], double (&oldNorm)[4],
                                                          double (&newNorm)[4])
{
    __m256d c = _mm256_setzero_pd(), o = _mm256_setzero_pd(), n = _mm256_setzero_pd();
    int y = 0;
    for (; y + 4 <= ny; y += 4) {
        const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(now + y));
        const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(before + y));
        const __m256d d = _mm256_sub_pd(a, b);
        c = _mm256_add_pd(c, _mm256_mul_pd(d, d));
        o = _mm256_add_pd(o, _mm256_mul_pd(b, b));
        n = _mm256_add_pd(n, _mm256_mul_pd(a, a));
    }
    _mm256_storeu_pd(change, c);
    _mm256_storeu_pd(oldNorm, o);
    _mm256_storeu_pd(newNorm, n);
    return y;
}
#else
static bool WidePassesAvailable()
{
    return false;
}
#endif

static ChangeSums ColumnChangeSums(const float* now, const float* before, int ny, bool wide)
{
    double change[4] = {}, oldNorm[4] = {}, newNorm[4] = {};
    int y = 0;
#if defined(LUMERON_WIDE_PASSES)
    if (wide)
        y = WideChangeSums(now, before, ny, change, oldNorm, newNorm);
#endif
    for (; y + 4 <= ny; y += 4)
        for (int lane = 0; lane < 4; ++lane) {
            const double a = now[y + lane], b = before[y + lane];
            change[lane] += (a - b) * (a - b);
            oldNorm[lane] += b * b;
            newNorm[lane] += a * a;
        }
    for (; y < ny; ++y) {
        const double a = now[y], b = before[y];
        change[0] += (a - b) * (a - b);
        oldNorm[0] += b * b;
        newNorm[0] += a * a;
    }
    const auto total = [](const double (&s)[4]) { return (s[0] + s[1]) + (s[2] + s[3]); };
    return {total(change), total(oldNorm), total(newNorm)};
}

// The columns' sums added in order, whatever the threads.
static ChangeSums AddInOrder(const std::vector<ChangeSums>& columns)
{
    ChangeSums sums;
    for (const ChangeSums& column : columns) {
        sums.change += column.change;
        sums.oldNorm += column.oldNorm;
        sums.newNorm += column.newNorm;
    }
    return sums;
}

ChangeSums SumsOfChange(const float* u, const float* previous, int nx, int ny, SweepWidth width)
{
    const bool wide = width == SweepWidth::Widest && WidePassesAvailable();
    std::vector<ChangeSums> columns(static_cast<size_t>(nx));
    ForEachColumn(nx, [&](int x) {
        const size_t base = static_cast<size_t>(x) * ny;
        columns[static_cast<size_t>(x)] = ColumnChangeSums(u + base, previous + base, ny, wide);
    });
    return AddInOrder(columns);
}

// 1 / sqrt(v) from the classic integer seed and two Newton steps: single-precision
// accurate, free of errno handling and branches, so the shrink loop vectorises.
static inline float InverseSqrt(float v)
{
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = 0x5f3759df - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    y = y * (1.5f - 0.5f * v * y * y);
    y = y * (1.5f - 0.5f * v * y * y);
    return y;
}

static inline void ShrinkPixel(float ux, float uy, float w, float shrink, float& dx, float& dy, float& bx, float& by)
{
    const float sx = ux + bx;
    const float sy = uy + by;
    const float S = sx * sx + sy * sy;
    const float T = w * shrink;
    // sqrt(T) / sqrt(S) as sqrt(T / S); the guard only matters where S <= T anyway.
    const float q = T / std::max(S, 1e-30f);
    const float shrunk = 1.0f - q * InverseSqrt(q);
    const float factor = S > T ? shrunk : 0.0f;
    dx = factor * sx;
    dy = factor * sy;
    bx += ux - dx;
    by += uy - dy;
}

#if defined(__SSE2__)
// ShrinkPixel on four consecutive pixels of a column, with the same operations in
// the same order, so that results do not depend on where the vector part ends.
static inline void ShrinkFour(__m128 ux, __m128 uy, const float* w, float shrink, float* dx, float* dy, float* bx,
                              float* by)
{
    const __m128 sx = _mm_add_ps(ux, _mm_loadu_ps(bx));
    const __m128 sy = _mm_add_ps(uy, _mm_loadu_ps(by));
    const __m128 S = _mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy));
    const __m128 T = _mm_mul_ps(_mm_loadu_ps(w), _mm_set1_ps(shrink));
    const __m128 q = _mm_div_ps(T, _mm_max_ps(S, _mm_set1_ps(1e-30f)));
    __m128 y = _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x5f3759df), _mm_srai_epi32(_mm_castps_si128(q), 1)));
    const __m128 half = _mm_set1_ps(0.5f), threeHalves = _mm_set1_ps(1.5f);
    y = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(half, q), y), y)));
    y = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(half, q), y), y)));
    const __m128 shrunk = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(q, y));
    const __m128 factor = _mm_and_ps(_mm_cmpgt_ps(S, T), shrunk);
    const __m128 newDx = _mm_mul_ps(factor, sx);
    const __m128 newDy = _mm_mul_ps(factor, sy);
    _mm_storeu_ps(dx, newDx);
    _mm_storeu_ps(dy, newDy);
    _mm_storeu_ps(bx, _mm_add_ps(_mm_loadu_ps(bx), _mm_sub_ps(ux, newDx)));
    _mm_storeu_ps(by, _mm_add_ps(_mm_loadu_ps(by), _mm_sub_ps(uy, newDy)));
}
#endif

#if defined(LUMERON_WIDE_PASSES)
// ShrinkFour on eight pixels: the same operations lane by lane.
__attribute__((target("avx2"))) static inline void ShrinkEight(__m256 ux, __m256 uy, const float* w, float shrink,
                                                               float* dx, float* dy, float* bx, float* by)
{
    const __m256 sx = _mm256_add_ps(ux, _mm256_loadu_ps(bx));
    const __m256 sy = _mm256_add_ps(uy, _mm256_loadu_ps(by));
    const __m256 S = _mm256_add_ps(_mm256_mul_ps(sx, sx), _mm256_mul_ps(sy, sy));
    const __m256 T = _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_set1_ps(shrink));
    const __m256 q = _mm256_div_ps(T, _mm256_max_ps(S, _mm256_set1_ps(1e-30f)));
    __m256 y = _mm256_castsi256_ps(
        _mm256_sub_epi32(_mm256_set1_epi32(0x5f3759df), _mm256_srai_epi32(_mm256_castps_si256(q), 1)));
    const __m256 half = _mm256_set1_ps(0.5f), threeHalves = _mm256_set1_ps(1.5f);
    y = _mm256_mul_ps(y, _mm256_sub_ps(threeHalves, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(half, q), y), y)));
    y = _mm256_mul_ps(y, _mm256_sub_ps(threeHalves, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(half, q), y), y)));
    const __m256 shrunk = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(q, y));
    const __m256 factor = _mm256_and_ps(_mm256_cmp_ps(S, T, _CMP_GT_OS), shrunk);
    const __m256 newDx = _mm256_mul_ps(factor, sx);
    const __m256 newDy = _mm256_mul_ps(factor, sy);
    _mm256_storeu_ps(dx, newDx);
    _mm256_storeu_ps(dy, newDy);
    _mm256_storeu_ps(bx, _mm256_add_ps(_mm256_loadu_ps(bx), _mm256_sub_ps(ux, newDx)));
    _mm256_storeu_ps(by, _mm256_add_ps(_mm256_loadu_ps(by), _mm256_sub_ps(uy, newDy)));
}

// A column's pixels eight at a time up to the last row; returns where the
// narrower steps take over.
__attribute__((target("avx2"))) static int ShrinkEights(const float* c, const float* right, const float* wc,
                                                        float shrink, int ny, float* dxc, float* dyc, float* bxc,
                                                        float* byc)
{
    int y = 0;
    for (; y + 8 <= ny - 1; y += 8)
        ShrinkEight(_mm256_sub_ps(_mm256_loadu_ps(right + y), _mm256_loadu_ps(c + y)),
                    _mm256_sub_ps(_mm256_loadu_ps(c + y + 1), _mm256_loadu_ps(c + y)), wc + y, shrink, dxc + y,
                    dyc + y, bxc + y, byc + y);
    return y;
}
#endif

// The shrink of one column: c is u's column, right the next one (null for the last column).
static void ShrinkColumn(const float* c, const float* right, const float* wc, float shrink, int ny, float* dxc,
                         float* dyc, float* bxc, float* byc, bool wide)
{
    if (right) {
        int y = 0;
#if defined(LUMERON_WIDE_PASSES)
        if (wide)
            y = ShrinkEights(c, right, wc, shrink, ny, dxc, dyc, bxc, byc);
#endif
#if defined(__SSE2__)
        for (; y + 4 <= ny - 1; y += 4)
            ShrinkFour(_mm_sub_ps(_mm_loadu_ps(right + y), _mm_loadu_ps(c + y)),
                       _mm_sub_ps(_mm_loadu_ps(c + y + 1), _mm_loadu_ps(c + y)), wc + y, shrink, dxc + y, dyc + y,
                       bxc + y, byc + y);
#endif
        for (; y < ny - 1; ++y)
            ShrinkPixel(right[y] - c[y], c[y + 1] - c[y], wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
        ShrinkPixel(right[y] - c[y], 0.0f, wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
    } else {
        for (int y = 0; y < ny - 1; ++y)
            ShrinkPixel(0.0f, c[y + 1] - c[y], wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
        const int y = ny - 1;
        ShrinkPixel(0.0f, 0.0f, wc[y], shrink, dxc[y], dyc[y], bxc[y], byc[y]);
    }
}

void ShrinkAndUpdate(const float* u, const float* w, float shrink, int nx, int ny,
                     float* dx, float* dy, float* bx, float* by, SweepWidth width)
{
    const bool wide = width == SweepWidth::Widest && WidePassesAvailable();
    ForEachColumn(nx, [=](int x) {
        const size_t base = static_cast<size_t>(x) * ny;
        ShrinkColumn(u + base, x < nx - 1 ? u + base + ny : nullptr, w + base, shrink, ny, dx + base, dy + base,
                     bx + base, by + base, wide);
    });
}

ChangeSums ShrinkFromDiagonals(const float* swept, const DiagonalGrid& grid, const float* w, float shrink, float* dx,
                               float* dy, float* bx, float* by, float* columns, const NextSweepConstants* next)
{
    const int nx = grid.Width();
    const int ny = grid.Height();
    // Blocks of columns fixed by the width alone, so that which columns wait for
    // the second pass does not depend on the threads.
    constexpr int kBlock = 32;
    const int blocks = (nx + kBlock - 1) / kBlock;
    const bool wide = WidePassesAvailable();
    const auto order = [&grid](int x, int y, size_t) { return grid.Index(x, y); };
    std::vector<ChangeSums> sums(static_cast<size_t>(nx));
    tbb::enumerable_thread_specific<std::vector<float>> scratch;
    tbb::parallel_for(tbb::blocked_range<int>(0, blocks), [&](const tbb::blocked_range<int>& range) {
        std::vector<float>& local = scratch.local();
        for (int b = range.begin(); b < range.end(); ++b) {
            const int x0 = b * kBlock;
            const int x1 = std::min(nx, x0 + kBlock);
            // The block's columns and the one to the right of its last.
            const int gathered = std::min(nx, x1 + 1) - x0;
            local.resize(static_cast<size_t>(gathered) * ny);
            ColumnsFromDiagonals(swept, grid, x0, x0 + gathered, local.data());
            for (int x = x0; x < x1; ++x) {
                const size_t base = static_cast<size_t>(x) * ny;
                const float* c = local.data() + static_cast<size_t>(x - x0) * ny;
                ShrinkColumn(c, x < nx - 1 ? c + ny : nullptr, w + base, shrink, ny, dx + base, dy + base, bx + base,
                             by + base, wide);
                sums[static_cast<size_t>(x)] = ColumnChangeSums(c, columns + base, ny, wide);
                std::memcpy(columns + base, c, static_cast<size_t>(ny) * sizeof(float));
            }
            // Column x's constants read the shrunk column x - 1: the block's
            // first column has to wait for the block before.
            if (next)
                BlockConstants(dx, dy, bx, by, next->r, nx, ny, next->c4, next->c3, next->c2, next->f, order,
                               x0 == 0 ? 0 : x0 + 1, x1);
        }
    });
    if (next)
        for (int b = 1; b < blocks; ++b)
            ColumnConstants(dx, dy, bx, by, next->r, nx, ny, next->c4, next->c3, next->c2, next->f, order, b * kBlock,
                            0, ny);
    return AddInOrder(sums);
}
