#pragma once

#include <cstdint>

// Counts the calls of the global operator new that a benchmark program replaces by
// linking AllocationCounter.cpp.
namespace quillsway::AllocationCounter {

std::uint64_t count();

} // namespace quillsway::AllocationCounter
