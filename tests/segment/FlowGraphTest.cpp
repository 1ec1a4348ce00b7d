#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <queue>
#include <random>
#include <vector>

#include <sys/resource.h>

#include "segment/FlowGraph.h"
#include "segment/GridFlowGraph.h"
#include "support/Sanitizers.h"

namespace {

struct TerminalCaps {
    float source;
    float sink;
};

struct EdgeSpec {
    int from;
    int to;
    float cap;
    float revCap;
};

struct SmallGraphCase {
    const char* name;
    std::vector<TerminalCaps> terminals;
    std::vector<EdgeSpec> edges;
    float flow;
    std::vector<CFlowGraph::TerminalSide> sides;
};

class SmallGraphTest : public ::testing::TestWithParam<SmallGraphCase> {};

TEST_P(SmallGraphTest, FlowAndSides)
{
    const SmallGraphCase& c = GetParam();
    CFlowGraph graph;
    std::vector<FlowNodeId> nodes;
    for (size_t k = 0; k < c.terminals.size(); ++k)
        nodes.push_back(graph.AddNode());
    for (size_t k = 0; k < c.terminals.size(); ++k)
        graph.SetTerminalWeights(nodes[k], c.terminals[k].source, c.terminals[k].sink);
    for (const EdgeSpec& e : c.edges)
        graph.AddEdge(nodes[e.from], nodes[e.to], e.cap, e.revCap);

    EXPECT_FLOAT_EQ(graph.MaxFlow(), c.flow);
    for (size_t k = 0; k < nodes.size(); ++k)
        EXPECT_EQ(graph.WhatSegment(nodes[k]), c.sides[k]) << "node " << k;
}

using S = CFlowGraph::TerminalSide;
INSTANTIATE_TEST_SUITE_P(
    Examples, SmallGraphTest,
    ::testing::Values(
        // Equal capacities cancel into the flow; the node starts free and no tree reaches it.
        SmallGraphCase{"EqualCapacities", {{4, 4}}, {}, 4, {S::Sink}},
        // A free node between two source nodes is reached by the source tree.
        SmallGraphCase{"FreeNodeReachedBySource", {{2, 0}, {3, 3}, {1, 0}}, {{0, 1, 1, 1}, {1, 2, 1, 1}}, 3,
                       {S::Source, S::Source, S::Source}},
        SmallGraphCase{"OnlySourceCapacities", {{1, 0}, {2, 0}, {5, 0}}, {{0, 1, 3, 3}, {1, 2, 1, 0}}, 0,
                       {S::Source, S::Source, S::Source}},
        SmallGraphCase{"TwoNodes", {{5, 0}, {0, 3}}, {{0, 1, 2, 2}}, 2, {S::Source, S::Sink}},
        // The reverse capacity is not usable from source to sink.
        SmallGraphCase{"OneWayEdge", {{5, 0}, {0, 3}}, {{1, 0, 2, 0}}, 0, {S::Source, S::Sink}},
        // Flow limited by the source link, not by the edge: both nodes end on the sink side.
        SmallGraphCase{"TerminalBottleneck", {{1, 0}, {0, 7}}, {{0, 1, 9, 9}}, 1, {S::Sink, S::Sink}},
        // The edges could carry 7, the source only gives 6: the saturated source
        // link is the only minimum cut, so every node ends on the sink side.
        SmallGraphCase{"Diamond", {{6, 0}, {0, 0}, {0, 0}, {0, 7}},
                       {{0, 1, 4, 0}, {0, 2, 3, 0}, {1, 3, 2, 0}, {2, 3, 5, 0}, {1, 2, 9, 0}}, 6,
                       {S::Sink, S::Sink, S::Sink, S::Sink}}),
    [](const ::testing::TestParamInfo<SmallGraphCase>& info) { return std::string(info.param.name); });

// Independent reference: Dinic on a dense residual matrix in double precision.
class ReferenceMaxFlow {
public:
    explicit ReferenceMaxFlow(int n) : m_n(n), m_cap(static_cast<size_t>(n) * n, 0.0) {}
    void Add(int from, int to, double cap) { m_cap[static_cast<size_t>(from) * m_n + to] += cap; }

    double Run(int s, int t)
    {
        double total = 0;
        std::vector<int> level(m_n), it(m_n);
        for (;;) {
            std::fill(level.begin(), level.end(), -1);
            std::queue<int> q;
            level[s] = 0;
            q.push(s);
            while (!q.empty()) {
                int u = q.front();
                q.pop();
                for (int v = 0; v < m_n; ++v)
                    if (level[v] < 0 && Cap(u, v) > 1e-9) {
                        level[v] = level[u] + 1;
                        q.push(v);
                    }
            }
            if (level[t] < 0)
                return total;
            std::fill(it.begin(), it.end(), 0);
            while (double pushed = Push(s, t, 1e300, level, it))
                total += pushed;
        }
    }

    // Nodes reachable from s over residual capacity after Run: the source side
    // of the minimum cut with the fewest nodes, the same for every maximum flow.
    std::vector<bool> Reachable(int s)
    {
        std::vector<bool> seen(m_n, false);
        std::queue<int> q;
        seen[s] = true;
        q.push(s);
        while (!q.empty()) {
            int u = q.front();
            q.pop();
            for (int v = 0; v < m_n; ++v)
                if (!seen[v] && Cap(u, v) > 1e-9) {
                    seen[v] = true;
                    q.push(v);
                }
        }
        return seen;
    }

private:
    double& Cap(int u, int v) { return m_cap[static_cast<size_t>(u) * m_n + v]; }

    double Push(int u, int t, double limit, const std::vector<int>& level, std::vector<int>& it)
    {
        if (u == t)
            return limit;
        for (int& v = it[u]; v < m_n; ++v) {
            if (level[v] != level[u] + 1 || Cap(u, v) <= 1e-9)
                continue;
            double got = Push(v, t, std::min(limit, Cap(u, v)), level, it);
            if (got > 0) {
                Cap(u, v) -= got;
                Cap(v, u) += got;
                return got;
            }
        }
        return 0;
    }

    int m_n;
    std::vector<double> m_cap;
};

struct GridCase {
    int width;
    int height;
    bool eightConnected;
    bool integral;      // small integer capacities: every sum is exact in float
    double zeroShare;   // share of pixels without terminal capacity
    unsigned seed;
};

// A random grid problem: terminal capacities per pixel (one side mostly
// stronger, as with colour-model costs) and the links to the forward neighbours.
struct GridProblem {
    int width = 0;
    int height = 0;
    std::vector<TerminalCaps> terminals;
    std::vector<EdgeSpec> edges;
};

class GridProblemMaker {
public:
    explicit GridProblemMaker(const GridCase& c) : m_case(c), m_rng(c.seed) {}

    GridProblem Make()
    {
        GridProblem p;
        p.width = m_case.width;
        p.height = m_case.height;
        p.terminals = Terminals();
        const int dx[4] = {-1, 0, 1, 1};
        const int dy[4] = {1, 1, 1, 0};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int d = 0; d < 4; ++d) {
                    if (!m_case.eightConnected && dx[d] != 0 && dy[d] != 0)
                        continue;
                    int nx = x + dx[d], ny = y + dy[d];
                    if (nx < 0 || nx >= p.width || ny >= p.height)
                        continue;
                    p.edges.push_back({y * p.width + x, ny * p.width + nx, Capacity(), Capacity()});
                }
        return p;
    }

    std::vector<TerminalCaps> Terminals()
    {
        std::vector<TerminalCaps> terminals(static_cast<size_t>(m_case.width) * m_case.height);
        for (TerminalCaps& t : terminals) {
            if (m_unit(m_rng) < m_case.zeroShare) {
                t = {0, 0};
            } else {
                float a = Capacity();
                float b = Capacity();
                // Integral cases stay integral.
                float weak = m_case.integral ? static_cast<float>(static_cast<int>(b) / 3) : b * 0.3f;
                t = m_unit(m_rng) < 0.5f ? TerminalCaps{a, weak} : TerminalCaps{weak, a};
            }
        }
        return terminals;
    }

private:
    float Capacity()
    {
        return m_case.integral ? static_cast<float>(static_cast<int>(m_unit(m_rng) * 10)) : m_unit(m_rng) * 10.0f;
    }

    GridCase m_case;
    std::mt19937 m_rng;
    std::uniform_real_distribution<float> m_unit{0.0f, 1.0f};
};

struct FlowResult {
    float flow = 0;
    std::vector<bool> source; // per node: on the source side of the cut
};

FlowResult SolveGeneral(const GridProblem& p)
{
    const int n = p.width * p.height;
    CFlowGraph graph;
    std::vector<FlowNodeId> nodes(n);
    for (int k = 0; k < n; ++k)
        nodes[k] = graph.AddNode();
    for (int k = 0; k < n; ++k)
        graph.SetTerminalWeights(nodes[k], p.terminals[k].source, p.terminals[k].sink);
    for (const EdgeSpec& e : p.edges)
        graph.AddEdge(nodes[e.from], nodes[e.to], e.cap, e.revCap);
    FlowResult r;
    r.flow = graph.MaxFlow();
    for (int k = 0; k < n; ++k)
        r.source.push_back(graph.WhatSegment(nodes[k]) == CFlowGraph::Source);
    return r;
}

int Direction(const GridProblem& p, const EdgeSpec& e)
{
    const int dx = e.to % p.width - e.from % p.width, dy = e.to / p.width - e.from / p.width;
    for (int d = 0; d < 8; ++d)
        if (CGridFlowGraph::DirX(d) == dx && CGridFlowGraph::DirY(d) == dy)
            return d;
    ADD_FAILURE() << "not a neighbour";
    return 0;
}

void SetTerminals(CGridFlowGraph& graph, const GridProblem& p, const std::vector<TerminalCaps>& terminals)
{
    for (int k = 0; k < p.width * p.height; ++k)
        graph.AddTerminalWeights(k % p.width, k / p.width, terminals[k].source, terminals[k].sink);
}

FlowResult GridResult(const CGridFlowGraph& graph, float flow)
{
    FlowResult r;
    r.flow = flow;
    for (int y = 0; y < graph.Height(); ++y)
        for (int x = 0; x < graph.Width(); ++x)
            r.source.push_back(graph.WhatSegment(x, y) == CGridFlowGraph::Source);
    return r;
}

void SetEdges(CGridFlowGraph& graph, const GridProblem& p)
{
    for (const EdgeSpec& e : p.edges)
        graph.SetEdge(e.from % p.width, e.from / p.width, Direction(p, e), e.cap, e.revCap);
}

FlowResult SolveGrid(const GridProblem& p)
{
    CGridFlowGraph graph(p.width, p.height);
    SetEdges(graph, p);
    SetTerminals(graph, p, p.terminals);
    return GridResult(graph, graph.MaxFlow());
}

// The grid solved once with other terminal capacities first, then changed to
// the problem's by adding the differences (some negative) and solved from that flow.
FlowResult SolveGridFromOtherFlow(const GridProblem& p, const std::vector<TerminalCaps>& before)
{
    CGridFlowGraph graph(p.width, p.height);
    SetEdges(graph, p);
    SetTerminals(graph, p, before);
    graph.MaxFlow();
    std::vector<TerminalCaps> change(before.size());
    for (size_t k = 0; k < change.size(); ++k)
        change[k] = {p.terminals[k].source - before[k].source, p.terminals[k].sink - before[k].sink};
    SetTerminals(graph, p, change);
    return GridResult(graph, graph.MaxFlow());
}

// The grid solver cleared and used again must not keep anything of the first problem.
FlowResult SolveGridAfterClear(const GridProblem& p, const std::vector<TerminalCaps>& before)
{
    CGridFlowGraph graph(p.width, p.height);
    SetEdges(graph, p);
    SetTerminals(graph, p, before);
    graph.MaxFlow();
    graph.Clear();
    SetEdges(graph, p);
    SetTerminals(graph, p, p.terminals);
    return GridResult(graph, graph.MaxFlow());
}

class RandomGridTest : public ::testing::TestWithParam<GridCase> {};

// Every solver's flow equals an independent max flow, and the reported sides
// form a cut of exactly that capacity (so they are a minimum cut), the one with
// the smallest source side.
TEST_P(RandomGridTest, MatchesReferenceAndCutIsMinimal)
{
    const GridCase& c = GetParam();
    GridProblemMaker maker(c);
    const GridProblem p = maker.Make();
    const std::vector<TerminalCaps> other = maker.Terminals();
    const int n = p.width * p.height;

    ReferenceMaxFlow reference(n + 2);
    double direct = 0;
    for (int k = 0; k < n; ++k) {
        double common = std::min(p.terminals[k].source, p.terminals[k].sink);
        direct += common;
        reference.Add(n, k, p.terminals[k].source - common);
        reference.Add(k, n + 1, p.terminals[k].sink - common);
    }
    for (const EdgeSpec& e : p.edges) {
        reference.Add(e.from, e.to, e.cap);
        reference.Add(e.to, e.from, e.revCap);
    }
    const double expected = direct + reference.Run(n, n + 1);
    const std::vector<bool> reachable = reference.Reachable(n);
    const double tolerance = c.integral ? 0.0 : 1e-5 * std::max(1.0, expected);

    const std::pair<const char*, FlowResult> results[] = {
        {"general graph", SolveGeneral(p)},
        {"grid", SolveGrid(p)},
        {"grid from another flow", SolveGridFromOtherFlow(p, other)},
        {"grid after clear", SolveGridAfterClear(p, other)},
    };
    for (const auto& [solver, r] : results) {
        SCOPED_TRACE(solver);
        EXPECT_NEAR(r.flow, expected, tolerance);

        double cut = 0;
        for (int k = 0; k < n; ++k)
            cut += r.source[k] ? p.terminals[k].sink : p.terminals[k].source;
        for (const EdgeSpec& e : p.edges) {
            if (r.source[e.from] && !r.source[e.to])
                cut += e.cap;
            if (r.source[e.to] && !r.source[e.from])
                cut += e.revCap;
        }
        EXPECT_NEAR(cut, expected, tolerance);

        // The search trees end where the residual graph ends: Source is exactly what
        // the source still reaches, and nodes no tree reached count as Sink. Exact
        // arithmetic is needed to compare reachability, so only integral cases.
        if (c.integral) {
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(r.source[k], reachable[k]) << "node " << k;
        }
    }
}

// Sizes above 512 nodes and 256 edges make the general graph's arrays grow while it is built.
INSTANTIATE_TEST_SUITE_P(Grids, RandomGridTest,
                         ::testing::Values(GridCase{4, 3, false, true, 0.0, 1}, GridCase{9, 7, false, true, 0.3, 2},
                                           GridCase{9, 7, true, true, 0.6, 3}, GridCase{12, 11, true, false, 0.2, 4},
                                           GridCase{30, 20, false, true, 0.4, 5},
                                           GridCase{30, 20, true, false, 0.1, 6},
                                           GridCase{25, 24, true, true, 0.9, 7},
                                           GridCase{1, 40, false, true, 0.5, 8},
                                           GridCase{40, 1, true, true, 0.2, 9},
                                           GridCase{1, 1, true, true, 0.0, 10}));

void PrintToStderr(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}

// Runs in the death-test child: caps its address space, then grows a graph until allocation fails.
void ExhaustMemory(FlowErrorFunction error)
{
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = pages * 4096ull + (64ull << 20);
    rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    CFlowGraph graph(error);
    FlowNodeId previous = graph.AddNode();
    for (;;) {
        FlowNodeId node = graph.AddNode();
        graph.AddEdge(previous, node, 1, 1);
        previous = node;
    }
}

TEST(FlowGraphMemoryTest, ExhaustionCallsBackAndExitsWithStatusOne)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space cap cannot be set under AddressSanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExhaustMemory(PrintToStderr), ::testing::ExitedWithCode(1), "Not enough memory!");
    EXPECT_EXIT(ExhaustMemory(nullptr), ::testing::ExitedWithCode(1), "");
}

} // namespace
