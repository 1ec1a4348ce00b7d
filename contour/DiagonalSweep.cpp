#include "contour/DiagonalSweep.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>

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
    // Bands of at least about a hundred rows keep the vectors long and the
    // hand-overs between bands rare; four cover the cores of a desktop.
    m_bands = std::clamp((ny - 2) / 96, 1, 4);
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

inline void Pause()
{
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// The interior rows split into grid.Bands() bands. A band may sweep
// anti-diagonal d once the band above it has swept d - 1 (its pixel above the
// band's first row); the band above never waits. Bands are claimed in order by
// whichever thread comes, so with one thread they simply run one after another.
double SweepInterior(float* u, const float* f, const DiagonalGrid& grid)
{
    const int nx = grid.Width();
    const int ny = grid.Height();
    const int bands = grid.Bands();
    constexpr int kHandOver = 16; // anti-diagonals between two reports of progress
    struct alignas(64) Progress {
        std::atomic<int> done{0};
        double sum = 0.0;
    };
    std::unique_ptr<Progress[]> progress(new Progress[bands]);
    std::atomic<int> nextBand{0};

    const auto sweepBand = [&](int b) {
        const int ya = 1 + static_cast<int>(static_cast<long>(b) * (ny - 2) / bands);
        const int yb = static_cast<int>(static_cast<long>(b + 1) * (ny - 2) / bands);
        const int first = 1 + ya, last = nx - 2 + yb;
        int seen = b == 0 ? INT_MAX : 0; // what the band above had finished when last looked
        double sum = 0.0;
        for (int d = first; d <= last; ++d) {
            if (seen < d - 1) {
                int spins = 0;
                while ((seen = progress[b - 1].done.load(std::memory_order_acquire)) < d - 1) {
                    if (++spins < 256)
                        Pause();
                    else
                        std::this_thread::yield();
                }
            }
            const int x0 = std::max(1, d - yb);
            const int x1 = std::min(nx - 2, d - ya);
            sum += SweepSegment(u, f, grid.Base(d - 1), grid.Base(d), grid.Base(d + 1), x0, x1);
            if ((d - first) % kHandOver == kHandOver - 1)
                progress[b].done.store(d, std::memory_order_release);
        }
        progress[b].sum = sum;
        progress[b].done.store(INT_MAX, std::memory_order_release);
    };

    if (bands == 1) {
        sweepBand(0);
    } else {
        tbb::parallel_for(tbb::blocked_range<int>(0, bands, 1), [&](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i < r.end(); ++i)
                sweepBand(nextBand.fetch_add(1));
        });
    }
    double total = 0.0;
    for (int b = 0; b < bands; ++b)
        total += progress[b].sum;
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
