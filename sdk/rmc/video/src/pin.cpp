// The pin base and the list of live pins.
#include "pin.h"

#include <mutex>
#include <thread>
#include <unordered_set>

#include "common.h"
#include "stats.h"

namespace rmc_video::pin {

void writers_lock::lock_shared() {
  for (;;) {
    // The reader counts itself in before testing the flag, while lock() sets the flag before
    // reading the count. So at least one of them sees the other; testing first would let a reader
    // slip in beside a change.
    readers_.fetch_add(1);
    if (!changing_.load()) return;
    readers_.fetch_sub(1);
    while (changing_.load()) std::this_thread::yield();
  }
}

// Waits for all readers to leave, so a thread that holds the lock shared must not call this.
void writers_lock::lock() {
  changers_.lock();
  changing_.store(true);
  while (readers_.load() != 0) std::this_thread::yield();
}

void writers_lock::unlock() {
  // Cleared before the mutex is released; the other way round could wipe the flag a next changer
  // had just set.
  changing_.store(false);
  changers_.unlock();
}

namespace {
writers_lock g_video_pin_lock;
std::unordered_set<const pin_root*> g_video_pins;
}  // namespace

writers_lock& registry::lock() { return g_video_pin_lock; }

pin_root* registry::find(tag_pin_dummy* handle) {
  auto* p = reinterpret_cast<pin_root*>(handle);
  // Compares addresses only, so a stale handle is never dereferenced.
  return g_video_pins.contains(p) ? p : nullptr;
}

void registry::add(pin_root* p) {
  std::unique_lock lock(g_video_pin_lock);
  g_video_pins.insert(p);
}

void registry::remove(pin_root* p) {
  std::unique_lock lock(g_video_pin_lock);
  g_video_pins.erase(p);
}

pin_root::pin_root(const config& cfg, int type)
    : engine_(cfg.engine), stats_(cfg.stats), channel_(cfg.channel), flag_(cfg.flag), type_(type) {}

pin_root::~pin_root() {
  if (started()) RMCV_ERROR("~pin_root() pin has not been stopped, type=[%d]", type_);
}

rmc_error_code pin_root::start() {
  if (started()) RMCV_RAISE("::start pin has not been stopped, type=[%d]", type_);
  if (!engine_) {
    RMCV_ERROR("system is not initilised, type=[%d]", type_);
    return rmc_error_failed;
  }
  const rmc_error_code result = start_me();
  started_.store(result == rmc_error_none, std::memory_order_release);
  return result;
}

bool pin_root::stop() {
  // Logged only: stop_me() still runs below on a pin that was not started.
  if (!started()) RMCV_ERROR("::stop is already stopped or has not been started, type=[%d]", type_);
  if (!engine_) return true;
  const bool result = stop_me();
  if (result) started_.store(false, std::memory_order_release);
  return result;
}

void pin_root::detach() {
  if (!engine_) return;
  try {
    if (started()) stop_me();
  } catch (const std::exception& e) {
    RMCV_ERROR("stop failed: %s", e.what());
  }
  // Cleared even when stop_me() raised, so the destructor finds the pin stopped.
  started_.store(false, std::memory_order_release);
  withdraw();
  // Comes last because stopping and withdrawing may still need the engine; afterwards start()
  // fails and a second detach() returns at once.
  engine_ = nullptr;
}

}  // namespace rmc_video::pin
