/*
 * Computes a minimum cut by growing one search tree from the source and one from the sink. MaxFlow
 * takes an active node and lets Grow extend its tree; when the trees touch, Augment pushes flow
 * along the joined path and cuts off nodes whose link is used up, and ProcessOrphan finds them new
 * parents or frees them. The parent links, the active queue and the m_time stamps are shared by
 * these steps. A second solve needs ResetFlow and new terminal weights first.
 */
#include "segment/FlowGraph.h"

namespace {
constexpr int32_t InfiniteDistance = 1000000000;

inline FlowArcId Sister(FlowArcId a)
{
    // Arcs 6 and 7 are each other's reverse. Pass real arcs only: NoArc (-1) would come out as
    // Terminal (-2).
    return a ^ 1;
}
} // namespace

void FlowGraphOutOfMemory(FlowErrorFunction error)
{
    if (error)
        error("Not enough memory!");
    std::exit(1);
}

CFlowGraph::CFlowGraph(FlowErrorFunction error)
    : m_error(error), m_nodes(error), m_arcs(error), m_arcCaps(error), m_orphanNext(error)
{
}

void CFlowGraph::Reserve(size_t nodes, size_t edges)
{
    // Each edge takes two arc slots, and m_arcCaps runs parallel to m_arcs.
    m_nodes.Reserve(nodes);
    m_arcs.Reserve(2 * edges);
    m_arcCaps.Reserve(2 * edges);
}

// Does nothing for a node whose next link is already set, which MaxFlow uses to keep its current
// node out of the queue.
void CFlowGraph::SetActive(FlowNodeId i)
{
    FlowNode* nodes = m_nodes.Data();
    m_active.Add(i, [nodes](FlowNodeId k) -> FlowNodeId& { return nodes[k].next; });
}

// Nodes that lost their tree while waiting are dropped here, so nothing has to search the queue
// when a node is freed.
FlowNodeId CFlowGraph::NextActive()
{
    FlowNode* nodes = m_nodes.Data();
    return m_active.Take([nodes](FlowNodeId k) -> FlowNodeId& { return nodes[k].next; },
                         [nodes](FlowNodeId k) { return nodes[k].parent != NoArc; });
}

void CFlowGraph::SetOrphanFront(FlowNodeId i)
{
    // The Orphan mark replaces the parent arc at once, so a path walk in ProcessOrphan that
    // reaches this node knows it has no way to the terminal.
    m_nodes[i].parent = Orphan;
    FlowNodeId* next = m_orphanNext.Data();
    m_orphans.AddFront(i, [next](FlowNodeId k) -> FlowNodeId& { return next[k]; });
}

void CFlowGraph::SetOrphanRear(FlowNodeId i)
{
    m_nodes[i].parent = Orphan;
    FlowNodeId* next = m_orphanNext.Data();
    m_orphans.AddRear(i, [next](FlowNodeId k) -> FlowNodeId& { return next[k]; });
}

// Pushes as much flow as the path through middle allows; middle must lead from the source tree to
// the sink tree. With 5 left on middle, 3 on the source side, 4 at the source root, 6 on the sink
// side and trCap -2 at the sink root, the bottleneck is 2: middle keeps 3, and the sink root drops
// to 0 and becomes an orphan.
void CFlowGraph::Augment(FlowArcId middle)
{
    FlowNode* nodes = m_nodes.Data();
    FlowArc* arcs = m_arcs.Data();
    FlowNodeId i;
    FlowArcId a;

    // Bottleneck: the connecting arc, the source-side path, then the sink-side path.
    float bottleneck = arcs[middle].rCap;
    // Parent arcs point towards the root while source-side flow runs away from it, so the capacity
    // that counts here is that of the reverse arc.
    for (i = arcs[Sister(middle)].head;; i = arcs[a].head) {
        a = nodes[i].parent;
        if (a == Terminal)
            break;
        if (bottleneck > arcs[Sister(a)].rCap)
            bottleneck = arcs[Sister(a)].rCap;
    }
    // The walk stops with i on the root, whose trCap is the last capacity on this side.
    if (bottleneck > nodes[i].trCap)
        bottleneck = nodes[i].trCap;
    for (i = arcs[middle].head;; i = arcs[a].head) {
        a = nodes[i].parent;
        if (a == Terminal)
            break;
        if (bottleneck > arcs[a].rCap)
            bottleneck = arcs[a].rCap;
    }
    if (bottleneck > -nodes[i].trCap)
        bottleneck = -nodes[i].trCap;

    arcs[Sister(middle)].rCap += bottleneck;
    // No orphan arises if middle itself is used up, since it is not a parent link of either tree.
    arcs[middle].rCap -= bottleneck;

    for (i = arcs[Sister(middle)].head;; i = arcs[a].head) {
        a = nodes[i].parent;
        if (a == Terminal)
            break;
        arcs[a].rCap += bottleneck;
        arcs[Sister(a)].rCap -= bottleneck;
        // The exact zero test works with floats because the bottleneck is a copy of one of these
        // values, and a value minus itself is 0. SetOrphanFront overwrites the parent link, but
        // the loop goes on through the saved a.
        if (!arcs[Sister(a)].rCap)
            SetOrphanFront(i);
    }
    nodes[i].trCap -= bottleneck;
    if (!nodes[i].trCap)
        SetOrphanFront(i);

    for (i = arcs[middle].head;; i = arcs[a].head) {
        a = nodes[i].parent;
        if (a == Terminal)
            break;
        arcs[Sister(a)].rCap += bottleneck;
        arcs[a].rCap -= bottleneck;
        if (!arcs[a].rCap)
            SetOrphanFront(i);
    }
    nodes[i].trCap += bottleneck;
    if (!nodes[i].trCap)
        SetOrphanFront(i);

    m_flow += bottleneck;
}

// The two trees are mirror images: a source-tree orphan looks for a parent over
// arcs whose reverse has residual capacity, a sink-tree orphan over its own arcs.
template <bool sinkTree>
void CFlowGraph::ProcessOrphan(FlowNodeId i)
{
    // Tries each neighbour in the same tree as a new parent for i and takes the one nearest to the
    // terminal; if there is none, i becomes free and its children become orphans in turn.
    FlowNode* nodes = m_nodes.Data();
    const FlowArc* arcs = m_arcs.Data();
    auto residual = [arcs](FlowArcId a0) { return sinkTree ? arcs[a0].rCap : arcs[Sister(a0)].rCap; };
    FlowArcId bestArc = NoArc;
    int32_t bestDist = InfiniteDistance;

    for (FlowArcId a0 = nodes[i].first; a0 != NoArc; a0 = arcs[a0].next) {
        if (!residual(a0))
            continue;
        FlowNodeId j = arcs[a0].head;
        if ((nodes[j].isSink != 0) != sinkTree || nodes[j].parent == NoArc)
            continue;
        // Length of j's path to the terminal, cut short at nodes already measured this round.
        int32_t d = 0;
        // Counts nodes up to the root, which has distance 1. If j is a child of the root, d ends
        // at 2 and i would get distance 3.
        for (;;) {
            FlowNode& n = nodes[j];
            if (n.TS == m_time) {
                d += n.DIST;
                break;
            }
            const FlowArcId a = n.parent;
            d++;
            if (a == Terminal) {
                n.TS = m_time;
                n.DIST = 1;
                break;
            }
            // This also rejects i's own descendants, whose path runs into i, still marked Orphan;
            // taking one as the parent would close a loop.
            if (a == Orphan) {
                d = InfiniteDistance;
                break;
            }
            j = arcs[a].head;
        }
        if (d < InfiniteDistance) {
            if (d < bestDist) {
                bestArc = a0;
                bestDist = d;
            }
            // Stores the distances along the path just walked, so later walks in this round can
            // stop early.
            for (j = arcs[a0].head; nodes[j].TS != m_time; j = arcs[nodes[j].parent].head) {
                nodes[j].TS = m_time;
                nodes[j].DIST = d--;
            }
        }
    }

    nodes[i].parent = bestArc;
    if (bestArc != NoArc) {
        nodes[i].TS = m_time;
        nodes[i].DIST = bestDist + 1;
        return;
    }
    nodes[i].TS = 0;
    for (FlowArcId a0 = nodes[i].first; a0 != NoArc; a0 = arcs[a0].next) {
        const FlowNodeId j = arcs[a0].head;
        const FlowArcId a = nodes[j].parent;
        if ((nodes[j].isSink != 0) != sinkTree || a == NoArc)
            continue;
        // A neighbour that could still reach i is made active, so that its tree can claim the
        // freed node again.
        if (residual(a0))
            SetActive(j);
        // The test a >= 0 keeps the markers from being used as array indices. Children are
        // recognised by a parent arc that ends at i.
        if (a >= 0 && arcs[a].head == i)
            SetOrphanRear(j);
    }
}

// Growth: extends i's tree over the residual arcs until the trees touch.
// Returns the connecting arc, directed from the source tree to the sink tree,
// or none. The sink tree grows over arcs whose reverse has residual capacity.
template <bool sinkTree>
FlowArcId CFlowGraph::Grow(FlowNodeId i)
{
    FlowNode* nodes = m_nodes.Data();
    const FlowArc* arcs = m_arcs.Data();
    const int32_t ts = nodes[i].TS;
    const int32_t dist = nodes[i].DIST;
    for (FlowArcId a = nodes[i].first; a != NoArc; a = arcs[a].next) {
        if (!(sinkTree ? arcs[Sister(a)].rCap : arcs[a].rCap))
            continue;
        FlowNode& j = nodes[arcs[a].head];
        if (j.parent == NoArc) {
            j.isSink = sinkTree;
            // The arc a leads from i to the new node, so its reverse is the link to the parent.
            j.parent = Sister(a);
            j.TS = ts;
            j.DIST = dist + 1;
            SetActive(arcs[a].head);
        } else if ((j.isSink != 0) != sinkTree) {
            return sinkTree ? Sister(a) : a;
        } else if (j.TS <= ts && j.DIST > dist) {
            // Moves j under i when j's distance is longer than i's and its stamp is no newer: with
            // i at 2, a j at 5 becomes 3.
            j.parent = Sister(a);
            j.TS = ts;
            j.DIST = dist + 1;
        }
    }
    return NoArc;
}

// Leaves the trees alone, as MaxFlow rebuilds them; until then WhatSegment still answers from the
// last solve.
void CFlowGraph::ResetFlow()
{
    FlowArc* arcs = m_arcs.Data();
    const float* caps = m_arcCaps.Data();
    for (size_t a = 0; a < m_arcs.Size(); ++a)
        arcs[a].rCap = caps[a];
    for (size_t i = 0; i < m_nodes.Size(); ++i)
        m_nodes[i].trCap = 0;
    m_flow = 0;
}

// Does not zero m_flow, which already holds what SetTerminalWeights added.
float CFlowGraph::MaxFlow()
{
    m_active.Clear();
    m_orphans = {};
    m_orphanNext.Reserve(m_nodes.Size());
    // Grows the link array to the node count. The new entries need no initial value, since the
    // orphan list writes a link before reading it.
    m_orphanNext.Append(m_nodes.Size() - m_orphanNext.Size());

    FlowNode* nodes = m_nodes.Data();
    const FlowNodeId count = static_cast<FlowNodeId>(m_nodes.Size());
    for (FlowNodeId i = 0; i < count; ++i) {
        FlowNode& n = nodes[i];
        n.next = NoNode;
        n.TS = 0;
        if (n.trCap > 0) {
            n.isSink = 0;
            n.parent = Terminal;
            SetActive(i);
            n.DIST = 1;
        } else if (n.trCap < 0) {
            n.isSink = 1;
            n.parent = Terminal;
            SetActive(i);
            n.DIST = 1;
        } else {
            n.parent = NoArc;
        }
    }
    m_time = 0;

    FlowNodeId current = NoNode;
    for (;;) {
        FlowNodeId i = current;
        if (i != NoNode) {
            // Removes the self-link set after the last augmentation, so that the node can be
            // queued again. If adoption freed the node, another is taken from the queue.
            nodes[i].next = NoNode;
            if (nodes[i].parent == NoArc)
                i = NoNode;
        }
        if (i == NoNode) {
            i = NextActive();
            if (i == NoNode)
                break;
        }

        const FlowArcId a = nodes[i].isSink ? Grow<true>(i) : Grow<false>(i);

        // A new stamp for each pass makes older distances stale. It is at least 1 when orphans are
        // processed, so a TS of 0 counts as not measured.
        m_time++;

        if (a == NoArc) {
            current = NoNode;
            continue;
        }

        nodes[i].next = i; // stays active: it may have more arcs to the other tree
        current = i;
        Augment(a);

        FlowNodeId* orphanNext = m_orphanNext.Data();
        // Adoption must finish before the next Grow, which would take an Orphan mark for
        // membership of a tree.
        m_orphans.Drain([orphanNext](FlowNodeId k) -> FlowNodeId& { return orphanNext[k]; },
                        [this, nodes](FlowNodeId orphan) {
                            if (nodes[orphan].isSink)
                                ProcessOrphan<true>(orphan);
                            else
                                ProcessOrphan<false>(orphan);
                        });
    }

    return m_flow;
}
