/*
 * Tests the large-block allocation functions and the standard allocator built on them. Blocks from
 * one mebibyte upwards must report being mapped, smaller ones must not. Byte patterns written
 * before a reallocation and compared afterwards show whether content survives the move between the
 * two kinds. Sizes that cannot be served must give null from the functions and std::bad_alloc from
 * the allocator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/LargeBlocks.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A byte pattern that differs from position to position and from zero.
uint8_t PatternAt(size_t i)
{
    // The product wraps to eight bits: positions 0, 1 and 2 give 7, 138 and 13. As 131 is odd,
    // values repeat only after 256 positions.
    return static_cast<uint8_t>(i * 131 + 7);
}

void Fill(void* block, size_t bytes)
{
    auto* p = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = PatternAt(i);
}

// Index of the first byte that does not hold the pattern, or `bytes`.
size_t FirstMismatch(const void* block, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != PatternAt(i))
            return i;
    return bytes;
}

struct SizeCase {
    size_t bytes;
    bool mapped;
};

class LargeBlockSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LargeBlockSizes, BlocksAreWritableAlignedZeroedAndMappedFromAMegabyte)
{
    const SizeCase c = GetParam();
    // A request for 0 bytes must also return a block that can be freed.
    void* block = LargeBlockAllocate(c.bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(LargeBlockIsMapped(block), c.mapped);
    Fill(block, c.bytes);
    EXPECT_EQ(FirstMismatch(block, c.bytes), c.bytes);
    LargeBlockFree(block);

    // Rounding up to whole elements of 8 bytes keeps the count above zero: 0 becomes 8 bytes and
    // 100 becomes 104.
    auto* zeroed = static_cast<uint8_t*>(LargeBlockAllocateZeroed(c.bytes / 8 + 1, 8));
    ASSERT_NE(zeroed, nullptr);
    const size_t zeroBytes = (c.bytes / 8 + 1) * 8;
    size_t nonZero = 0;
    for (size_t i = 0; i < zeroBytes; ++i)
        nonZero += zeroed[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    LargeBlockFree(zeroed);
}

// The sizes just below and exactly at one mebibyte pin the threshold.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeBlockSizes,
                         ::testing::Values(SizeCase{0, false}, SizeCase{100, false}, SizeCase{kMiB - 1, false},
                                           SizeCase{kMiB, true}, SizeCase{5 * kMiB + 3, true}));

TEST(LargeBlocks, ReallocationKeepsTheContentAcrossTheMappingThreshold)
{
    // small -> small, small -> mapped, mapped -> larger mapped, mapped -> small
    const std::vector<size_t> sizes = {1000, 4000, 3 * kMiB, 9 * kMiB + 17, 2000};
    size_t held = 0;
    void* block = LargeBlockReallocate(nullptr, sizes[0]);
    ASSERT_NE(block, nullptr);
    Fill(block, sizes[0]);
    held = sizes[0];
    for (size_t k = 1; k < sizes.size(); ++k) {
        // On success the old pointer is given up and only the returned one may be used or freed.
        void* moved = LargeBlockReallocate(block, sizes[k]);
        ASSERT_NE(moved, nullptr) << "step " << k;
        const size_t kept = std::min(held, sizes[k]);
        EXPECT_EQ(FirstMismatch(moved, kept), kept) << "step " << k;
        // Refilling the whole block lets the next step check the newly gained bytes too.
        Fill(moved, sizes[k]);
        block = moved;
        held = sizes[k];
    }
    LargeBlockFree(block);
}

TEST(LargeBlocks, ImpossibleSizesFailWithoutAllocating)
{
    // Count times size exceeds size_t here, so the multiplication itself must be checked.
    EXPECT_EQ(LargeBlockAllocateZeroed(std::numeric_limits<size_t>::max() / 4, 8), nullptr);
    // This size fits, but leaves room for only 10 more bytes of bookkeeping or rounding.
    EXPECT_EQ(LargeBlockAllocate(std::numeric_limits<size_t>::max() - 10), nullptr);
    LargeBlockFree(nullptr);
}

TEST(LargeBlocks, VectorsOnLargeBlocksGrowAcrossTheThresholdAndRefuseImpossibleSizes)
{
    // The elements add up to 4 MiB, so growth passes the threshold.
    std::vector<int32_t, LargeBlockAllocator<int32_t>> values;
    for (int32_t i = 0; i < 1 << 20; ++i)
        values.push_back(i * 3);
    for (int32_t i = 0; i < 1 << 20; i += 997)
        ASSERT_EQ(values[static_cast<size_t>(i)], i * 3);
    EXPECT_TRUE(LargeBlockIsMapped(values.data()));
    LargeBlockAllocator<double> allocator;
    EXPECT_THROW(static_cast<void>(allocator.allocate(std::numeric_limits<size_t>::max() / 4)), std::bad_alloc);
    // Unlike the request above, this byte count does not overflow; it is simply too large to
    // obtain.
    EXPECT_THROW(static_cast<void>(allocator.allocate(std::numeric_limits<size_t>::max() / 16)), std::bad_alloc);
}

} // namespace
