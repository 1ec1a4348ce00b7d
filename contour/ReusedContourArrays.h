#pragma once

#include <cstddef>

#include "contour/ActiveContour.h"

// Keeps the contour's working arrays between runs on frames of one size, so
// that a later run neither allocates nor touches fresh pages. The arrays are
// handed out as the last user left them; they are slices of one block, so
// the owner can also lend the block out as scratch before the contour runs.
// Serves one run at a time.
class ReusedContourArrays : public ContourArrayAllocator {
public:
    // The contour asks for the arrays 0 to 8.
    static constexpr int kArrays = 9;

    ReusedContourArrays() = default;
    ReusedContourArrays(const ReusedContourArrays&) = delete;
    ReusedContourArrays& operator=(const ReusedContourArrays&) = delete;
    ~ReusedContourArrays() override;

    float* Allocate(int index, std::size_t count) override;
    // The array stays here for the next run.
    void Release(float* array) override;

    // kArrays * count floats, not zeroed, for work that ends before the contour
    // runs; null when they cannot be had. The contour's arrays overwrite it.
    float* Scratch(std::size_t count);

private:
    float* m_block = nullptr;
    std::size_t m_count = 0;
};
