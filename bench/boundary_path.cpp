// Cost of the boundary-path module on a 1280 x 720 frame: building the cost
// images, and snapping one soft stroke of about 400 pixels drawn with the
// default pen width of 4.
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "paths/BoundaryPath.h"

#include "CoutRedirect.h"
#include "Swan720p.h"

namespace {

// Joins the 15 stroke points with 14 overlapping segments, 255 on zero. The size must be the
// frame's, since the points are pixel positions in it.
cv::Mat StrokeBand(const cv::Size& size)
{
    cv::Mat band = cv::Mat::zeros(size, CV_8UC1);
    const std::vector<cv::Point>& s = SwanStrokePoints();
    for (std::size_t k = 1; k < s.size(); ++k)
        cv::line(band, s[k - 1], s[k], cv::Scalar(255), 4);
    return band;
}

Point2D ToPoint(const cv::Point& p)
{
    return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

void BM_Construct(benchmark::State& state)
{
    const cv::Mat& frame = Frame720p();
    if (frame.empty()) {
        // SkipWithError does not leave the function; without the return, the empty frame would
        // reach CBoundaryPath.
        state.SkipWithError("sample frame missing");
        return;
    }
    for (auto _ : state) {
        // Built and destroyed inside the loop, so the destructor is timed too; loading the frame
        // is not.
        CBoundaryPath paths(frame);
        benchmark::DoNotOptimize(paths.GradientCost().data);
    }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);

void BM_SetGraph(benchmark::State& state)
{
    const cv::Mat& frame = Frame720p();
    if (frame.empty()) {
        state.SkipWithError("sample frame missing");
        return;
    }
    // Built once, so the timing leaves out the cost images and covers only repeated SetGraph calls
    // on one object.
    CBoundaryPath paths(frame);
    const cv::Mat band = StrokeBand(frame.size());
    const Point2D source = ToPoint(SwanStrokePoints().front());
    const Point2D destination = ToPoint(SwanStrokePoints().back());
    CNullBuffer sink;
    for (auto _ : state) {
        CCoutRedirect silence(&sink);
        paths.SetGraph(band, source, destination);
    }
    // A double, so that the products below are not computed in int. The node map subtracted is 4 x
    // 1280 x 720 = 3,686,400 bytes.
    const double n = paths.NodeCount();
    state.counters["band_pixels"] = n;
    state.counters["graph_bytes"] = static_cast<double>(paths.GraphBytes());
    // The per-pixel node map is a fixed frame-sized share; the rest grows with the band.
    state.counters["graph_bytes_beyond_node_map"] =
        static_cast<double>(paths.GraphBytes()) - 4.0 * frame.cols * frame.rows;
    state.counters["dense_table_bytes"] = 8.0 * n * n;
}
BENCHMARK(BM_SetGraph)->Unit(benchmark::kMillisecond);

void BM_FindPath(benchmark::State& state)
{
    const cv::Mat& frame = Frame720p();
    if (frame.empty()) {
        state.SkipWithError("sample frame missing");
        return;
    }
    CBoundaryPath paths(frame);
    const cv::Mat band = StrokeBand(frame.size());
    std::ostringstream printed;
    std::vector<Point2D> points;
    {
        // One untimed query, to measure how much it prints.
        CCoutRedirect capture(printed.rdbuf());
        // FindPath works on the graph set here; the timed loop reuses it, so graph building stays
        // out of the measurement.
        paths.SetGraph(band, ToPoint(SwanStrokePoints().front()), ToPoint(SwanStrokePoints().back()));
        paths.FindPath(points);
    }
    CNullBuffer sink;
    for (auto _ : state) {
        CCoutRedirect silence(&sink);
        // A fresh vector each time, so every query starts empty and pays for its own allocations.
        std::vector<Point2D> found;
        paths.FindPath(found);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["band_pixels"] = paths.NodeCount();
    state.counters["path_pixels"] = static_cast<double>(points.size());
    state.counters["printed_bytes"] = static_cast<double>(printed.str().size());
}
BENCHMARK(BM_FindPath)->Unit(benchmark::kMillisecond);

// A long stroke painted with a very wide pen: a band of some 40 000 pixels,
// for which a node-by-node cost table would need gigabytes.
void BM_WideBand(benchmark::State& state)
{
    const cv::Mat& frame = Frame720p();
    if (frame.empty()) {
        state.SkipWithError("sample frame missing");
        return;
    }
    CBoundaryPath paths(frame);
    cv::Mat band = cv::Mat::zeros(frame.size(), CV_8UC1);
    // The two lines are about 617 and 660 pixels long; times 30, that gives some 38,000 pixels
    // before the line ends. They share the point (640, 300), which keeps the band connected.
    cv::line(band, {60, 90}, {640, 300}, cv::Scalar(255), 30);
    cv::line(band, {640, 300}, {1200, 650}, cv::Scalar(255), 30);
    CNullBuffer sink;
    std::size_t pathPixels = 0;
    for (auto _ : state) {
        CCoutRedirect silence(&sink);
        // Graph and path are timed together here. The endpoints are the outer ends of the two
        // lines, so both lie inside the band.
        paths.SetGraph(band, {60, 90}, {1200, 650});
        std::vector<Point2D> found;
        paths.FindPath(found);
        pathPixels = found.size();
    }
    const double n = paths.NodeCount();
    state.counters["band_pixels"] = n;
    state.counters["path_pixels"] = static_cast<double>(pathPixels);
    state.counters["graph_bytes"] = static_cast<double>(paths.GraphBytes());
    // Computed for comparison, not allocated: 40,000 nodes would give 8 x 40,000 x 40,000 = 12.8
    // billion bytes.
    state.counters["dense_table_bytes"] = 8.0 * n * n;
}
BENCHMARK(BM_WideBand)->Unit(benchmark::kMillisecond);

} // namespace

// Stays outside the unnamed namespace because it defines main(); the BENCHMARK lines above have
// registered their functions before main() starts.
BENCHMARK_MAIN();
