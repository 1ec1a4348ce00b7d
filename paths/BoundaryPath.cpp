#include "paths/BoundaryPath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "imaging/ImageHelpers.h"
#include "imaging/Rounding.h"
#include "imaging/DiagnosticLog.h"

namespace {

// Zero-crossing map of the Laplacian of the grey image smoothed with a
// Gaussian of the given aperture: 0 at the texture-mask pixel of each sign
// change that lies closer to zero, 1 everywhere else.
cv::Mat ZeroCrossingMap(const cv::Mat& grey, const cv::Mat& textureMask, int kernelSize)
{
    cv::Mat smoothed;
    cv::Mat laplacian;
    // Replicated borders, as the old C smoothing and Laplacian calls used.
    cv::GaussianBlur(grey, smoothed, cv::Size(kernelSize, kernelSize), 0, 0, cv::BORDER_REPLICATE);
    cv::Laplacian(smoothed, laplacian, CV_32F, 3, 1, 0, cv::BORDER_REPLICATE);

    cv::Mat map(grey.size(), CV_32F, cv::Scalar(1.0f));
    for (int y = 1; y < grey.rows - 1; ++y) {
        const uchar* inMask = textureMask.ptr<uchar>(y);
        const float* rows[3] = {laplacian.ptr<float>(y - 1), laplacian.ptr<float>(y), laplacian.ptr<float>(y + 1)};
        float* out = map.ptr<float>(y);
        for (int x = 1; x < grey.cols - 1; ++x) {
            if (inMask[x] == 0)
                continue;
            const float d = rows[1][x];
            if (d == 0.0f || std::isnan(d)) {
                out[x] = 0.0f;
                continue;
            }
            bool otherSide = false;
            bool closerNeighbour = false;
            for (int dy = 0; dy < 3; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 1)
                        continue;
                    const float n = rows[dy][x + dx];
                    if (d > 0.0f) {
                        otherSide = otherSide || n <= 0.0f;
                        closerNeighbour = closerNeighbour || (n < 0.0f && -n < d);
                    } else {
                        otherSide = otherSide || n >= 0.0f;
                        closerNeighbour = closerNeighbour || (n > 0.0f && n < -d);
                    }
                }
            }
            if (otherSide && !closerNeighbour)
                out[x] = 0.0f;
        }
    }
    return map;
}

// Pixels whose distance from their 3 x 3 mean reaches 0.6 of the average
// distance taken over the whole image; border pixels never belong.
cv::Mat TextureMask(const cv::Mat& grey)
{
    const int w = grey.cols;
    const int h = grey.rows;
    cv::Mat dev(grey.size(), CV_64F, cv::Scalar(0.0));
    double sum = 0.0;
    for (int y = 1; y < h - 1; ++y) {
        const float* rows[3] = {grey.ptr<float>(y - 1), grey.ptr<float>(y), grey.ptr<float>(y + 1)};
        double* out = dev.ptr<double>(y);
        for (int x = 1; x < w - 1; ++x) {
            double mean = 0.0;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    mean += rows[dy][x + dx];
            mean /= 9.0;
            const double v = std::abs(rows[1][x] - mean);
            out[x] = v;
            sum += v;
        }
    }
    const double threshold = 0.6 * sum / (static_cast<double>(w) * h);
    cv::Mat mask(grey.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 1; y < h - 1; ++y) {
        const double* in = dev.ptr<double>(y);
        uchar* out = mask.ptr<uchar>(y);
        for (int x = 1; x < w - 1; ++x)
            if (in[x] >= threshold)
                out[x] = 255;
    }
    return mask;
}

} // namespace

CBoundaryPath::CBoundaryPath(const cv::Mat& frame)
{
    m_frame = frame.clone();
    m_width = m_frame.cols;
    m_height = m_frame.rows;

    // An empty or non-8-bit frame cannot be converted either; it fails the same way.
    if (m_frame.empty() || m_frame.depth() != CV_8U
        || (m_frame.channels() != 1 && m_frame.channels() != 3)) {
        DiagnosticLog() << "Cannot handle. Return. " << std::endl;
        return;
    }
    m_usable = true;
}

void CBoundaryPath::EnsureCostImages() const
{
    // Most runs never snap a stroke: the cost images are made on first need.
    if (m_costsReady || !m_usable)
        return;
    m_costsReady = true;
    cv::Mat grey;
    if (m_frame.channels() == 3) {
        cv::Mat grey8;
        cv::cvtColor(m_frame, grey8, cv::COLOR_BGR2GRAY);
        ToFloat(grey8, grey);
    } else {
        ToFloat(m_frame, grey);
    }

    const cv::Mat textureMask = TextureMask(grey);
    const cv::Mat map5 = ZeroCrossingMap(grey, textureMask, 5);
    const cv::Mat map9 = ZeroCrossingMap(grey, textureMask, 9);
    m_fZ = 0.55 * map9 + 0.45 * map5;

    // The edge-stopping map is already low on edges and 1 on flat ground, so
    // it serves as the gradient cost as it stands; its complement would draw
    // paths off the edges they are meant to follow.
    m_fG = cv::Mat::zeros(m_frame.size(), CV_32F);
    m_V = cv::Mat::zeros(m_frame.size(), CV_32F);
    m_H = cv::Mat::zeros(m_frame.size(), CV_32F);
    EdgeStoppingImage(m_frame, m_fG, 1.0f, &m_V, &m_H);
}

const cv::Mat& CBoundaryPath::ZeroCrossingCost() const
{
    EnsureCostImages();
    return m_fZ;
}

const cv::Mat& CBoundaryPath::GradientCost() const
{
    EnsureCostImages();
    return m_fG;
}

const cv::Mat& CBoundaryPath::VerticalDerivative() const
{
    EnsureCostImages();
    return m_V;
}

const cv::Mat& CBoundaryPath::HorizontalDerivative() const
{
    EnsureCostImages();
    return m_H;
}

CBoundaryPath::~CBoundaryPath() = default;

int CBoundaryPath::NodeAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || m_nodeMap.empty())
        return -1;
    return m_nodeMap[static_cast<std::size_t>(y) * m_width + x];
}

double CBoundaryPath::LinkCost(int i, int j) const
{
    if (i < 0 || i >= m_nodeCount)
        return std::numeric_limits<double>::quiet_NaN();
    for (int k = m_linkStart[i]; k < m_linkStart[i + 1]; ++k)
        if (m_links[k].to == j)
            return m_links[k].cost;
    return std::numeric_limits<double>::quiet_NaN();
}

std::size_t CBoundaryPath::GraphBytes() const
{
    return m_nodeMap.capacity() * sizeof(int) + m_nodePositions.capacity() * sizeof(cv::Point)
        + m_linkStart.capacity() * sizeof(int) + m_links.capacity() * sizeof(SLink)
        + (m_sourceNodes.capacity() + m_destinationNodes.capacity()) * sizeof(int);
}

double CBoundaryPath::CalcLinkCost(cv::Point p, cv::Point q) const
{
    EnsureCostImages();
    const double lx = q.x - p.x;
    const double ly = q.y - p.y;
    const double hp = m_H.at<float>(p.y, p.x);
    const double vp = m_V.at<float>(p.y, p.x);
    const double hq = m_H.at<float>(q.y, q.x);
    const double vq = m_V.at<float>(q.y, q.x);
    const double mp = std::sqrt(hp * hp + vp * vp);
    const double mq = std::sqrt(hq * hq + vq * vq);
    if (mp == 0.0 || mq == 0.0)
        return std::numeric_limits<double>::quiet_NaN();

    double dp = (lx * hp - ly * vp) / mp;
    double dq = (lx * hq + ly * vq) / mq;
    if (dp < 0.0) {
        dp = -dp;
        dq = -dq;
    }
    // A zero angle sum gives +infinity, which still counts as a link.
    const double fD = 2.0 / (3.0 * CV_PI * (std::acos(dp) + std::acos(dq)));
    return 0.4 * fD + 0.3 * m_fZ.at<float>(q.y, q.x) + 0.3 * m_fG.at<float>(q.y, q.x);
}

void CBoundaryPath::AddPoint(Point2D point, std::vector<int>& list) const
{
    // Far-off and NaN points round to a pixel outside the image, which NodeAt rejects.
    const int node = NodeAt(RoundCoordinate(point.x), RoundCoordinate(point.y));
    if (node != -1)
        list.push_back(node);
}

void CBoundaryPath::SetGraph(const cv::Mat& band, Point2D source, Point2D destination)
{
    m_sourceNodes.clear();
    m_destinationNodes.clear();
    m_nodePositions.clear();
    m_linkStart.clear();
    m_links.clear();
    m_nodeCount = 0;
    m_nodeMap.assign(static_cast<std::size_t>(m_width) * m_height, -1);
    // Without cost images there is nothing to link.
    if (!m_usable)
        return;
    EnsureCostImages();

    // A band that does not cover the frame pixel for pixel is treated as empty
    // rather than read out of bounds.
    const bool bandFits = band.type() == CV_8UC1 && band.cols == m_width && band.rows == m_height;
    if (bandFits) {
        for (int y = 0; y < m_height; ++y) {
            const uchar* row = band.ptr<uchar>(y);
            for (int x = 0; x < m_width; ++x) {
                if (row[x] != 0) {
                    m_nodeMap[static_cast<std::size_t>(y) * m_width + x] = m_nodeCount++;
                    m_nodePositions.emplace_back(x, y);
                }
            }
        }
    }

    // Neighbours in increasing node number: up, left, right, down.
    static const cv::Point kSteps[4] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    m_linkStart.reserve(static_cast<std::size_t>(m_nodeCount) + 1);
    m_links.reserve(static_cast<std::size_t>(m_nodeCount) * 4);
    for (int i = 0; i < m_nodeCount; ++i) {
        m_linkStart.push_back(static_cast<int>(m_links.size()));
        const cv::Point p = m_nodePositions[i];
        for (const cv::Point& step : kSteps) {
            const cv::Point q = p + step;
            const int j = NodeAt(q.x, q.y);
            if (j == -1)
                continue;
            const double cost = CalcLinkCost(p, q);
            if (cost >= 0.0) // NaN: no link
                m_links.push_back({j, cost});
        }
    }
    m_linkStart.push_back(static_cast<int>(m_links.size()));

    DiagnosticLog() << "source list: " << std::endl;
    AddPoint(source, m_sourceNodes);
    for (int node : m_sourceNodes)
        DiagnosticLog() << node << std::endl;
    DiagnosticLog() << "destination list:" << std::endl;
    AddPoint(destination, m_destinationNodes);
    for (int node : m_destinationNodes)
        DiagnosticLog() << node << std::endl;
}
