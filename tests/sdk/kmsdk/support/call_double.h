// A call service the handle tests bind to: idle until api::start, running
// (its entry reports state 3 through the callback list) until api::stop,
// then final, whose entry completes the call_system. The call_system records the ids
// it saw and counts registrations and removals.
#pragma once

#include <mutex>
#include <vector>

#include "kcl/sf/service.h"
#include "kmsdk/events.h"
#include "kmsdk/session.h"

namespace calldouble {

// Gives the tests a small service with a three-state machine whose traffic they can inspect
// afterwards. The service installs the system on its own queue and starts the machine, at once or
// on request. Entering running or final, and a hold while running, log the event's id in the
// system's list; callback registration logs 0 and removal 1. That list is shared between the
// machine and the test, so one mutex guards each access.
class call_system final : public kcl::sf::light_system {
 public:
  explicit call_system(kcl::smx::event_queue& q) : kcl::sf::light_system(q, "kmsdk", "call_double") {}

  cbitem* register_callback(function_type fn, void* ctx) override {
    record(0);
    return kcl::sf::light_system::register_callback(fn, ctx);
  }
  void unregister_callback(const cbitem* r) override {
    record(1);
    kcl::sf::light_system::unregister_callback(r);
  }
  void record(int id) {
    std::lock_guard lock(mutex);
    ids.push_back(id);
  }
  // Adds 1 for each match: with 0, 1, 0 recorded, count(0) gives 2 and an id not seen gives 0.
  int count(int id) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (int i : ids) n += i == id;
    return n;
  }
  // Returns a copy made under the lock, so the caller can walk it while recording goes on.
  std::vector<int> seen() {
    std::lock_guard lock(mutex);
    return ids;
  }

  std::mutex mutex;
  std::vector<int> ids;
};

namespace ev = kmsdk::fsm::event;

struct final_state {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback>;
  // The stop id goes in before complete(), so a test woken by the completion finds it in the list.
  final_state(call_system* s, const ev::api::stop& e) : trace("kmsdk", "call_double", "final", s, e) {
    s->record(ev::api::stop::id);
    s->complete();
  }
};

struct running {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::api::stop, final_state>>;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    ev::api::hold>;
  // record() has let go of the mutex before notify, so a callback may call count() or seen() and
  // finds the start id there.
  running(call_system* s, const ev::api::start& e) : trace("kmsdk", "call_double", "running", s, e) {
    s->record(ev::api::start::id);
    ev::notify_session_state report;
    report.state = 3;
    s->notify(kmsdk::cb_session_state, &report);
  }
  void on_event(call_system* s, const ev::api::hold&) { s->record(ev::api::hold::id); }
};

// Leaves no id of its own. A stop taken here goes straight to final, so the list then holds no
// start id.
struct idle {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::api::start, running>,
                                            kcl::smx::transition<ev::api::stop, final_state>>;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback>;
  explicit idle(call_system* s) : trace("kmsdk", "call_double", "idle", s) {}
};

using machine = kcl::smx::state_machine_th<call_system, idle>;
using service_base = kcl::sf::basic_service<call_system, machine>;

class service final : public service_base {
 public:
  // `deferred`: the machine's thread starts only with start_own_thread.
  explicit service(bool deferred, bool pstn = false)
      : service_base(1, 1, "kmsdk", "call_double"), pstn_(pstn) {
    // The system must be in place before start(), since the states take it as their constructor
    // argument.
    install(std::make_unique<call_system>(get_queue()));
    if (!deferred) start();
  }
  void start_own_thread() {
    if (!started_) start();
    started_ = true;
  }
  bool is_pstn() const { return pstn_; }

 private:
  bool pstn_;
  bool started_ = false;
};

using incoming = kmsdk::incoming_session_t<service>;
using outgoing = kmsdk::outgoing_session_t<service>;
using conference = kmsdk::conference_session_t<service>;

}  // namespace calldouble
