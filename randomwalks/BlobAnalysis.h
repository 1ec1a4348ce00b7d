#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

// Connected pieces of a binary mask: the 8-connected components of the pixels
// whose value differs from a background value, each with its outer contour and
// the contours of its holes (traced through pixel centres).
class CBlob {
public:
    // Polygon area of the outer contour minus that of every hole; a blob of one
    // pixel, or a one-pixel-wide line, has area 0.
    double Area() const;
    // x, y: the smallest coordinates of the outer contour; width, height: the
    // largest minus the smallest, so the box spans x..x+width and y..y+height inclusive.
    cv::Rect BoundingBox() const;
    // Paints the blob's pixels in `color` and its holes (with anything inside
    // them) in 0; nothing else is touched. `image` is 8-bit, 1 or 3 channels.
    void FillBlob(cv::Mat& image, const cv::Scalar& color, cv::Point offset = cv::Point(0, 0)) const;

private:
    friend class CBlobResult;

    std::vector<cv::Point> m_outer;
    std::vector<std::vector<cv::Point>> m_holes;
    // Component labels of the whole mask, shared by the blobs of one result.
    std::shared_ptr<const cv::Mat> m_labels;
    int m_label = 0;
    double m_area = 0.0;
};

class CBlobResult {
public:
    CBlobResult() = default;
    // `image`: 8-bit one-channel mask. `mask` must be empty (no mask image).
    // An unusable input yields no blobs.
    CBlobResult(const cv::Mat& image, const cv::Mat& mask, int background);

    // Drops every blob whose area is below `limit`.
    void ExcludeAreaLessThan(double limit);

    int GetNumBlobs() const { return static_cast<int>(m_blobs.size()); }
    // Blobs in labelling order: by the raster position of their first pixel.
    const CBlob& GetBlob(int index) const { return m_blobs[index]; }

private:
    std::vector<CBlob> m_blobs;
};
