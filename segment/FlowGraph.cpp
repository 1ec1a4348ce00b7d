#include "segment/FlowGraph.h"

namespace {
// Two objects that are never part of a pool, so their addresses can mark a parent.
FlowArc g_terminalMarker;
FlowArc g_orphanMarker;
constexpr int32_t InfiniteDistance = 1000000000;
} // namespace

FlowArc* const CFlowGraph::Terminal = &g_terminalMarker;
FlowArc* const CFlowGraph::Orphan = &g_orphanMarker;

void FlowGraphOutOfMemory(FlowErrorFunction error)
{
    if (error)
        error("Not enough memory!");
    std::exit(1);
}

CFlowGraph::CFlowGraph(FlowErrorFunction error)
    : m_error(error), m_nodePool(error), m_arcPool(error), m_orphanPool(error)
{
}

void CFlowGraph::SetActive(FlowNode* i)
{
    if (i->next)
        return;
    if (m_queueLast[1])
        m_queueLast[1]->next = i;
    else
        m_queueFirst[1] = i;
    m_queueLast[1] = i;
    i->next = i;
}

FlowNode* CFlowGraph::NextActive()
{
    for (;;) {
        FlowNode* i = m_queueFirst[0];
        if (!i) {
            m_queueFirst[0] = i = m_queueFirst[1];
            m_queueLast[0] = m_queueLast[1];
            m_queueFirst[1] = m_queueLast[1] = nullptr;
            if (!i)
                return nullptr;
        }
        if (i->next == i)
            m_queueFirst[0] = m_queueLast[0] = nullptr;
        else
            m_queueFirst[0] = i->next;
        i->next = nullptr;
        if (i->parent)
            return i;
    }
}

void CFlowGraph::SetOrphanFront(FlowNode* i)
{
    i->parent = Orphan;
    OrphanEntry* e = m_orphanPool.New();
    e->node = i;
    e->next = m_orphanFirst;
    if (!m_orphanFirst)
        m_orphanLast = e;
    m_orphanFirst = e;
}

void CFlowGraph::SetOrphanRear(FlowNode* i)
{
    i->parent = Orphan;
    OrphanEntry* e = m_orphanPool.New();
    e->node = i;
    e->next = nullptr;
    if (m_orphanLast)
        m_orphanLast->next = e;
    else
        m_orphanFirst = e;
    m_orphanLast = e;
}

void CFlowGraph::Augment(FlowArc* middle)
{
    FlowNode* i;
    FlowArc* a;

    // Bottleneck: the connecting arc, the source-side path, then the sink-side path.
    float bottleneck = middle->rCap;
    for (i = middle->sister->head;; i = a->head) {
        a = i->parent;
        if (a == Terminal)
            break;
        if (bottleneck > a->sister->rCap)
            bottleneck = a->sister->rCap;
    }
    if (bottleneck > i->trCap)
        bottleneck = i->trCap;
    for (i = middle->head;; i = a->head) {
        a = i->parent;
        if (a == Terminal)
            break;
        if (bottleneck > a->rCap)
            bottleneck = a->rCap;
    }
    if (bottleneck > -i->trCap)
        bottleneck = -i->trCap;

    middle->sister->rCap += bottleneck;
    middle->rCap -= bottleneck;

    for (i = middle->sister->head;; i = a->head) {
        a = i->parent;
        if (a == Terminal)
            break;
        a->rCap += bottleneck;
        a->sister->rCap -= bottleneck;
        if (!a->sister->rCap)
            SetOrphanFront(i);
    }
    i->trCap -= bottleneck;
    if (!i->trCap)
        SetOrphanFront(i);

    for (i = middle->head;; i = a->head) {
        a = i->parent;
        if (a == Terminal)
            break;
        a->sister->rCap += bottleneck;
        a->rCap -= bottleneck;
        if (!a->rCap)
            SetOrphanFront(i);
    }
    i->trCap += bottleneck;
    if (!i->trCap)
        SetOrphanFront(i);

    m_flow += bottleneck;
}

// The two trees are mirror images: a source-tree orphan looks for a parent over
// arcs whose reverse has residual capacity, a sink-tree orphan over its own arcs.
template <bool sinkTree>
void CFlowGraph::ProcessOrphan(FlowNode* i)
{
    auto residual = [](const FlowArc* a0) { return sinkTree ? a0->rCap : a0->sister->rCap; };
    FlowArc* bestArc = nullptr;
    int32_t bestDist = InfiniteDistance;

    for (FlowArc* a0 = i->first; a0; a0 = a0->next) {
        if (!residual(a0))
            continue;
        FlowNode* j = a0->head;
        if ((j->isSink != 0) != sinkTree || !j->parent)
            continue;
        // Length of j's path to the terminal, cut short at nodes already measured this round.
        int32_t d = 0;
        for (;;) {
            if (j->TS == m_time) {
                d += j->DIST;
                break;
            }
            FlowArc* a = j->parent;
            d++;
            if (a == Terminal) {
                j->TS = m_time;
                j->DIST = 1;
                break;
            }
            if (a == Orphan) {
                d = InfiniteDistance;
                break;
            }
            j = a->head;
        }
        if (d < InfiniteDistance) {
            if (d < bestDist) {
                bestArc = a0;
                bestDist = d;
            }
            for (j = a0->head; j->TS != m_time; j = j->parent->head) {
                j->TS = m_time;
                j->DIST = d--;
            }
        }
    }

    i->parent = bestArc;
    if (bestArc) {
        i->TS = m_time;
        i->DIST = bestDist + 1;
        return;
    }
    i->TS = 0;
    for (FlowArc* a0 = i->first; a0; a0 = a0->next) {
        FlowNode* j = a0->head;
        FlowArc* a = j->parent;
        if ((j->isSink != 0) != sinkTree || !a)
            continue;
        if (residual(a0))
            SetActive(j);
        if (a != Terminal && a != Orphan && a->head == i)
            SetOrphanRear(j);
    }
}

// Growth: extends i's tree over the residual arcs until the trees touch.
// Returns the connecting arc, directed from the source tree to the sink tree,
// or none. The sink tree grows over arcs whose reverse has residual capacity.
template <bool sinkTree>
FlowArc* CFlowGraph::Grow(FlowNode* i)
{
    for (FlowArc* a = i->first; a; a = a->next) {
        if (!(sinkTree ? a->sister->rCap : a->rCap))
            continue;
        FlowNode* j = a->head;
        if (!j->parent) {
            j->isSink = sinkTree;
            j->parent = a->sister;
            j->TS = i->TS;
            j->DIST = i->DIST + 1;
            SetActive(j);
        } else if ((j->isSink != 0) != sinkTree) {
            return sinkTree ? a->sister : a;
        } else if (j->TS <= i->TS && j->DIST > i->DIST) {
            j->parent = a->sister;
            j->TS = i->TS;
            j->DIST = i->DIST + 1;
        }
    }
    return nullptr;
}

void CFlowGraph::ResetFlow()
{
    for (auto* chunk = m_arcPool.FirstChunk(); chunk; chunk = chunk->next)
        for (FlowArc* a = chunk->records; a < chunk->current; ++a)
            a->rCap = a->cap;
    for (auto* chunk = m_nodePool.FirstChunk(); chunk; chunk = chunk->next)
        for (FlowNode* i = chunk->records; i < chunk->current; ++i)
            i->trCap = 0;
    m_flow = 0;
}

float CFlowGraph::MaxFlow()
{
    m_queueFirst[0] = m_queueLast[0] = nullptr;
    m_queueFirst[1] = m_queueLast[1] = nullptr;
    m_orphanFirst = m_orphanLast = nullptr;

    for (auto* chunk = m_nodePool.FirstChunk(); chunk; chunk = chunk->next) {
        for (FlowNode* i = chunk->records; i < chunk->current; ++i) {
            i->next = nullptr;
            i->TS = 0;
            if (i->trCap > 0) {
                i->isSink = 0;
                i->parent = Terminal;
                SetActive(i);
                i->DIST = 1;
            } else if (i->trCap < 0) {
                i->isSink = 1;
                i->parent = Terminal;
                SetActive(i);
                i->DIST = 1;
            } else {
                i->parent = nullptr;
            }
        }
    }
    m_time = 0;

    FlowNode* current = nullptr;
    for (;;) {
        FlowNode* i = current;
        if (i) {
            i->next = nullptr;
            if (!i->parent)
                i = nullptr;
        }
        if (!i) {
            i = NextActive();
            if (!i)
                break;
        }

        FlowArc* a = i->isSink ? Grow<true>(i) : Grow<false>(i);

        m_time++;

        if (!a) {
            current = nullptr;
            continue;
        }

        i->next = i; // stays active: it may have more arcs to the other tree
        current = i;
        Augment(a);

        // Adoption: orphans made while processing one entry are handled before
        // the rest of the list that augmentation produced.
        while (OrphanEntry* e = m_orphanFirst) {
            OrphanEntry* rest = e->next;
            OrphanEntry* restLast = rest ? m_orphanLast : nullptr;
            e->next = nullptr;
            m_orphanLast = e;
            while ((e = m_orphanFirst)) {
                m_orphanFirst = e->next;
                if (!m_orphanFirst)
                    m_orphanLast = nullptr;
                FlowNode* orphan = e->node;
                m_orphanPool.Delete(e);
                if (orphan->isSink)
                    ProcessOrphan<true>(orphan);
                else
                    ProcessOrphan<false>(orphan);
            }
            m_orphanFirst = rest;
            m_orphanLast = restLast;
        }
    }

    m_orphanPool.Release();
    return m_flow;
}
