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

inline __attribute__((always_inline)) float Clamp01(float v)
{
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_setzero_ps()), _mm_set_ss(1.0f)));
#else
    return std::min(std::max(v, 0.0f), 1.0f);
#endif
}

#if defined(__SSE2__)
// The update of four pixels k .. k + 3 of a diagonal, each neighbour sum taken in
// one fixed order, the same everywhere; returns their squared changes.
inline __m128 UpdateFour(const float* up, const float* down, float* c, const float* fc, int k)
{
    const __m128 s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(down + k), _mm_loadu_ps(down + k + 1)),
                                           _mm_loadu_ps(up + k - 1)),
                                _mm_loadu_ps(up + k));
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(s, _mm_set1_ps(0.25f)), _mm_loadu_ps(fc + k)),
                                           _mm_setzero_ps()),
                                _mm_set1_ps(1.0f));
    const __m128 d = _mm_sub_ps(v, _mm_loadu_ps(c + k));
    _mm_storeu_ps(c + k, v);
    return _mm_mul_ps(d, d);
}

// The pixels from k on, after the blocks of sixteen: groups of four go on
// into the four lane sums in turn, single pixels into a sum of their own; then
// all sixteen lanes are added in a fixed tree.
inline __attribute__((always_inline)) double FinishDiagonal(const float* up, const float* down, float* c,
                                                            const float* fc, int k, int n, __m128 (&sums)[4])
{
    for (; k + 4 <= n; k += 4)
        sums[(k >> 2) & 3] = _mm_add_ps(sums[(k >> 2) & 3], UpdateFour(up, down, c, fc, k));
    float single = 0.0f;
    for (; k < n; ++k) {
        const float v = Clamp01((((down[k] + down[k + 1]) + up[k - 1]) + up[k]) * 0.25f + fc[k]);
        const float d = v - c[k];
        single += d * d;
        c[k] = v;
    }
    alignas(16) float lanes[4][4];
    float groups[4];
    for (int g = 0; g < 4; ++g) {
        _mm_store_ps(lanes[g], sums[g]);
        groups[g] = (lanes[g][0] + lanes[g][1]) + (lanes[g][2] + lanes[g][3]);
    }
    return static_cast<double>(((groups[0] + groups[1]) + (groups[2] + groups[3])) + single);
}

// One diagonal's n pixels; up/left come from the previous diagonal (already
// swept), down/right from the next (not yet swept). The squared changes go
// into sixteen lane sums, lane j taking the pixels k with k % 16 == j in order,
// so that four independent additions hide each other's latency.
inline double SweepDiagonal(const float* up, const float* down, float* c, const float* fc, int n)
{
    __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    int k = 0;
    for (; k + 16 <= n; k += 16)
        for (int g = 0; g < 4; ++g)
            sums[g] = _mm_add_ps(sums[g], UpdateFour(up, down, c, fc, k + 4 * g));
    return FinishDiagonal(up, down, c, fc, k, n, sums);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define LUMERON_WIDE_SWEEP 1
// The same updates and the same lane sums eight pixels at a time, where the
// processor has them: the values and the sum are those of SweepDiagonal.
__attribute__((target("avx2"))) inline __m256 UpdateEight(const float* up, const float* down, float* c,
                                                           const float* fc, int k)
{
    const __m256 s = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(down + k), _mm256_loadu_ps(down + k + 1)), _mm256_loadu_ps(up + k - 1)),
        _mm256_loadu_ps(up + k));
    const __m256 v = _mm256_min_ps(
        _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(s, _mm256_set1_ps(0.25f)), _mm256_loadu_ps(fc + k)), _mm256_setzero_ps()),
        _mm256_set1_ps(1.0f));
    const __m256 d = _mm256_sub_ps(v, _mm256_loadu_ps(c + k));
    _mm256_storeu_ps(c + k, v);
    return _mm256_mul_ps(d, d);
}

__attribute__((target("avx2"))) inline double SweepDiagonalWide(const float* up, const float* down, float* c,
                                                                  const float* fc, int n)
{
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        low = _mm256_add_ps(low, UpdateEight(up, down, c, fc, k));
        high = _mm256_add_ps(high, UpdateEight(up, down, c, fc, k + 8));
    }
    __m128 sums[4] = {_mm256_castps256_ps128(low), _mm256_extractf128_ps(low, 1), _mm256_castps256_ps128(high),
                      _mm256_extractf128_ps(high, 1)};
    return FinishDiagonal(up, down, c, fc, k, n, sums);
}
#endif
#else
double SweepDiagonal(const float* up, const float* down, float* c, const float* fc, int n)
{
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) {
        const float v = Clamp01((((down[k] + down[k + 1]) + up[k - 1]) + up[k]) * 0.25f + fc[k]);
        const float d = v - c[k];
        sum += d * d;
        c[k] = v;
    }
    return sum;
}
#endif

bool WideSweepAvailable()
{
#if defined(LUMERON_WIDE_SWEEP)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

// The frame's border rows and columns, each pixel updated as soon as the
// diagonal holding its interior neighbour has been swept, while that part of
// the arrays is still in cache. Each border line depends only on itself, on
// its interior neighbours and on the corners (which come last), and no
// interior pixel reads it after that point, so the values are those of
// updating the border lines one after another once the interior is done.
class BorderSweep {
public:
    BorderSweep(float* u, const float* f, const DiagonalGrid& grid)
        : m_u(u), m_f(f), m_grid(grid), m_nx(grid.Width()), m_ny(grid.Height())
    {
    }

    // The border pixels next to the interior pixels of diagonal d.
    inline __attribute__((always_inline)) void AfterDiagonal(int d)
    {
        const float third = 1.0f / 3.0f;
        if (d <= m_ny - 1) {
            const int y = d - 1;
            Set(m_left, 0, y, At(0, y - 1) + At(0, y + 1) + At(1, y), third);
        }
        if (d <= m_nx - 1) {
            const int x = d - 1;
            Set(m_top, x, 0, At(x - 1, 0) + At(x + 1, 0) + At(x, 1), third);
        }
        if (d >= m_nx - 1) {
            const int y = d - (m_nx - 2);
            Set(m_right, m_nx - 1, y, At(m_nx - 1, y - 1) + At(m_nx - 1, y + 1) + At(m_nx - 2, y), third);
        }
        if (d >= m_ny - 1) {
            const int x = d - (m_ny - 2);
            Set(m_bottom, x, m_ny - 1, At(x - 1, m_ny - 1) + At(x + 1, m_ny - 1) + At(x, m_ny - 2), third);
        }
    }

    // The corners, once every other pixel is done; returns the squared changes
    // of the whole border.
    double Finish()
    {
        double corners = 0.0;
        const int nx = m_nx, ny = m_ny;
        Set(corners, 0, 0, At(0, 1) + At(1, 0), 0.5f);
        Set(corners, nx - 1, 0, At(nx - 1, 1) + At(nx - 2, 0), 0.5f);
        Set(corners, 0, ny - 1, At(0, ny - 2) + At(1, ny - 1), 0.5f);
        Set(corners, nx - 1, ny - 1, At(nx - 1, ny - 2) + At(nx - 2, ny - 1), 0.5f);
        return (((m_left + m_right) + m_top) + m_bottom) + corners;
    }

private:
    inline __attribute__((always_inline)) float At(int x, int y) const { return m_u[m_grid.Index(x, y)]; }
    inline __attribute__((always_inline)) void Set(double& sum, int x, int y, float neighbours, float inverseCount)
    {
        const std::size_t i = m_grid.Index(x, y);
        const float v = Clamp01(neighbours * inverseCount + m_f[i]);
        const double d = static_cast<double>(v) - m_u[i];
        m_u[i] = v;
        sum += d * d;
    }

    float* m_u;
    const float* m_f;
    const DiagonalGrid& m_grid;
    int m_nx, m_ny;
    double m_left = 0.0, m_right = 0.0, m_top = 0.0, m_bottom = 0.0;
};

// The interior pixels of diagonal d (2 <= d <= nx + ny - 4) and the rows of
// their neighbours on the diagonals before and after it.
struct InteriorDiagonal {
    const float* up;
    const float* down;
    float* c;
    const float* fc;
    int n;

    InteriorDiagonal(float* u, const float* f, const DiagonalGrid& grid, int d)
    {
        const int x0 = std::max(1, d - (grid.Height() - 2));
        const int x1 = std::min(grid.Width() - 2, d - 1);
        up = u + (grid.Base(d - 1) + x0);
        down = u + (grid.Base(d + 1) + x0);
        c = u + (grid.Base(d) + x0);
        fc = f + (grid.Base(d) + x0);
        n = x1 - x0 + 1;
    }
};

// Diagonal after diagonal over the whole frame, on one core: handing parts
// of the frame from core to core every few diagonals cost more than it saved.
// Inlined into each caller, so that it runs with the caller's vector width.
template <double (*Diagonal)(const float*, const float*, float*, const float*, int)>
inline __attribute__((always_inline)) double SweepDiagonals(float* u, const float* f, const DiagonalGrid& grid,
                                                            BorderSweep& border)
{
    double total = 0.0;
    for (int d = 2; d <= grid.Width() + grid.Height() - 4; ++d) {
        const InteriorDiagonal a(u, f, grid, d);
        total += Diagonal(a.up, a.down, a.c, a.fc, a.n);
        border.AfterDiagonal(d);
    }
    return total;
}

double SweepFrame(float* u, const float* f, const DiagonalGrid& grid)
{
    BorderSweep border(u, f, grid);
    const double total = SweepDiagonals<SweepDiagonal>(u, f, grid, border);
    return total + border.Finish();
}

#if defined(LUMERON_WIDE_SWEEP)
__attribute__((target("avx2"))) double SweepFrameWide(float* u, const float* f, const DiagonalGrid& grid)
{
    BorderSweep border(u, f, grid);
    const double total = SweepDiagonals<SweepDiagonalWide>(u, f, grid, border);
    // The code after this uses the narrow registers; upper halves left dirty
    // would slow down every SSE instruction that follows.
    _mm256_zeroupper();
    return total + border.Finish();
}
#endif

} // namespace

void ToDiagonals(const float* columns, const DiagonalGrid& grid, float* diagonals)
{
    const std::ptrdiff_t ny = grid.Height();
    ForEachPixelInTiles(grid, [&](int x, int y) { diagonals[grid.Index(x, y)] = columns[x * ny + y]; });
}

void FromDiagonals(const float* diagonals, const DiagonalGrid& grid, float* columns)
{
    const int nx = grid.Width();
    const std::size_t ny = static_cast<std::size_t>(grid.Height());
    tbb::parallel_for(tbb::blocked_range<int>(0, (nx + kTile - 1) / kTile), [&](const tbb::blocked_range<int>& tiles) {
        for (int t = tiles.begin(); t < tiles.end(); ++t) {
            const int x0 = t * kTile;
            ColumnsFromDiagonals(diagonals, grid, x0, std::min(nx, x0 + kTile), columns + x0 * ny);
        }
    });
}

void ColumnsFromDiagonals(const float* diagonals, const DiagonalGrid& grid, int first, int last, float* columns)
{
    // Tiles of rows, so that the few diagonals they cross stay in cache.
    const int ny = grid.Height();
    for (int y0 = 0; y0 < ny; y0 += kTile) {
        const int y1 = std::min(ny, y0 + kTile);
        for (int x = first; x < last; ++x) {
            float* column = columns + static_cast<std::size_t>(x - first) * ny;
            for (int y = y0; y < y1; ++y)
                column[y] = diagonals[grid.Index(x, y)];
        }
    }
}

double GaussSeidelSweep(float* u, const float* f, const DiagonalGrid& grid, SweepWidth width)
{
#if defined(LUMERON_WIDE_SWEEP)
    if (width == SweepWidth::Widest && WideSweepAvailable())
        return SweepFrameWide(u, f, grid);
#endif
    return SweepFrame(u, f, grid);
}
