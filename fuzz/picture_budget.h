// The picture fuzz targets' budget check: a decode whose heap peak or
// processor time in this process passes what the picture's own size
// justifies, or whose wall-clock time (the decoder program's included)
// passes the decoder's deadline for the path's cap (see decode_budget.h),
// aborts, so libFuzzer keeps the input as a crash. The peak counts every
// allocation and free of the decode, so a decode of many middling
// allocations fails as one huge allocation does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <span>

#include "decode_budget.h"
#include "ui/image.h"

// `fit`: the side the picture is drawn at (0: its own size).
template <typename F>
ui::Image decodeWithinBudget(std::span<const uint8_t> bytes, int64_t maxSourcePixels, int fit, F&& decode) {
  const ui::testing::DecodeBudget budget = ui::testing::decodeBudget(
      ui::testing::budgetedPixels(bytes, maxSourcePixels, fit), bytes.size(), maxSourcePixels);
  ui::Image image;
  const auto cost = ui::testing::measureDecode([&] { image = decode(); });
  if (!cost) {
    std::fprintf(stderr, "no sanitizer runtime counts the heap: the decode budget cannot be checked\n");
    std::abort();
  }
  if (cost->peakHeapBytes > budget.heapBytes || cost->cpuSeconds > budget.cpuSeconds ||
      cost->wallSeconds > budget.wallSeconds) {
    std::fprintf(stderr,
                 "decode over its budget: heap peak %lld bytes of %lld allowed, %.2f s of processor time of %.2f "
                 "allowed, %.2f s in all of %.2f allowed, for %zu bytes\n",
                 static_cast<long long>(cost->peakHeapBytes), static_cast<long long>(budget.heapBytes),
                 cost->cpuSeconds, budget.cpuSeconds, cost->wallSeconds, budget.wallSeconds, bytes.size());
    std::abort();
  }
  return image;
}
