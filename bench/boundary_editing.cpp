// Boundary strokes on a 1280 x 720 frame: snapping a soft stroke of about 400
// pixels drawn with the default soft-boundary width (4), and applying a soft
// stroke to a mask outline of a few thousand points.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "context/BoundaryStage.h"
#include "context/SegmentContext.h"
#include "paths/BoundaryPath.h"
#include "randomwalks/Correspondences.h"
#include "randomwalks/RandomWalks.h"
#include "segment/PointSolver.h"

#include "CoutRedirect.h"
#include "ScratchDirectory.h"
#include "Swan720p.h"

namespace {

// Drawn with the default soft-boundary width.
Stroke SwanStroke()
{
    Stroke stroke;
    stroke.width = 4;
    for (const cv::Point& p : SwanStrokePoints())
        stroke.points.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
    return stroke;
}

// Rasterising the stroke into its band and finding the path inside it.
void BM_SnapSoftStroke(benchmark::State& state)
{
    const cv::Mat& frame = Frame720p();
    if (frame.empty()) {
        state.SkipWithError("sample frame missing");
        return;
    }
    CSegmentContext context;
    context.SetFrame(frame);
    context.pathFinder = std::make_unique<CBoundaryPath>(frame);
    const Stroke stroke = SwanStroke();
    context.strokes[SoftBoundary].push_back(stroke);
    CNullBuffer sink;
    std::vector<Point2D> path;
    for (auto _ : state) {
        CCoutRedirect silence(&sink);
        cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8UC3);
        DrawStrokeMask(context, 0, mask);
        SnapStrokeToPath(context, mask, stroke.points.front(), stroke.points.back(), path);
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["band_pixels"] = context.pathFinder->NodeCount();
    state.counters["path_pixels"] = static_cast<double>(path.size());
    state.counters["graph_bytes"] = static_cast<double>(context.pathFinder->GraphBytes());
}
BENCHMARK(BM_SnapSoftStroke)->Unit(benchmark::kMillisecond);

// An elliptic object whose traced outline has some 3200 points, and a soft
// stroke 6 pixels outside it over a sixth of its circumference.
struct EditScene {
    cv::Mat mask;
    std::vector<Point2D> stroke;
};

EditScene MakeScene()
{
    EditScene scene;
    scene.mask = cv::Mat::zeros(720, 1280, CV_8UC1);
    cv::ellipse(scene.mask, {640, 360}, {500, 300}, 0.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
    for (double a = 60.0; a <= 120.0; a += 0.1) {
        const double t = a * CV_PI / 180.0;
        const Point2D p{std::round(640.0 + 506.0 * std::cos(t)), std::round(360.0 + 306.0 * std::sin(t))};
        if (scene.stroke.empty() || !(scene.stroke.back() == p))
            scene.stroke.push_back(p);
    }
    return scene;
}

// The whole operation: trace, match, solve, rebuild the mask, and its three images.
void BM_ApplySoftBoundary(benchmark::State& state)
{
    const cv::Mat& frame = Frame720p();
    if (frame.empty()) {
        state.SkipWithError("sample frame missing");
        return;
    }
    const EditScene scene = MakeScene();
    CRandomWalks segmenter(frame, SegmentParams());
    CNullBuffer sink;
    for (auto _ : state) {
        state.PauseTiming();
        scene.mask.copyTo(segmenter.m_mask);
        state.ResumeTiming();
        CCoutRedirect silence(&sink);
        segmenter.ApplySoftBoundary(scene.stroke);
    }
    state.counters["contour_points"] = static_cast<double>(CRandomWalks::ExtractContour(scene.mask).size());
    state.counters["stroke_points"] = static_cast<double>(scene.stroke.size());
}
BENCHMARK(BM_ApplySoftBoundary)->Unit(benchmark::kMillisecond);

// The point solver alone on the same outline and correspondences.
void BM_PointSolver(benchmark::State& state)
{
    const EditScene scene = MakeScene();
    const std::vector<Point2D> contour = CRandomWalks::ExtractContour(scene.mask);
    std::vector<int32_t> anchors;
    std::vector<Point2D> targets;
    MatchSoftStroke(contour, scene.stroke, anchors, targets);
    const size_t n = contour.size();
    CNullBuffer sink;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Point2D> points = contour;
        state.ResumeTiming();
        CCoutRedirect silence(&sink);
        CPointSolver solver(points);
        solver.stayFlags.assign(n, 1);
        solver.weights.assign(n, 0.0);
        for (int32_t k : anchors) {
            solver.stayFlags[k] = 0;
            solver.weights[k] = 1.0;
        }
        solver.anchorIndices = anchors;
        solver.anchorTargets = targets;
        solver.Solve();
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["contour_points"] = static_cast<double>(n);
    state.counters["anchors"] = static_cast<double>(anchors.size());
}
BENCHMARK(BM_PointSolver)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The operations write their diagnostic images into the working directory.
    return RunBenchmarksInScratchDirectory(argc, argv, "lumeron_bench_boundary_editing_");
}
