#include <gtest/gtest.h>

#include <sys/resource.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "imaging/HeapPages.h"

namespace {

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Writes every byte; the compiler may not drop the writes of a block that is
// only freed afterwards.
void Touch(void* block, size_t bytes, int value)
{
    std::memset(block, value, bytes);
    asm volatile("" : : "r"(block) : "memory");
}

// Resident bytes of this process now.
long ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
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

TEST(HeapPages, ThreadsOfAPressReuseTheSameHeap)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#endif
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer brings its own allocator";
    // A block that the press's thread frees serves a worker thread's block of
    // that size without fresh pages. With an arena per thread the worker
    // starts an arena of its own and faults in every page.
    PrepareHeapForPress();
    constexpr size_t kBytes = size_t{4} << 20;
    void* block = std::malloc(kBytes);
    ASSERT_NE(block, nullptr);
    Touch(block, kBytes, 1);
    std::free(block);
    long faults = -1;
    std::thread([&] {
        const long before = MinorFaults();
        void* workers = std::malloc(kBytes);
        ASSERT_NE(workers, nullptr);
        Touch(workers, kBytes, 2);
        faults = MinorFaults() - before;
        std::free(workers);
    }).join();
    EXPECT_GE(faults, 0);
    EXPECT_LE(faults, 16);
}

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
        Touch(first, bytes, 1);
        std::free(first);

        PrepareHeapForPress();
        const long before = MinorFaults();
        void* second = std::malloc(bytes);
        ASSERT_NE(second, nullptr);
        Touch(second, bytes, 2);
        const long faults = MinorFaults() - before;
        std::free(second);
        EXPECT_LE(faults, 4);
    }
}

TEST(HeapPages, FreedMemoryIsKeptUntilReleasedBeforeALargeAllocation)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#endif
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer brings its own allocator";
    constexpr size_t kBytes = size_t{24} << 20;
    PrepareHeapForPress();
    // A block after it, too large for any free piece of the heap, keeps the
    // freed one from joining the heap's top, which the heap could give back
    // by itself.
    void* freed = std::malloc(kBytes);
    void* kept = std::malloc(size_t{1} << 20);
    ASSERT_NE(freed, nullptr);
    ASSERT_NE(kept, nullptr);
    Touch(freed, kBytes, 1);
    Touch(kept, size_t{1} << 20, 1);
    std::free(freed);
    const long held = ResidentBytes();
    ReleaseFreeHeap();
    const long released = ResidentBytes();
    std::free(kept);
    EXPECT_GE(held - released, static_cast<long>(kBytes / 2));
}
