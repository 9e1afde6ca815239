// For the ThreadSanitizer build only, in a process of its own: the first
// pictures a process decodes are decoded on several threads at once, as the
// display-image and photo queues do after a sign-in. gdk-pixbuf and GObject
// guard their shared tables (formats, loaders loaded on first use, connected
// signal handlers) with glib's own locks, which ThreadSanitizer sees through
// the glib lock functions every test binary takes (support/tsan_glib_locks.cpp);
// the decoding takes no lock of its own, as in every build, and must not be
// reported (the binary fails on any report).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "ui/image.h"

namespace {

// A 1 x 1 GIF (its loader is a module of its own, loaded on first use).
const std::vector<uint8_t> kGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                   0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
                                   0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

TEST(FirstDecodes, OnSeveralThreadsAtOnceAreNotReported) {
  // Written by cairo, which does not go through gdk-pixbuf.
  const std::vector<uint8_t> png = ui::Image::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFF336699u)).encodePNG();
  ASSERT_FALSE(png.empty());
  constexpr int kThreads = 6;
  std::atomic<bool> go{false};
  std::vector<int> widths(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      const ui::Image image = ui::Image::decode(i % 2 == 0 ? png : kGif);
      widths[static_cast<size_t>(i)] = image.pixelWidth();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(widths[static_cast<size_t>(i)], i % 2 == 0 ? 2 : 1) << "thread " << i;
}

}  // namespace
