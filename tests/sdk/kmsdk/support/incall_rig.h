// A small call machine over the in-call family: an answered call enters
// connect_ack from `setup` on sts::connected; hang-up, release and stop end
// in three plain states. The machine is run by hand, one queue at a time;
// its system records every report and uses recording lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kcl/sf/system.h"
#include "kcl/smx/state_machine.h"
#include "kmsdk/incall_states.h"
#include "log_capture.h"
#include "session_system_rig.h"

namespace incallrig {

namespace ev = kmsdk::fsm::event;

// Lets a test drive the in-call states without threads or a network. A posted event goes through
// the queue into the machine on the caller's thread; the states act on this system, whose report
// hook sorts info and state codes into two lists. The test then reads those lists, or takes the
// current state's name from the captured log. The rig's constructor has already walked the call
// from setup through connect_ack.
class system : public kcl::sf::light_system, public kmsdk::session_system {
 public:
  explicit system(kcl::smx::event_queue& q)
      : kcl::sf::light_system(q, "kmsdk", "rig"),
        kmsdk::session_system(std::make_shared<kmsdk::session_create_info>(), q) {
    make_stream = [](kcl::smx::event_queue& queue, const kmsdk::stream_allocation_info& a, int32_t) {
      return std::make_shared<sysrig::TestStream>(queue, a, 1);
    };
    // The code decides which event type the reference is cast to, so the two must be tested as
    // pairs; other reports are dropped.
    on_report = [this](int32_t code, const kcl::smx::event& e) {
      if (code == kmsdk::cb_session_info)
        infos.push_back(static_cast<const ev::notify_session_info&>(e).code);
      if (code == kmsdk::cb_session_state)
        states.push_back(static_cast<const ev::notify_session_state&>(e).state);
    };
  }
  std::vector<int> infos, states;
};

// Declared ahead because machine_desc names them as exits, while their definitions come after it.
struct rig_hangup;
struct rig_play_disconnect;
struct rig_final;

// The family states are templates over this description: it tells them which states to leave to
// and adds no handlers of its own.
struct machine_desc {
  using system = incallrig::system;
  using hangup = rig_hangup;
  using play_disconnect = rig_play_disconnect;
  using final_state = rig_final;
  using base = kmsdk::incall::no_machine_handlers<system>;
  using base_handled = kcl::smx::handles<>;
  static constexpr const char* module = "rig";
  static void enter_connect_ack(system* s, const ev::sts::connected& e) {
    s->notify_connected(e.update.params, e.update.headers);
  }
};

// E only makes each end state's base a distinct type; F is the event that led there, passed on to
// the trace.
template <class E>
struct ended_state {
  kcl::smx::state_trace trace;
  template <class F>
  ended_state(system* s, const F& f, const char* n) : trace("kmsdk", "rig", n, s, f) {}
};
struct rig_hangup : ended_state<rig_hangup> {
  static constexpr const char* name = "hangup";
  rig_hangup(system* s, const ev::api::hangup& e) : ended_state(s, e, name) {}
};
struct rig_play_disconnect : ended_state<rig_play_disconnect> {
  static constexpr const char* name = "play_disconnect";
  rig_play_disconnect(system* s, const ev::sts::released& e) : ended_state(s, e, name) {}
};
struct rig_final : ended_state<rig_final> {
  static constexpr const char* name = "final";
  rig_final(system* s, const ev::api::stop& e) : ended_state(s, e, name) {}
};

namespace family = kmsdk::incall;

struct setup {
  kcl::smx::state_trace trace;
  static constexpr const char* name = "setup";
  using transitions = kcl::smx::transitions<kcl::smx::transition<ev::sts::connected, family::connect_ack<machine_desc>>>;
  explicit setup(system* s) : trace("kmsdk", "rig", name, s) {}
};

using machine = kcl::smx::state_machine<system, setup>;

// A connected call with one audio line (ready and started) and its machine.
struct Rig {
  // Members are built in this order: the log first, to catch the machine's trace lines, then the
  // queue that both the system and the machine refer to.
  kcltest::LogCapture log;
  kcl::smx::event_queue queue;
  system sys{queue};
  machine m{queue};

  Rig() {
    m.set_system(&sys);
    sys.media = {sysrig::SystemRig::audio()};
    sys.create_pending_streams();
    for (auto& s : sys.streams) {
      // Marked by hand before the call connects, since no real stream will report it.
      s->connected = true;
      s->started = true;
    }
    post(ev::sts::connected());
    post(ev::api::connect_ack());
    // Drops the reports of the set-up so that a test sees only its own. The log is kept, so
    // state() works at once.
    clear();
  }
  template <class E>
  void post(const E& e) {
    queue.post(e);
    // Processed before returning, so the effects can be checked right after post().
    m.process_events();
  }
  void clear() {
    sys.infos.clear();
    sys.states.clear();
  }
  // The state the machine entered last, from its trace lines.
  std::string state() const {
    // Finds the last transition line, then the first mark after it, and cuts at the bracket:
    // "[state::updating]" gives "updating". Without a transition or mark the result is empty.
    const std::string text = log.text();
    const std::string mark = "[state::";
    size_t at = text.rfind(">> transition");
    if (at == std::string::npos) return "";
    at = text.find(mark, at);
    if (at == std::string::npos) return "";
    at += mark.size();
    return text.substr(at, text.find(']', at) - at);
  }
};

}  // namespace incallrig
