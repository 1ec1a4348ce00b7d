#include "imaging/GeodesicDistance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Buckets per largest step: a pixel is rarely taken twice.
constexpr double kBucketsPerStep = 1024.0;
// The ring spans more than the largest step, so queued distances never wrap onto each other.
constexpr uint64_t kRing = 2048;
constexpr uint64_t kMask = kRing - 1;
constexpr int32_t kNone = -1;
constexpr int32_t kNotQueued = -2; // in `previous`: the pixel is in no bucket

// Doubly linked bucket lists over the pixels, first in first out: within a
// bucket the pixels then spread breadth first, so that a flat stretch of the
// map is settled once instead of being walked depth first and corrected over
// and over.
class BucketRing {
public:
    BucketRing(int32_t* next, int32_t* previous, std::size_t pixels)
        : m_next(next), m_previous(previous), m_head(kRing, kNone), m_tail(kRing, kNone)
    {
        std::fill(m_previous, m_previous + pixels, kNotQueued);
    }
    bool Queued(int32_t p) const { return m_previous[p] != kNotQueued; }
    bool Empty(uint64_t slot) const { return m_head[slot] == kNone; }
    void Push(uint64_t slot, int32_t p)
    {
        const int32_t tail = m_tail[slot];
        m_previous[p] = tail;
        m_next[p] = kNone;
        if (tail != kNone)
            m_next[tail] = p;
        else
            m_head[slot] = p;
        m_tail[slot] = p;
    }
    void Unlink(uint64_t slot, int32_t p)
    {
        const int32_t before = m_previous[p];
        const int32_t after = m_next[p];
        if (before == kNone)
            m_head[slot] = after;
        else
            m_next[before] = after;
        if (after == kNone)
            m_tail[slot] = before;
        else
            m_previous[after] = before;
        m_previous[p] = kNotQueued;
    }
    int32_t PopFront(uint64_t slot)
    {
        const int32_t p = m_head[slot];
        Unlink(slot, p);
        return p;
    }

private:
    int32_t* m_next;
    int32_t* m_previous;
    std::vector<int32_t> m_head;
    std::vector<int32_t> m_tail;
};

} // namespace

void GeodesicDistance(const float* map, int width, int height, const uint8_t* seeds, uint8_t code,
                      double* distance, int32_t* links, const std::vector<GeodesicSource>& further)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::fill(distance, distance + pixels, HUGE_VAL);

    // No finite step exceeds the spread of the finite values; steps from or to
    // a NaN or an infinity never shorten a path.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::size_t p = 0; p < pixels; ++p)
        if (std::isfinite(map[p])) {
            lo = std::min(lo, static_cast<double>(map[p]));
            hi = std::max(hi, static_cast<double>(map[p]));
        }
    // Any slot function that grows with the distance keeps the result exact;
    // a product is cheaper than a division.
    const double bucketsPerUnit = kBucketsPerStep / (hi > lo ? hi - lo : 1.0);
    // Capped far below the integer's range: a source may start at any finite distance.
    const auto bucketOf = [bucketsPerUnit](double d) {
        const double bucket = d * bucketsPerUnit;
        return bucket < 1.0e18 ? static_cast<uint64_t>(bucket) : static_cast<uint64_t>(1.0e18);
    };
    const auto slotOf = [&bucketOf](double d) { return bucketOf(d) & kMask; };

    BucketRing ring(links, links + pixels, pixels);
    std::size_t queued = 0;
    // Lowers n's distance to d when that is shorter, (re)queueing it in d's bucket.
    const auto lower = [&](int32_t n, double d) {
        if (!(d < distance[n]))
            return;
        const uint64_t to = slotOf(d);
        if (ring.Queued(n)) {
            const uint64_t from = slotOf(distance[n]);
            if (from != to) {
                ring.Unlink(from, n);
                ring.Push(to, n);
            }
        } else {
            ring.Push(to, n);
            ++queued;
        }
        distance[n] = d;
    };

    // Sources that start further out wait until the queue reaches their
    // bucket: the ring spans only two steps ahead of the bucket being emptied.
    for (std::size_t p = 0; p < pixels; ++p)
        if (seeds[p] == code) {
            distance[p] = 0.0;
            ring.Push(0, static_cast<int32_t>(p));
            ++queued;
        }
    std::vector<GeodesicSource> pending;
    for (const GeodesicSource& s : further)
        if (s.pixel >= 0 && static_cast<std::size_t>(s.pixel) < pixels && seeds[s.pixel] != code && s.distance >= 0.0
            && std::isfinite(s.distance))
            pending.push_back(s);
    std::sort(pending.begin(), pending.end(), [](const GeodesicSource& a, const GeodesicSource& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.pixel < b.pixel);
    });
    std::size_t nextPending = 0;

    for (uint64_t current = 0; queued > 0 || nextPending < pending.size(); ++current) {
        if (queued == 0)
            current = std::max(current, bucketOf(pending[nextPending].distance));
        for (; nextPending < pending.size() && bucketOf(pending[nextPending].distance) <= current; ++nextPending)
            lower(pending[nextPending].pixel, pending[nextPending].distance);
        const uint64_t slot = current & kMask;
        while (!ring.Empty(slot)) {
            const int32_t p = ring.PopFront(slot);
            --queued;
            const double here = distance[p];
            const int row = p / width;
            const int col = p - row * width;
            const float value = map[p];
            const auto relax = [&](int32_t n) { lower(n, here + std::fabs(map[n] - value)); };
            if (row > 0 && row < height - 1 && col > 0 && col < width - 1) {
                // Inside the frame all eight neighbours exist: no bounds to test.
                const int32_t w = width;
                relax(p - w - 1);
                relax(p - w);
                relax(p - w + 1);
                relax(p - 1);
                relax(p + 1);
                relax(p + w - 1);
                relax(p + w);
                relax(p + w + 1);
                continue;
            }
            const int c0 = col > 0 ? col - 1 : col;
            const int c1 = col < width - 1 ? col + 1 : col;
            const int r0 = row > 0 ? row - 1 : row;
            const int r1 = row < height - 1 ? row + 1 : row;
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c)
                    if (r != row || c != col)
                        relax(r * width + c);
        }
    }
    // Unreached pixels read -1, as callers expect.
    for (std::size_t p = 0; p < pixels; ++p)
        if (distance[p] == HUGE_VAL)
            distance[p] = -1.0;
}
