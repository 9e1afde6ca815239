// Doubles for the conference tests: a call service that records every event
// it is given, reports the states a test asks for, reports 10 when hung up
// and 11 when stopped (as a call's own stop does), and a recorder of a
// service's reports. Waits are bounded only as a guard against a hang: each
// returns as soon as what it waits for has happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kcl/sf/service.h"
#include "kmsdk/conference.h"
#include "kmsdk/events.h"

namespace conffake {

namespace ev = kmsdk::fsm::event;
constexpr auto kGuard = std::chrono::seconds(20);

// What a fake call was given, in order.
struct seen_event {
  int id = 0;
  const kmsdk::session_base* session = nullptr;  // connect_ack's
  int32_t flag = -1;                             // connect_ack's
  int32_t kind = -1;                             // update_media's
  std::string relay;                             // update_settings' "CsTurnServer"
};

class call_system final : public kcl::sf::system {
 public:
  explicit call_system(kcl::smx::event_queue& q) : kcl::sf::system(q, "kmsdk", "conf_fake_call") {}

  template <class E>
  void record(const E& e, int id) {
    seen_event s;
    s.id = id;
    if constexpr (std::is_same_v<E, ev::api::connect_ack>) {
      s.session = e.session;
      s.flag = e.flag;
    }
    if constexpr (std::is_same_v<E, ev::api::update_media>) s.kind = e.kind;
    if constexpr (std::is_same_v<E, ev::update_settings>) s.relay = e.values.turn_server;
    std::lock_guard lock(mutex);
    events.push_back(s);
    changed.notify_all();
  }
  std::vector<seen_event> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    for (const auto& s : seen()) out.push_back(s.id);
    return out;
  }
  int count(int id) {
    int n = 0;
    for (int i : ids()) n += i == id;
    return n;
  }
  // Waits until `n` events of `id` have arrived.
  bool wait_count(int id, int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kGuard, [&] {
      int c = 0;
      for (const auto& s : events) c += s.id == id;
      return c >= n;
    });
  }
  // Reports a state to the call's owner, as the call's machine would.
  void report_state(int32_t state) {
    ev::notify_session_state r;
    r.state = state;
    notify(static_cast<int>(kmsdk::cb_session_state), static_cast<void*>(&r));
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<seen_event> events;
  // Knob: run on the call's thread when it is stopped, before it reports
  // state 11. Set before the event that leads to the stop is posted.
  std::function<void()> on_stop;
};

struct call_final {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    ev::api::stop, kcl::smx::any_event>;
  call_final(call_system* s, const ev::api::stop& e) : trace("kmsdk", "conf_fake_call", "final", s, e) {
    s->record(e, ev::api::stop::id);
    if (s->on_stop) s->on_stop();
    s->report_state(11);
    s->complete();
  }
  void on_event(call_system* s, const ev::api::stop& e) {
    s->record(e, ev::api::stop::id);
    s->complete();
  }
  void on_any_event(call_system* s, const kcl::smx::event& e) { s->record(e, -1); }
};

struct call_running {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::api::stop, call_final>>;
  using handled =
      kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback, ev::api::connect_ack,
                        ev::api::update_media, ev::update_settings, ev::api::set_media, ev::api::incoming_ack,
                        ev::api::accept_incoming, ev::api::initiate_outgoing_session, ev::api::hangup>;
  // A hung-up call ends: it reports state 10.
  void on_event(call_system* s, const ev::api::hangup& e) {
    s->record(e, ev::api::hangup::id);
    s->report_state(10);
  }
  call_running(call_system* s, const ev::api::start& e) : trace("kmsdk", "conf_fake_call", "running", s, e) {
    s->record(e, ev::api::start::id);
  }
  // The framework's registrations (ids 0 and 1) keep their own handlers.
  template <class E>
  requires(E::id > 1) void on_event(call_system* s, const E& e) { s->record(e, E::id); }
};

struct call_idle {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::api::start, call_running>,
                                            kcl::smx::transition<ev::api::stop, call_final>>;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    ev::api::set_media, ev::api::update_media>;
  explicit call_idle(call_system* s) : trace("kmsdk", "conf_fake_call", "idle", s) {}
  // The framework's registrations (ids 0 and 1) keep their own handlers.
  template <class E>
  requires(E::id > 1) void on_event(call_system* s, const E& e) { s->record(e, E::id); }
};

using call_machine = kcl::smx::state_machine_th<call_system, call_idle>;

class call_service final : public kcl::sf::basic_service<call_system, call_machine> {
 public:
  call_service() : basic_service(1, 1, "kmsdk", "conf_fake_call") {
    install(std::make_unique<call_system>(get_queue()));
    start();
  }
  void start_own_thread() {}
  call_system& sys() { return *system(); }
};

// The sub-call factory of the tests: an outgoing handle over a fake call,
// kept in `made` for the test to drive.
struct sub_calls {
  std::vector<std::shared_ptr<call_service>> made;
  kmsdk::conf::sub_call_factory factory() {
    return [this](const kmsdk::conf::service_create_info&, kcl::smx::event_queue* parent) {
      auto svc = std::make_shared<call_service>();
      made.push_back(svc);
      auto handle = std::make_shared<kmsdk::outgoing_session_t<call_service>>();
      handle->set_service(svc, parent);
      return std::static_pointer_cast<kmsdk::session_base>(handle);
    };
  }
};

// The reports of a service, as its parent receives them.
class report_recorder {
 public:
  struct report {
    int code = 0;
    int32_t state = 0;
    int32_t end_kind = 0;
    int32_t duration = -1;
    std::string peer;
  };

  static void on_report(int code, void* data, void* context) {
    auto* self = static_cast<report_recorder*>(context);
    report r;
    r.code = code;
    if (code == kmsdk::cb_session_state && data) {
      const auto& s = *static_cast<const ev::notify_session_state*>(data);
      r.state = s.state;
      r.end_kind = s.end_kind;
      r.duration = s.duration;
      r.peer = s.peer_text;
    }
    std::lock_guard lock(self->mutex_);
    self->reports_.push_back(r);
    self->changed_.notify_all();
  }

  std::vector<report> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<int32_t> states() {
    std::vector<int32_t> out;
    for (const auto& r : reports()) out.push_back(r.state);
    return out;
  }
  bool wait_for(const std::function<bool(const std::vector<report>&)>& pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return pred(reports_); });
  }
  bool wait_states(size_t n) {
    return wait_for([&](const std::vector<report>& r) { return r.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<report> reports_;
};

// Returns once `svc` has handled everything posted to it before: a
// registration queued at the back is answered in its turn.
inline void barrier(kcl::sf::service& svc) {
  static auto nothing = [](int, void*, void*) {};
  kcl::sf::event::register_callback reg(svc.category(), svc.log_name(), nothing, nullptr);
  svc.get_queue().post(reg);
  svc.await(*reg.completion);
  kcl::sf::unregister_callback(svc.handle(), reg.result->item.load());
}

}  // namespace conffake
