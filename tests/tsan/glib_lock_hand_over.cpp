// For the ThreadSanitizer build only: a string a thread makes and hands over
// under glib's mutex, as pango hands a font match from its matching thread to
// the thread laying text out, is ordered for ThreadSanitizer by the test
// binary's own glib lock functions (support/tsan_glib_locks.cpp), whichever
// way the receiver takes the lock. Without them each case is reported and the
// binary fails; a race no lock orders is still reported
// (race_through_glib.cpp).
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

struct HandOver {
  GMutex mutex;
  GCond cond;
  char* made = nullptr;  // guarded by mutex
};

enum class Take { Wait, WaitUntil, TryLock };

// The receiver takes the string under the lock, waiting as `take` says, then
// copies it with glib outside the lock.
char* receive(HandOver& h, Take take) {
  char* made = nullptr;
  switch (take) {
    case Take::Wait:
      g_mutex_lock(&h.mutex);
      while (!h.made) g_cond_wait(&h.cond, &h.mutex);
      made = h.made;
      g_mutex_unlock(&h.mutex);
      break;
    case Take::WaitUntil:
      g_mutex_lock(&h.mutex);
      while (!h.made) g_cond_wait_until(&h.cond, &h.mutex, g_get_monotonic_time() + G_TIME_SPAN_SECOND);
      made = h.made;
      g_mutex_unlock(&h.mutex);
      break;
    case Take::TryLock:
      while (!made) {
        if (!g_mutex_trylock(&h.mutex)) {
          std::this_thread::yield();
          continue;
        }
        made = h.made;
        g_mutex_unlock(&h.mutex);
        if (!made) std::this_thread::yield();
      }
      break;
  }
  return g_strdup(made);
}

// The libraries the binary loads (pango) call the binary's lock functions,
// not glib's own: the binary exports them.
TEST(GlibLockHandOver, LibrariesCallTheBinarysLockFunctions) {
  void* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(nullptr, glib);
  for (const char* name : {"g_mutex_lock", "g_mutex_trylock", "g_mutex_unlock", "g_cond_wait", "g_cond_wait_until"}) {
    SCOPED_TRACE(name);
    void* seen = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(nullptr, seen);
    EXPECT_NE(dlsym(glib, name), seen);
  }
  dlclose(glib);
}

TEST(GlibLockHandOver, AStringHandedOverUnderGlibsMutexIsOrdered) {
  for (Take take : {Take::Wait, Take::WaitUntil, Take::TryLock}) {
    SCOPED_TRACE(static_cast<int>(take));
    HandOver h;
    g_mutex_init(&h.mutex);
    g_cond_init(&h.cond);
    std::thread maker([&h] {
      char* made = g_strdup("DejaVu Sans");
      g_mutex_lock(&h.mutex);
      h.made = made;
      g_cond_signal(&h.cond);
      g_mutex_unlock(&h.mutex);
    });
    char* copy = receive(h, take);
    EXPECT_STREQ("DejaVu Sans", copy);
    g_free(copy);
    maker.join();
    g_free(h.made);
    g_cond_clear(&h.cond);
    g_mutex_clear(&h.mutex);
  }
}

}  // namespace
