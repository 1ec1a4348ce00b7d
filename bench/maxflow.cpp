// CFlowGraph (general graph) and CGridFlowGraph (pixel grid) against Debian's
// libmaxflow (the same published algorithm on a general graph) on the graphs
// that GrabCut builds for its first pass on the sample frame (native and 720p),
// and on a plain 4-connected random grid. The BM_* benchmarks build the graph
// and solve it; the BM_Solve* ones build it untimed and time the solve alone,
// on pages the build has already touched.
// Counters: flow (ours or theirs) and, on ours, the relative difference to theirs;
// on the grid solver, the capacity of the cut it found less its flow, relative.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <malloc.h>
#include <maxflow.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/Stroke.h"
#include "segment/FlowGraph.h"
#include "segment/GridFlowGraph.h"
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
    int width = 0; // nodes are the pixels of a width-wide grid, row by row
    int nodes = 0;
    std::vector<float> source, sink;
    std::vector<FlowEdge> edges;
    // GrabCut's second pass: the terminal capacities after one cut and refit.
    std::vector<float> nextSource, nextSink;
};

// An edge's grid direction: the neighbour offset from `from` to `to`.
int GridDirection(const FlowProblem& p, const FlowEdge& e)
{
    const int dx = e.to % p.width - e.from % p.width, dy = e.to / p.width - e.from / p.width;
    for (int d = 0; d < 8; ++d)
        if (CGridFlowGraph::DirX(d) == dx && CGridFlowGraph::DirY(d) == dy)
            return d;
    return -1;
}

// Prepares GrabCut's first pass and reads back the graph it would cut.
class CGraphGrabCut : public CGrabCut {
public:
    using CGrabCut::CGrabCut;

    FlowProblem FirstPass(const cv::Mat& seeds)
    {
        // Keeps the colour-model fit lines of the setup off the benchmark report.
        CQuietCout quiet;
        // Each pass's graph whole, not as changes to the last one's.
        SetReuseFlow(false);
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
        p.width = width;
        p.nodes = width * height;
        ReadTerminals(p.source, p.sink);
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
        m_graph->MaxFlow();
        UpdateHardSegmentation();
        LearnGmms(m_backgroundGmm, m_foregroundGmm, m_components, m_colorImage, m_hardSegmentation);
        BuildGraph();
        ReadTerminals(p.nextSource, p.nextSink);
        m_graph.reset();
        return p;
    }

private:
    void ReadTerminals(std::vector<float>& source, std::vector<float>& sink) const
    {
        for (int i = 0; i < width * height; ++i) {
            const float tr = m_graph->TerminalWeight(i % width, i / width);
            source.push_back(tr > 0 ? tr : 0);
            sink.push_back(tr < 0 ? -tr : 0);
        }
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
    p.width = width;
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

// Each solver: a graph built from the problem, and its solve.
struct OursGeneral {
    std::unique_ptr<CFlowGraph> graph = std::make_unique<CFlowGraph>();
    explicit OursGeneral(const FlowProblem& p)
    {
        graph->Reserve(p.nodes, p.edges.size());
        for (int i = 0; i < p.nodes; ++i)
            graph->AddNode();
        for (int i = 0; i < p.nodes; ++i)
            graph->SetTerminalWeights(i, p.source[i], p.sink[i]);
        for (const FlowEdge& e : p.edges)
            graph->AddEdge(e.from, e.to, e.cap, e.revCap);
    }
    float Solve() { return graph->MaxFlow(); }
};

struct OursGrid {
    std::unique_ptr<CGridFlowGraph> graph;
    explicit OursGrid(const FlowProblem& p)
        : graph(std::make_unique<CGridFlowGraph>(p.width, p.nodes / p.width))
    {
        for (int i = 0; i < p.nodes; ++i)
            graph->AddTerminalWeights(i % p.width, i / p.width, p.source[i], p.sink[i]);
        for (const FlowEdge& e : p.edges)
            graph->SetEdge(e.from % p.width, e.from / p.width, GridDirection(p, e), e.cap, e.revCap);
    }
    float Solve() { return graph->MaxFlow(); }
    // After Solve: the next pass's terminal capacities as changes to the ones set, and its solve.
    float SolveNextPass(const FlowProblem& p)
    {
        for (int i = 0; i < p.nodes; ++i)
            graph->AddTerminalWeights(i % p.width, i / p.width, p.nextSource[i] - p.source[i],
                                      p.nextSink[i] - p.sink[i]);
        return graph->MaxFlow();
    }
    // The capacity of the cut the solve found, summed in double.
    double CutCapacity(const FlowProblem& p) const
    {
        auto source = [&](int i) { return graph->WhatSegment(i % p.width, i / p.width) == CGridFlowGraph::Source; };
        double cut = 0;
        for (int i = 0; i < p.nodes; ++i)
            cut += source(i) ? p.sink[i] : p.source[i];
        for (const FlowEdge& e : p.edges)
            cut += source(e.from) && !source(e.to) ? e.cap : (source(e.to) && !source(e.from) ? e.revCap : 0);
        return cut;
    }
};

struct Theirs {
    std::unique_ptr<maxflow::Graph_FFF> graph;
    explicit Theirs(const FlowProblem& p)
        : graph(std::make_unique<maxflow::Graph_FFF>(p.nodes, static_cast<int>(p.edges.size())))
    {
        graph->add_node(p.nodes);
        for (int i = 0; i < p.nodes; ++i)
            graph->add_tweights(i, p.source[i], p.sink[i]);
        for (const FlowEdge& e : p.edges)
            graph->add_edge(e.from, e.to, e.cap, e.revCap);
    }
    float Solve() { return graph->maxflow(); }
    // The library's own reuse: changed nodes marked, search trees kept.
    float SolveNextPass(const FlowProblem& p)
    {
        for (int i = 0; i < p.nodes; ++i) {
            graph->add_tweights(i, p.nextSource[i] - p.source[i], p.nextSink[i] - p.sink[i]);
            graph->mark_node(i);
        }
        return graph->maxflow(true);
    }
};

const FlowProblem* ProblemOrSkip(benchmark::State& state, int which)
{
    const FlowProblem& p = Problem(which);
    if (p.nodes == 0) {
        state.SkipWithError("input images not found");
        return nullptr;
    }
    return &p;
}

void ReportFlow(benchmark::State& state, const FlowProblem& p, float flow, bool compare)
{
    state.counters["flow"] = flow;
    if (!compare)
        return;
    const float reference = Theirs(p).Solve();
    state.counters["relDiffToLibmaxflow"] = std::fabs(flow - reference) / std::max(1.0f, std::fabs(reference));
    state.counters["nodes"] = p.nodes;
    state.counters["edges"] = static_cast<double>(p.edges.size());
}

// Build and solve, timed together.
template <class Solver>
void BM_BuildAndSolve(benchmark::State& state, int which)
{
    const FlowProblem* p = ProblemOrSkip(state, which);
    if (!p)
        return;
    float flow = 0;
    for (auto _ : state) {
        Solver solver(*p);
        flow = solver.Solve();
        benchmark::DoNotOptimize(flow);
    }
    ReportFlow(state, *p, flow, !std::is_same_v<Solver, Theirs>);
    if constexpr (std::is_same_v<Solver, OursGrid>) {
        // A cut of the flow's value is a minimum cut, and the flow a maximum one.
        OursGrid solver(*p);
        const double found = solver.Solve();
        const double cut = solver.CutCapacity(*p);
        state.counters["relCutMinusFlow"] = (cut - found) / std::max(1.0, cut);
    }
}

// The solve alone; the build (and the release of the graph) is untimed.
template <class Solver>
void BM_Solve(benchmark::State& state, int which)
{
    const FlowProblem* p = ProblemOrSkip(state, which);
    if (!p)
        return;
    float flow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = std::make_unique<Solver>(*p);
        state.ResumeTiming();
        flow = solver->Solve();
        benchmark::DoNotOptimize(flow);
        state.PauseTiming();
        solver.reset();
        state.ResumeTiming();
    }
    ReportFlow(state, *p, flow, !std::is_same_v<Solver, Theirs>);
}

FlowProblem NextPassProblem(const FlowProblem& p)
{
    FlowProblem next = p;
    next.source = p.nextSource;
    next.sink = p.nextSink;
    return next;
}

// GrabCut's second pass: solved from zero flow (reuse false) or from the first
// pass's flow, with the changes of the terminal capacities (true). Only that
// solve is timed, changes included.
template <class Solver>
void BM_NextPass(benchmark::State& state, int which, bool reuse)
{
    const FlowProblem* p = ProblemOrSkip(state, which);
    if (!p)
        return;
    if (p->nextSource.empty()) {
        state.SkipWithError("not a GrabCut problem");
        return;
    }
    const FlowProblem next = NextPassProblem(*p);
    float flow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = std::make_unique<Solver>(reuse ? *p : next);
        if (reuse)
            solver->Solve();
        state.ResumeTiming();
        flow = reuse ? solver->SolveNextPass(*p) : solver->Solve();
        benchmark::DoNotOptimize(flow);
        state.PauseTiming();
        solver.reset();
        state.ResumeTiming();
    }
    state.counters["flow"] = flow;
}

template <class Solver>
void RegisterSolver(const char* solver, const std::string& problem, int which)
{
    const std::string suffix = std::string("<") + solver + ">/" + problem;
    benchmark::RegisterBenchmark(("BM_BuildAndSolve" + suffix).c_str(), BM_BuildAndSolve<Solver>, which)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Solve" + suffix).c_str(), BM_Solve<Solver>, which)
        ->Unit(benchmark::kMillisecond);
}

void RegisterFlowBenchmarks()
{
    const std::pair<const char*, int> problems[] = {
        {"grabcut_854x480", 0}, {"grabcut_1280x720", 1}, {"grid4_1024x1024", 2}};
    for (const auto& [name, which] : problems) {
        RegisterSolver<OursGeneral>("OursGeneral", name, which);
        RegisterSolver<OursGrid>("OursGrid", name, which);
        RegisterSolver<Theirs>("Libmaxflow", name, which);
    }
    for (int which : {0, 1}) {
        const std::string suffix = std::string("/") + problems[which].first;
        benchmark::RegisterBenchmark(("BM_NextPass<OursGrid>" + suffix).c_str(), BM_NextPass<OursGrid>, which, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_NextPass<OursGrid>" + suffix + "_reuse").c_str(), BM_NextPass<OursGrid>,
                                     which, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_NextPass<Libmaxflow>" + suffix).c_str(), BM_NextPass<Theirs>, which, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_NextPass<Libmaxflow>" + suffix + "_reuse_trees").c_str(),
                                     BM_NextPass<Theirs>, which, true)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Both solvers build every iteration's graph in fresh memory, as a frame's
    // graph is: a fixed mmap threshold keeps glibc from raising it after the
    // first large free, which would hand one solver warm pages left by the
    // other and make the comparison depend on the order of the benchmarks.
    // (GLIBC_TUNABLES=glibc.malloc.mmap_max=0 measures warm pages instead.)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    RegisterFlowBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
