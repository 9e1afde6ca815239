// Counts every heap allocation made through operator new: gAllocations over
// all threads, tAllocations for the calling thread only (other threads may
// allocate for their own reasons while a benchmark runs). The operators are
// replaced for the whole program, so include this from the one source file
// of a benchmark program, and only there.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> gAllocations{0};
thread_local uint64_t tAllocations = 0;
}  // namespace

// GCC pairs the replaced operator new with free() below and warns; the pair
// is malloc/free throughout, so the warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  ++tAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
