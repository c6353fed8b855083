// Kept in its own file so that the compiler never sees the replaced operators beside
// the code that calls them.
#include "AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace {
std::uint64_t allocations = 0;
}

std::uint64_t quillsway::AllocationCounter::count() { return allocations; }

void* operator new(std::size_t size) {
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
