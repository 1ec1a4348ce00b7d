#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "segment/FlowLists.h"

// Nodes and arcs are named by 32-bit indices into two flat arrays. A pixel grid
// has millions of arcs, so their size sets the solver's memory traffic: an arc
// is 12 bytes, and its reverse is not stored but implied, since arcs are made
// in pairs 2k, 2k + 1 (the reverse of arc a is a ^ 1).
using FlowNodeId = int32_t;
using FlowArcId = int32_t;

struct FlowNode {
    FlowArcId first;   // first outgoing arc, newest first; NoArc when none
    FlowArcId parent;  // arc towards the parent, a marker (Terminal, Orphan), or NoArc
    FlowNodeId next;   // next node in the active queue; itself when last; NoNode when not queued
    int32_t TS;        // time stamp at which DIST was computed
    int32_t DIST;      // distance to the terminal
    int32_t isSink;    // 1 in the sink tree, 0 in the source tree
    float trCap;       // > 0: residual capacity from the source; < 0: minus the capacity to the sink
};

struct FlowArc {
    FlowNodeId head;
    FlowArcId next;    // next arc with the same tail; NoArc at the end
    float rCap;        // residual capacity
};

using FlowErrorFunction = void (*)(const char* message);

// Reports an allocation failure through the callback (if any) and ends the
// program: a half-built graph cannot be solved.
[[noreturn]] void FlowGraphOutOfMemory(FlowErrorFunction error);

// A growable array of plain records. realloc lets large arrays grow by
// remapping pages instead of copying them, so growth does not double the peak.
template <class T>
class FlowArray {
public:
    explicit FlowArray(FlowErrorFunction error) : m_error(error) {}
    ~FlowArray() { std::free(m_data); }
    FlowArray(const FlowArray&) = delete;
    FlowArray& operator=(const FlowArray&) = delete;

    void Reserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        T* data = static_cast<T*>(std::realloc(m_data, capacity * sizeof(T)));
        if (!data)
            FlowGraphOutOfMemory(m_error);
        m_data = data;
        m_capacity = capacity;
    }

    // n records at the end, uninitialised; returns the index of the first.
    size_t Append(size_t n)
    {
        if (m_size + n > m_capacity)
            Reserve(m_capacity < 512 ? 512 + n : m_capacity * 2 + n);
        const size_t first = m_size;
        m_size += n;
        return first;
    }

    size_t Size() const { return m_size; }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    FlowErrorFunction m_error;
};

// Minimum s-t cut by the Boykov-Kolmogorov augmenting-path algorithm with
// float capacities. Build (nodes, terminal weights, edges), solve, query;
// ResetFlow makes the built graph ready for other terminal weights.
class CFlowGraph {
public:
    enum TerminalSide { Source = 0, Sink = 1 };

    // Markers for FlowNode::parent (real arcs are >= 0) and the empty links.
    static constexpr FlowArcId NoArc = -1;
    static constexpr FlowArcId Terminal = -2;
    static constexpr FlowArcId Orphan = -3;
    static constexpr FlowNodeId NoNode = -1;

    explicit CFlowGraph(FlowErrorFunction error = nullptr);
    ~CFlowGraph() = default;
    CFlowGraph(const CFlowGraph&) = delete;
    CFlowGraph& operator=(const CFlowGraph&) = delete;

    // Optional: room for this many nodes and edges, so building never grows the arrays.
    void Reserve(size_t nodes, size_t edges);
    FlowNodeId AddNode();
    void AddEdge(FlowNodeId from, FlowNodeId to, float cap, float revCap);
    // Once per node, while its trCap is still 0.
    void SetTerminalWeights(FlowNodeId node, float capSource, float capSink);
    // Total flow, including what SetTerminalWeights pushed directly.
    float MaxFlow();
    // Back to the graph as built, without terminal weights: every arc gets its
    // added capacity again and every node a zero terminal weight. The nodes and
    // arcs stay, so a caller that cuts the same grid again with other terminal
    // weights only sets those.
    void ResetFlow();
    TerminalSide WhatSegment(FlowNodeId node) const;
    // The node's terminal weight as set: source capacity minus sink capacity
    // (before MaxFlow; the residual after it).
    float TerminalWeight(FlowNodeId node) const { return m_nodes[node].trCap; }

private:
    void SetActive(FlowNodeId i);
    FlowNodeId NextActive();
    void SetOrphanFront(FlowNodeId i);
    void SetOrphanRear(FlowNodeId i);
    void Augment(FlowArcId middle);
    template <bool sinkTree>
    FlowArcId Grow(FlowNodeId i);
    template <bool sinkTree>
    void ProcessOrphan(FlowNodeId i);

    FlowErrorFunction m_error;
    FlowArray<FlowNode> m_nodes;
    FlowArray<FlowArc> m_arcs;
    FlowArray<float> m_arcCaps;  // each arc's capacity as added, for ResetFlow
    // Orphans waiting for adoption, a linked list threaded through m_orphanNext
    // (a node is on it at most once: only a node that has a parent becomes an orphan).
    FlowArray<FlowNodeId> m_orphanNext;
    float m_flow = 0;
    FlowActiveQueue m_active;
    FlowOrphanList m_orphans;
    int32_t m_time = 0;
};

// Building calls these once per node and edge: inline.
inline FlowNodeId CFlowGraph::AddNode()
{
    const size_t index = m_nodes.Append(1);
    if (index > static_cast<size_t>(INT32_MAX - 1))
        FlowGraphOutOfMemory(m_error);
    FlowNode& i = m_nodes[index];
    i.first = NoArc;
    i.parent = NoArc;
    i.next = NoNode;
    i.TS = 0;
    i.DIST = 0;
    i.isSink = 0;
    i.trCap = 0;
    return static_cast<FlowNodeId>(index);
}

inline void CFlowGraph::AddEdge(FlowNodeId from, FlowNodeId to, float cap, float revCap)
{
    const size_t index = m_arcs.Append(2);
    if (index > static_cast<size_t>(INT32_MAX - 2))
        FlowGraphOutOfMemory(m_error);
    m_arcCaps.Append(2);
    const FlowArcId a = static_cast<FlowArcId>(index);
    FlowArc& forward = m_arcs[index];
    FlowArc& reverse = m_arcs[index + 1];
    forward.head = to;
    forward.next = m_nodes[from].first;
    forward.rCap = cap;
    m_nodes[from].first = a;
    reverse.head = from;
    reverse.next = m_nodes[to].first;
    reverse.rCap = revCap;
    m_nodes[to].first = a + 1;
    m_arcCaps[index] = cap;
    m_arcCaps[index + 1] = revCap;
}

inline void CFlowGraph::SetTerminalWeights(FlowNodeId node, float capSource, float capSink)
{
    m_flow += capSource < capSink ? capSource : capSink;
    m_nodes[node].trCap = capSource - capSink;
}

inline CFlowGraph::TerminalSide CFlowGraph::WhatSegment(FlowNodeId node) const
{
    const FlowNode& i = m_nodes[node];
    return i.parent != NoArc && !i.isSink ? Source : Sink;
}
