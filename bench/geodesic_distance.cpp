// The fast mode's geodesic distance on the first blackswan frame's grey values
// (a map with the texture of a real prior), resized to 854 x 480 and
// 1920 x 1080, from stroke-like seeds of one class drawn inside the
// ground-truth mask: one pass (one class) per iteration, scratch kept between
// iterations as the segmenter keeps it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "imaging/GeodesicDistance.h"

#include "LabelledSwanFrame.h"

static void BM_GeodesicDistance(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const LabelledFrame scene = LabelledSwanFrame(width, height, 3);
    if (scene.frame.empty()) {
        state.SkipWithError("sample frame or mask missing");
        return;
    }
    cv::Mat grey;
    cv::cvtColor(scene.frame, grey, cv::COLOR_BGR2GRAY);
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint8_t> seeds(pixels, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            seeds[static_cast<size_t>(y) * width + x] = scene.labels.at(y, x) == 255 ? 1 : 0;
    std::vector<double> distance(pixels);
    std::vector<int32_t> links(2 * pixels);
    for (auto _ : state) {
        GeodesicDistance(reinterpret_cast<const float*>(grey.data), width, height, seeds.data(), 1, distance.data(),
                         links.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_pixel"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GeodesicDistance)->Args({854, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
