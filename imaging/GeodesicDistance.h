#pragma once

#include <cstdint>
#include <vector>

// Shortest-path distances on the 8-connected pixel grid of a one-channel float
// map, where a step between neighbours p and q costs |map[q] - map[p]| (the
// difference taken in float, the sum kept in double). Every pixel whose seed
// code equals `code` is a source at distance 0; pixels no source reaches get -1.
// `further` adds sources that begin further out: each pixel listed that is not
// a seed of the class is a source at its distance when that is finite and at
// least 0, so a path from it competes with the seeds' paths.
// `distance` receives width * height values; `links` is scratch for
// 2 * width * height values, so that the caller decides where the memory lives.
//
// The queue is a ring of buckets of equal width in distance (Dial's queue
// with buckets narrower than the steps), each a list threaded through `links`:
// buckets are emptied in order, and a pixel whose distance drops after it was
// taken is queued again and passes its new distance on. Whatever the order
// within a bucket, every final distance is the least over the neighbours of
// (their distance + step), the fixed point a Dijkstra reaches too, so the
// results are bit for bit those of a plain Dijkstra, without a heap.
struct GeodesicSource {
    int32_t pixel;
    double distance;
};
void GeodesicDistance(const float* map, int width, int height, const uint8_t* seeds, uint8_t code,
                      double* distance, int32_t* links, const std::vector<GeodesicSource>& further = {});
