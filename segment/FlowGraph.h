#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct FlowArc;

// Records are plain data handed out uninitialised from the pools; AddNode and
// AddEdge fill every field that the algorithm reads before it reads it.
struct FlowNode {
    FlowArc* first;   // first outgoing arc, newest first
    FlowArc* parent;  // arc towards the parent, a marker (Terminal, Orphan), or none
    FlowNode* next;   // next node in the active queue; itself when last; none when not queued
    int32_t TS;       // time stamp at which DIST was computed
    int32_t DIST;     // distance to the terminal
    int16_t isSink;   // 1 in the sink tree, 0 in the source tree
    float trCap;      // > 0: residual capacity from the source; < 0: minus the capacity to the sink
};

struct FlowArc {
    FlowNode* head;
    FlowArc* next;    // next arc with the same tail
    FlowArc* sister;  // reverse arc
    float rCap;       // residual capacity
    float cap;        // capacity as added (fills the record's padding), restored by ResetFlow
};

using FlowErrorFunction = void (*)(const char* message);

// Reports an allocation failure through the callback (if any) and ends the
// program: a half-built graph cannot be solved.
[[noreturn]] void FlowGraphOutOfMemory(FlowErrorFunction error);

// Hands out records from chunks of ChunkSize; records live until the pool dies.
// The chunks can be walked, which gives the records in allocation order.
template <class T, size_t ChunkSize>
class BlockPool {
public:
    struct Chunk {
        T* current;   // next free record
        T* end;       // one past the last record
        Chunk* next;
        T records[ChunkSize];
    };

    explicit BlockPool(FlowErrorFunction error) : m_error(error) {}
    ~BlockPool()
    {
        while (m_first) {
            Chunk* next = m_first->next;
            std::free(m_first);
            m_first = next;
        }
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // n consecutive records (n <= ChunkSize).
    T* New(size_t n = 1)
    {
        if (!m_current || static_cast<size_t>(m_current->end - m_current->current) < n) {
            if (m_current && m_current->next) {
                m_current = m_current->next;
            } else {
                Chunk* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
                if (!chunk)
                    FlowGraphOutOfMemory(m_error);
                chunk->current = chunk->records;
                chunk->end = chunk->records + ChunkSize;
                chunk->next = nullptr;
                if (m_current)
                    m_current->next = chunk;
                else
                    m_first = chunk;
                m_current = chunk;
            }
        }
        T* t = m_current->current;
        m_current->current += n;
        return t;
    }

    Chunk* FirstChunk() const { return m_first; }

private:
    Chunk* m_first = nullptr;
    Chunk* m_current = nullptr;
    FlowErrorFunction m_error;
};

struct OrphanEntry {
    FlowNode* node;
    OrphanEntry* next;
};

// Orphan-list entries: chunks of 128, returned entries are reused first.
class COrphanPool {
public:
    static constexpr size_t ChunkSize = 128;

    explicit COrphanPool(FlowErrorFunction error) : m_error(error) {}
    ~COrphanPool() { Release(); }
    COrphanPool(const COrphanPool&) = delete;
    COrphanPool& operator=(const COrphanPool&) = delete;

    OrphanEntry* New()
    {
        if (!m_free) {
            Chunk* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
            if (!chunk)
                FlowGraphOutOfMemory(m_error);
            chunk->next = m_chunks;
            m_chunks = chunk;
            for (size_t k = 0; k + 1 < ChunkSize; ++k)
                chunk->entries[k].next = &chunk->entries[k + 1];
            chunk->entries[ChunkSize - 1].next = nullptr;
            m_free = chunk->entries;
        }
        OrphanEntry* e = m_free;
        m_free = e->next;
        return e;
    }

    void Delete(OrphanEntry* e)
    {
        e->next = m_free;
        m_free = e;
    }

    void Release()
    {
        while (m_chunks) {
            Chunk* next = m_chunks->next;
            std::free(m_chunks);
            m_chunks = next;
        }
        m_free = nullptr;
    }

private:
    struct Chunk {
        Chunk* next;
        OrphanEntry entries[ChunkSize];
    };
    Chunk* m_chunks = nullptr;
    OrphanEntry* m_free = nullptr;
    FlowErrorFunction m_error;
};

// Minimum s-t cut by the Boykov-Kolmogorov augmenting-path algorithm with
// float capacities. Build (nodes, terminal weights, edges), solve once, query.
class CFlowGraph {
public:
    enum TerminalSide { Source = 0, Sink = 1 };
    static constexpr size_t ChunkSize = 512;

    explicit CFlowGraph(FlowErrorFunction error = nullptr);
    ~CFlowGraph() = default;
    CFlowGraph(const CFlowGraph&) = delete;
    CFlowGraph& operator=(const CFlowGraph&) = delete;

    FlowNode* AddNode();
    void AddEdge(FlowNode* from, FlowNode* to, float cap, float revCap);
    // Once per node, while its trCap is still 0.
    void SetTerminalWeights(FlowNode* node, float capSource, float capSink);
    // Total flow, including what SetTerminalWeights pushed directly.
    float MaxFlow();
    // Back to the graph as built, without terminal weights: every arc gets its
    // added capacity again and every node a zero terminal weight. The nodes and
    // arcs stay, so a caller that cuts the same grid again with other terminal
    // weights only sets those.
    void ResetFlow();
    TerminalSide WhatSegment(const FlowNode* node) const;

    // Markers for FlowNode::parent; never the address of a pool arc.
    static FlowArc* const Terminal;
    static FlowArc* const Orphan;

private:
    void SetActive(FlowNode* i);
    FlowNode* NextActive();
    void SetOrphanFront(FlowNode* i);
    void SetOrphanRear(FlowNode* i);
    void Augment(FlowArc* middle);
    template <bool sinkTree>
    FlowArc* Grow(FlowNode* i);
    template <bool sinkTree>
    void ProcessOrphan(FlowNode* i);

    FlowErrorFunction m_error;
    BlockPool<FlowNode, ChunkSize> m_nodePool;
    BlockPool<FlowArc, ChunkSize> m_arcPool;
    COrphanPool m_orphanPool;
    float m_flow = 0;
    FlowNode* m_queueFirst[2] = {nullptr, nullptr};
    FlowNode* m_queueLast[2] = {nullptr, nullptr};
    OrphanEntry* m_orphanFirst = nullptr;
    OrphanEntry* m_orphanLast = nullptr;
    int32_t m_time = 0;
};

// Building calls these once per node and edge: inline, like the pools.
inline FlowNode* CFlowGraph::AddNode()
{
    FlowNode* i = m_nodePool.New();
    i->first = nullptr;
    i->parent = nullptr;
    i->next = nullptr;
    i->TS = 0;
    i->DIST = 0;
    i->isSink = 0;
    i->trCap = 0;
    return i;
}

inline void CFlowGraph::AddEdge(FlowNode* from, FlowNode* to, float cap, float revCap)
{
    FlowArc* a = m_arcPool.New(2);
    FlowArc* rev = a + 1;
    a->sister = rev;
    rev->sister = a;
    a->next = from->first;
    from->first = a;
    rev->next = to->first;
    to->first = rev;
    a->head = to;
    rev->head = from;
    a->rCap = a->cap = cap;
    rev->rCap = rev->cap = revCap;
}

inline void CFlowGraph::SetTerminalWeights(FlowNode* node, float capSource, float capSink)
{
    m_flow += capSource < capSink ? capSource : capSink;
    node->trCap = capSource - capSink;
}

inline CFlowGraph::TerminalSide CFlowGraph::WhatSegment(const FlowNode* node) const
{
    return node->parent && !node->isSink ? Source : Sink;
}
