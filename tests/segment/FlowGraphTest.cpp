#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <queue>
#include <random>
#include <vector>

#include <sys/resource.h>

#include "segment/FlowGraph.h"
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

class RandomGridTest : public ::testing::TestWithParam<GridCase> {};

// Flow equals an independent max flow, and the reported sides form a cut of
// exactly that capacity (so they are a minimum cut), the one with the smallest source side.
TEST_P(RandomGridTest, MatchesReferenceAndCutIsMinimal)
{
    const GridCase& c = GetParam();
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto capacity = [&]() {
        return c.integral ? static_cast<float>(static_cast<int>(unit(rng) * 10)) : unit(rng) * 10.0f;
    };

    const int n = c.width * c.height;
    CFlowGraph graph;
    std::vector<FlowNodeId> nodes(n);
    for (int k = 0; k < n; ++k)
        nodes[k] = graph.AddNode();

    std::vector<TerminalCaps> terminals(n);
    for (int k = 0; k < n; ++k) {
        if (unit(rng) < c.zeroShare) {
            terminals[k] = {0, 0};
        } else {
            float a = capacity();
            float b = capacity();
            // One side mostly stronger, as with colour-model costs; integral cases stay integral.
            float weak = c.integral ? static_cast<float>(static_cast<int>(b) / 3) : b * 0.3f;
            terminals[k] = unit(rng) < 0.5f ? TerminalCaps{a, weak} : TerminalCaps{weak, a};
        }
        graph.SetTerminalWeights(nodes[k], terminals[k].source, terminals[k].sink);
    }

    std::vector<EdgeSpec> edges;
    const int dx[4] = {-1, 0, 1, 1};
    const int dy[4] = {1, 1, 1, 0};
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int d = 0; d < 4; ++d) {
                if (!c.eightConnected && dx[d] != 0 && dy[d] != 0)
                    continue;
                int nx = x + dx[d], ny = y + dy[d];
                if (nx < 0 || nx >= c.width || ny >= c.height)
                    continue;
                edges.push_back({y * c.width + x, ny * c.width + nx, capacity(), capacity()});
            }
    for (const EdgeSpec& e : edges)
        graph.AddEdge(nodes[e.from], nodes[e.to], e.cap, e.revCap);

    ReferenceMaxFlow reference(n + 2);
    double direct = 0;
    for (int k = 0; k < n; ++k) {
        double common = std::min(terminals[k].source, terminals[k].sink);
        direct += common;
        reference.Add(n, k, terminals[k].source - common);
        reference.Add(k, n + 1, terminals[k].sink - common);
    }
    for (const EdgeSpec& e : edges) {
        reference.Add(e.from, e.to, e.cap);
        reference.Add(e.to, e.from, e.revCap);
    }
    const double expected = direct + reference.Run(n, n + 1);
    const float flow = graph.MaxFlow();
    const double tolerance = c.integral ? 0.0 : 1e-5 * std::max(1.0, expected);
    EXPECT_NEAR(flow, expected, tolerance);

    double cut = 0;
    for (int k = 0; k < n; ++k)
        cut += graph.WhatSegment(nodes[k]) == CFlowGraph::Source ? terminals[k].sink : terminals[k].source;
    for (const EdgeSpec& e : edges) {
        bool fromSource = graph.WhatSegment(nodes[e.from]) == CFlowGraph::Source;
        bool toSource = graph.WhatSegment(nodes[e.to]) == CFlowGraph::Source;
        if (fromSource && !toSource)
            cut += e.cap;
        if (toSource && !fromSource)
            cut += e.revCap;
    }
    EXPECT_NEAR(cut, expected, tolerance);

    // The search trees end where the residual graph ends: Source is exactly what
    // the source still reaches, and nodes no tree reached count as Sink. Exact
    // arithmetic is needed to compare reachability, so only integral cases.
    if (c.integral) {
        const std::vector<bool> reachable = reference.Reachable(n);
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(graph.WhatSegment(nodes[k]) == CFlowGraph::Source, reachable[k]) << "node " << k;
    }
}

// Sizes above 512 nodes and 256 edges make the node and arc arrays grow while the graph is built.
INSTANTIATE_TEST_SUITE_P(Grids, RandomGridTest,
                         ::testing::Values(GridCase{4, 3, false, true, 0.0, 1}, GridCase{9, 7, false, true, 0.3, 2},
                                           GridCase{9, 7, true, true, 0.6, 3}, GridCase{12, 11, true, false, 0.2, 4},
                                           GridCase{30, 20, false, true, 0.4, 5},
                                           GridCase{30, 20, true, false, 0.1, 6},
                                           GridCase{25, 24, true, true, 0.9, 7},
                                           GridCase{1, 40, false, true, 0.5, 8}));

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
