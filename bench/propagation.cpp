// Carrying a cut through the swan sequence (854 x 480): the two optical flows
// side by side, one propagation step in each segmenter and mode, and the whole
// sequence from seeds on frame 0 with its IoU against the reference masks and
// the resident memory after each frame.
//
// Needs ../shared/data/davis-blackswan (frames and masks); without it only the
// five sample frames are used and no IoU is reported. LUMERON_DATA_DIR names
// another data folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/Propagation.h"
#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/SequencePropagation.h"

#include "CoutRedirect.h"
#include "PeakRss.h"
#include "ScratchDirectory.h"

namespace fs = std::filesystem;

namespace {

struct Sequence {
    std::vector<cv::Mat> frames;
    std::vector<cv::Mat> masks; // empty without the reference masks
};

std::string Numbered(const std::string& dir, int n, const char* ext)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame%03d.%s", n, ext);
    return dir + name;
}

const Sequence& Swan()
{
    static Sequence sequence;
    if (!sequence.frames.empty())
        return sequence;
    // LUMERON_DATA_DIR overrides the data folder (a worktree sits elsewhere than ../shared).
    const char* override = std::getenv("LUMERON_DATA_DIR");
    const std::string data = std::string(override ? override : LUMERON_SHARED_DATA_DIR) + "/davis-blackswan/";
    const bool shared = fs::is_directory(data + "masks");
    const std::string frames = shared ? data + "frames/" : std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/";
    for (int n = 0;; ++n) {
        cv::Mat frame = cv::imread(Numbered(frames, n, "jpg"), cv::IMREAD_COLOR);
        if (frame.empty())
            break;
        sequence.frames.push_back(frame);
        if (shared)
            sequence.masks.push_back(cv::imread(Numbered(data + "masks/", n, "png"), cv::IMREAD_GRAYSCALE) > 127);
    }
    return sequence;
}

// Seeds for frame 0: the reference mask shrunk by 8 px in red, its complement
// shrunk by 8 px in blue; without the masks, a disc in the swan's body.
cv::Mat FirstSeeds(const Sequence& s)
{
    cv::Mat seeds = cv::Mat::zeros(s.frames[0].size(), CV_8UC3);
    if (s.masks.empty()) {
        seeds.setTo(cv::Scalar(255, 0, 0));
        cv::circle(seeds, {360, 280}, 150, cv::Scalar(0, 0, 0), cv::FILLED);
        cv::circle(seeds, {340, 320}, 30, cv::Scalar(0, 0, 255), cv::FILLED);
        return seeds;
    }
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(17, 17));
    cv::Mat fg, bg;
    cv::erode(s.masks[0], fg, k);
    cv::erode(~s.masks[0], bg, k);
    seeds.setTo(cv::Scalar(0, 0, 255), fg);
    seeds.setTo(cv::Scalar(255, 0, 0), bg);
    return seeds;
}

std::unique_ptr<CSegmentContext> FirstFrame(int method, int mode)
{
    auto context = std::make_unique<CSegmentContext>();
    context->params.method = method;
    context->params.accurateMode = mode;
    context->SetFrame(Swan().frames[0]);
    context->seedImage = FirstSeeds(Swan());
    RunSegmentation(*context);
    return context;
}

double ResidentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

double IoU(const cv::Mat& a, const cv::Mat& b)
{
    const double u = cv::countNonZero(a | b);
    return u == 0 ? 1.0 : cv::countNonZero(a & b) / u;
}

// Flow between frames 0 and 1, both ways, as a propagation step computes it.
void BM_Flow(benchmark::State& state)
{
    const FlowMethod method = state.range(0) == 0 ? FlowMethod::Dis : FlowMethod::Farneback;
    const Sequence& s = Swan();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DenseFlow(s.frames[1], s.frames[0], method));
        benchmark::DoNotOptimize(DenseFlow(s.frames[0], s.frames[1], method));
    }
    state.SetLabel(method == FlowMethod::Dis ? "DIS" : "Farneback");
    state.counters["peak_MiB"] = PeakRssMegabytes();
}

// One step from frame 0's result to frame 1: flow, seeds and the segmenter run.
// Arguments: method (1 random walks, 0 GrabCut), mode (0 fast, 1 accurate), flow (0 DIS, 1 Farneback).
void BM_PropagateStep(benchmark::State& state)
{
    CScratchDirectory scratch("lumeron-bench-propagation-");
    CNullBuffer null;
    CCoutRedirect quiet(&null);
    const int method = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const FlowMethod flow = state.range(2) == 0 ? FlowMethod::Dis : FlowMethod::Farneback;
    const std::unique_ptr<CSegmentContext> first = FirstFrame(method, mode);
    for (auto _ : state) {
        CSegmentContext next(*first);
        next.SetFrame(Swan().frames[1]);
        PropagateStep(*first, next, {}, flow);
        benchmark::DoNotOptimize(next.maskImage.data);
    }
    state.SetLabel(std::string(method == 0 ? "GrabCut" : mode == 0 ? "random walks fast" : "random walks accurate") +
                   (flow == FlowMethod::Dis ? ", DIS" : ", Farneback"));
    state.counters["peak_MiB"] = PeakRssMegabytes();
}

// The whole sequence from frame 0's seeds with no further input. Counters:
// mean IoU over frames 1.., the last frame's IoU, seconds per frame, and the
// resident memory after the second frame and after the last.
void BM_Sequence(benchmark::State& state)
{
    CScratchDirectory scratch("lumeron-bench-propagation-");
    CNullBuffer null;
    CCoutRedirect quiet(&null);
    const Sequence& s = Swan();
    const int method = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const FlowMethod flow = state.range(2) == 0 ? FlowMethod::Dis : FlowMethod::Farneback;
    const bool carry = state.range(3) != 0;
    double iouSum = 0.0, lastIou = 0.0, seconds = 0.0, rssEarly = 0.0, rssLast = 0.0;
    int frames = 0;
    for (auto _ : state) {
        SequenceRequest request;
        request.last = static_cast<int>(s.frames.size()) - 1;
        request.flow = flow;
        request.carryColourModels = carry;
        request.loadFrame = [&](int n, std::string&) { return s.frames[n]; };
        iouSum = seconds = 0.0;
        frames = 0;
        request.onFrame = [&](const PropagatedFrame& done) {
            if (!s.masks.empty()) {
                lastIou = IoU(done.context->maskImage, s.masks[done.number]);
                iouSum += lastIou;
            }
            // LUMERON_BENCH_FRAMES set: one line per frame on standard error, to see where a run drifts.
            if (std::getenv("LUMERON_BENCH_FRAMES"))
                std::fprintf(stderr, "frame %03d: iou %.4f, area %d (reference %d), %.3f s\n", done.number, lastIou,
                             cv::countNonZero(done.context->maskImage),
                             s.masks.empty() ? 0 : cv::countNonZero(s.masks[done.number]), done.seconds);
            seconds += done.seconds;
            ++frames;
            rssLast = ResidentMegabytes();
            if (done.number == 2)
                rssEarly = rssLast;
            return true;
        };
        PropagateSequence(FirstFrame(method, mode), 0, request);
    }
    state.counters["frames"] = frames;
    state.counters["s_per_frame"] = frames ? seconds / frames : 0.0;
    if (!s.masks.empty()) {
        state.counters["mean_iou"] = frames ? iouSum / frames : 0.0;
        state.counters["last_iou"] = lastIou;
    }
    state.counters["rss_frame2_MiB"] = rssEarly;
    state.counters["rss_last_MiB"] = rssLast;
    state.counters["peak_MiB"] = PeakRssMegabytes();
}

} // namespace

BENCHMARK(BM_Flow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropagateStep)
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 0})
    ->Args({0, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Arguments: method, mode, flow as above, then 1 to carry the colour models from frame to frame, 0 to fit them afresh.
BENCHMARK(BM_Sequence)
    ->Args({1, 0, 0, 1})
    ->Args({1, 0, 0, 0})
    ->Args({1, 0, 1, 1})
    ->Args({1, 1, 0, 1})
    ->Args({1, 1, 0, 0})
    ->Args({0, 0, 0, 1})
    ->Args({0, 0, 0, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
