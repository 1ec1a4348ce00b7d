/*
 * Runs Dijkstra's search from each source node over the band's links and keeps the path with the
 * lowest cost per node, whose pixel positions are then appended to the caller's points. Every
 * search owns its heap and its distance, reached and predecessor arrays, so searches share only
 * the graph members, which must be filled beforehand. The path is rebuilt by walking predecessors
 * back from the first destination settled.
 */
#include <utility>

#include "paths/BoundaryPath.h"
#include "imaging/DiagnosticLog.h"

namespace {

// The distance is the value at push time. A node improved later gets a second entry, and the older
// one shows itself by being larger than the node's current distance.
struct SHeapEntry {
    double distance;
    int node;
};

// Binary min-heap ordered by distance alone. Kept by hand, with the textbook
// sift-up and sift-down, so that ties leave in a fixed, documented order.
class CMinHeap {
public:
    bool Empty() const { return m_entries.empty(); }
    const SHeapEntry& Top() const { return m_entries.front(); }

    void Push(SHeapEntry entry)
    {
        m_entries.push_back(entry);
        std::size_t i = m_entries.size() - 1;
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            // The strict comparison leaves an equal newcomer below its parent.
            if (!(m_entries[i].distance < m_entries[parent].distance))
                break;
            std::swap(m_entries[i], m_entries[parent]);
            i = parent;
        }
    }

    // The heap must not be empty. With one entry left, the front is assigned to itself and
    // removed, and the loop ends at once because left is 1 and n is 0.
    SHeapEntry Pop()
    {
        const SHeapEntry top = m_entries.front();
        m_entries.front() = m_entries.back();
        m_entries.pop_back();
        const std::size_t n = m_entries.size();
        std::size_t i = 0;
        for (;;) {
            const std::size_t left = 2 * i + 1;
            const std::size_t right = left + 1;
            if (left >= n)
                break;
            std::size_t smaller = left;
            if (right < n && m_entries[right].distance < m_entries[left].distance)
                smaller = right;
            if (!(m_entries[smaller].distance < m_entries[i].distance))
                break;
            std::swap(m_entries[i], m_entries[smaller]);
            i = smaller;
        }
        return top;
    }

private:
    std::vector<SHeapEntry> m_entries;
};

void PrintNodeLine(const std::vector<int>& nodes)
{
    for (int node : nodes)
        DiagnosticLog() << node << "--->";
    DiagnosticLog() << std::endl;
}

} // namespace

void CBoundaryPath::FindPath(std::vector<Point2D>& points)
{
    std::vector<int> best;
    double bestMean = 0.0;
    for (int source : m_sourceNodes) {
        std::vector<int> path;
        const double cost = ShortestPath(source, path);
        // A source that reaches no destination has no mean cost; it must not
        // beat one that does.
        if (path.empty())
            continue;
        // Dividing by the node count lets a longer path beat a cheaper one: cost 6 over 4 nodes
        // gives 1.5 and wins against cost 4 over 2 nodes, which gives 2. On a tie the earlier
        // source stays.
        const double mean = cost / static_cast<double>(path.size());
        if (best.empty() || mean < bestMean) {
            best = std::move(path);
            bestMean = mean;
        }
    }
    for (int node : best) {
        const cv::Point& p = m_nodePositions[node];
        points.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
    }
}

double CBoundaryPath::ShortestPath(int source, std::vector<int>& path) const
{
    path.clear();
    if (source < 0 || source >= m_nodeCount)
        return -1.0;

    std::vector<bool> isDestination(m_nodeCount, false);
    for (int node : m_destinationNodes)
        isDestination[node] = true;

    // A reached node may carry an infinite distance (infinite link costs are
    // links), so "reached" is kept apart from the distance.
    std::vector<double> distance(m_nodeCount, 0.0);
    std::vector<bool> reached(m_nodeCount, false);
    std::vector<int> predecessor(m_nodeCount, -1);
    CMinHeap heap;

    distance[source] = 0.0;
    reached[source] = true;
    predecessor[source] = source;
    heap.Push({0.0, source});

    while (!heap.Empty()) {
        const int current = heap.Pop().node;
        // Drops outdated entries that have come to the top. A node pushed at 7 and then at 4 is
        // settled at 4, and its entry of 7 goes here because 7 > 4.
        while (!heap.Empty() && heap.Top().distance > distance[heap.Top().node])
            heap.Pop();

        // Tested on leaving the heap, not on being reached, because a waiting destination can
        // still get a shorter distance. A source that is itself a destination gives a one-node
        // path of cost 0.
        if (isDestination[current]) {
            TracePath(current, source, predecessor, path);
            return distance[current];
        }
        for (int k = m_linkStart[current]; k < m_linkStart[current + 1]; ++k) {
            const int j = m_links[k].to;
            const double d = distance[current] + m_links[k].cost;
            // Distances start at 0, so without the reached test a first visit at a positive cost
            // would not count as an improvement.
            if (!reached[j] || d < distance[j]) {
                reached[j] = true;
                distance[j] = d;
                predecessor[j] = current;
                heap.Push({d, j});
            }
        }
    }
    return -1.0;
}

// The destination must have been reached from the source, or the walk would use a predecessor of
// -1 as an index. With source 2 and predecessors 9 to 5 to 2, reverse is 9, 5, 2 and path is 2, 5,
// 9.
void CBoundaryPath::TracePath(int destination, int source, const std::vector<int>& predecessor,
                              std::vector<int>& path) const
{
    std::vector<int> reverse{destination};
    for (int node = destination; node != source;) {
        node = predecessor[node];
        reverse.push_back(node);
    }
    path.assign(reverse.rbegin(), reverse.rend());

    DiagnosticLog() << " --- reverse path ---" << std::endl;
    PrintNodeLine(reverse);
    DiagnosticLog() << " --- output path ---" << std::endl;
    PrintNodeLine(path);
}
