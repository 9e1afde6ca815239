// What decoding one picture may cost, and a meter of what it did cost: the
// peak of the bytes held on the heap above where the decode started (every
// allocation and free counted, through the sanitizer runtime's hooks, so a
// decode of many middling allocations shows as well as one huge one) and
// the processor time of the decoding thread. Shared by the picture tests
// and the picture fuzz targets.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image_decoder.h"
#include "image_icon.h"
#include "ui/image.h"

extern "C" {
// The sanitizer runtimes' allocator interface; absent from a build without one.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

namespace ui::testing {

// A picture's budget in the calling process, which checks the bytes and
// takes the decoder program's answer: a fixed allowance, what its pixels
// justify (the picture handed out) and what its bytes justify (a copy or
// two of them); in processor time, a second and what its pixels justify.
// `sourcePixels` is what its header claims, when the path accepts that
// many; a picture refused for its size has the allowance only. The decode
// itself runs in the decoder program under its own limits; the wall-clock
// time of the whole decode is held to the decoder's deadline for a picture
// of the path's cap (`maxSourcePixels`), and a little for starting and
// reaping it. The meter needs a sanitizer runtime, so these are the
// figures of a sanitizer build.
struct DecodeBudget {
  int64_t heapBytes = 0;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

inline DecodeBudget decodeBudget(int64_t sourcePixels, size_t fileBytes, int64_t maxSourcePixels) {
  return {int64_t{16} * 1024 * 1024 + 32 * sourcePixels + 4 * static_cast<int64_t>(fileBytes),
          1.0 + 100e-9 * static_cast<double>(sourcePixels),
          detail::decodeLimits(maxSourcePixels, 0).wallSeconds + 2.0};
}

// The pixels a path's budget grants a picture: what its header claims, or
// nothing when it claims none it can read or more than the path's cap. Of
// an icon file, what the entry chosen for a picture drawn at `fit` pixels
// (0: its own size) claims: a PNG entry's own header, a bitmap's the
// directory's size.
inline int64_t budgetedPixels(std::span<const uint8_t> bytes, int64_t maxSourcePixels, int fit = 0) {
  if (detail::isIconFile(bytes)) {
    const auto entry = detail::chooseIconEntry(bytes, fit, fit);
    if (!entry) return 0;
    if (entry->png) return budgetedPixels(entry->data, maxSourcePixels);
    const int64_t pixels = int64_t{entry->width} * entry->height;
    return pixels <= maxSourcePixels ? pixels : 0;
  }
  const auto claimed = Image::pixelSizeOf(bytes);
  const int64_t pixels = claimed ? int64_t{claimed->width} * claimed->height : 0;
  return pixels <= maxSourcePixels ? pixels : 0;
}

namespace budget_detail {
inline std::atomic<int64_t> heldBytes{0};
inline std::atomic<int64_t> peakBytes{0};
inline std::atomic<bool> watching{false};

inline void onMalloc(const volatile void*, size_t size) {
  const int64_t now = heldBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                      static_cast<int64_t>(size);
  if (!watching.load(std::memory_order_relaxed)) return;
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

inline void onFree(const volatile void* p) {
  if (p) heldBytes.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

inline bool installed() {
  static const bool ok = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                         __sanitizer_get_allocated_size != nullptr &&
                         __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  return ok;
}

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace budget_detail

struct DecodeCost {
  int64_t peakHeapBytes = 0;  // above what was held when it started
  double cpuSeconds = 0;      // of this thread
  double wallSeconds = 0;     // the decoder program's time included
};

// Runs `decode` on this thread and measures it; none when no sanitizer
// runtime counts the heap (the caller says so rather than pass).
template <typename F>
std::optional<DecodeCost> measureDecode(F&& decode) {
  using namespace budget_detail;
  if (!installed()) return std::nullopt;
  const int64_t start = heldBytes.load(std::memory_order_relaxed);
  peakBytes.store(start, std::memory_order_relaxed);
  watching.store(true, std::memory_order_relaxed);
  const double cpuStart = threadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  decode();
  const double cpu = threadCpuSeconds() - cpuStart;
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
  watching.store(false, std::memory_order_relaxed);
  return DecodeCost{std::max<int64_t>(0, peakBytes.load(std::memory_order_relaxed) - start), cpu, wall.count()};
}

}  // namespace ui::testing
