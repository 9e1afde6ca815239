// The call's four timers (connect, in-acknowledge, disconnect, session) and
// the session refresh they drive. A timer only posts its event into the
// service's queue from the main run loop; the machine decides what it means.
// Each timer belongs to the system, whose destruction cancels it (and waits
// for a callback already running) before the service goes away.
#include <algorithm>
#include <cinttypes>

#include "kcl/log.h"
#include "system.h"

namespace st_session {

namespace {

template <class E>
void post_from_timer(const char* name, void* context) {
  kcl_log_info(kCategory, kLogName, "%s, ctxt=%" PRIxPTR, name, hex(context));
  auto* service = kcl::sf::service::from_handle(static_cast<tag_service_handle*>(context));
  if (!service) return;  // logged; a pointer that is not a live service is not touched
  service->get_queue().post(E());
}

// The longest refresh interval a session timer runs: one day. The interval
// comes from the peer's Session-Expires and is otherwise unbounded.
constexpr uint32_t kMaxRefreshInterval = 86400;

// When the peer refreshes, the call is given up only once the whole
// Session-Expires (twice the interval) is nearly spent, leaving the refresh
// time to arrive: the peer refreshes at half of it, and its requests drift
// later by a round trip each time. The interval is at most one day, so twice
// it fits.
unsigned peer_refresh_deadline(uint32_t interval) {
  const unsigned expires = 2 * interval;
  return expires - std::min(32u, expires / 3);
}

}  // namespace

void g_st_ConnectCallback(void* service) {
  post_from_timer<fsm::event::ev_out_connect_timeout>("g_st_ConnectCallback", service);
}
void g_st_InAcknowledgeCallback(void* service) {
  post_from_timer<fsm::event::ev_in_acknowledge_timeout>("g_st_InAcknowledgeCallback", service);
}
void g_st_DisconnectCallback(void* service) {
  post_from_timer<fsm::event::ev_local_release_timeout>("g_st_DisconnectCallback", service);
}
void g_st_SessionTimerCallback(void* service) {
  post_from_timer<fsm::event::ev_session_timer_expired>("g_st_SessionTimerCallback", service);
}

std::unique_ptr<kcl::sys::timer> system::make_timer(unsigned seconds, void (*callback)(void*)) {
  void* context = owning_service_;
  const int64_t ms = static_cast<int64_t>(seconds) * 1000;
  return std::make_unique<kcl::sys::timer>(ms, [callback, context] { callback(context); }, false);
}

void system::start_connect_timer(unsigned seconds) {
  stop_connect_timer();
  kcl_log_info(kCategory, kLogName, "start_connect_timer expire=[%lu]", static_cast<unsigned long>(seconds));
  connect_timer_ = make_timer(seconds, &g_st_ConnectCallback);
}

void system::start_in_acknowledge_timer(unsigned seconds) {
  stop_in_acknowledge_timer();
  kcl_log_info(kCategory, kLogName, "start_in_acknowledge_timer expire=[%lu]", static_cast<unsigned long>(seconds));
  in_acknowledge_timer_ = make_timer(seconds, &g_st_InAcknowledgeCallback);
}

void system::start_disconnect_timer() {
  stop_disconnect_timer();
  kcl_log_info(kCategory, kLogName, "start_disconnect_timer expire=[%lu]", 5ul);
  disconnect_timer_ = make_timer(5, &g_st_DisconnectCallback);
}

void system::start_session_timer() {
  stop_session_timer();
  if (refresh_interval_ < 31) {
    kcl_log_info(kCategory, kLogName, "%s", "session timer less than 30 seconds");
    return;
  }
  const uint32_t interval = std::min(refresh_interval_, kMaxRefreshInterval);
  const unsigned seconds = refresher_ ? interval : peer_refresh_deadline(interval);
  kcl_log_info(kCategory, kLogName, "start_session_timer expire=[%lu]", static_cast<unsigned long>(seconds));
  session_timer_seconds_ = seconds;
  session_timer_ = make_timer(seconds, &g_st_SessionTimerCallback);
}

void system::stop_connect_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_connect_timer");
  connect_timer_.reset();
}

void system::stop_in_acknowledge_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_in_acknowledge_timer");
  in_acknowledge_timer_.reset();
}

void system::stop_disconnect_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_disconnect_timer");
  disconnect_timer_.reset();
}

void system::stop_session_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_session_timer");
  session_timer_.reset();
}

void system::stop_all_timers() {
  stop_connect_timer();
  stop_disconnect_timer();
  stop_in_acknowledge_timer();
  stop_session_timer();
}

void system::handle_received_session_timer() {
  log_call("handle_received_session_timer");
  refresh_received_ = true;
}

void system::handle_received_session_timer_ok() { log_call("handle_received_session_timer_ok"); }

void system::handle_received_session_timer_fail(int32_t, int32_t, const rmp::custom_params& custom) {
  log_call("handle_received_session_timer_fail");
  report_connect_fail_self(st_released_refresh_failed, 0, custom);
}

void system::handle_session_timer_expired() {
  log_call("handle_session_timer_expired");
  if (refresher_) {
    if (!signalling_.send_session_timer(protocol_handle_, session_handle_)) {
      kcl_log_error(kCategory, kLogName, "%s", "****handle_session_timer_expired - Send Session Timer Failed");
      stop_session_timer();
      report_connect_fail_self(st_released_refresh_failed, 0, {});
      return;
    }
  } else if (!refresh_received_) {
    kcl_log_error(kCategory, kLogName, "%s",
                  "****handle_session_timer_expired - Session Timer was not received Failed");
    stop_session_timer();
    report_connect_fail_self(st_released_refresh_failed, 0, {});
    return;
  }
  stop_session_timer();
  refresh_received_ = false;
  if (refresh_interval_ != 0) start_session_timer();
}

}  // namespace st_session
