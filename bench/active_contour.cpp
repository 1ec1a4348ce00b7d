// The split-Bregman active contour on a real photograph (the first blackswan frame,
// resized to 640 x 480 and 1280 x 720), with colour models fitted to stroke-like
// bands of the ground-truth mask and a probability map from those models, blurred
// and thresholded into hard constraints the way the segmenters hand it over.
//
// BM_ActiveContour: one full refinement per iteration; counters give the outer
// iterations, the Gauss-Seidel sweeps and the time per sweep (the whole call
// divided by its sweeps, so an upper bound). BM_GaussSeidelSweep: one bare sweep
// per iteration (third argument: 0 four floats at a time, 1 the widest vectors
// the processor has); its bytes/s counts the 12 bytes per pixel that a sweep
// streams (u read and written, the fixed term read). BM_PassesAfterSweeps: the
// work between one round's sweeps and the next round's (u's columns out of the
// diagonal order, the shrink step, the change sums, the next sweep constants),
// third argument 0 as separate passes, 1 as the one pass the contour runs.
//
// Standard output goes into a string during the timed region: the refinement
// prints its progress lines, from which the sweep counts are read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "contour/ActiveContour.h"
#include "contour/DiagonalSweep.h"
#include "contour/SplitBregman.h"
#include "segment/Gmm.h"

#include "CoutRedirect.h"
#include "LabelledSwanFrame.h"

struct Scene {
    cv::Mat frame; // CV_32FC3 in [0, 1]
    cv::Mat probability, edge, hard;
    CGmm background{5}, foreground{5};
    bool ok = false;
};

static cv::Mat EdgeWeight(const cv::Mat& frame)
{
    cv::Mat grey, gx, gy;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(7, 7), 1.5);
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::Mat s = gx.mul(gx) + gy.mul(gy);
    cv::normalize(s, s, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat g = 1.0 / (5.0 * s + 1.0);
    cv::normalize(g, g, 0.0, 1.0, cv::NORM_MINMAX);
    return g;
}

static Scene& SceneOfSize(int width, int height)
{
    static Scene scenes[2];
    Scene& scene = scenes[width > 700 ? 1 : 0];
    if (scene.ok)
        return scene;
    // Stroke-like seeds: every 24th row, inside the eroded classes.
    const LabelledFrame seeded = LabelledSwanFrame(width, height, 1);
    if (seeded.frame.empty())
        return scene;
    scene.frame = seeded.frame;
    const IntImage& labels = seeded.labels;
    IntImage components;
    {
        CQuietCout quiet;
        BuildGmms(scene.background, scene.foreground, components, scene.frame, labels);
    }

    scene.probability.create(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Vec3f c = scene.frame.at<cv::Vec3f>(y, x);
            const float lf = scene.foreground.Probability(&c[0]);
            const float lb = scene.background.Probability(&c[0]);
            scene.probability.at<float>(y, x) = lf + lb > 0 ? lf / (lf + lb) : 0.5f;
        }
    cv::GaussianBlur(scene.probability, scene.probability, cv::Size(5, 5), 1.0);
    scene.edge = EdgeWeight(scene.frame);
    scene.hard = cv::Mat(height, width, CV_32FC1, cv::Scalar(0.5f));
    scene.hard.setTo(1.0f, scene.probability > 0.98f);
    scene.hard.setTo(0.0f, scene.probability < 0.02f);
    scene.ok = true;
    return scene;
}

static int Number(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find(prefix);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + prefix.size()));
}

static double Decimal(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find(prefix);
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + prefix.size()));
}

static void BM_ActiveContour(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Scene& scene = SceneOfSize(width, height);
    if (!scene.ok) {
        state.SkipWithError("blackswan frame or mask not found");
        return;
    }
    cv::Mat u, dx, dy;
    double outer = 0, sweeps = 0;
    for (auto _ : state) {
        std::ostringstream out;
        {
            CCoutRedirect capture(out.rdbuf());
            ActiveContourSegmentation(scene.frame, scene.probability, scene.edge, cv::Mat(), cv::Mat(), u, dx, dy,
                                      1500.0f, 10000.0f, scene.background, scene.foreground, scene.hard, cv::Mat(), 0,
                                      1, 0.5f);
        }
        const std::string text = out.str();
        const int k = Number(text, "number of iterations (outer iterations)= ");
        outer += k;
        sweeps += k * Decimal(text, "mean number of iterations for Gauss-Seidel (inner iterations)= ");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["outer"] = outer / runs;
    state.counters["sweeps"] = sweeps / runs;
    // Seconds per sweep over the whole call: invert the per-call rate by the sweeps.
    state.counters["call_per_sweep"] =
        benchmark::Counter(sweeps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    cv::Mat mask = u >= 0.5f;
    state.counters["fg_share"] = cv::countNonZero(mask) / static_cast<double>(width * height);
}
BENCHMARK(BM_ActiveContour)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_GaussSeidelSweep(benchmark::State& state)
{
    const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1));
    const size_t n = static_cast<size_t>(nx) * ny;
    std::vector<float> u(n), f(n);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), small(-0.2f, 0.2f);
    for (size_t i = 0; i < n; ++i) {
        u[i] = unit(random);
        f[i] = small(random);
    }
    const DiagonalGrid grid(nx, ny);
    const SweepWidth width = state.range(2) ? SweepWidth::Widest : SweepWidth::Narrow;
    double change = 0.0;
    for (auto _ : state) {
        change += GaussSeidelSweep(u.data(), f.data(), grid, width);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(change);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 12);
    state.counters["per_pixel"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GaussSeidelSweep)
    ->ArgsProduct({{640, 1280}, {480}, {0, 1}})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMicrosecond);

static void BM_PassesAfterSweeps(benchmark::State& state)
{
    const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1));
    const size_t n = static_cast<size_t>(nx) * ny;
    std::vector<float> swept(n), u(n), uOld(n), constants(n), w(n), r(n), dx(n), dy(n), bx(n), by(n);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), small(-0.2f, 0.2f);
    for (size_t i = 0; i < n; ++i) {
        swept[i] = unit(random);
        u[i] = unit(random);
        w[i] = unit(random);
        r[i] = small(random);
        dx[i] = small(random);
        dy[i] = small(random);
        bx[i] = small(random);
        by[i] = small(random);
    }
    const DiagonalGrid grid(nx, ny);
    const float c4 = 0.05f, c3 = 0.07f, c2 = 0.1f, shrink = 0.5f;
    const NextSweepConstants next{r.data(), c4, c3, c2, constants.data()};
    double total = 0.0;
    for (auto _ : state) {
        ChangeSums sums;
        if (state.range(2)) {
            sums = ShrinkFromDiagonals(swept.data(), grid, w.data(), shrink, dx.data(), dy.data(), bx.data(),
                                       by.data(), u.data(), &next);
        } else {
            std::memcpy(uOld.data(), u.data(), n * sizeof(float));
            FromDiagonals(swept.data(), grid, u.data());
            ShrinkAndUpdate(u.data(), w.data(), shrink, nx, ny, dx.data(), dy.data(), bx.data(), by.data());
            sums = SumsOfChange(u.data(), uOld.data(), nx, ny);
            ComputeSweepConstants(dx.data(), dy.data(), bx.data(), by.data(), r.data(), nx, ny, c4, c3, c2,
                                  constants.data(), &grid);
        }
        total += sums.change;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_PassesAfterSweeps)
    ->ArgsProduct({{854}, {480}, {0, 1}})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
