// CFlowGraph against Debian's libmaxflow (the same published algorithm) on the
// graphs that GrabCut builds for its first pass on the sample frame (native and 720p), and on a
// plain 4-connected random grid. Each benchmark builds the graph and solves it.
// Counters: flow (ours or theirs) and, on ours, the relative difference to theirs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <maxflow.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/Stroke.h"
#include "segment/FlowGraph.h"
#include "grabcut/GrabCut.h"

#include "CoutRedirect.h"
#include "SeedsFromMask.h"
#include "SwanMask.h"

namespace {

struct FlowEdge {
    int from, to;
    float cap, revCap;
};

struct FlowProblem {
    int nodes = 0;
    std::vector<float> source, sink;
    std::vector<FlowEdge> edges;
};

// Prepares GrabCut's first pass and reads back the graph it would cut.
class CGraphGrabCut : public CGrabCut {
public:
    using CGrabCut::CGrabCut;

    FlowProblem FirstPass(const cv::Mat& seeds)
    {
        // Keeps the colour-model fit lines of the setup off the benchmark report.
        CQuietCout quiet;
        SetSeeds(seeds);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uchar code = m_seedMap.at<uchar>(y, x);
                if (code == kSeedCode[Background])
                    m_trimap.at(y, x) = 0, m_hardSegmentation.at(y, x) = 0;
                else if (code == kSeedCode[Foreground])
                    m_trimap.at(y, x) = 1, m_hardSegmentation.at(y, x) = 255;
            }
        BuildGmms(m_backgroundGmm, m_foregroundGmm, m_components, m_colorImage, m_hardSegmentation);
        LearnGmms(m_backgroundGmm, m_foregroundGmm, m_components, m_colorImage, m_hardSegmentation);
        BuildGraph();

        FlowProblem p;
        p.nodes = width * height;
        for (int i = 0; i < p.nodes; ++i) {
            const float tr = m_graph->TerminalWeight(i);
            p.source.push_back(tr > 0 ? tr : 0);
            p.sink.push_back(tr < 0 ? -tr : 0);
        }
        const int dx[4] = {-1, 0, 1, 1};
        const int dy[4] = {1, 1, 1, 0};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int d = 0; d < 4; ++d) {
                    const int nx = x + dx[d], ny = y + dy[d];
                    if (nx < 0 || nx >= width || ny >= height)
                        continue;
                    const float w = m_nLinks[static_cast<size_t>(y) * width + x].w[d];
                    p.edges.push_back({y * width + x, ny * width + nx, w, w});
                }
        m_graph.reset();
        return p;
    }
};

FlowProblem GrabCutProblem(const std::string& image, const std::string& mask, cv::Size size)
{
    cv::Mat frame = cv::imread(image, cv::IMREAD_COLOR);
    cv::Mat truth = cv::imread(mask, cv::IMREAD_GRAYSCALE);
    if (frame.empty() || truth.empty())
        return {};
    if (size.area() > 0 && frame.size() != size) {
        cv::resize(frame, frame, size, 0, 0, cv::INTER_LINEAR);
        cv::resize(truth, truth, size, 0, 0, cv::INTER_NEAREST);
    }
    SegmentParams params;
    params.method = 0;
    CGraphGrabCut grabCut(frame, params);
    return grabCut.FirstPass(SeedsFromMask(truth));
}

FlowProblem GridProblem(int width, int height)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    FlowProblem p;
    p.nodes = width * height;
    for (int i = 0; i < p.nodes; ++i) {
        const float a = unit(rng) * 10, b = unit(rng) * 10;
        p.source.push_back(a > b ? a - b : 0);
        p.sink.push_back(b > a ? b - a : 0);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (x + 1 < width)
                p.edges.push_back({y * width + x, y * width + x + 1, unit(rng) * 5, unit(rng) * 5});
            if (y + 1 < height)
                p.edges.push_back({y * width + x, (y + 1) * width + x, unit(rng) * 5, unit(rng) * 5});
        }
    return p;
}

const FlowProblem& Problem(int which)
{
    static std::unique_ptr<FlowProblem> problems[3];
    if (!problems[which]) {
        const std::string frame = std::string(LUMERON_SOURCE_DIR) + "/samples/blackswan/frame000.jpg";
        switch (which) {
        case 0:
            problems[0] = std::make_unique<FlowProblem>(GrabCutProblem(frame, SwanMaskPath(), {}));
            break;
        case 1:
            problems[1] = std::make_unique<FlowProblem>(GrabCutProblem(frame, SwanMaskPath(), cv::Size(1280, 720)));
            break;
        default:
            problems[2] = std::make_unique<FlowProblem>(GridProblem(1024, 1024));
            break;
        }
    }
    return *problems[which];
}

float SolveOurs(const FlowProblem& p, CFlowGraph::TerminalSide* firstSide = nullptr)
{
    CFlowGraph graph;
    graph.Reserve(p.nodes, p.edges.size());
    std::vector<FlowNodeId> nodes(p.nodes);
    for (int i = 0; i < p.nodes; ++i)
        nodes[i] = graph.AddNode();
    for (int i = 0; i < p.nodes; ++i)
        graph.SetTerminalWeights(nodes[i], p.source[i], p.sink[i]);
    for (const FlowEdge& e : p.edges)
        graph.AddEdge(nodes[e.from], nodes[e.to], e.cap, e.revCap);
    const float flow = graph.MaxFlow();
    if (firstSide)
        *firstSide = graph.WhatSegment(nodes[0]);
    return flow;
}

float SolveTheirs(const FlowProblem& p)
{
    maxflow::Graph_FFF graph(p.nodes, static_cast<int>(p.edges.size()));
    graph.add_node(p.nodes);
    for (int i = 0; i < p.nodes; ++i)
        graph.add_tweights(i, p.source[i], p.sink[i]);
    for (const FlowEdge& e : p.edges)
        graph.add_edge(e.from, e.to, e.cap, e.revCap);
    return graph.maxflow();
}

void BM_CFlowGraph(benchmark::State& state, int which)
{
    const FlowProblem& p = Problem(which);
    if (p.nodes == 0) {
        state.SkipWithError("input images not found");
        return;
    }
    float flow = 0;
    for (auto _ : state) {
        flow = SolveOurs(p);
        benchmark::DoNotOptimize(flow);
    }
    const float reference = SolveTheirs(p);
    state.counters["flow"] = flow;
    state.counters["relDiffToLibmaxflow"] = std::fabs(flow - reference) / std::max(1.0f, std::fabs(reference));
    state.counters["nodes"] = p.nodes;
    state.counters["edges"] = static_cast<double>(p.edges.size());
}

void BM_Libmaxflow(benchmark::State& state, int which)
{
    const FlowProblem& p = Problem(which);
    if (p.nodes == 0) {
        state.SkipWithError("input images not found");
        return;
    }
    float flow = 0;
    for (auto _ : state) {
        flow = SolveTheirs(p);
        benchmark::DoNotOptimize(flow);
    }
    state.counters["flow"] = flow;
}

BENCHMARK_CAPTURE(BM_CFlowGraph, grabcut_854x480, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libmaxflow, grabcut_854x480, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CFlowGraph, grabcut_1280x720, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libmaxflow, grabcut_1280x720, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CFlowGraph, grid4_1024x1024, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libmaxflow, grid4_1024x1024, 2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Both solvers build every iteration's graph in fresh memory, as a frame's
    // graph is: a fixed mmap threshold keeps glibc from raising it after the
    // first large free, which would hand one solver warm pages left by the
    // other and make the comparison depend on the order of the benchmarks.
    // (GLIBC_TUNABLES=glibc.malloc.mmap_max=0 measures warm pages instead.)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
