#pragma once

#include <cstddef>

#include "contour/ActiveContour.h"

// The contour's working arrays from the heap, except those whose bit is set in
// `faults` (bit i: array i), which are refused as if memory had run out.
class FailingContourArrays : public ContourArrayAllocator {
public:
    explicit FailingContourArrays(unsigned faults) : m_faults(faults) {}
    float* Allocate(int index, std::size_t count) override
    {
        return ((m_faults >> index) & 1u) ? nullptr : ContourArrayAllocator::Allocate(index, count);
    }

private:
    unsigned m_faults;
};
