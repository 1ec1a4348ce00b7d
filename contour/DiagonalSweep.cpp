#include "contour/DiagonalSweep.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

DiagonalGrid::DiagonalGrid(int nx, int ny) : m_nx(nx), m_ny(ny), m_base(static_cast<size_t>(nx + ny - 1))
{
    std::ptrdiff_t start = 0;
    for (int d = 0; d < nx + ny - 1; ++d) {
        const int lo = std::max(0, d - (ny - 1));
        const int hi = std::min(d, nx - 1);
        m_base[d] = start - lo;
        start += hi - lo + 1;
    }
    m_bands = std::clamp((ny - 2) / 96, 1, kMaxBands);
}

namespace {

constexpr int kTile = 32;

// Runs body(x, y) tile by tile, so that both the columns and the diagonals
// touched stay in cache; tiles of columns in parallel.
template <typename Body>
void ForEachPixelInTiles(const DiagonalGrid& grid, Body&& body)
{
    const int nx = grid.Width();
    const int ny = grid.Height();
    tbb::parallel_for(tbb::blocked_range<int>(0, (nx + kTile - 1) / kTile), [&](const tbb::blocked_range<int>& tiles) {
        for (int t = tiles.begin(); t < tiles.end(); ++t) {
            const int x0 = t * kTile;
            const int x1 = std::min(nx, x0 + kTile);
            for (int y0 = 0; y0 < ny; y0 += kTile) {
                const int y1 = std::min(ny, y0 + kTile);
                for (int x = x0; x < x1; ++x)
                    for (int y = y0; y < y1; ++y)
                        body(x, y);
            }
        }
    });
}

inline float Clamp01(float v)
{
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_setzero_ps()), _mm_set_ss(1.0f)));
#else
    return std::min(std::max(v, 0.0f), 1.0f);
#endif
}

// Pixels x0 .. x1 of one anti-diagonal; up/left come from the previous
// anti-diagonal (already swept), down/right from the next (not yet swept). The
// neighbour sum is taken in one fixed order, the same everywhere.
double SweepSegment(float* u, const float* f, std::ptrdiff_t previous, std::ptrdiff_t current,
                    std::ptrdiff_t next, int x0, int x1)
{
    const float* up = u + (previous + x0);
    const float* down = u + (next + x0);
    float* c = u + (current + x0);
    const float* fc = f + (current + x0);
    const int n = x1 - x0 + 1;
    int k = 0;
    float tail = 0.0f;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), quarter = _mm_set1_ps(0.25f);
    __m128 sum = zero;
    for (; k + 4 <= n; k += 4) {
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(down + k), _mm_loadu_ps(down + k + 1)),
                                               _mm_loadu_ps(up + k - 1)),
                                    _mm_loadu_ps(up + k));
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(s, quarter), _mm_loadu_ps(fc + k)), zero), one);
        const __m128 d = _mm_sub_ps(v, _mm_loadu_ps(c + k));
        sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
        _mm_storeu_ps(c + k, v);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    tail = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; k < n; ++k) {
        const float v = Clamp01((((down[k] + down[k + 1]) + up[k - 1]) + up[k]) * 0.25f + fc[k]);
        const float d = v - c[k];
        tail += d * d;
        c[k] = v;
    }
    return tail;
}

// Diagonal after diagonal over the whole interior. The squared changes are
// summed per band of rows (each band's part of a diagonal one segment), and the
// bands' sums in order: the grouping that the stopping test has always seen.
double SweepInterior(float* u, const float* f, const DiagonalGrid& grid)
{
    const int nx = grid.Width();
    const int ny = grid.Height();
    const int bands = grid.Bands();
    constexpr int kMaxBands = DiagonalGrid::kMaxBands;
    int top[kMaxBands], bottom[kMaxBands];
    double sums[kMaxBands] = {};
    for (int b = 0; b < bands; ++b) {
        top[b] = 1 + static_cast<int>(static_cast<long>(b) * (ny - 2) / bands);
        bottom[b] = static_cast<int>(static_cast<long>(b + 1) * (ny - 2) / bands);
    }
    for (int d = 2; d <= nx + ny - 4; ++d) {
        const std::ptrdiff_t previous = grid.Base(d - 1), current = grid.Base(d), next = grid.Base(d + 1);
        for (int b = 0; b < bands; ++b) {
            const int x0 = std::max(1, d - bottom[b]);
            const int x1 = std::min(nx - 2, d - top[b]);
            if (x0 <= x1)
                sums[b] += SweepSegment(u, f, previous, current, next, x0, x1);
        }
    }
    double total = 0.0;
    for (int b = 0; b < bands; ++b)
        total += sums[b];
    return total;
}

} // namespace

void ToDiagonals(const float* columns, const DiagonalGrid& grid, float* diagonals)
{
    const std::ptrdiff_t ny = grid.Height();
    ForEachPixelInTiles(grid, [&](int x, int y) { diagonals[grid.Index(x, y)] = columns[x * ny + y]; });
}

void FromDiagonals(const float* diagonals, const DiagonalGrid& grid, float* columns)
{
    const std::ptrdiff_t ny = grid.Height();
    ForEachPixelInTiles(grid, [&](int x, int y) { columns[x * ny + y] = diagonals[grid.Index(x, y)]; });
}

double GaussSeidelSweep(float* u, const float* f, const DiagonalGrid& grid)
{
    double total = SweepInterior(u, f, grid);

    const int nx = grid.Width();
    const int ny = grid.Height();
    const auto at = [&](int x, int y) -> float& { return u[grid.Index(x, y)]; };
    const auto set = [&](int x, int y, float sum, float inverseCount) {
        float& value = at(x, y);
        const float v = Clamp01(sum * inverseCount + f[grid.Index(x, y)]);
        const double d = static_cast<double>(v) - value;
        value = v;
        total += d * d;
    };
    const float third = 1.0f / 3.0f;
    for (int y = 1; y < ny - 1; ++y)
        set(0, y, at(0, y - 1) + at(0, y + 1) + at(1, y), third);
    for (int y = 1; y < ny - 1; ++y)
        set(nx - 1, y, at(nx - 1, y - 1) + at(nx - 1, y + 1) + at(nx - 2, y), third);
    for (int x = 1; x < nx - 1; ++x)
        set(x, 0, at(x - 1, 0) + at(x + 1, 0) + at(x, 1), third);
    for (int x = 1; x < nx - 1; ++x)
        set(x, ny - 1, at(x - 1, ny - 1) + at(x + 1, ny - 1) + at(x, ny - 2), third);
    set(0, 0, at(0, 1) + at(1, 0), 0.5f);
    set(nx - 1, 0, at(nx - 1, 1) + at(nx - 2, 0), 0.5f);
    set(0, ny - 1, at(0, ny - 2) + at(1, ny - 1), 0.5f);
    set(nx - 1, ny - 1, at(nx - 1, ny - 2) + at(nx - 2, ny - 1), 0.5f);
    return total;
}
