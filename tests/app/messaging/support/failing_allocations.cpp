/*
 * Replaces the test binary's global operator new and delete with malloc and free, and makes chosen
 * requests fail. The forms of new defined here lead to allocate(), which compares the size with a
 * global limit and throws on a thread named "PictureDecodes". A FailingAllocations sets that limit
 * for its lifetime, while failures add to a total that outlives it.
 */
#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "fnd/thread.h"

namespace {

// Zero means no limit. Both atomics are constant-initialized, so allocations made during static
// start-up already find them ready.
std::atomic<size_t> gMost{0};
std::atomic<size_t> gFailed{0};

void* allocate(size_t bytes) {
  const size_t most = gMost.load(std::memory_order_relaxed);
  // A request of exactly the limit passes: with 1000, 1000 bytes succeed and 1001 fail. The
  // thread's name is looked up last, so requests within the limit skip that cost.
  if (most != 0 && bytes > most && fnd::Thread::currentName() == "PictureDecodes") {
    gFailed.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would read as memory running out, so an empty request takes
  // one byte.
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace messaging::testing {

// The limit is one global, so keep one instance alive at a time: a second replaces it, and the end
// of either lifts it.
FailingAllocations::FailingAllocations(size_t most) { gMost.store(most); }
FailingAllocations::~FailingAllocations() { gMost.store(0); }
// A running total that no instance resets; compare the values before and after the step under
// test.
size_t FailingAllocations::failed() { return gFailed.load(); }

}  // namespace messaging::testing

void* operator new(size_t bytes) { return allocate(bytes); }
void* operator new[](size_t bytes) { return allocate(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
