// The fast random-walks mode as the user meets it: one press of "Segment" on
// the sample frame with the sample session's first strokes (a new segmenter),
// and a second press after the session's one added stroke (the kept
// segmenter), at 854 x 480 and at 1920 x 1080. Wall seconds per press, the
// press's CPU seconds (all threads), its page faults, the segmenter's stage
// times (CPU) and the process's peak resident memory so far.
//
// Run with --benchmark_out=FILE for the figures; progress lines are silenced.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "context/SegmentContext.h"
#include "context/SegmentPipeline.h"
#include "context/SessionFile.h"
#include "imaging/StageTimes.h"
#include "randomwalks/RandomWalks.h"

#include "CoutRedirect.h"
#include "PeakRss.h"
#include "ScaledSampleSession.h"
#include "ScratchDirectory.h"

namespace {

using Sample = ScaledSample;

const cv::Size kSizes[] = {{854, 480}, {1920, 1080}};
const char* const kStages[] = {"colourPrior", "firstAlpha", "edgeWeights", "activeContour", "cleanUp"};

const Sample& LoadSample(int s)
{
    static Sample samples[2];
    if (samples[s].frame.empty())
        samples[s] = LoadScaledSample(kSizes[s], true);
    return samples[s];
}

void AddRunStrokes(CSegmentContext& context, const Sample& sample, std::size_t run)
{
    for (const SessionStroke& s : sample.session.runs.at(run).strokes)
        context.AddStroke(s.kind, s.stroke);
}

double CpuSeconds()
{
    return StageClock();
}

// state.range(0): size index; state.range(1): 0 first press, 1 second press.
void BM_FastPress(benchmark::State& state)
{
    const Sample& sample = LoadSample(static_cast<int>(state.range(0)));
    const bool second = state.range(1) != 0;
    CQuietCout quiet;
    StageTimes times;
    std::map<std::string, double> stageSum;
    double cpu = 0.0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CSegmentContext context;
        context.params.method = 1;
        context.params.accurateMode = 0;
        context.makeSegmenter = [&times](const cv::Mat& frame, const SegmentParams& params) {
            auto rw = std::make_unique<CRandomWalks>(frame, params);
            rw->RecordStageTimes(&times);
            return std::unique_ptr<CSegment>(std::move(rw));
        };
        context.SetFrame(sample.frame.clone());
        AddRunStrokes(context, sample, 0);
        if (second) {
            if (RunSegmentation(context).status != RunStatus::Done) {
                state.SkipWithError("the first press did not run");
                break;
            }
            AddRunStrokes(context, sample, 1);
        }
        times.Clear();
        const double cpuStart = CpuSeconds();
        const long faultsStart = MinorFaults();
        state.ResumeTiming();
        const RunResult result = RunSegmentation(context);
        state.PauseTiming();
        cpu += CpuSeconds() - cpuStart;
        faults += MinorFaults() - faultsStart;
        if (result.status != RunStatus::Done) {
            state.SkipWithError("the press did not run");
            break;
        }
        for (const char* stage : kStages)
            stageSum[stage] += times.Get(stage);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["press_cpu_ms"] = 1000.0 * cpu / n;
    state.counters["press_faults"] = static_cast<double>(faults) / n;
    state.counters["peak_rss_mb"] = PeakRssMegabytes();
    for (const char* stage : kStages)
        state.counters[std::string(stage) + "_cpu_ms"] = 1000.0 * stageSum[stage] / n;
    state.SetLabel(std::to_string(sample.frame.cols) + "x" + std::to_string(sample.frame.rows) +
                   (second ? " second press" : " first press"));
}

} // namespace

BENCHMARK(BM_FastPress)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

int main(int argc, char** argv)
{
    return RunBenchmarksInScratchDirectory(argc, argv, "lumeron_bench_fast_press_");
}
