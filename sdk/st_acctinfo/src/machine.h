// The account-information system, its events and its six states.
//
// Two rules beyond the bare table: a refusal that arrives before the first
// notification ends the subscription with code 1 as it does later (the owner
// must learn that no account information will come), and an unsubscribe the
// signalling service never answers ends after 500 ms, so that a stop cannot
// wait for ever on a signalling service that already stopped.
#pragma once

#include <memory>
#include <string>

#include "st_acctinfo/config.h"
// (the framework header first: its events name parameters "system")
#include "kcl/extension_helper.h"
#include "kcl/sf/events.h"
#include "kcl/sf/system.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "kcl/sys/timer.h"
#include "st_reg/signalling.h"

namespace st_acctinfo {

inline constexpr const char* kCategory = "st_acctinfo";
inline constexpr const char* kLogName = "st_acctinfo_log";

namespace fsm::event {

template <int Id>
struct plain : kcl::smx::event {
  static constexpr int id = Id;
  explicit plain(const char* name) : kcl::smx::event(kCategory, kLogName, name, true) {}
};

struct start : plain<2> { start() : plain("start") {} };
struct ev_subscribe_ok : plain<4> { ev_subscribe_ok() : plain("ev_subscribe_ok") {} };
struct ev_subscribe_fail : plain<5> { ev_subscribe_fail() : plain("ev_subscribe_fail") {} };
struct ev_notification : plain<6> {
  ev_notification() : plain("ev_notification") {}
  korvi_extension_helper contents;
  korvi_extension_helper headers;
};
struct ev_unsubscribe_ok : plain<9> { ev_unsubscribe_ok() : plain("ev_unsubscribe_ok") {} };
struct stop : plain<10> { stop() : plain("stop") {} };

}  // namespace fsm::event

class system : public kcl::sf::system {
 public:
  system(kcl::smx::event_queue& queue, st_reg::signalling& protocol);
  ~system() override;

  bool attach_protocol(tag_service_handle* protocol, tag_service_handle* own, const std::string& package,
                       int32_t expires);
  void detach_protocol();
  bool subscribe();
  void handle_unsubscribe();
  void stop_unsubscribe_timer() { unsubscribe_timer_.reset(); }
  void report_notification(const fsm::event::ev_notification& e);
  void report_lost();
  void set_stop_requested() { stop_requested_ = true; }
  bool stop_requested() const { return stop_requested_; }

 private:
  st_reg::signalling& protocol_;
  tag_service_handle* protocol_handle_ = nullptr;
  void* subscription_handle_ = nullptr;
  tag_service_handle* service_handle_ = nullptr;
  st_protocol_registration* protocol_callback_ = nullptr;
  bool stop_requested_ = false;
  std::unique_ptr<kcl::sys::timer> unsubscribe_timer_;
};

namespace fsm {

namespace ev = event;
using kcl::smx::any_event;
using kcl::smx::transition;
using reg_cb = kcl::sf::event::register_callback;
using unreg_cb = kcl::sf::event::unregister_callback;

struct state_subscribing;
struct state_notification_pending;
struct state_ready;
struct state_unsubscribing;
struct state_unsubscribed;

struct state_idle {
  kcl::smx::state_trace trace;
  // A stop ends the service here too: a start still queued behind it (the
  // stop goes to the front) finds it ended and subscribes nothing.
  using transitions =
      kcl::smx::transitions<transition<ev::start, state_subscribing>, transition<ev::stop, state_unsubscribed>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, any_event>;
  explicit state_idle(system* s);
  void on_any_event(system*, const kcl::smx::event&) {}
};

struct state_subscribing {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_subscribe_ok, state_notification_pending>,
                                            transition<ev::ev_subscribe_fail, state_unsubscribed>,
                                            transition<ev::stop, state_unsubscribing>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, any_event>;
  state_subscribing(system* s, const ev::start& e);
  void on_any_event(system*, const kcl::smx::event&) {}
};

struct state_notification_pending {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_notification, state_ready>,
                                            transition<ev::ev_subscribe_fail, state_unsubscribed>,
                                            transition<ev::stop, state_unsubscribing>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb>;
  state_notification_pending(system* s, const ev::ev_subscribe_ok& e);
};

struct state_ready {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_notification, state_ready>,
                                            transition<ev::ev_subscribe_fail, state_unsubscribed>,
                                            transition<ev::stop, state_unsubscribing>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb>;
  state_ready(system* s, const ev::ev_notification& e);
};

struct state_unsubscribing {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_unsubscribe_ok, state_unsubscribed>,
                                            transition<ev::stop, state_unsubscribed>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, any_event>;
  state_unsubscribing(system* s, const ev::stop& e);
  void on_any_event(system*, const kcl::smx::event&) {}
};

struct state_unsubscribed {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::stop, state_unsubscribed>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, any_event>;
  state_unsubscribed(system* s, const ev::ev_subscribe_fail& e);
  state_unsubscribed(system* s, const ev::ev_unsubscribe_ok& e);
  state_unsubscribed(system* s, const ev::stop& e);
  void on_any_event(system*, const kcl::smx::event&) {}
};

using machine = kcl::smx::state_machine_th<system, state_idle>;

}  // namespace fsm
}  // namespace st_acctinfo
