#include "segment/GridFlowGraph.h"

#include <cstring>

namespace {
constexpr int32_t InfiniteDistance = 1000000000;
} // namespace

CGridFlowGraph::CGridFlowGraph(int width, int height, FlowErrorFunction error)
    : m_width(width > 0 ? width : 0),
      m_height(height > 0 ? height : 0),
      m_stride(m_width + 2),
      m_count(0),
      m_nodes(nullptr)
{
    const size_t count = static_cast<size_t>(m_width + 2) * static_cast<size_t>(m_height + 2);
    // Links are addressed as node * 8 + direction in 32 bits.
    if (count > static_cast<size_t>(INT32_MAX / 8))
        FlowGraphOutOfMemory(error);
    m_count = static_cast<int32_t>(count);
    for (int d = 0; d < 8; ++d)
        m_offset[d] = DirY(d) * m_stride + DirX(d);
    m_nodes.reset(static_cast<Node*>(std::aligned_alloc(alignof(Node), count * sizeof(Node))));
    if (!m_nodes)
        FlowGraphOutOfMemory(error);
    Clear();
}

void CGridFlowGraph::Clear()
{
    std::memset(static_cast<void*>(m_nodes.get()), 0, static_cast<size_t>(m_count) * sizeof(Node));
    for (int32_t i = 0; i < m_count; ++i)
        m_nodes[i].parent = Free;
    m_flow = 0;
}

void CGridFlowGraph::SetActive(int32_t i)
{
    Node* nodes = m_nodes.get();
    m_active.Add(i, [nodes](int32_t k) -> int32_t& { return nodes[k].next; });
}

int32_t CGridFlowGraph::NextActive()
{
    Node* nodes = m_nodes.get();
    return m_active.Take([nodes](int32_t k) -> int32_t& { return nodes[k].next; },
                         [nodes](int32_t k) { return nodes[k].parent != Free; });
}

void CGridFlowGraph::SetOrphanFront(int32_t i)
{
    Node* nodes = m_nodes.get();
    nodes[i].parent = Orphan;
    m_orphans.AddFront(i, [nodes](int32_t k) -> int32_t& { return nodes[k].orphanNext; });
}

void CGridFlowGraph::SetOrphanRear(int32_t i)
{
    Node* nodes = m_nodes.get();
    nodes[i].parent = Orphan;
    m_orphans.AddRear(i, [nodes](int32_t k) -> int32_t& { return nodes[k].orphanNext; });
}

// The connecting link runs from `tail` (source tree) in direction d to the sink tree.
void CGridFlowGraph::Augment(int32_t tail, int d)
{
    Node* nodes = m_nodes.get();
    const int32_t head = tail + m_offset[d];

    // Bottleneck: the connecting link, the source-side path (flow runs from
    // parent to child), then the sink-side path (from child to parent).
    float bottleneck = nodes[tail].rc[d];
    int32_t i = tail;
    for (int p = nodes[i].parent; p != Terminal; p = nodes[i].parent) {
        const int32_t parent = i + m_offset[p];
        if (bottleneck > nodes[parent].rc[7 - p])
            bottleneck = nodes[parent].rc[7 - p];
        i = parent;
    }
    if (bottleneck > nodes[i].trCap)
        bottleneck = nodes[i].trCap;
    i = head;
    for (int p = nodes[i].parent; p != Terminal; p = nodes[i].parent) {
        if (bottleneck > nodes[i].rc[p])
            bottleneck = nodes[i].rc[p];
        i += m_offset[p];
    }
    if (bottleneck > -nodes[i].trCap)
        bottleneck = -nodes[i].trCap;

    nodes[head].rc[7 - d] += bottleneck;
    nodes[tail].rc[d] -= bottleneck;

    i = tail;
    for (int p = nodes[i].parent; p != Terminal; p = nodes[i].parent) {
        const int32_t parent = i + m_offset[p];
        nodes[i].rc[p] += bottleneck;
        float& toChild = nodes[parent].rc[7 - p];
        toChild -= bottleneck;
        if (!toChild)
            SetOrphanFront(i);
        i = parent;
    }
    nodes[i].trCap -= bottleneck;
    if (!nodes[i].trCap)
        SetOrphanFront(i);

    i = head;
    for (int p = nodes[i].parent; p != Terminal; p = nodes[i].parent) {
        const int32_t parent = i + m_offset[p];
        nodes[parent].rc[7 - p] += bottleneck;
        float& toParent = nodes[i].rc[p];
        toParent -= bottleneck;
        if (!toParent)
            SetOrphanFront(i);
        i = parent;
    }
    nodes[i].trCap += bottleneck;
    if (!nodes[i].trCap)
        SetOrphanFront(i);

    m_flow += bottleneck;
}

// A source-tree orphan looks for a parent over links into it that have
// residual capacity, a sink-tree orphan over its own links out.
template <bool sinkTree>
void CGridFlowGraph::ProcessOrphan(int32_t i)
{
    Node* nodes = m_nodes.get();
    auto residual = [&](int d) {
        return sinkTree ? nodes[i].rc[d] : nodes[i + m_offset[d]].rc[7 - d];
    };
    int bestDir = Free;
    int32_t bestDist = InfiniteDistance;

    for (int d0 = 0; d0 < 8; ++d0) {
        if (!residual(d0))
            continue;
        int32_t j = i + m_offset[d0];
        if ((nodes[j].isSink != 0) != sinkTree || nodes[j].parent == Free)
            continue;
        // Length of j's path to the terminal, cut short at nodes already measured this round.
        int32_t dist = 0;
        for (;;) {
            Node& n = nodes[j];
            if (n.TS == m_time) {
                dist += n.DIST;
                break;
            }
            const int p = n.parent;
            dist++;
            if (p == Terminal) {
                n.TS = m_time;
                n.DIST = 1;
                break;
            }
            if (p == Orphan) {
                dist = InfiniteDistance;
                break;
            }
            j += m_offset[p];
        }
        if (dist < InfiniteDistance) {
            if (dist < bestDist) {
                bestDir = d0;
                bestDist = dist;
            }
            for (j = i + m_offset[d0]; nodes[j].TS != m_time; j += m_offset[nodes[j].parent]) {
                nodes[j].TS = m_time;
                nodes[j].DIST = dist--;
            }
        }
    }

    nodes[i].parent = static_cast<int8_t>(bestDir);
    if (bestDir != Free) {
        nodes[i].TS = m_time;
        nodes[i].DIST = bestDist + 1;
        return;
    }
    nodes[i].TS = 0;
    for (int d0 = 0; d0 < 8; ++d0) {
        const int32_t j = i + m_offset[d0];
        const int p = nodes[j].parent;
        if ((nodes[j].isSink != 0) != sinkTree || p == Free)
            continue;
        if (residual(d0))
            SetActive(j);
        if (p == 7 - d0)
            SetOrphanRear(j);
    }
}

// Growth: extends i's tree over the residual links until the trees touch.
// On contact, returns the connecting link (tail in the source tree, direction).
template <bool sinkTree>
bool CGridFlowGraph::Grow(int32_t i, int32_t& tail, int& dir)
{
    Node* nodes = m_nodes.get();
    const int32_t ts = nodes[i].TS;
    const int32_t dist = nodes[i].DIST;
    for (int d = 0; d < 8; ++d) {
        const int32_t j = i + m_offset[d];
        if (!(sinkTree ? nodes[j].rc[7 - d] : nodes[i].rc[d]))
            continue;
        Node& n = nodes[j];
        if (n.parent == Free) {
            n.isSink = sinkTree;
            n.parent = static_cast<int8_t>(7 - d);
            n.TS = ts;
            n.DIST = dist + 1;
            SetActive(j);
        } else if ((n.isSink != 0) != sinkTree) {
            tail = sinkTree ? j : i;
            dir = sinkTree ? 7 - d : d;
            return true;
        } else if (n.TS <= ts && n.DIST > dist) {
            n.parent = static_cast<int8_t>(7 - d);
            n.TS = ts;
            n.DIST = dist + 1;
        }
    }
    return false;
}

void CGridFlowGraph::Adopt()
{
    Node* nodes = m_nodes.get();
    m_orphans.Drain([nodes](int32_t k) -> int32_t& { return nodes[k].orphanNext; },
                    [this, nodes](int32_t orphan) {
                        if (nodes[orphan].isSink)
                            ProcessOrphan<true>(orphan);
                        else
                            ProcessOrphan<false>(orphan);
                    });
}

// Pushes flow along the paths source -> i -> j -> sink between neighbours, in
// one sweep over the grid. On graphs whose pixels nearly all have terminal
// capacity, most of the flow takes such paths, and here it needs no trees, no
// queue and no orphans. The search then starts from the residual graph; any
// flow is a valid start, so the maximum flow is the same.
void CGridFlowGraph::PushToNeighbours()
{
    Node* nodes = m_nodes.get();
    for (int32_t i = 0; i < m_count; ++i) {
        float excess = nodes[i].trCap;
        if (excess <= 0)
            continue;
        for (int d = 0; d < 8; ++d) {
            const int32_t j = i + m_offset[d];
            const float deficit = -nodes[j].trCap;
            float& link = nodes[i].rc[d];
            if (deficit <= 0 || link <= 0)
                continue;
            float push = link < excess ? link : excess;
            if (push > deficit)
                push = deficit;
            link -= push;
            nodes[j].rc[7 - d] += push;
            nodes[j].trCap += push;
            excess -= push;
            m_flow += push;
            if (excess <= 0)
                break;
        }
        nodes[i].trCap = excess;
    }
}

float CGridFlowGraph::MaxFlow()
{
    PushToNeighbours();

    m_active.Clear();
    m_orphans = {};

    Node* nodes = m_nodes.get();
    for (int32_t i = 0; i < m_count; ++i) {
        Node& n = nodes[i];
        nodes[i].next = NoNode;
        n.TS = 0;
        n.DIST = 1;
        if (n.trCap != 0) {
            n.isSink = n.trCap < 0;
            n.parent = Terminal;
            SetActive(i);
        } else {
            n.parent = Free;
        }
    }
    m_time = 0;

    int32_t current = NoNode;
    for (;;) {
        int32_t i = current;
        if (i != NoNode) {
            nodes[i].next = NoNode;
            if (nodes[i].parent == Free)
                i = NoNode;
        }
        if (i == NoNode) {
            i = NextActive();
            if (i == NoNode)
                break;
        }

        int32_t tail = NoNode;
        int dir = 0;
        const bool touched = nodes[i].isSink ? Grow<true>(i, tail, dir) : Grow<false>(i, tail, dir);

        m_time++;

        if (!touched) {
            current = NoNode;
            continue;
        }

        nodes[i].next = i; // stays active: it may have more links to the other tree
        current = i;
        Augment(tail, dir);
        Adopt();
    }

    return static_cast<float>(m_flow);
}
