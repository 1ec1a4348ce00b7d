// The colour models on a real photograph (the first blackswan frame, resized to
// 640 x 480 and 1280 x 720), seeded from stroke-like bands of the ground-truth mask.
//
// BM_BuildGmmsAndProbability: BuildGmms with five components per class, then the
// foreground and background Probability of every pixel (what a segmenter does to
// get its colour prior). BM_ProbabilityMap: the per-pixel densities alone.
// Standard output (seven lines per fit) is discarded during the timed region.

#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/Gmm.h"

#include "CoutRedirect.h"

struct GmmScene {
    cv::Mat frame; // CV_32FC3 in [0, 1]
    IntImage labels;
    int labelled = 0;
};

static const GmmScene& SceneOfSize(int width, int height)
{
    static GmmScene scenes[2];
    GmmScene& scene = scenes[width > 700 ? 1 : 0];
    if (!scene.frame.empty())
        return scene;
    const cv::Mat photo = cv::imread(std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg", cv::IMREAD_COLOR);
    const cv::Mat truth = cv::imread(std::string(LUMERON_SHARED_DATA_DIR) + "/davis-blackswan/masks/frame000.png",
                                     cv::IMREAD_GRAYSCALE);
    if (photo.empty() || truth.empty())
        return scene;
    cv::Mat resized, mask;
    cv::resize(photo, resized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::resize(truth, mask, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    resized.convertTo(scene.frame, CV_32FC3, 1.0 / 255.0);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
    cv::Mat fg, bg;
    cv::erode(mask > 127, fg, kernel);
    cv::erode(mask <= 127, bg, kernel);
    scene.labels = IntImage(width, height, 20);
    for (int y = 0; y < height; ++y) {
        if (y % 24 >= 3) // three-pixel-wide horizontal strokes
            continue;
        for (int x = 0; x < width; ++x) {
            const int label = fg.at<uchar>(y, x) ? 255 : (bg.at<uchar>(y, x) ? 0 : 20);
            scene.labels.at(y, x) = label;
            scene.labelled += label != 20;
        }
    }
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
    const GmmScene& scene = SceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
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
    const GmmScene& scene = SceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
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
