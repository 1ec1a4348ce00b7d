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

#include "context/SegmentContext.h"
#include "context/SessionFile.h"
#include "imaging/SparseCholesky.h"
#include "segment/SegmentParams.h"
#include "randomwalks/RandomWalks.h"

#include "PeakRss.h"
#include "ScratchDirectory.h"
#include "StdoutToFile.h"
#include "SwanMask.h"

namespace {

// An empty frame marks a scene that could not be loaded: MakeScene and GetScene return one instead
// of failing, and BM_Segment checks for it before it touches the other two images.
struct Scene {
    cv::Mat frame; // 8-bit, 3 channels
    // In OpenCV's BGR order, blue (255, 0, 0) marks background, red (0, 0, 255) foreground, and
    // black a pixel without a stroke.
    cv::Mat seeds; // colour-coded seed image
    cv::Mat truth; // 255 foreground, 0 background, other values ignored
};

// A few strokes of width 6, as a user would paint them: three horizontal and
// one vertical stroke across the object, a frame of strokes near the border
// and two more across the background, each kept 12 pixels inside its class.
cv::Mat ScribblesFromMask(const cv::Mat& truth)
{
    // A 25-pixel ellipse reaches 12 pixels from its centre, which is where the margin inside each
    // class comes from. Pixels that are neither 255 nor 0 belong to neither class and push both
    // regions back. OpenCV's default border does not erode from the image edge, so strokes may
    // still touch it.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(25, 25));
    cv::Mat fg, bg;
    cv::erode(truth == 255, fg, kernel);
    cv::erode(truth == 0, bg, kernel);

    // With no foreground at all the box is empty, and the strokes drawn from it are then wiped by
    // the equally empty fg mask.
    const cv::Rect box = cv::boundingRect(truth == 255);
    cv::Mat fgStrokes = cv::Mat::zeros(truth.size(), CV_8UC1);
    for (double f : {0.3, 0.5, 0.7}) {
        // For a box starting at row 100 and 200 rows high, the three strokes lie on rows 160, 200
        // and 240.
        const int y = box.y + static_cast<int>(f * box.height);
        cv::line(fgStrokes, {box.x, y}, {box.x + box.width, y}, cv::Scalar(255), 6);
    }
    cv::line(fgStrokes, {box.x + box.width / 2, box.y}, {box.x + box.width / 2, box.y + box.height},
             cv::Scalar(255), 6);
    // The lines run across the whole box, gaps in the object included; this cuts away what lies
    // outside the eroded foreground.
    fgStrokes &= fg;

    const int w = truth.cols, h = truth.rows;
    cv::Mat bgStrokes = cv::Mat::zeros(truth.size(), CV_8UC1);
    // At 1280 x 720 this is a rectangle at (64, 36) of 1152 x 648 pixels, and the two lines below
    // it run along rows 108 and 612.
    cv::rectangle(bgStrokes, cv::Rect(w / 20, h / 20, w - w / 10, h - h / 10), cv::Scalar(255), 6);
    cv::line(bgStrokes, {0, h * 15 / 100}, {w, h * 15 / 100}, cv::Scalar(255), 6);
    cv::line(bgStrokes, {0, h * 85 / 100}, {w, h * 85 / 100}, cv::Scalar(255), 6);
    bgStrokes &= bg;

    cv::Mat seeds = cv::Mat::zeros(truth.size(), CV_8UC3);
    // The two stroke masks come from disjoint classes, so neither colour can overwrite the other.
    seeds.setTo(cv::Scalar(255, 0, 0), bgStrokes);
    seeds.setTo(cv::Scalar(0, 0, 255), fgStrokes);
    return seeds;
}

// A size of zero area keeps the images as they were read. Either image failing to load gives an
// empty scene, so a caller needs to test only the frame.
Scene MakeScene(const std::string& image, const std::string& mask, cv::Size size)
{
    Scene s;
    s.frame = cv::imread(image, cv::IMREAD_COLOR);
    s.truth = cv::imread(mask, cv::IMREAD_GRAYSCALE);
    if (s.frame.empty() || s.truth.empty())
        return Scene{};
    if (size.area() > 0 && size != s.frame.size()) {
        cv::resize(s.frame, s.frame, size, 0, 0, cv::INTER_LINEAR);
        // Nearest-neighbour keeps the labels exact. Interpolation would blend 0 and 255 into
        // values in between, which ScribblesFromMask and IoU do not count as foreground.
        cv::resize(s.truth, s.truth, size, 0, 0, cv::INTER_NEAREST);
    }
    // The strokes are drawn after the resize, so their width and the 12-pixel margin stay the same
    // at every size, while the share of pixels they cover shrinks as the image grows.
    s.seeds = ScribblesFromMask(s.truth);
    return s;
}

const std::string kSwanFrame = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";
const std::string kSwanMask = SwanMaskPath();

// Frame sizes of the blackswan frame with its aspect ratio kept, by area.
cv::Size SwanSize(double megapixels)
{
    // Solves h * (h * aspect) = area for h, then rounds both sides. For 0.1 megapixels h is 237
    // and the width 422, or 100014 pixels; for 1 megapixel the result is 1334 x 750.
    const double aspect = 854.0 / 480.0;
    const int h = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 / aspect)));
    return cv::Size(static_cast<int>(std::lround(h * aspect)), h);
}

// Loads each scene once and keeps it until the program ends. References into a std::map survive
// later insertions, so a benchmark may hold its scene while others are added. An unknown name or a
// failed load is cached as an empty scene too and is not tried again.
const Scene& GetScene(const std::string& name)
{
    static std::map<std::string, Scene> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    Scene s;
    if (name == "swan640x480")
        s = MakeScene(kSwanFrame, kSwanMask, cv::Size(640, 480));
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

// Leaves out pixels whose truth is 128; what remains counts as foreground only at exactly 255.
// With 90 shared pixels in a union of 100 the result is 0.9, and an empty union gives 0. The union
// is held as a double so that the division is not an integer one.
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
    // The scene is fetched before the loop, so loading, resizing and drawing the scribbles never
    // enter the timing.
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
        // A new segmenter for each iteration keeps one run's results from helping the next, as
        // Segment(false) is what gets measured.
        CRandomWalks rw(scene.frame, params);
        StageTimes times;
        // Attached before SetSeeds, so that a stage that runs there would be recorded as well as
        // those in Segment.
        rw.RecordStageTimes(&times);
        {
            CStdoutToFile quiet("/dev/null");
            rw.SetSeeds(scene.seeds);
        }
        state.ResumeTiming();
        {
            // The redirection lives in its own block so that stdout is back before the timer
            // pauses; switching it over is part of the timed region.
            CStdoutToFile quiet("/dev/null");
            rw.Segment(false);
        }
        state.PauseTiming();
        for (const char* stage : stages)
            sum[stage] += times.Get(stage);
        // Overwritten each time round, so the counter shows the last iteration's overlap, not a
        // mean.
        iou = IoU(rw.m_mask, scene.truth);
        state.ResumeTiming();
    }
    // Turns summed seconds into milliseconds per iteration: 0.6 s over 3 iterations gives 200. It
    // must run after the loop, when the iteration count is final.
    const auto avg = [&state](double v) { return benchmark::Counter(v * 1000.0 / state.iterations()); };
    state.counters["prior_ms"] = avg(sum["colourPrior"]);
    state.counters["alpha_ms"] = avg(sum["firstAlpha"]);
    // These stages are reported for the accurate mode alone, though the loop sums every listed
    // stage in both modes.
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

// The sample session's seed images: after its first run, and after its second
// (one added correction stroke).
struct SampleSeeds {
    cv::Mat frame;
    cv::Mat first;
    cv::Mat second;
};

// Builds the seed images once and returns the same object afterwards. If the frame, the session or
// its second run is missing, everything is reset to empty, so callers need to check only the
// frame.
const SampleSeeds& GetSampleSeeds()
{
    static SampleSeeds seeds;
    if (!seeds.frame.empty())
        return seeds;
    const std::string dir = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/";
    Session session;
    std::string error;
    seeds.frame = cv::imread(dir + "frame000.jpg", cv::IMREAD_COLOR);
    if (seeds.frame.empty() || !LoadSession(dir + "session.json", session, error) || session.runs.size() < 2)
        return seeds = SampleSeeds{};
    CSegmentContext context;
    context.SetFrame(seeds.frame);
    cv::Mat image = cv::Mat::zeros(seeds.frame.size(), CV_8UC3);
    // The image is not cleared between the runs, so the second drawing goes on top of the first.
    // Each result must be a clone: a plain cv::Mat copy shares its pixels, and the second run
    // would then change the first image too.
    for (size_t r = 0; r < 2; ++r) {
        for (const SessionStroke& s : session.runs[r].strokes)
            context.AddStroke(s.kind, s.stroke);
        context.DrawChangedStrokes(image);
        (r == 0 ? seeds.first : seeds.second) = image.clone();
    }
    return seeds;
}

// One accurate press of "Segment" on the sample frame with the sample strokes,
// wall time (real time; the solver runs on two threads).
// The stages of an accurate press, summed over the iterations and reported
// per press.
void AddStageTimes(const StageTimes& times, std::map<std::string, double>& sum)
{
    // The names here also decide the counters, since ReportStageTimes makes one from each key of
    // the map.
    for (const char* stage : {"colourPrior", "firstAlpha", "distanceImages", "assembly", "analysis",
                              "factorisation", "solve", "activeContour", "cleanUp"})
        sum[stage] += times.Get(stage);
}

void ReportStageTimes(benchmark::State& state, const std::map<std::string, double>& sum)
{
    // The key "assembly" becomes the counter "assembly_ms"; 0.9 s summed over 3 iterations is
    // shown as 300.
    for (const auto& [stage, seconds] : sum)
        state.counters[stage + "_ms"] = benchmark::Counter(seconds * 1000.0 / state.iterations());
}

void BM_AccuratePress(benchmark::State& state)
{
    const SampleSeeds& sample = GetSampleSeeds();
    if (sample.frame.empty()) {
        state.SkipWithError("sample missing");
        return;
    }
    SegmentParams params;
    params.accurateMode = 1;
    StageTimes times;
    std::map<std::string, double> sum;
    for (auto _ : state) {
        state.PauseTiming();
        // Construction and seeding stay outside the timer, so the figure covers only the Segment
        // call of a first press.
        CRandomWalks rw(sample.frame, params);
        rw.RecordStageTimes(&times);
        {
            CStdoutToFile quiet("/dev/null");
            rw.SetSeeds(sample.first);
        }
        state.ResumeTiming();
        {
            CStdoutToFile quiet("/dev/null");
            rw.Segment(false);
        }
        state.PauseTiming();
        AddStageTimes(times, sum);
        state.ResumeTiming();
    }
    ReportStageTimes(state, sum);
    state.counters["peakRSS_MB"] = PeakRssMegabytes();
}

// The second press, after the sample's one added correction stroke, by each
// way of reusing the first press: alpha's largest distance from the fresh
// solve's and the mask pixels that differ from it come as counters.
void BM_AccurateCorrection(benchmark::State& state, AccurateSolve strategy)
{
    const SampleSeeds& sample = GetSampleSeeds();
    if (sample.frame.empty()) {
        state.SkipWithError("sample missing");
        return;
    }
    SegmentParams params;
    params.accurateMode = 1;
    // The reference: the second press solved from scratch.
    static cv::Mat referenceAlpha;
    static cv::Mat referenceMask;
    // The reference is solved on the first call and kept in statics, so every strategy is compared
    // with the same result. It goes through the same two presses as the timed runs, only with the
    // fresh solve.
    if (referenceAlpha.empty()) {
        CStdoutToFile quiet("/dev/null");
        CRandomWalks rw(sample.frame, params);
        rw.accurateSolve = AccurateSolve::Fresh;
        rw.SetSeeds(sample.first);
        rw.Segment(false);
        rw.SetSeeds(sample.second);
        rw.Segment(true);
        referenceAlpha = rw.m_alphaMap.clone();
        referenceMask = rw.m_mask.clone();
    }
    StageTimes times;
    double worst = 0.0;
    int flipped = 0;
    double solveSeconds = 0.0;
    long faults = 0;
    std::map<std::string, double> sum;
    for (auto _ : state) {
        state.PauseTiming();
        CRandomWalks rw(sample.frame, params);
        // Set before the first press, so both presses run under the strategy being measured.
        rw.accurateSolve = strategy;
        rw.RecordStageTimes(&times);
        {
            CStdoutToFile quiet("/dev/null");
            rw.SetSeeds(sample.first);
            // The first press is only preparation and stays untimed; each iteration repeats it on
            // a new segmenter, so the correction always starts from the same state.
            rw.Segment(false);
            rw.SetSeeds(sample.second);
        }
        state.ResumeTiming();
        // Read just inside the timed region at both ends, so the difference belongs to the second
        // press and not to the preparation.
        const long faultsStart = MinorFaults();
        {
            CStdoutToFile quiet("/dev/null");
            rw.Segment(true);
        }
        faults += MinorFaults() - faultsStart;
        state.PauseTiming();
        solveSeconds += times.Get("analysis") + times.Get("factorisation") + times.Get("solve");
        AddStageTimes(times, sum);
        // m_alphaMap is the solve's own result (the active contour only reads it).
        double d = 0.0;
        // The largest absolute difference over all pixels: 0.48 against a reference of 0.50 counts
        // as 0.02. Like the flipped pixels below, it is kept as the worst over the iterations
        // rather than averaged.
        cv::minMaxLoc(cv::abs(rw.m_alphaMap - referenceAlpha), nullptr, &d);
        worst = std::max(worst, d);
        flipped = std::max(flipped, cv::countNonZero(rw.m_mask != referenceMask));
        state.ResumeTiming();
    }
    state.counters["solve_ms"] = benchmark::Counter(solveSeconds * 1000.0 / state.iterations());
    ReportStageTimes(state, sum);
    state.counters["maxAlphaDiff"] = worst;
    state.counters["maskFlips"] = flipped;
    // Both sides are cast so that the mean keeps its fraction: 7 faults over 3 iterations give
    // 2.33, not 2.
    state.counters["press_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["peakRSS_MB"] = PeakRssMegabytes();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("AccuratePress/swan854x480", BM_AccuratePress)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    // Deduction turns each literal into a const char*, so names of different lengths still give
    // pairs of one type, which the braced list needs.
    for (const auto& [name, strategy] : {std::pair{"fresh", AccurateSolve::Fresh},
                                         std::pair{"keptAnalysis", AccurateSolve::KeptAnalysis},
                                         std::pair{"restrictedOrdering", AccurateSolve::RestrictedOrdering},
                                         std::pair{"warmIterative", AccurateSolve::WarmIterative}})
        benchmark::RegisterBenchmark((std::string("AccurateCorrection/") + name).c_str(), BM_AccurateCorrection,
                                     strategy)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);

    for (const char* scene : {"swan640x480", "swan1280x720"}) {
        // The last argument is the accurateMode passed to BM_Segment: 0 here, 1 for the accurate
        // runs below. Both modes share the one cached scene.
        benchmark::RegisterBenchmark((std::string("Fast/") + scene).c_str(), BM_Segment, std::string(scene), 0)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("Accurate/") + scene).c_str(), BM_Segment, std::string(scene), 1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    // These sizes keep the frame's aspect ratio, so mainly the pixel count changes. From 0.1 to 1
    // megapixel it grows tenfold, and a stage whose time grows by clearly more than that scales
    // worse than linearly.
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
