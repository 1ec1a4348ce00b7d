#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "segment/FlowGraph.h"
#include "segment/FlowLists.h"

// Minimum s-t cut on an 8-connected pixel grid by the Boykov-Kolmogorov
// augmenting-path algorithm (float capacities), with the same search trees,
// time stamps and distances as CFlowGraph but without arcs: a pixel's
// neighbours are implied by its position, and each pixel keeps the residual
// capacities of its eight outgoing links side by side. A link's reverse is the
// neighbour's link in the opposite direction. That is 48 bytes per pixel
// instead of some 120, and the search reads neighbours without chasing lists.
//
// The grid is padded by one pixel on every side. Padding pixels have no
// capacity in or out, so no tree ever reaches them and the inner loops need
// no bounds tests.
class CGridFlowGraph {
public:
    using TerminalSide = CFlowGraph::TerminalSide;
    static constexpr TerminalSide Source = CFlowGraph::Source;
    static constexpr TerminalSide Sink = CFlowGraph::Sink;

    // Direction d is the neighbour offset (DirX(d), DirY(d)); 7 - d is the opposite one.
    static constexpr int DirX(int d) { return d == 0 || d == 3 || d == 5 ? -1 : (d == 1 || d == 6 ? 0 : 1); }
    static constexpr int DirY(int d) { return d < 3 ? -1 : (d < 5 ? 0 : 1); }

    CGridFlowGraph(int width, int height, FlowErrorFunction error = nullptr);
    CGridFlowGraph(const CGridFlowGraph&) = delete;
    CGridFlowGraph& operator=(const CGridFlowGraph&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // The link from (x, y) to its neighbour in direction d gets cap, the link
    // back gets revCap. The neighbour must be inside the grid.
    void SetEdge(int x, int y, int d, float cap, float revCap);
    // Adds to the pixel's terminal capacities (both >= 0), as CFlowGraph does.
    void AddTerminalWeights(int x, int y, float capSource, float capSink);
    // Total flow, including what the terminal weights pushed directly.
    float MaxFlow();
    // Every link and terminal capacity back to zero, for another cut of the
    // same grid; set the edges and terminal weights again after it.
    void Clear();
    TerminalSide WhatSegment(int x, int y) const;
    // Source capacity minus sink capacity as set (the residual after MaxFlow).
    float TerminalWeight(int x, int y) const { return m_nodes[Index(x, y)].trCap; }

private:
    // Parent markers besides the directions 0..7.
    static constexpr int8_t Terminal = 8;
    static constexpr int8_t Orphan = 9;
    static constexpr int8_t Free = 10;
    static constexpr int32_t NoNode = -1;

    // One cache line per pixel: a step along a tree path, or to a neighbour,
    // reads one line for the links, the tree and the queues.
    struct alignas(64) Node {
        float rc[8];      // residual capacity of the link in each direction
        float trCap;      // > 0: residual capacity from the source; < 0: minus the capacity to the sink
        int32_t TS;       // time stamp at which DIST was computed
        int32_t DIST;     // distance to the terminal
        int32_t next;     // active queue: next node; itself when last; NoNode when not queued
        int32_t orphanNext;
        int8_t parent;    // direction towards the parent, or a marker
        uint8_t isSink;   // 1 in the sink tree, 0 in the source tree
    };
    struct FreeNodes {
        void operator()(Node* nodes) const { std::free(nodes); }
    };

    int32_t Index(int x, int y) const { return (y + 1) * m_stride + x + 1; }
    void SetActive(int32_t i);
    int32_t NextActive();
    void SetOrphanFront(int32_t i);
    void SetOrphanRear(int32_t i);
    void Augment(int32_t tail, int d);
    template <bool sinkTree>
    bool Grow(int32_t i, int32_t& tail, int& d);
    template <bool sinkTree>
    void ProcessOrphan(int32_t i);
    void Adopt();
    void PushToNeighbours();

    int m_width;
    int m_height;
    int32_t m_stride; // padded row length
    int32_t m_count;  // padded pixel count
    int32_t m_offset[8];
    std::unique_ptr<Node[], FreeNodes> m_nodes;
    // Summed in double: millions of small pushes onto a large total lose
    // whole units in float.
    double m_flow = 0;
    FlowActiveQueue m_active;
    FlowOrphanList m_orphans;
    int32_t m_time = 0;
};

inline void CGridFlowGraph::SetEdge(int x, int y, int d, float cap, float revCap)
{
    const int32_t i = Index(x, y);
    m_nodes[i].rc[d] = cap;
    m_nodes[i + m_offset[d]].rc[7 - d] = revCap;
}

inline void CGridFlowGraph::AddTerminalWeights(int x, int y, float capSource, float capSink)
{
    Node& n = m_nodes[Index(x, y)];
    if (n.trCap > 0)
        capSource += n.trCap;
    else
        capSink -= n.trCap;
    m_flow += capSource < capSink ? capSource : capSink;
    n.trCap = capSource - capSink;
}

inline CGridFlowGraph::TerminalSide CGridFlowGraph::WhatSegment(int x, int y) const
{
    const Node& n = m_nodes[Index(x, y)];
    return n.parent != Free && !n.isSink ? Source : Sink;
}
