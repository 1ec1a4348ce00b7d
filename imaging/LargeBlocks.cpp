#include "imaging/LargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kMapFrom = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
// 64 bytes keep the caller's data as aligned as malloc's and on a cache line.
constexpr size_t kHeader = 64;
constexpr uint32_t kMallocTag = 0x4c42484du; // a plain malloc block
constexpr uint32_t kMappedTag = 0x4c424d50u; // a mapping of its own

struct Header {
    uint32_t tag;
    uint32_t unused;
    size_t bytes;       // the caller's size
    void* mapping;      // start of the mapping (mapped blocks)
    size_t mappingSize; // its length
};
static_assert(sizeof(Header) <= kHeader);

Header* HeaderOf(void* block)
{
    return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
}

void* FromMalloc(size_t bytes, bool zero)
{
    void* base = zero ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
    if (!base)
        return nullptr;
    auto* header = static_cast<Header*>(base);
    header->tag = kMallocTag;
    header->bytes = bytes;
    header->mapping = nullptr;
    header->mappingSize = 0;
    return static_cast<char*>(base) + kHeader;
}

void* FromMapping(size_t bytes)
{
    // Over-mapped by one huge page and trimmed, so that the block starts on a
    // huge-page boundary and the kernel can back it with huge pages throughout.
    // It ends at the page after its data: a last huge page the data only begins
    // would be resident in full, so that stretch keeps small pages.
    static const size_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : size_t{4096};
    }();
    size_t wanted = (kHeader + bytes + page - 1) / page * page;
    // A last huge page at least half used is taken whole: one fault instead
    // of hundreds, for at most as much again resident.
    if (wanted % kHugePage >= kHugePage / 2)
        wanted = (wanted + kHugePage - 1) / kHugePage * kHugePage;
    const size_t mapped = wanted + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto rawStart = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (rawStart + kHugePage - 1) / kHugePage * kHugePage;
    if (start > rawStart)
        munmap(raw, start - rawStart);
    const size_t tail = rawStart + mapped - (start + wanted);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(start + wanted), tail);
    void* mapping = reinterpret_cast<void*>(start);
    // Only advice: without huge pages the block still works, with small pages.
    madvise(mapping, wanted, MADV_HUGEPAGE);
    auto* header = static_cast<Header*>(mapping);
    header->tag = kMappedTag;
    header->bytes = bytes;
    header->mapping = mapping;
    header->mappingSize = wanted;
    return static_cast<char*>(mapping) + kHeader;
}

void* Allocate(size_t bytes, bool zero)
{
    if (bytes > std::numeric_limits<size_t>::max() - 2 * kHugePage)
        return nullptr;
    // A fresh mapping reads as zeros already.
    return bytes >= kMapFrom ? FromMapping(bytes) : FromMalloc(bytes, zero);
}

} // namespace

void* LargeBlockAllocate(size_t bytes)
{
    return Allocate(bytes, false);
}

void* LargeBlockAllocateZeroed(size_t count, size_t size)
{
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
        return nullptr;
    return Allocate(count * size, true);
}

void LargeBlockFree(void* block)
{
    if (!block)
        return;
    Header* header = HeaderOf(block);
    if (header->tag == kMappedTag)
        munmap(header->mapping, header->mappingSize);
    else
        std::free(header);
}

void* LargeBlockReallocate(void* block, size_t bytes)
{
    if (!block)
        return LargeBlockAllocate(bytes);
    Header* header = HeaderOf(block);
    if (header->tag == kMallocTag && bytes < kMapFrom) {
        void* base = std::realloc(header, kHeader + bytes);
        if (!base)
            return nullptr;
        static_cast<Header*>(base)->bytes = bytes;
        return static_cast<char*>(base) + kHeader;
    }
    if (header->tag == kMappedTag && bytes <= header->mappingSize - kHeader) {
        header->bytes = bytes;
        return block;
    }
    void* moved = LargeBlockAllocate(bytes);
    if (!moved)
        return nullptr; // the old block stays valid, as with realloc
    std::memcpy(moved, block, header->bytes < bytes ? header->bytes : bytes);
    LargeBlockFree(block);
    return moved;
}

bool LargeBlockIsMapped(const void* block)
{
    return block && HeaderOf(const_cast<void*>(block))->tag == kMappedTag;
}
