/*
 * Labels the components of a mask and traces their outlines in separate passes, then ties each
 * outer outline to its label through the outline's raster-first pixel. Areas come from the outline
 * polygons, while painting consults the label image to tell a blob's own pixels from its holes.
 * The blobs hold that label image through a shared pointer, so a copied blob can still be painted
 * after its result is gone.
 */
#include "randomwalks/BlobAnalysis.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

double CBlob::Area() const
{
    return m_area;
}

cv::Rect CBlob::BoundingBox() const
{
    if (m_outer.empty())
        return cv::Rect();
    const cv::Rect r = cv::boundingRect(m_outer);
    // boundingRect counts pixels, so columns 3 to 5 come back as width 3 and leave here as 2. A
    // one-pixel blob gets width and height 0.
    return cv::Rect(r.x, r.y, r.width - 1, r.height - 1);
}

void CBlob::FillBlob(cv::Mat& image, const cv::Scalar& color, cv::Point offset) const
{
    if (m_outer.empty() || !m_labels || image.depth() != CV_8U)
        return;
    const cv::Rect box = cv::boundingRect(m_outer);
    // The outer polygon filled, restricted to its bounding box.
    cv::Mat inside = cv::Mat::zeros(box.size(), CV_8UC1);
    std::vector<std::vector<cv::Point>> outer{m_outer};
    // The scratch image is only as large as the box, so the outline is shifted to put the box
    // corner at (0, 0).
    cv::drawContours(inside, outer, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                     cv::Point(-box.x, -box.y));

    const int channels = image.channels();
    uchar paint[4];
    for (int k = 0; k < channels && k < 4; ++k)
        paint[k] = cv::saturate_cast<uchar>(color[k]);
    for (int r = 0; r < box.height; ++r) {
        const int y = box.y + r + offset.y;
        if (y < 0 || y >= image.rows)
            continue;
        const uchar* in = inside.ptr<uchar>(r);
        // Labels are read at the blob's own position, while the output row and column include the
        // offset. Target pixels that fall outside the image are skipped.
        const int* label = m_labels->ptr<int>(box.y + r) + box.x;
        uchar* out = image.ptr<uchar>(y);
        for (int c = 0; c < box.width; ++c) {
            const int x = box.x + c + offset.x;
            if (!in[c] || x < 0 || x >= image.cols)
                continue;
            uchar* px = out + static_cast<size_t>(x) * channels;
            // Inside the outline but not part of the component: a hole.
            const bool own = label[c] == m_label;
            for (int k = 0; k < channels; ++k)
                px[k] = own ? paint[k] : 0;
        }
    }
}

CBlobResult::CBlobResult(const cv::Mat& image, const cv::Mat& mask, int background)
{
    if (image.empty() || image.type() != CV_8UC1 || !mask.empty())
        return;

    cv::Mat binary = image != background;
    auto labels = std::make_shared<cv::Mat>();
    cv::connectedComponents(binary, *labels, 8, CV_32S);

    // A zero frame around the mask keeps the outlines of border-touching
    // components whole; the offset maps them back to image coordinates.
    cv::Mat padded;
    cv::copyMakeBorder(binary, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(padded, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE, cv::Point(-1, -1));

    std::vector<std::pair<cv::Point, CBlob>> found;
    for (size_t i = 0; i < contours.size(); ++i) {
        // The two-level hierarchy stores the parent in [3], the first hole in [2] and the next
        // contour of the same level in [0]. A component lying inside another's hole is again
        // top-level and becomes its own blob.
        if (hierarchy[i][3] >= 0)
            continue; // a hole; collected with its parent
        CBlob blob;
        blob.m_outer = contours[i];
        // The polygon runs through pixel centres, so a filled 5 by 5 square has sides of 4 and
        // area 16, not 25.
        double area = std::fabs(cv::contourArea(contours[i]));
        for (int h = hierarchy[i][2]; h >= 0; h = hierarchy[h][0]) {
            blob.m_holes.push_back(contours[h]);
            area -= std::fabs(cv::contourArea(contours[h]));
        }
        blob.m_area = area;
        // The raster-first pixel of a component lies on its outer contour.
        cv::Point first = blob.m_outer.front();
        for (const cv::Point& p : blob.m_outer)
            if (p.y < first.y || (p.y == first.y && p.x < first.x))
                first = p;
        blob.m_labels = labels;
        blob.m_label = labels->at<int>(first.y, first.x);
        found.emplace_back(first, std::move(blob));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
    });
    m_blobs.reserve(found.size());
    for (auto& f : found)
        m_blobs.push_back(std::move(f.second));
}

void CBlobResult::ExcludeAreaLessThan(double limit)
{
    // A blob whose area equals the limit stays, and the survivors keep their order.
    m_blobs.erase(std::remove_if(m_blobs.begin(), m_blobs.end(),
                                 [limit](const CBlob& b) { return b.Area() < limit; }),
                  m_blobs.end());
}
