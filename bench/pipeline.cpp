// The whole "Segment" command on the sample frame (854 x 480) and on a
// 1280 x 720 resize, in the fast and the accurate mode: wall time per stage,
// the boundary-path construction, and the peak memory of one run.
//
// Run with stdout sent to /dev/null and --benchmark_out=FILE for the figures;
// the segmenters' progress lines are silenced inside the timed regions anyway.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/SessionFile.h"
#include "paths/BoundaryPath.h"
#include "segment/Segment.h"

#include "CoutRedirect.h"
#include "ScaledSampleSession.h"
#include "ScratchDirectory.h"

namespace {

using Sample = ScaledSample;

const cv::Size kSizes[] = {{854, 480}, {1280, 720}};

// The sample frame and session, scaled to size index `s` (stroke widths as they are).
const Sample& LoadSample(int s)
{
    static Sample samples[2];
    if (samples[s].frame.empty())
        samples[s] = LoadScaledSample(kSizes[s], false);
    return samples[s];
}

void PrepareContext(CSegmentContext& context, const Sample& sample, int mode, std::size_t runs)
{
    context.params.accurateMode = mode;
    context.SetFrame(sample.frame.clone());
    for (std::size_t r = 0; r < runs && r < sample.session.runs.size(); ++r) {
        for (const SessionStroke& s : sample.session.runs[r].strokes) {
            context.AddStroke(s.kind, s.stroke);
        }
    }
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The whole sample session (two presses of "Segment": a new segmenter, then an
// incremental run), each iteration in a child process so that every
// configuration gets its own peak memory figure. The parent never segments
// itself: a fork after the solver's thread pools have started could hang.
void BM_SessionInChild(benchmark::State& state)
{
    const Sample& sample = LoadSample(static_cast<int>(state.range(0)));
    const int mode = static_cast<int>(state.range(1));
    double peak = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            CQuietCout quiet;
            CSegmentContext context;
            PrepareContext(context, sample, mode, 0);
            const RunResult result = ReplaySession(sample.session, context);
            _exit(result.status == RunStatus::Done ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        state.SetIterationTime(Seconds(start));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the session did not run to the end");
            break;
        }
        peak = std::max(peak, usage.ru_maxrss / 1024.0);
    }
    state.counters["peak_MiB"] = peak;
    state.SetLabel(std::to_string(sample.frame.cols) + "x" + std::to_string(sample.frame.rows) +
                   (mode ? " accurate" : " fast"));
}

// The first press of "Segment", step by step as RunSegmentation takes it, with each step's wall time as a counter (seconds per run).
void BM_RunStages(benchmark::State& state)
{
    const Sample& sample = LoadSample(static_cast<int>(state.range(0)));
    const int mode = static_cast<int>(state.range(1));
    CQuietCout quiet;
    double seeds = 0, build = 0, path = 0, setSeeds = 0, segment = 0, store = 0;
    for (auto _ : state) {
        CSegmentContext context;
        PrepareContext(context, sample, mode, 1);
        auto t = std::chrono::steady_clock::now();
        context.seedImage = cv::Mat::zeros(context.frame.size(), CV_8UC3);
        context.DrawChangedStrokes(context.seedImage);
        seeds += Seconds(t);
        t = std::chrono::steady_clock::now();
        context.segmenter = BuildSegmenter(context.frame, context.params);
        build += Seconds(t);
        t = std::chrono::steady_clock::now();
        context.pathFinder = std::make_unique<CBoundaryPath>(context.frame);
        path += Seconds(t);
        t = std::chrono::steady_clock::now();
        context.segmenter->SetSeeds(context.seedImage);
        setSeeds += Seconds(t);
        t = std::chrono::steady_clock::now();
        context.segmenter->Segment(false);
        segment += Seconds(t);
        t = std::chrono::steady_clock::now();
        StoreResults(context);
        store += Seconds(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["draw_seeds_s"] = seeds / n;
    state.counters["build_segmenter_s"] = build / n;
    state.counters["boundary_path_s"] = path / n;
    state.counters["set_seeds_s"] = setSeeds / n;
    state.counters["segment_s"] = segment / n;
    state.counters["store_results_s"] = store / n;
    state.SetLabel(std::to_string(sample.frame.cols) + "x" + std::to_string(sample.frame.rows) +
                   (mode ? " accurate" : " fast"));
}

// The boundary-path object alone: built once per segmenter.
void BM_BoundaryPathConstruction(benchmark::State& state)
{
    const Sample& sample = LoadSample(static_cast<int>(state.range(0)));
    CQuietCout quiet;
    for (auto _ : state) {
        CBoundaryPath path(sample.frame);
        benchmark::DoNotOptimize(&path);
    }
    state.SetLabel(std::to_string(sample.frame.cols) + "x" + std::to_string(sample.frame.rows));
}

} // namespace

// Registered first: the forked runs must come before any segmentation in this process.
BENCHMARK(BM_SessionInChild)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_RunStages)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BoundaryPathConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Everything writes into a scratch folder, never into the source tree.
    return RunBenchmarksInScratchDirectory(argc, argv, "lumeron_bench_pipeline_");
}
