/*
 * Turns each blob of a mask into a list of linear pixel indices by painting it into a shared
 * scratch image and scanning its box for the paint.
 */
#include "randomwalks/BlobAdapter.h"

#include "randomwalks/BlobAnalysis.h"

std::vector<MaskRegion> FindMaskRegions(const cv::Mat& mask, int background, double minArea)
{
    std::vector<MaskRegion> regions;
    CBlobResult blobs(mask, cv::Mat(), background);
    if (minArea > 0.0)
        blobs.ExcludeAreaLessThan(minArea);

    // A blob's pixels are those that filling it paints red into a zeroed scratch image.
    cv::Mat scratch = cv::Mat::zeros(mask.size(), CV_8UC3);
    const int width = mask.cols;
    regions.reserve(blobs.GetNumBlobs());
    for (int i = 0; i < blobs.GetNumBlobs(); ++i) {
        const CBlob& blob = blobs.GetBlob(i);
        MaskRegion region;
        region.area = blob.Area();
        blob.FillBlob(scratch, cv::Scalar(0, 0, 255));
        const cv::Rect box = blob.BoundingBox();
        // The blob's box holds differences of coordinates, so a blob on columns 3 to 5 has width 2
        // and needs a span of 3.
        const cv::Rect span(box.x, box.y, box.width + 1, box.height + 1);
        for (int r = span.y; r < span.y + span.height; ++r) {
            const cv::Vec3b* row = scratch.ptr<cv::Vec3b>(r);
            for (int c = span.x; c < span.x + span.width; ++c)
                if (row[c] == cv::Vec3b(0, 0, 255))
                    region.pixels.push_back(r * width + c);
        }
        // Wiping the box keeps this blob's red out of the list of a later blob whose box overlaps
        // it.
        scratch(span).setTo(cv::Scalar::all(0));
        regions.push_back(std::move(region));
    }
    return regions;
}
