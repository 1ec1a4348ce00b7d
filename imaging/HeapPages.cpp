#include "imaging/HeapPages.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#if defined(__GLIBC__) && defined(__linux__)
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr int kLargestHeapBlock = 32 << 20; // glibc's own ceiling for the setting
constexpr int kGrowthStep = 256 << 20;      // address space only until touched
constexpr int kKeptFree = 512 << 20;

std::mutex g_mutex;
uintptr_t g_advisedFrom = 0;
uintptr_t g_advisedTo = 0;

void AdviseGrowth()
{
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (end == static_cast<uintptr_t>(-1))
        return;
    const uintptr_t from = (g_advisedTo + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = end & ~(kHugePage - 1);
    if (to <= from)
        return;
    // Refused (no THP in this kernel): the pages stay small, nothing else changes.
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0)
        g_advisedTo = to;
}
#endif

} // namespace

void PrepareHeapForPress()
{
#if defined(__GLIBC__) && defined(__linux__)
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_advisedFrom == 0) {
        g_advisedFrom = reinterpret_cast<uintptr_t>(sbrk(0));
        g_advisedTo = g_advisedFrom;
        mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
        mallopt(M_TRIM_THRESHOLD, kKeptFree);
        mallopt(M_TOP_PAD, kGrowthStep);
        UseOneHeapForAllThreads();
        // Make the heap take its first large step now, so that the press
        // that follows finds it advised.
        const size_t top = mallinfo2().keepcost;
        if (void* block = std::malloc(top + (1 << 20)))
            std::free(block);
    }
    AdviseGrowth();
#endif
}

void UseOneHeapForAllThreads()
{
#if defined(__GLIBC__) && defined(__linux__)
    // Worker threads allocate from this heap too: a thread's own arena
    // takes fresh small pages for every block, which cost an accurate
    // command some 6,000 page faults and up to a quarter of its wall time.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseFreeHeap()
{
#if defined(__GLIBC__) && defined(__linux__)
    malloc_trim(0);
#endif
}
