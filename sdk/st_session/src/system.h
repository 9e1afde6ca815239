// The call-session system: what the machine's states act on. It ties the call
// to the signalling service (service and session handles, the callback
// registration), sends the call's requests, reports to the owner, keeps the
// release bookkeeping, the session-refresh values and the four timers. Every
// operation runs on the machine's thread, except the signalling callback and
// the timer callbacks, which only post events into the service's queue.
#pragma once

#include <cstdint>

#include <array>
#include <memory>
#include <string>

#include "st_session/config.h"
// (the framework header first: its events name parameters "system")
#include "events.h"
#include "kcl/sf/system.h"
#include "kcl/sys/timer.h"
#include "st_session/signalling.h"

namespace st_session {

// The signalling service's session callback; context: the owning service.
void st_sess_protocol_callback_fn(int code, void* data, void* context);
// Timer callbacks; argument: the owning service.
void g_st_ConnectCallback(void* service);
void g_st_InAcknowledgeCallback(void* service);
void g_st_DisconnectCallback(void* service);
void g_st_SessionTimerCallback(void* service);

// Signalling failure reason -> st_session_released_reason.
int32_t released_reason_of(int32_t signalling_reason);
// Reject cause -> SIP status.
short status_of(int32_t reject_cause);
// The allocation failure flag: 0 for the time-outs 408 and 504, else 1.
int32_t allocation_failure_flag(int32_t status);

enum release_cause_value : int32_t {
  cause_remote = 0,
  cause_local = 1,
  cause_protocol_failure = 2,
  cause_connect_failure = 4,
  cause_stop = 5,
  cause_none = 6,
};

class system : public kcl::sf::system {
 public:
  system(kcl::smx::event_queue& queue, tag_service_handle* callstat, signalling& protocol);
  ~system() override;

  // ---- attachment ----
  void attach_protocol(tag_service_handle* protocol, kcl::sf::service* owner, void* session);
  void detach_protocol();
  void set_party_texts(const std::array<std::string, 4>& texts) { party_text_ = texts; }
  void set_direction(int32_t d) { direction_ = d; }
  void set_refresh(bool refresher, uint32_t interval) {
    refresher_ = refresher;
    refresh_interval_ = interval;
  }

  // The call parameters of a request: the party texts with the given media
  // and custom parameters. The record points into `holder`.
  void build_params(st_protocol::session_params& holder, st_session_params& out, const st_protocol::media_data& media,
                    const rmp::custom_params& custom) const;

  // ---- requests ----
  void send_allocate(const st_session_params& p);
  void update_pstn_flag(const rmp::custom_params& custom);
  void create_outgoing(const st_session_params& p);
  void outgoing_auth_response(const st_session_params& p);
  void accept_incoming(const st_session_params& p);
  bool alert_incoming(const st_session_params& p, bool progress);
  bool acknowledge_outgoing();
  void reject_incoming(short status);
  void release(int32_t cause, int32_t reason, int32_t code, const rmp::custom_params& custom);
  void reject_update(int32_t cause);
  void accept_update(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void process_local_update(const st_session_params& p);
  void send_custom_msg(const rmp::custom_params& custom, void* cookie);
  void set_connect_fail_callstat(int32_t code);
  void process_release_complete();

  // ---- self-reports ----
  void report_connect_fail_self(int32_t reason, int32_t code, const rmp::custom_params& custom);
  void report_protocol_fail_self(int32_t reason, int32_t code, const rmp::custom_params& custom);
  void report_local_release_ok_self();
  void report_local_update_fail_self(int32_t reason = 0, int32_t code = 0, const rmp::custom_params& custom = {});
  void report_local_custom_msg_fail_self(void* cookie);
  void report_local_release_timeout_complete_self();

  // ---- owner reports ----
  void handle_received_trying();
  void handle_received_ringing(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void handle_received_progress(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void handle_received_connected(const st_protocol::media_data& media, const rmp::custom_params& custom,
                                 bool refresher, uint32_t interval);
  void handle_received_acknowledge();
  void handle_received_connected_trying();
  void handle_received_connected_ringing(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void handle_received_connected_progress(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void handle_received_update_ok(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void handle_received_update_fail(int32_t reason, int32_t code, const rmp::custom_params& custom);
  void handle_received_update(const st_protocol::media_data& media, const rmp::custom_params& custom);
  void handle_received_remote_update_ok();
  void handle_received_remote_update_fail();
  void notify_allocation_ok(const rmp::custom_params& custom);
  void notify_allocation_fail(int32_t status);
  void notify_auth_challenge(const rmp::custom_params& custom);
  void notify_released();
  void notify_custom_msg_ok(void* cookie);
  void notify_custom_msg_fail(void* cookie);
  void notify_remote_custom_msg(const rmp::custom_params& custom);

  // ---- timers and session refresh ----
  // The set-up timeout in seconds: 120 for a telephone-network call, else 60.
  unsigned setup_timeout() const { return is_pstn_ ? 120 : 60; }
  void start_connect_timer(unsigned seconds);
  void start_in_acknowledge_timer(unsigned seconds);
  void start_disconnect_timer();
  void start_session_timer();
  void stop_connect_timer();
  void stop_in_acknowledge_timer();
  void stop_disconnect_timer();
  void stop_session_timer();
  void stop_all_timers();
  void handle_received_session_timer();
  void handle_received_session_timer_ok();
  void handle_received_session_timer_fail(int32_t reason, int32_t code, const rmp::custom_params& custom);
  void handle_session_timer_expired();

  // ---- values ----
  void* session_handle() const { return session_handle_; }
  int32_t direction() const { return direction_; }
  int32_t release_cause() const { return release_cause_; }
  void set_release_cause(int32_t c) { release_cause_ = c; }
  int32_t released_reason() const { return released_reason_; }
  int32_t release_code() const { return release_code_; }
  const rmp::custom_params& release_params() const { return release_params_; }
  bool auth_challenged() const { return auth_challenged_; }
  void set_auth_challenged(bool v) { auth_challenged_ = v; }
  bool is_pstn() const { return is_pstn_; }
  bool refresher() const { return refresher_; }
  uint32_t refresh_interval() const { return refresh_interval_; }
  bool refresh_received() const { return refresh_received_; }
  // A stop arrived while the release was under way: the final state
  // completes it whatever release event leads there.
  bool stop_pending() const { return stop_pending_; }
  void set_stop_pending(bool v) { stop_pending_ = v; }
  bool connect_timer_running() const { return connect_timer_ != nullptr; }
  bool in_acknowledge_timer_running() const { return in_acknowledge_timer_ != nullptr; }
  bool disconnect_timer_running() const { return disconnect_timer_ != nullptr; }
  bool session_timer_running() const { return session_timer_ != nullptr; }
  // The duration of the running session timer (0 when none).
  unsigned session_timer_seconds() const { return session_timer_ ? session_timer_seconds_ : 0; }

 private:
  template <class E, class... A>
  void post_self(const char* text, A&&... args);
  std::unique_ptr<kcl::sys::timer> make_timer(unsigned seconds, void (*callback)(void*));
  void log_call(const char* text) const;
  // Reports `code` with an st_session_media_params record of copies.
  void notify_media(int code, const st_protocol::media_data& media, const rmp::custom_params& custom);

  tag_service_handle* callstat_handle_;
  signalling& signalling_;
  tag_service_handle* protocol_handle_ = nullptr;
  kcl::sf::service* owning_service_ = nullptr;
  void* session_handle_ = nullptr;
  int32_t direction_ = 2;
  st_protocol_registration* callback_id_ = nullptr;
  bool refresher_ = false;
  uint32_t refresh_interval_ = 0;
  int32_t release_cause_ = cause_none;
  rmp::custom_params release_params_;
  int32_t released_reason_ = st_released_stopped;
  int32_t release_code_ = 0;
  std::array<std::string, 4> party_text_;
  bool auth_challenged_ = false;
  bool is_pstn_ = false;
  bool refresh_received_ = false;
  bool stop_pending_ = false;
  unsigned session_timer_seconds_ = 0;
  std::unique_ptr<kcl::sys::timer> connect_timer_;
  std::unique_ptr<kcl::sys::timer> disconnect_timer_;
  std::unique_ptr<kcl::sys::timer> in_acknowledge_timer_;
  std::unique_ptr<kcl::sys::timer> session_timer_;
};

// A pointer as the number the log lines print.
inline uintptr_t hex(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace st_session
