// The colour models on a real photograph (the first blackswan frame, resized to
// 640 x 480 and 1280 x 720), seeded from stroke-like bands of the ground-truth mask.
//
// BM_BuildGmmsAndProbability: BuildGmms with five components per class, then the
// foreground and background Probability of every pixel (what a segmenter does to
// get its colour prior). BM_ProbabilityMap: the per-pixel densities alone.
// Standard output (seven lines per fit) is discarded during the timed region.

#include <benchmark/benchmark.h>

#include "segment/Gmm.h"

#include "CoutRedirect.h"
#include "LabelledSwanFrame.h"

// Three-pixel-wide horizontal strokes.
static const LabelledFrame& SceneOfSize(int width, int height)
{
    static LabelledFrame scenes[2];
    LabelledFrame& scene = scenes[width > 700 ? 1 : 0];
    if (scene.frame.empty())
        scene = LabelledSwanFrame(width, height, 3);
    return scene;
}

static void ProbabilityMap(const cv::Mat& frame, const CGmm& background, const CGmm& foreground, cv::Mat& lb,
                           cv::Mat& lf)
{
    lb.create(frame.size(), CV_32FC1);
    lf.create(frame.size(), CV_32FC1);
    for (int y = 0; y < frame.rows; ++y) {
        const float* p = frame.ptr<float>(y);
        float* b = lb.ptr<float>(y);
        float* f = lf.ptr<float>(y);
        for (int x = 0; x < frame.cols; ++x) {
            b[x] = background.Probability(p + 3 * x);
            f[x] = foreground.Probability(p + 3 * x);
        }
    }
}

static void BM_BuildGmmsAndProbability(benchmark::State& state)
{
    const LabelledFrame& scene = SceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (scene.frame.empty()) {
        state.SkipWithError("blackswan frame or mask not found");
        return;
    }
    CNullBuffer null;
    cv::Mat lb, lf;
    for (auto _ : state) {
        CGmm background(5), foreground(5);
        IntImage components;
        {
            CCoutRedirect silence(&null);
            BuildGmms(background, foreground, components, scene.frame, scene.labels);
        }
        ProbabilityMap(scene.frame, background, foreground, lb, lf);
        benchmark::DoNotOptimize(lb.data);
    }
    state.counters["labelled"] = scene.labelled;
}
BENCHMARK(BM_BuildGmmsAndProbability)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

static void BM_ProbabilityMap(benchmark::State& state)
{
    const LabelledFrame& scene = SceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (scene.frame.empty()) {
        state.SkipWithError("blackswan frame or mask not found");
        return;
    }
    CGmm background(5), foreground(5);
    IntImage components;
    {
        CQuietCout quiet;
        BuildGmms(background, foreground, components, scene.frame, scene.labels);
    }
    cv::Mat lb, lf;
    for (auto _ : state) {
        ProbabilityMap(scene.frame, background, foreground, lb, lf);
        benchmark::DoNotOptimize(lb.data);
    }
    const double pixels = static_cast<double>(scene.frame.total());
    // Ten component densities per pixel (five per model).
    state.counters["per_density"] = benchmark::Counter(pixels * 10 * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProbabilityMap)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
