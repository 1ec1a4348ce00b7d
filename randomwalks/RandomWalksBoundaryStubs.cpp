#include <iostream>

#include "randomwalks/RandomWalks.h"

// Placeholders until the second segmentation entry and the boundary editing
// operations exist; they keep the class concrete.

void CRandomWalks::SegmentVariant(bool incremental)
{
    std::cout << "SegmentVariant is not available yet." << std::endl;
}

void CRandomWalks::RefineBoundary()
{
    CSegment::RefineBoundary();
}

void CRandomWalks::ApplySoftBoundary(const std::vector<Point2D>& points)
{
    CSegment::ApplySoftBoundary(points);
}

void CRandomWalks::ApplyHardBoundary()
{
    CSegment::ApplyHardBoundary();
}
