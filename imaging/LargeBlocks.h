#pragma once
#include <cstddef>
#include <new>

// malloc-style functions for the solver's arrays. Blocks of a megabyte and
// more are mapped on their own and backed by transparent huge pages where the
// system allows it: a factor of a frame's system is some 100 MB written once,
// and with 4 KB pages the first touch of it costs a page fault per 4 KB, on a
// virtual machine a large share of the factorisation. Smaller blocks come from
// malloc. Every block carries a small header, so a pointer must go back to
// the LargeBlock* functions, never to free(). Zeroed blocks are zero on return.
void* LargeBlockAllocate(size_t bytes);
void* LargeBlockAllocateZeroed(size_t count, size_t size);
void* LargeBlockReallocate(void* block, size_t bytes);
void LargeBlockFree(void* block);

// Whether `block` came from a mapping of its own (for tests).
bool LargeBlockIsMapped(const void* block);

// For std::vector and friends holding a frame's worth of values.
template <typename T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* block = LargeBlockAllocate(n * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { LargeBlockFree(block); }
    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};
