// CGrabCut::Segment against OpenCV's cv::grabCut from the same seeds (OpenCV in
// mask mode: foreground seeds sure foreground, background seeds sure background,
// the rest probable background, 5 iterations). One iteration is one image.
// Counters: passes (ours), IoU of our mask against OpenCV's, and each mask's IoU
// against the swan's reference mask (SwanMask.h), whose seeds both runs get.
//
// Segment writes its diagnostic images into the working directory and prints
// progress: the run happens in a temporary directory with standard output sent
// to a file, which is also where the passes are counted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/Stroke.h"
#include "grabcut/GrabCut.h"

#include "ScratchDirectory.h"
#include "SeedsFromMask.h"
#include "SwanMask.h"
#include "StdoutToFile.h"

namespace {

struct Input {
    cv::Mat frame;
    cv::Mat truth; // 255 foreground, 0 background, other values unknown
    cv::Mat seeds; // colour seed image
    cv::Mat openCvMask;
};

double IoU(const cv::Mat& a, const cv::Mat& b, const cv::Mat& valid)
{
    const cv::Mat fa = a > 0, fb = b > 0;
    const double intersection = cv::countNonZero(fa & fb & valid);
    const double uni = cv::countNonZero((fa | fb) & valid);
    return uni > 0 ? intersection / uni : 1.0;
}

cv::Mat RunOpenCv(const Input& in)
{
    cv::Mat mask(in.frame.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            const cv::Vec3b s = in.seeds.at<cv::Vec3b>(y, x);
            if (s == cv::Vec3b(kSeedColor[Foreground].b, kSeedColor[Foreground].g, kSeedColor[Foreground].r))
                mask.at<uchar>(y, x) = cv::GC_FGD;
            else if (s == cv::Vec3b(kSeedColor[Background].b, kSeedColor[Background].g, kSeedColor[Background].r))
                mask.at<uchar>(y, x) = cv::GC_BGD;
        }
    cv::Mat bgModel, fgModel;
    cv::grabCut(in.frame, mask, cv::Rect(), bgModel, fgModel, 5, cv::GC_INIT_WITH_MASK);
    return (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
}

const Input* LoadInput(const std::string& name)
{
    static std::map<std::string, Input> inputs;
    auto found = inputs.find(name);
    if (found != inputs.end())
        return found->second.frame.empty() ? nullptr : &found->second;

    Input in;
    in.frame = cv::imread(std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/" + name, cv::IMREAD_COLOR);
    in.truth = cv::imread(SwanMaskPath(), cv::IMREAD_GRAYSCALE);
    // frame000 is the frame the mask belongs to; the others move a little, so
    // their seeds keep well inside its classes (SeedsFromMask erodes them).
    if (!in.frame.empty() && !in.truth.empty() && in.frame.size() == in.truth.size()) {
        in.seeds = SeedsFromMask(in.truth);
        in.openCvMask = RunOpenCv(in);
    } else {
        in.frame.release();
    }
    inputs[name] = in;
    return in.frame.empty() ? nullptr : &inputs[name];
}

// Runs a block in a fresh temporary directory, with standard output going to a file there.
class CScratchRun {
public:
    CScratchRun()
        : m_dir("lumeron_bench_grabcut_")
        , m_stdout("stdout.log")
    {
    }
    int CountLines(const std::string& needle) const
    {
        std::cout.flush();
        std::ifstream log(m_dir.Path() / "stdout.log");
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(needle) != std::string::npos;
        return count;
    }

private:
    CScratchDirectory m_dir;
    CStdoutToFile m_stdout;
};

void BM_LumeronGrabCut(benchmark::State& state, const char* name, bool reuseFlow)
{
    const Input* in = LoadInput(name);
    if (!in) {
        state.SkipWithError("input image or mask not found");
        return;
    }
    SegmentParams params;
    params.method = 0;
    cv::Mat mask;
    int passes = 0;
    for (auto _ : state) {
        CScratchRun run;
        CGrabCut grabCut(in->frame, params);
        grabCut.SetSeeds(in->seeds);
        grabCut.SetReuseFlow(reuseFlow);
        grabCut.Segment(false);
        mask = grabCut.m_mask.clone();
        state.PauseTiming();
        passes = run.CountLines(" pixels changed segmentation");
        state.ResumeTiming();
    }
    const cv::Mat valid = (in->truth == 0) | (in->truth == 255);
    state.counters["passes"] = passes;
    state.counters["IoUvsOpenCV"] = IoU(mask, in->openCvMask, cv::Mat(in->frame.size(), CV_8UC1, cv::Scalar(255)));
    state.counters["IoUtruth"] = IoU(mask, in->truth == 255, valid);
    state.counters["pixels"] = in->frame.total();
}

void BM_OpenCvGrabCut(benchmark::State& state, const char* name)
{
    const Input* in = LoadInput(name);
    if (!in) {
        state.SkipWithError("input image or mask not found");
        return;
    }
    cv::Mat mask;
    for (auto _ : state)
        mask = RunOpenCv(*in);
    const cv::Mat valid = (in->truth == 0) | (in->truth == 255);
    state.counters["IoUtruth"] = IoU(mask, in->truth == 255, valid);
    state.counters["pixels"] = in->frame.total();
}

#define GRABCUT_PAIR(tag, file)                                                                                   \
    BENCHMARK_CAPTURE(BM_LumeronGrabCut, tag, file, false)->Unit(benchmark::kMillisecond)->Iterations(1);         \
    BENCHMARK_CAPTURE(BM_LumeronGrabCut, tag##_reuse_flow, file, true)->Unit(benchmark::kMillisecond)->Iterations(1); \
    BENCHMARK_CAPTURE(BM_OpenCvGrabCut, tag, file)->Unit(benchmark::kMillisecond)->Iterations(1);

GRABCUT_PAIR(blackswan_frame000_854x480, "frame000.jpg")
GRABCUT_PAIR(blackswan_frame004_854x480, "frame004.jpg")

} // namespace

BENCHMARK_MAIN();
