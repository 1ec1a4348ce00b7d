#include "imaging/GeodesicDistance.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

inline uint64_t KeyOf(double d)
{
    return std::bit_cast<uint64_t>(d);
}

} // namespace

// The bucket of a key is the position of the highest bit in which it differs
// from the last key taken; equal keys go to bucket 0.
int GeodesicDistance::BucketOf(uint64_t key) const
{
    return key == m_last ? 0 : 64 - std::countl_zero(key ^ m_last);
}

void GeodesicDistance::Push(const double* distance, int32_t pixel)
{
    m_buckets[BucketOf(KeyOf(distance[pixel]))].push_back(pixel);
    ++m_size;
}

int32_t GeodesicDistance::Pop(const double* distance)
{
    while (m_buckets[0].empty()) {
        int b = 1;
        while (b < kBuckets && m_buckets[b].empty())
            ++b;
        if (b == kBuckets)
            return -1;
        // An entry's key is its pixel's current distance. Entries of settled
        // pixels are dropped here: their distance may lie below the last key.
        std::vector<int32_t>& source = m_buckets[b];
        uint64_t least = ~uint64_t(0);
        for (int32_t p : source)
            if (!m_done[p])
                least = std::min(least, KeyOf(distance[p]));
        if (least != ~uint64_t(0)) {
            m_last = least;
            // Each remaining entry now differs from the new last key in a lower
            // bit than before, so it moves to a lower bucket.
            for (int32_t p : source)
                if (!m_done[p])
                    m_buckets[BucketOf(KeyOf(distance[p]))].push_back(p);
        }
        m_size -= source.size();
        for (int32_t p : source)
            if (!m_done[p])
                ++m_size;
        source.clear();
    }
    const int32_t pixel = m_buckets[0].back();
    m_buckets[0].pop_back();
    --m_size;
    return pixel;
}

void GeodesicDistance::Compute(const float* map, int width, int height, const uint8_t* seeds, uint8_t code,
                               double* distance)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::fill(distance, distance + pixels, HUGE_VAL);
    m_done.assign(pixels, 0);
    for (std::vector<int32_t>& bucket : m_buckets)
        bucket.clear();
    m_last = 0;
    m_size = 0;
    for (std::size_t p = 0; p < pixels; ++p)
        if (seeds[p] == code) {
            distance[p] = 0.0;
            Push(distance, static_cast<int32_t>(p));
        }

    while (m_size > 0) {
        const int32_t p = Pop(distance);
        if (p < 0)
            break;
        // A pixel queued again for a shorter path leaves its older entries behind.
        if (m_done[p])
            continue;
        m_done[p] = 1;
        const double here = distance[p];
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
                    Push(distance, n);
                }
            }
        }
    }
    // Unreached pixels read -1, as callers expect.
    for (std::size_t p = 0; p < pixels; ++p)
        if (!m_done[p])
            distance[p] = -1.0;
}
