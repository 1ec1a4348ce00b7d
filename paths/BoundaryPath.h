#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "segment/Stroke.h"

// Per-frame edge cost images and, for one query, the pixel graph of a band
// around a soft-boundary stroke; FindPath snaps the stroke to the cheapest path.
class CBoundaryPath {
public:
    explicit CBoundaryPath(const cv::Mat& frame);
    ~CBoundaryPath();
    CBoundaryPath(const CBoundaryPath&) = delete;
    CBoundaryPath& operator=(const CBoundaryPath&) = delete;

    // band: 8-bit, 1 channel, frame size, non-zero inside the band.
    void SetGraph(const cv::Mat& band, Point2D source, Point2D destination);
    // Appends the path's pixels, from the source end to the destination end; nothing when there is no path.
    void FindPath(std::vector<Point2D>& points);

    // Cost of the link from pixel p to its 4-neighbour q; NaN where either end has no gradient.
    double CalcLinkCost(cv::Point p, cv::Point q) const;
    // Search from one source node: the path's total cost and its nodes from the
    // source to the first destination settled, or -1 with `path` empty.
    double ShortestPath(int source, std::vector<int>& path) const;

    // False when the frame could not be turned into cost images; such an object finds no path.
    bool IsUsable() const { return m_usable; }
    // The cost images, made on the first call that needs them.
    const cv::Mat& ZeroCrossingCost() const;
    const cv::Mat& GradientCost() const;
    const cv::Mat& VerticalDerivative() const;
    const cv::Mat& HorizontalDerivative() const;

    int NodeCount() const { return m_nodeCount; }
    // Node number of pixel (x, y), -1 outside the band or the image.
    int NodeAt(int x, int y) const;
    const cv::Point& NodePosition(int node) const { return m_nodePositions[node]; }
    const std::vector<int>& SourceNodes() const { return m_sourceNodes; }
    const std::vector<int>& DestinationNodes() const { return m_destinationNodes; }
    // Stored cost of the link from node i to node j, NaN when there is no such link.
    double LinkCost(int i, int j) const;
    // Bytes held by the current graph: node map, node positions and links.
    std::size_t GraphBytes() const;

private:
    struct SLink {
        int to;
        double cost;
    };

    void EnsureCostImages() const;
    void AddPoint(Point2D point, std::vector<int>& list) const;
    void TracePath(int destination, int source, const std::vector<int>& predecessor,
                   std::vector<int>& path) const;

    cv::Mat m_frame;
    mutable bool m_costsReady = false;
    mutable cv::Mat m_fZ;
    mutable cv::Mat m_fG;
    mutable cv::Mat m_V;
    mutable cv::Mat m_H;
    std::vector<int> m_sourceNodes;
    std::vector<int> m_destinationNodes;
    std::vector<cv::Point> m_nodePositions;
    int m_nodeCount = 0;
    std::vector<int> m_nodeMap;
    // The links of node i are m_links[m_linkStart[i] .. m_linkStart[i + 1]), in
    // increasing target node number. Only a node's four neighbours can be linked,
    // so the graph grows with the band rather than with its square.
    std::vector<int> m_linkStart;
    std::vector<SLink> m_links;
    int m_width = 0;
    int m_height = 0;
    bool m_usable = false;
};
