#pragma once

#include <cstdint>
#include <vector>

// Shortest-path distances on the 8-connected pixel grid of a one-channel float
// map, where a step between neighbours p and q costs |map[q] - map[p]| (the
// difference taken in float, the sum kept in double). Every pixel whose seed
// code equals `code` is a source at distance 0; pixels no source reaches get -1.
//
// The queue is a radix heap over the bit patterns of the (non-negative) double
// distances: Dijkstra's keys never fall below the last one taken, so the heap
// needs no comparisons between entries, only bucket moves, and an entry is
// just a pixel index. Every final
// distance is the minimum over the neighbours of (their distance + step), the
// same fixed point a comparison heap reaches, so the results are bit for bit
// those of a plain Dijkstra.
//
// A workspace keeps its buffers between calls, so that repeated runs on frames
// of one size do not allocate; one workspace serves one thread at a time.
class GeodesicDistance {
public:
    void Compute(const float* map, int width, int height, const uint8_t* seeds, uint8_t code,
                 double* distance);

private:
    static constexpr int kBuckets = 65;
    int BucketOf(uint64_t key) const;
    // Entries hold a pixel only; its key is its current distance, which a
    // pixel queued again lowers for its older entries too.
    void Push(const double* distance, int32_t pixel);
    // The queued pixel of least distance; -1 when none is left.
    int32_t Pop(const double* distance);

    std::vector<int32_t> m_buckets[kBuckets];
    uint64_t m_last = 0;
    std::size_t m_size = 0;
    std::vector<uint8_t> m_done;
};
