/*
 * Hands out the contour's arrays as equal slices of one cached block, replaced only when the
 * requested count changes.
 */
#include "contour/ReusedContourArrays.h"

#include "imaging/LargeBlocks.h"

ReusedContourArrays::~ReusedContourArrays()
{
    LargeBlockFree(m_block);
}

float* ReusedContourArrays::Scratch(std::size_t count)
{
    if (m_block && m_count == count)
        return m_block;
    // Another frame size: the old block goes first, so that two never coexist.
    LargeBlockFree(m_block);
    // Reset before the early return, so a failed request leaves no dangling pointer for the
    // destructor.
    m_block = nullptr;
    m_count = 0;
    // Dividing avoids the wrap-around that multiplying could cause.
    if (count == 0 || count > static_cast<std::size_t>(-1) / sizeof(float) / kArrays)
        return nullptr;
    m_block = static_cast<float*>(LargeBlockAllocate(count * kArrays * sizeof(float)));
    if (m_block)
        m_count = count;
    return m_block;
}

float* ReusedContourArrays::Allocate(int index, std::size_t count)
{
    if (index < 0 || index >= kArrays)
        return nullptr;
    // A changed count invalidates every slice handed out before.
    float* block = Scratch(count);
    if (!block)
        return nullptr;
    // With count 100, index 2 starts at float 200.
    return block + static_cast<std::size_t>(index) * count;
}

void ReusedContourArrays::Release(float*)
{
}
