#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "imaging/HeapPages.h"

namespace {

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

} // namespace

TEST(HeapPages, MemoryOfOnePressIsTouchedAgainWithoutPageFaultsByTheNext)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#endif
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer brings its own allocator";
    // Sizes a press allocates: a row buffer, a frame's float image, a frame's
    // matrix column arrays. Without the preparation the two larger ones are
    // mappings of their own, given back on free and faulted in afresh.
    for (const size_t bytes : {size_t{64} << 10, size_t{4} << 20, size_t{24} << 20}) {
        SCOPED_TRACE(bytes);
        PrepareHeapForPress();
        void* first = std::malloc(bytes);
        ASSERT_NE(first, nullptr);
        std::memset(first, 1, bytes);
        std::free(first);

        PrepareHeapForPress();
        const long before = MinorFaults();
        void* second = std::malloc(bytes);
        ASSERT_NE(second, nullptr);
        std::memset(second, 2, bytes);
        const long faults = MinorFaults() - before;
        std::free(second);
        EXPECT_LE(faults, 4);
    }
}
