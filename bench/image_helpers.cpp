/*
 * Times the image helpers for grey smoothing, edge stopping and pixel reads on sample photographs.
 * Decoding, resizing and colour conversion come before the timed loops, except in the aperture
 * comparison, which loads its frames inside the loop and reports a counter as its result. Results
 * pass through DoNotOptimize so that the compiler cannot drop the measured work.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/ImageHelpers.h"

namespace {

std::string SampleFrame(int i)
{
    // Only a single digit fits the name: 4 gives frame004.jpg, but 10 would give frame0010.jpg.
    return std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame00" + std::to_string(i) + ".jpg";
}

cv::Mat GreyFrame(int i, bool hd)
{
    cv::Mat frame = cv::imread(SampleFrame(i), cv::IMREAD_COLOR);
    if (hd)
        cv::resize(frame, frame, cv::Size(1280, 720));
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// range(0): 0 = 854x480 sample, 1 = 1280x720 resize; range(1): 1 = whole-image aperture, 0 = truncated.
void BM_SmoothGrey(benchmark::State& state)
{
    const cv::Mat grey = GreyFrame(0, state.range(0) == 1);
    const bool full = state.range(1) == 1;
    cv::Mat work;
    for (auto _ : state) {
        // Smoothing overwrites its argument, so each iteration starts again from the untouched
        // grey image; the time of this copy is included.
        grey.copyTo(work);
        SmoothGreyForEdges(work, 1.0f, full);
        benchmark::DoNotOptimize(work.data);
    }
}
BENCHMARK(BM_SmoothGrey)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

// Largest grey-level difference between both apertures over the five sample frames at both sizes.
void BM_SmoothGreyApertureDifference(benchmark::State& state)
{
    double worst = 0.0;
    for (auto _ : state) {
        worst = 0.0;
        for (int hd = 0; hd < 2; ++hd)
            for (int i = 0; i < 5; ++i) {
                cv::Mat full = GreyFrame(i, hd == 1);
                // Cloned before the first smoothing, so both apertures start from identical
                // pixels.
                cv::Mat truncated = full.clone();
                SmoothGreyForEdges(full, 1.0f, true);
                SmoothGreyForEdges(truncated, 1.0f, false);
                // NORM_INF is the largest absolute difference at any one pixel, so a single
                // outlier shows up here.
                worst = std::max(worst, cv::norm(full, truncated, cv::NORM_INF));
            }
    }
    state.counters["max_grey_difference"] = worst;
}
BENCHMARK(BM_SmoothGreyApertureDifference)->Unit(benchmark::kSecond)->Iterations(1);

void BM_EdgeStoppingImage(benchmark::State& state)
{
    cv::Mat frame = cv::imread(SampleFrame(0), cv::IMREAD_COLOR);
    if (state.range(0) == 1)
        cv::resize(frame, frame, cv::Size(1280, 720));
    cv::Mat colour;
    ToFloat(frame, colour);
    cv::Mat out;
    for (auto _ : state) {
        EdgeStoppingImage(colour, out, 1.0f);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_EdgeStoppingImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetPixelSweep(benchmark::State& state)
{
    cv::Mat frame = cv::imread(SampleFrame(0), cv::IMREAD_COLOR);
    cv::Mat colour;
    ToFloat(frame, colour);
    for (auto _ : state) {
        float sum = 0.0f;
        float px[3];
        for (int r = 0; r < colour.rows; ++r)
            for (int c = 0; c < colour.cols; ++c) {
                GetPixel(colour, r, c, px);
                sum += px[0] + px[1] + px[2];
            }
        benchmark::DoNotOptimize(sum);
    }
    // One item is one pixel, so an 854x480 frame counts 409920 items per iteration.
    state.SetItemsProcessed(state.iterations() * colour.total());
}
BENCHMARK(BM_GetPixelSweep)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
