// A deliberate data race, for the ThreadSanitizer build only: a thread
// writes a name of this program while the test copies it with glib's
// g_strdup, the way pango copies the family names the font code hands it.
// glib is not instrumented, but its copy reads through calls ThreadSanitizer
// intercepts, so the race must be reported through the suppression file
// (a line naming g_strdup would hide it) and fail the binary
// (expect_thread_report.cmake checks both).
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

char gFamily[32] = "Sans";  // deliberately unguarded
std::atomic<bool> gWritten{false};

TEST(ThreadReport, ARaceOnOurStringCopiedByGlibIsReported) {
  std::thread writer([] {
    gFamily[0] = 'D';
    gWritten.store(true, std::memory_order_relaxed);  // orders nothing for ThreadSanitizer
  });
  while (!gWritten.load(std::memory_order_relaxed)) std::this_thread::yield();
  gchar* copy = g_strdup(gFamily);
  EXPECT_NE(copy, nullptr);
  g_free(copy);
  writer.join();
}

}  // namespace
