#include "imaging/GeodesicDistance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

inline uint64_t KeyOf(double d)
{
    return std::bit_cast<uint64_t>(d);
}

inline double DistanceOf(uint64_t key)
{
    return std::bit_cast<double>(key);
}

} // namespace

// The bucket of a key is the position of the highest bit in which it differs
// from the last key taken; equal keys go to bucket 0.
void GeodesicDistance::Push(uint64_t key, int32_t pixel)
{
    const int bucket = key == m_last ? 0 : 64 - std::countl_zero(key ^ m_last);
    m_buckets[bucket].push_back({key, pixel});
    ++m_size;
}

bool GeodesicDistance::Pop(Entry& entry)
{
    if (m_size == 0)
        return false;
    if (m_buckets[0].empty()) {
        int b = 1;
        while (m_buckets[b].empty())
            ++b;
        std::vector<Entry>& source = m_buckets[b];
        uint64_t least = source.front().key;
        for (const Entry& e : source)
            least = std::min(least, e.key);
        m_last = least;
        // Every entry of the bucket now differs from the new last key in a lower
        // bit than before, so it moves to a lower bucket.
        for (const Entry& e : source) {
            const int to = e.key == m_last ? 0 : 64 - std::countl_zero(e.key ^ m_last);
            m_buckets[to].push_back(e);
        }
        source.clear();
    }
    entry = m_buckets[0].back();
    m_buckets[0].pop_back();
    --m_size;
    return true;
}

void GeodesicDistance::Compute(const float* map, int width, int height, const uint8_t* seeds, uint8_t code,
                               double* distance)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::fill(distance, distance + pixels, HUGE_VAL);
    m_done.assign(pixels, 0);
    for (std::vector<Entry>& bucket : m_buckets)
        bucket.clear();
    m_last = 0;
    m_size = 0;
    for (std::size_t p = 0; p < pixels; ++p)
        if (seeds[p] == code) {
            distance[p] = 0.0;
            Push(KeyOf(0.0), static_cast<int32_t>(p));
        }

    Entry e;
    while (Pop(e)) {
        const int32_t p = e.pixel;
        if (m_done[p])
            continue;
        m_done[p] = 1;
        const double here = DistanceOf(e.key);
        const int row = p / width;
        const int col = p - row * width;
        const float value = map[p];
        const int c0 = col > 0 ? col - 1 : col;
        const int c1 = col < width - 1 ? col + 1 : col;
        const int r0 = row > 0 ? row - 1 : row;
        const int r1 = row < height - 1 ? row + 1 : row;
        for (int r = r0; r <= r1; ++r) {
            const int32_t base = r * width;
            for (int c = c0; c <= c1; ++c) {
                const int32_t n = base + c;
                if (m_done[n])
                    continue;
                const double d = here + std::fabs(map[n] - value);
                if (d < distance[n]) {
                    distance[n] = d;
                    Push(KeyOf(d), n);
                }
            }
        }
    }
    // Unreached pixels read -1, as callers expect.
    for (std::size_t p = 0; p < pixels; ++p)
        if (!m_done[p])
            distance[p] = -1.0;
}
