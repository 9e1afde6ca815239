// The toy component: events, states, system, service and C functions.
#include "toy_service.h"

#include <memory>
#include <string>

#include "kcl/exception.h"
#include "kcl/sf/event_timer.h"

namespace toy {

// Every toy event and state passes these two names on, and they form the "[toy -  - toy_log]"
// prefix of the log lines.
constexpr const char* kCategory = "toy";
constexpr const char* kLogName = "toy_log";

namespace ev {
// The ids must differ within this namespace, and an event nobody handles is logged by its id
// alone: unknown shows up as "unexpected event: 13".
struct start : kcl::smx::event {
  static constexpr int id = 10;
  start() : event(kCategory, kLogName, "start", true) {}
};
struct ping : kcl::smx::event {
  static constexpr int id = 11;
  explicit ping(int v) : event(kCategory, kLogName, "ping", true), value(v) {}
  int value;
};
// Holds its own copy of the text, since the handler runs after toy_fail may have returned and the
// caller's buffer may be gone.
struct fail : kcl::smx::event {
  static constexpr int id = 12;
  explicit fail(const char* t) : event(kCategory, kLogName, "fail", true), text(t) {}
  std::string text;
};
struct unknown : kcl::smx::event {
  static constexpr int id = 13;
  unknown() : event(kCategory, kLogName, "unknown", true) {}
};
struct stop : kcl::smx::event {
  static constexpr int id = 14;
  stop() : event(kCategory, kLogName, "stop", true) {}
};
// The event type handed to post_exception_proc in toy_create; the message is copied because the
// exception does not live as long as a queued event.
struct exception_event : kcl::smx::event {
  static constexpr int id = 15;
  explicit exception_event(const char* what) : event(kCategory, kLogName, "exception_event", true), text(what) {}
  std::string text;
};
struct tick : kcl::smx::event {
  static constexpr int id = 16;
  tick() : event(kCategory, kLogName, "tick", true) {}
};
struct tick_every : kcl::smx::event {
  static constexpr int id = 17;
  tick_every(int m, bool r) : event(kCategory, kLogName, "tick_every", true), ms(m), repeat(r) {}
  int ms;
  bool repeat;
};
struct register_from_handler : kcl::smx::event {
  static constexpr int id = 18;
  explicit register_from_handler(tag_service_handle* h) : event(kCategory, kLogName, "register_from_handler", true), handle(h) {}
  tag_service_handle* handle;
};
struct release_from_handler : kcl::smx::event {
  static constexpr int id = 19;
  explicit release_from_handler(tag_service_handle* h) : event(kCategory, kLogName, "release_from_handler", true), handle(h) {}
  tag_service_handle* handle;
};
// Carries just a pointer, so the gate must stay alive until the handler has come back from its
// wait.
struct hold : kcl::smx::event {
  static constexpr int id = 20;
  explicit hold(toy_hold_gate* g) : event(kCategory, kLogName, "hold", true), gate(g) {}
  toy_hold_gate* gate;
};
}  // namespace ev

struct system : kcl::sf::system {
  explicit system(kcl::smx::event_queue& q) : kcl::sf::system(q, kCategory, kLogName) {}
  // Runs on the thread that serves the machine and records that thread's id, which lets tests
  // check where events are handled. The report lives on the stack, so a callback must copy what it
  // wants to keep.
  void report(int code, int value, const char* text = "") {
    toy_report r{value, std::this_thread::get_id(), text};
    notify(code, &r);
  }
  // Owned here rather than by a state, so the timer keeps running across transitions between idle
  // and running.
  std::unique_ptr<kcl::sf::event_timer<ev::tick>> ticker;
};

namespace fsm {
struct running;

// Handlers every toy state shares.
struct common {
  static void ping(system* s, const ev::ping& e) { s->report(TOY_PONG, e.value); }
  // The text goes through "%s" so that percent signs in it are not taken as format directives.
  static void fail(const ev::fail& e) { KCL_RAISE(kCategory, kLogName, "%s", e.text.c_str()); }
  static void failed(system* s, const ev::exception_event& e) { s->report(TOY_FAILED, 0, e.text.c_str()); }
  // The old timer is dropped before a new one is built, so two never run side by side. A period of
  // zero or less just disarms, and TOY_ARMED is reported either way, with value 0 for a period of
  // 0.
  static void tick_every(system* s, const ev::tick_every& e) {
    s->ticker.reset();
    if (e.ms > 0) s->ticker = std::make_unique<kcl::sf::event_timer<ev::tick>>(s->queue(), e.ms, e.repeat);
    s->report(TOY_ARMED, e.ms);
  }
  // Makes a registration call from inside a handler, on the very machine that has to serve it, and
  // reports 1 if a registration came back, else 0.
  static void register_from_handler(system* s, const ev::register_from_handler& e) {
    auto* r = toy_register_callback(e.handle, [](int, void*, void*) {}, nullptr);
    s->report(TOY_OTHER, r != nullptr ? 1 : 0);
  }
  static void release_from_handler(system* s, const ev::release_from_handler& e) {
    s->report(TOY_OTHER, toy_release(e.handle) ? 1 : 0);
  }
  // Signals entry first, then blocks the serving thread, so nothing queued behind it runs
  // meanwhile. Unless release is already set, another thread has to set it.
  static void hold(const ev::hold& e) {
    e.gate->entered.set();
    e.gate->release.wait();
  }
};

using handled_everywhere =
    kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback, ev::ping, ev::fail,
                      ev::exception_event, ev::tick, ev::tick_every, ev::register_from_handler,
                      ev::release_from_handler, ev::hold, ev::stop>;

// The initial state, also entered on every stop. The edge from idle to itself means that stopping
// an idle machine enters the state again and so reaches complete() as well; without it such a stop
// would end in the empty handler below.
struct idle {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::start, running>, kcl::smx::transition<ev::stop, idle>>;
  using handled = handled_everywhere;

  explicit idle(system* s) : trace(kCategory, kLogName, "state_idle", s) { s->complete(); }
  idle(system* s, const ev::stop& e) : trace(kCategory, kLogName, "state_idle", s, e) { s->complete(); }

  void on_event(system* s, const ev::ping& e) { common::ping(s, e); }
  void on_event(system*, const ev::fail& e) { common::fail(e); }
  void on_event(system* s, const ev::exception_event& e) { common::failed(s, e); }
  void on_event(system* s, const ev::tick&) { s->report(TOY_TICK, 0); }
  void on_event(system* s, const ev::tick_every& e) { common::tick_every(s, e); }
  void on_event(system* s, const ev::register_from_handler& e) { common::register_from_handler(s, e); }
  void on_event(system* s, const ev::release_from_handler& e) { common::release_from_handler(s, e); }
  void on_event(system*, const ev::hold& e) { common::hold(e); }
  // Never called: the transition on stop wins over this handler.
  void on_event(system*, const ev::stop&) {}
};

// Leaves out start, register_from_handler and release_from_handler, so in this state they fall to
// on_any_event and are reported as TOY_OTHER with value 0 and their name. Stop still takes its
// transition.
struct running {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::stop, idle>>;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback, ev::ping,
                                    ev::fail, ev::exception_event, ev::tick, ev::tick_every, ev::hold,
                                    kcl::smx::any_event>;

  // Unlike idle, entry does not call complete(): toy_start merely posts, and nobody waits for it.
  running(system* s, const ev::start& e) : trace(kCategory, kLogName, "state_running", s, e) {}

  void on_event(system* s, const ev::ping& e) { common::ping(s, e); }
  void on_event(system*, const ev::fail& e) { common::fail(e); }
  void on_event(system* s, const ev::exception_event& e) { common::failed(s, e); }
  void on_event(system* s, const ev::tick&) { s->report(TOY_TICK, 0); }
  void on_event(system* s, const ev::tick_every& e) { common::tick_every(s, e); }
  void on_event(system*, const ev::hold& e) { common::hold(e); }
  void on_any_event(system* s, const kcl::smx::event& e) { s->report(TOY_OTHER, 0, e.name()); }
};
}  // namespace fsm

// Policy decides what becomes of an exception raised in a handler such as common::fail.
template <class Policy>
using machine = kcl::smx::state_machine_th<system, fsm::idle, Policy>;

template <class Policy>
class service final : public kcl::sf::basic_service<system, machine<Policy>> {
 public:
  explicit service(const toy_create_info& info)
      : kcl::sf::basic_service<system, machine<Policy>>(info.thread_flag, info.major, kCategory, kLogName) {
    // The system must be installed before the machine starts, because the first idle state calls
    // complete() on it. The "this->" is required, as the base class depends on the template
    // parameter.
    this->install(std::make_unique<system>(this->get_queue()));
    if (info.pumped) {
      this->start_pumped();
    } else {
      this->start();
    }
  }
  // Runs before the base class is taken apart, while the system can still be asked for; the check
  // covers a service that has none.
  ~service() override {
    // The component's own clean-up: no tick after release.
    if (auto* s = this->system()) s->ticker.reset();
  }
};

}  // namespace toy

bool toy_get_version(tag_service_version* version) { return kcl::sf::get_version(version); }

// A null info means the default settings. The two policies make two distinct service types, but
// both are returned as the same handle type, so the functions below need not know which one they
// serve.
tag_service_handle* toy_create(const toy_create_info* info) {
  toy_create_info defaults;
  const toy_create_info& i = info ? *info : defaults;
  if (i.post_exceptions) {
    return kcl::sf::create_service<toy::service<kcl::smx::post_exception_proc<toy::ev::exception_event>>>(
        toy::kCategory, toy::kLogName, i);
  }
  return kcl::sf::create_service<toy::service<kcl::smx::propagate_exception_proc>>(toy::kCategory, toy::kLogName, i);
}

// A null handle is accepted and gives true.
bool toy_release(tag_service_handle* handle) { return kcl::sf::release_service(handle, toy::kCategory, toy::kLogName); }

// The request overtakes events already queued: ten pings posted before it, on a loop that has not
// turned yet, are all reported to the new callback.
toy_registration* toy_register_callback(tag_service_handle* handle, kcl::sf::callback_fn fn, void* context) {
  return kcl::sf::register_callback(handle, fn, context);
}

bool toy_unregister_callback(tag_service_handle* handle, const toy_registration* registration) {
  return kcl::sf::unregister_callback(handle, registration);
}

// Like the other post_event calls here, this returns without waiting for the handler; effects show
// up later through the callback or the log.
bool toy_start(tag_service_handle* handle) { return kcl::sf::post_event<toy::ev::start>(handle); }
bool toy_ping(tag_service_handle* handle, int value) { return kcl::sf::post_event<toy::ev::ping>(handle, value); }
bool toy_fail(tag_service_handle* handle, const char* text) { return kcl::sf::post_event<toy::ev::fail>(handle, text); }
bool toy_unknown(tag_service_handle* handle) { return kcl::sf::post_event<toy::ev::unknown>(handle); }
// Waits for its answer and goes ahead of queued events: events of type unknown posted while
// running but not yet handled are then met in idle, where they are logged as unexpected instead of
// reported.
bool toy_stop(tag_service_handle* handle) { return kcl::sf::stop_service(handle, toy::ev::stop()); }
bool toy_tick_every(tag_service_handle* handle, int ms, bool repeat) {
  return kcl::sf::post_event<toy::ev::tick_every>(handle, ms, repeat);
}
bool toy_hold(tag_service_handle* handle, toy_hold_gate* gate) {
  return kcl::sf::post_event<toy::ev::hold>(handle, gate);
}
// The handle is passed twice: the first picks the queue to post to, the second becomes the event's
// payload for the handler to call back with.
bool toy_register_from_handler(tag_service_handle* handle) {
  return kcl::sf::post_event<toy::ev::register_from_handler>(handle, handle);
}
// Meant for an idle machine, where the handler calls toy_release on the service that is running
// it; in running the event is just reported by name.
bool toy_release_from_handler(tag_service_handle* handle) {
  return kcl::sf::post_event<toy::ev::release_from_handler>(handle, handle);
}
