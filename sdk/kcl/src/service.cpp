// Service objects: the live-handle registry, signature checks and the waits
// of synchronous requests.
#include "kcl/sf/service.h"

#include <mutex>
#include <unordered_set>

#include "fnd/run_loop.h"
#include "pump_list.h"

namespace kcl::sf {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_set<const service*> live;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void log_corrupted() {
  kcl_log_error("KCL", "kcl::smx::event_queue& kcl::sf::service::get_queue()", "%s", "the service is corrupted");
}

// Long enough to stand for "without limit".
constexpr fnd::Ms kForever(365LL * 24 * 3600 * 1000);

}  // namespace

service::service(int flag, const char* category, const char* log_name)
    : signature(service_signature), thread_flag(flag), category_(category), log_name_(log_name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.insert(this);
}

service::~service() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.erase(this);
  }
  signature = 0;
}

smx::event_queue& service::get_queue() {
  if (signature != service_signature) log_corrupted();
  return queue_;
}

service* service::from_handle(tag_service_handle* handle) {
  auto* s = reinterpret_cast<service*>(handle);
  bool live;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    live = handle && r.live.count(s) > 0;
  }
  // A released or foreign pointer is never read.
  if (!live || s->signature != service_signature) {
    log_corrupted();
    return nullptr;
  }
  return s;
}

int service::wait_for_completion(isystem& target, int ms) {
  await(*target.completion(), ms);
  return 0;
}

bool service::await(complete_event& completion, int ms) {
  if (machine_ && machine_->is_processing_on_current_thread()) {
    // The request sits behind the very handler that waits for it.
    kcl_log_error(category_, log_name_, "%s", "synchronous request from the machine's own thread refused");
    return false;
  }
  fnd::RunLoop* loop = queue_.run_loop();
  // Every SDK timer runs on the main run loop, and the machine may be waiting
  // for one of them to end the request (an answer that never comes): on the
  // main thread that loop turns while waiting, wherever the machine runs.
  if (!(loop && loop->isCurrent()) && fnd::RunLoop::main().isCurrent()) loop = &fnd::RunLoop::main();
  if (loop && loop->isCurrent()) {
    // This thread serves the machine or the timers: keep its loop turning,
    // woken by the completion itself.
    completion.set_waiting_loop(loop);
    const bool done = loop->runUntil([&] { return completion.wait(0); }, ms < 0 ? kForever : fnd::Ms(ms));
    completion.set_waiting_loop(nullptr);
    return done;
  }
  return completion.wait(ms);
}

// Sets the signal and hands a waiting loop an empty piece of work, rather
// than a bare wake-up: queued work ends the loop's wait even when it comes
// before the loop begins waiting. The loop is counted before the signal is
// set, so a waiter that sees the signal stays (with its loop) until the work
// is handed over; no lock is held across perform, which runs the loop's wake
// observer.
void complete_event::signal() {
  fnd::RunLoop* loop = nullptr;
  {
    std::lock_guard lock(loop_mutex_);
    loop = waiting_loop_;
    if (loop) ++wakers_;
  }
  signal_.set();
  if (!loop) return;
  loop->perform([] {});
  std::lock_guard lock(loop_mutex_);
  --wakers_;
  waking_done_.notify_all();
}

bool release_service(tag_service_handle* handle, const char* category, const char* log_name) {
  kcl_log_info(category, log_name, "%s", "releasing service");
  if (handle) {
    service* s = service::from_handle(handle);
    if (!s) return false;
    if (s->machine_object() && s->machine_object()->is_processing_on_current_thread()) {
      // The handler that asks would be destroyed while it runs.
      kcl_log_error(category, log_name, "%s", "a service cannot be released from inside its own handlers");
      return false;
    }
    std::unique_ptr<service> gone(s);
  }
  kcl_log_info(category, log_name, "%s", "service released");
  return true;
}

void pump_services(smx::state_machine_base* machine) {
  if (machine) {
    pumplist::add(machine);
  } else {
    pumplist::pump_once();
  }
}

}  // namespace kcl::sf
