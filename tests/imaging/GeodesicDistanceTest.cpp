#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "imaging/GeodesicDistance.h"

namespace {

// The textbook algorithm the radix heap must match: Dijkstra with a binary heap
// of doubles and lazy deletion, on the same steps and costs; sources of the
// class at 0, the other pixels with a finite start of at least 0 at their start.
std::vector<double> PlainDijkstra(const std::vector<float>& map, int width, int height,
                                  const std::vector<uint8_t>& seeds, uint8_t code,
                                  const std::vector<float>& start = {})
{
    using Item = std::pair<double, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    std::vector<double> settled(map.size(), -1.0);
    for (size_t p = 0; p < map.size(); ++p)
        if (seeds[p] == code)
            queue.push({0.0, static_cast<int>(p)});
        else if (!start.empty() && start[p] >= 0.0f && std::isfinite(start[p]))
            queue.push({static_cast<double>(start[p]), static_cast<int>(p)});
    while (!queue.empty()) {
        const auto [d, p] = queue.top();
        queue.pop();
        if (settled[p] != -1.0)
            continue;
        settled[p] = d;
        const int r = p / width, c = p % width;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int nr = r + dr, nc = c + dc;
                if ((dr == 0 && dc == 0) || nr < 0 || nr >= height || nc < 0 || nc >= width)
                    continue;
                const int n = nr * width + nc;
                if (settled[n] == -1.0)
                    queue.push({d + std::fabs(map[n] - map[p]), n});
            }
    }
    return settled;
}

struct GridCase {
    int width;
    int height;
    unsigned seed;
    int levels;        // 0: continuous values; otherwise that many distinct values (many equal paths)
    double seedShare;  // share of pixels that are sources of the class looked at
};

class GeodesicAgainstDijkstra : public testing::TestWithParam<GridCase> {};

TEST_P(GeodesicAgainstDijkstra, SameDistancesBitForBit)
{
    const GridCase g = GetParam();
    std::mt19937 rng(g.seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const size_t n = static_cast<size_t>(g.width) * g.height;
    std::vector<float> map(n);
    std::vector<uint8_t> seeds(n, 0);
    for (size_t p = 0; p < n; ++p) {
        map[p] = g.levels > 0 ? static_cast<float>(rng() % g.levels) / g.levels : value(rng);
        const double s = share(rng);
        seeds[p] = s < g.seedShare ? 64 : (s < 2 * g.seedShare ? 128 : 0);
    }
    std::vector<double> distance;
    std::vector<int32_t> links(2 * n);
    for (uint8_t code : {uint8_t(64), uint8_t(128)}) {
        distance.assign(n, 0.0);
        GeodesicDistance(map.data(), g.width, g.height, seeds.data(), code, distance.data(), links.data());
        const std::vector<double> expected = PlainDijkstra(map, g.width, g.height, seeds, code);
        ASSERT_EQ(distance.size(), expected.size());
        for (size_t p = 0; p < n; ++p)
            ASSERT_EQ(distance[p], expected[p]) << "pixel " << p << " class " << int(code);
    }

    // Sources that start further out, some beyond the map's whole spread (the
    // queue takes them in later), beside starts that make no source.
    std::vector<float> start(n, -1.0f);
    std::uniform_real_distribution<float> far(0.0f, 5.0f);
    for (size_t p = 0; p < n; ++p) {
        const double s = share(rng);
        if (s < 0.05)
            start[p] = far(rng);
        else if (s < 0.06)
            start[p] = s < 0.055 ? std::nanf("") : HUGE_VALF;
    }
    distance.assign(n, 0.0);
    // Every pixel given a start is listed, those that make no source too.
    std::vector<GeodesicSource> further;
    for (size_t p = 0; p < n; ++p)
        if (start[p] != -1.0f)
            further.push_back({static_cast<int32_t>(p), static_cast<double>(start[p])});
    GeodesicDistance(map.data(), g.width, g.height, seeds.data(), 64, distance.data(), links.data(), further);
    const std::vector<double> expected = PlainDijkstra(map, g.width, g.height, seeds, 64, start);
    for (size_t p = 0; p < n; ++p)
        ASSERT_EQ(distance[p], expected[p]) << "pixel " << p << " with starts";
}

TEST(GeodesicDistance, AStartedSourceReachesOnlyWhereItsPathIsShorter)
{
    // A seed at the left end, a source starting at 0.25 at the right end of a
    // flat row: for the seed's class the seed's paths are shorter everywhere,
    // the start's own pixel included; for the other class the start alone.
    const std::vector<float> map = {0.0f, 0.1f, 0.1f, 0.1f, 0.1f};
    const std::vector<uint8_t> seeds = {64, 0, 0, 0, 0};
    const std::vector<GeodesicSource> further = {{4, 0.25}};
    std::vector<double> distance(5);
    std::vector<int32_t> links(10);
    GeodesicDistance(map.data(), 5, 1, seeds.data(), 64, distance.data(), links.data(), further);
    const double step = std::fabs(0.1f - 0.0f);
    EXPECT_EQ(distance, (std::vector<double>{0.0, step, step, step, step}));
    GeodesicDistance(map.data(), 5, 1, seeds.data(), 128, distance.data(), links.data(), further);
    EXPECT_EQ(distance, (std::vector<double>{0.25 + step, 0.25, 0.25, 0.25, 0.25}));
}

INSTANTIATE_TEST_SUITE_P(RandomGrids, GeodesicAgainstDijkstra,
                         testing::Values(GridCase{1, 1, 1, 0, 0.5}, GridCase{1, 17, 2, 0, 0.1},
                                         GridCase{23, 1, 3, 0, 0.1}, GridCase{2, 2, 4, 0, 0.3},
                                         GridCase{7, 5, 5, 0, 0.05}, GridCase{16, 16, 6, 0, 0.01},
                                         GridCase{31, 29, 7, 0, 0.002}, GridCase{64, 48, 8, 0, 0.001},
                                         GridCase{64, 48, 9, 4, 0.001}, GridCase{40, 40, 10, 1, 0.01},
                                         GridCase{97, 61, 11, 3, 0.0005}, GridCase{128, 96, 12, 0, 0.02}));

TEST(GeodesicDistance, WithoutSourcesEveryPixelIsUnreached)
{
    const std::vector<float> map = {0.1f, 0.5f, 0.9f, 0.3f, 0.2f, 0.7f};
    const std::vector<uint8_t> seeds = {0, 128, 0, 0, 0, 0};
    std::vector<double> distance(6);
    std::vector<int32_t> links(12);
    GeodesicDistance(map.data(), 3, 2, seeds.data(), 64, distance.data(), links.data());
    EXPECT_EQ(distance, std::vector<double>(6, -1.0));
}

TEST(GeodesicDistance, NanStepsNeverCarryAPath)
{
    // The middle column is NaN: a NaN step is never shorter than anything, and
    // the column spans the grid, so nothing beyond it is reached.
    const float nan = std::nanf("");
    const std::vector<float> map = {0.0f, nan, 0.5f, 0.0f, nan, 0.5f};
    const std::vector<uint8_t> seeds = {64, 0, 0, 0, 0, 0};
    std::vector<double> distance(6);
    std::vector<int32_t> links(12);
    GeodesicDistance(map.data(), 3, 2, seeds.data(), 64, distance.data(), links.data());
    EXPECT_EQ(distance, (std::vector<double>{0.0, -1.0, -1.0, 0.0, -1.0, -1.0}));
}

TEST(GeodesicDistance, StaleScratchAndOutputDoNotLeakIn)
{
    // The scratch and the output hold leftovers of another run, as they do in the segmenter.
    const std::vector<float> map = {0.0f, 0.5f, 1.0f};
    const std::vector<uint8_t> seeds = {64, 0, 0};
    std::vector<double> distance(3, 7.0);
    std::vector<int32_t> links(6, 1);
    GeodesicDistance(map.data(), 3, 1, seeds.data(), 64, distance.data(), links.data());
    EXPECT_EQ(distance, (std::vector<double>{0.0, 0.5, 1.0}));
}

} // namespace
