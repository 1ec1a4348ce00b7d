// Random-walks segmenter: per-stage times and peak memory on real photographs
// with scribbles derived from their ground-truth masks, and the accurate
// mode's growth with the pixel count.
//
// Run from any directory; the segmenter's diagnostic images go to a temporary
// directory. The segmenter's progress lines are silenced inside the runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/SegmentParams.h"
#include "randomwalks/RandomWalks.h"

#include "PeakRss.h"
#include "ScratchDirectory.h"
#include "StdoutToFile.h"

namespace {

struct Scene {
    cv::Mat frame; // 8-bit, 3 channels
    cv::Mat seeds; // colour-coded seed image
    cv::Mat truth; // 255 foreground, 0 background, other values ignored
};

// A few strokes of width 6, as a user would paint them: three horizontal and
// one vertical stroke across the object, a frame of strokes near the border
// and two more across the background, each kept 12 pixels inside its class.
cv::Mat ScribblesFromMask(const cv::Mat& truth)
{
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(25, 25));
    cv::Mat fg, bg;
    cv::erode(truth == 255, fg, kernel);
    cv::erode(truth == 0, bg, kernel);

    const cv::Rect box = cv::boundingRect(truth == 255);
    cv::Mat fgStrokes = cv::Mat::zeros(truth.size(), CV_8UC1);
    for (double f : {0.3, 0.5, 0.7}) {
        const int y = box.y + static_cast<int>(f * box.height);
        cv::line(fgStrokes, {box.x, y}, {box.x + box.width, y}, cv::Scalar(255), 6);
    }
    cv::line(fgStrokes, {box.x + box.width / 2, box.y}, {box.x + box.width / 2, box.y + box.height},
             cv::Scalar(255), 6);
    fgStrokes &= fg;

    const int w = truth.cols, h = truth.rows;
    cv::Mat bgStrokes = cv::Mat::zeros(truth.size(), CV_8UC1);
    cv::rectangle(bgStrokes, cv::Rect(w / 20, h / 20, w - w / 10, h - h / 10), cv::Scalar(255), 6);
    cv::line(bgStrokes, {0, h * 15 / 100}, {w, h * 15 / 100}, cv::Scalar(255), 6);
    cv::line(bgStrokes, {0, h * 85 / 100}, {w, h * 85 / 100}, cv::Scalar(255), 6);
    bgStrokes &= bg;

    cv::Mat seeds = cv::Mat::zeros(truth.size(), CV_8UC3);
    seeds.setTo(cv::Scalar(255, 0, 0), bgStrokes);
    seeds.setTo(cv::Scalar(0, 0, 255), fgStrokes);
    return seeds;
}

Scene MakeScene(const std::string& image, const std::string& mask, cv::Size size)
{
    Scene s;
    s.frame = cv::imread(image, cv::IMREAD_COLOR);
    s.truth = cv::imread(mask, cv::IMREAD_GRAYSCALE);
    if (s.frame.empty() || s.truth.empty())
        return Scene{};
    if (size.area() > 0 && size != s.frame.size()) {
        cv::resize(s.frame, s.frame, size, 0, 0, cv::INTER_LINEAR);
        cv::resize(s.truth, s.truth, size, 0, 0, cv::INTER_NEAREST);
    }
    s.seeds = ScribblesFromMask(s.truth);
    return s;
}

const std::string kData = LUMERON_SHARED_DATA_DIR;
const std::string kSwanFrame = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";
const std::string kSwanMask = kData + "/davis-blackswan/masks/frame000.png";

// Frame sizes of the blackswan frame with its aspect ratio kept, by area.
cv::Size SwanSize(double megapixels)
{
    const double aspect = 854.0 / 480.0;
    const int h = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 / aspect)));
    return cv::Size(static_cast<int>(std::lround(h * aspect)), h);
}

const Scene& GetScene(const std::string& name)
{
    static std::map<std::string, Scene> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    Scene s;
    if (name == "music640x480")
        s = MakeScene(kData + "/grabcut/images/music.jpg", kData + "/grabcut/masks/music.png", cv::Size());
    else if (name == "swan1280x720")
        s = MakeScene(kSwanFrame, kSwanMask, cv::Size(1280, 720));
    else if (name == "swan0.1MP")
        s = MakeScene(kSwanFrame, kSwanMask, SwanSize(0.1));
    else if (name == "swan0.3MP")
        s = MakeScene(kSwanFrame, kSwanMask, SwanSize(0.3));
    else if (name == "swan1MP")
        s = MakeScene(kSwanFrame, kSwanMask, SwanSize(1.0));
    return cache.emplace(name, s).first->second;
}

double IoU(const cv::Mat& mask, const cv::Mat& truth)
{
    const cv::Mat known = truth != 128;
    const cv::Mat fg = (mask == 255) & known;
    const cv::Mat gt = (truth == 255) & known;
    const double uni = cv::countNonZero(fg | gt);
    return uni > 0 ? cv::countNonZero(fg & gt) / uni : 0.0;
}

void BM_Segment(benchmark::State& state, const std::string& sceneName, int accurateMode)
{
    const Scene& scene = GetScene(sceneName);
    if (scene.frame.empty()) {
        state.SkipWithError("scene data missing");
        return;
    }
    SegmentParams params;
    params.accurateMode = accurateMode;

    std::map<std::string, double> sum;
    const char* stages[] = {"colourPrior", "firstAlpha", "edgeWeights", "activeContour", "cleanUp",
                            "distanceImages", "assembly", "normalEquations", "factorisation", "solve"};
    double iou = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CRandomWalks rw(scene.frame, params);
        StageTimes times;
        rw.RecordStageTimes(&times);
        {
            CStdoutToFile quiet("/dev/null");
            rw.SetSeeds(scene.seeds);
        }
        state.ResumeTiming();
        {
            CStdoutToFile quiet("/dev/null");
            rw.Segment(false);
        }
        state.PauseTiming();
        for (const char* stage : stages)
            sum[stage] += times.Get(stage);
        iou = IoU(rw.m_mask, scene.truth);
        state.ResumeTiming();
    }
    const auto avg = [&state](double v) { return benchmark::Counter(v * 1000.0 / state.iterations()); };
    state.counters["prior_ms"] = avg(sum["colourPrior"]);
    state.counters["alpha_ms"] = avg(sum["firstAlpha"]);
    if (accurateMode) {
        state.counters["dist_ms"] = avg(sum["distanceImages"]);
        state.counters["assemble_ms"] = avg(sum["assembly"]);
        state.counters["normal_ms"] = avg(sum["normalEquations"]);
        state.counters["factor_ms"] = avg(sum["factorisation"]);
        state.counters["solve_ms"] = avg(sum["solve"]);
    }
    state.counters["edges_ms"] = avg(sum["edgeWeights"]);
    state.counters["contour_ms"] = avg(sum["activeContour"]);
    state.counters["cleanup_ms"] = avg(sum["cleanUp"]);
    state.counters["IoU"] = iou;
    state.counters["pixels"] = static_cast<double>(scene.frame.total());
    state.counters["peakRSS_MB"] = PeakRssMegabytes();
}

} // namespace

int main(int argc, char** argv)
{
    for (const char* scene : {"music640x480", "swan1280x720"}) {
        benchmark::RegisterBenchmark((std::string("Fast/") + scene).c_str(), BM_Segment, std::string(scene), 0)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("Accurate/") + scene).c_str(), BM_Segment, std::string(scene), 1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (const char* scene : {"swan0.1MP", "swan0.3MP", "swan1MP"}) {
        benchmark::RegisterBenchmark((std::string("AccurateScaling/") + scene).c_str(), BM_Segment,
                                     std::string(scene), 1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("FastScaling/") + scene).c_str(), BM_Segment, std::string(scene),
                                     0)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }

    // Segment writes its diagnostic images into the working directory.
    return RunBenchmarksInScratchDirectory(argc, argv, "lumeron_bench_random_walks_");
}
