#pragma once

#include <cstdint>

// The two lists of the augmenting-path search, threaded through a per-node
// link that each graph keeps where its layout wants it; `link(i)` returns a
// reference to node i's link.

// Active nodes: a queue in two halves. Nodes join the second half and are taken
// from the first; when the first runs dry the halves swap. A node's link is
// itself when it is last, None when it is not queued.
struct FlowActiveQueue {
    static constexpr int32_t None = -1;
    int32_t first[2] = {None, None};
    int32_t last[2] = {None, None};

    void Clear()
    {
        first[0] = last[0] = first[1] = last[1] = None;
    }

    template <class Link>
    void Add(int32_t i, Link link)
    {
        if (link(i) != None)
            return;
        if (last[1] != None)
            link(last[1]) = i;
        else
            first[1] = i;
        last[1] = i;
        link(i) = i;
    }

    // The next queued node that is still in a tree (inTree(i)), or None.
    template <class Link, class InTree>
    int32_t Take(Link link, InTree inTree)
    {
        for (;;) {
            int32_t i = first[0];
            if (i == None) {
                first[0] = i = first[1];
                last[0] = last[1];
                first[1] = last[1] = None;
                if (i == None)
                    return None;
            }
            if (link(i) == i)
                first[0] = last[0] = None;
            else
                first[0] = link(i);
            link(i) = None;
            if (inTree(i))
                return i;
        }
    }
};

// Orphans waiting for adoption (a node is on it at most once: only a node that
// has a parent becomes an orphan).
struct FlowOrphanList {
    static constexpr int32_t None = -1;
    int32_t first = None;
    int32_t last = None;

    template <class Link>
    void AddFront(int32_t i, Link link)
    {
        link(i) = first;
        if (first == None)
            last = i;
        first = i;
    }

    template <class Link>
    void AddRear(int32_t i, Link link)
    {
        link(i) = None;
        if (last != None)
            link(last) = i;
        else
            first = i;
        last = i;
    }

    // Adopts every orphan: those that processing one entry adds are handled
    // before the rest of the list that augmentation produced.
    template <class Link, class Process>
    void Drain(Link link, Process process)
    {
        while (first != None) {
            const int32_t head = first;
            const int32_t rest = link(head);
            const int32_t restLast = rest != None ? last : None;
            link(head) = None;
            last = head;
            while (first != None) {
                const int32_t orphan = first;
                first = link(orphan);
                if (first == None)
                    last = None;
                process(orphan);
            }
            first = rest;
            last = restLast;
        }
    }
};
