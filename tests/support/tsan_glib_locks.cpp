// Under ThreadSanitizer only: glib's mutexes and condition variables, seen.
//
// glib builds GMutex and GCond on futexes and atomics of its own, which
// ThreadSanitizer cannot see, so whatever a library hands from one of its
// threads to another under a GMutex looks unordered. pango matches each new
// font pattern on a thread it starts for it and hands the match to the thread
// laying text out under such a lock; the text layout then reads strings
// fontconfig allocated on that thread. ThreadSanitizer could only drop those
// reports by the writer's stack, and that stack is gone once the matching
// thread has ended and its slot has been given to a later thread, so the
// verdict depended on how many threads had ended in between.
//
// These definitions take the place of glib's in the program (its linker
// options export them): each calls glib's own and tells ThreadSanitizer of
// the acquire or release the lock makes, so those hand-overs are ordered as
// they really are. Nothing is ignored: memory that no lock orders is still
// reported, whoever touches it.
//
// What they cannot see, and what they make look ordered:
// - glib's own calls to these functions are bound inside libglib and never
//   come here; only the calls of the other libraries (GObject, gio,
//   gdk-pixbuf, pango) and of the program do. What glib hands between
//   threads under a GMutex of its own (main contexts, thread pools, async
//   queues, g_once) still looks unordered, as do its bit locks
//   (g_bit_lock, g_pointer_bit_lock) and its atomics.
// - GObject looks a signal's handlers up under one process-wide mutex, and
//   releases it and takes it again around each handler it calls. Once that
//   lock is seen, whatever a thread did before it last released the lock
//   looks ordered before whatever another thread does after it next takes
//   it: code run inside a signal emission (a loader's size-prepared handler,
//   say), and code run before one, looks ordered across threads whenever,
//   between the two accesses, an emission on the one thread let the lock go
//   before an emission on the other took it. Such a race is reported only in
//   a run where the two accesses come that close together, so it may pass
//   many runs. The lock is
//   not held while a handler runs: it orders nothing that handlers on
//   different threads share, whatever ThreadSanitizer concludes.
#if defined(__SANITIZE_THREAD__)
#define MESSENGER_TEST_GLIB_LOCKS_SEEN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MESSENGER_TEST_GLIB_LOCKS_SEEN 1
#endif
#endif

#ifdef MESSENGER_TEST_GLIB_LOCKS_SEEN

#include <dlfcn.h>

#include <cstdint>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

// glib's own definition of a function these replace, looked up in glib
// itself: only a process that has loaded glib calls them, and glib may have
// come with a library opened without adding it to the global scope.
template <typename F>
F glibs(const char* name) {
  void* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  return reinterpret_cast<F>(glib ? dlsym(glib, name) : nullptr);
}

}  // namespace

extern "C" {

void g_mutex_lock(void* mutex) {
  static const auto lock = glibs<void (*)(void*)>("g_mutex_lock");
  lock(mutex);
  __tsan_acquire(mutex);
}

int g_mutex_trylock(void* mutex) {
  static const auto tryLock = glibs<int (*)(void*)>("g_mutex_trylock");
  const int locked = tryLock(mutex);
  if (locked) __tsan_acquire(mutex);
  return locked;
}

void g_mutex_unlock(void* mutex) {
  static const auto unlock = glibs<void (*)(void*)>("g_mutex_unlock");
  __tsan_release(mutex);
  unlock(mutex);
}

// A wait gives the mutex up and takes it again before it returns.
void g_cond_wait(void* cond, void* mutex) {
  static const auto wait = glibs<void (*)(void*, void*)>("g_cond_wait");
  __tsan_release(mutex);
  wait(cond, mutex);
  __tsan_acquire(mutex);
}

int g_cond_wait_until(void* cond, void* mutex, std::int64_t endTime) {
  static const auto waitUntil = glibs<int (*)(void*, void*, std::int64_t)>("g_cond_wait_until");
  __tsan_release(mutex);
  const int signalled = waitUntil(cond, mutex, endTime);
  __tsan_acquire(mutex);
  return signalled;
}

}  // extern "C"

#endif
