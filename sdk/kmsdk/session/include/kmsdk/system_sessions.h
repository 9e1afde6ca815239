// The SDK system's request and report handlers: the session registry (new
// calls, requests that name a call, connect acknowledgements, destroy),
// incoming calls, the reports the application receives about calls, and the
// system-wide duties (statistics, NAT type, account information, bandwidth).
// Every request or report that names a session is looked up in the session
// table first; an unknown handle is never called into.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kmsdk/detectors.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/local_preview.h"
#include "kmsdk/outgoing_system.h"
#include "kmsdk/sdk_system.h"
#include "kmsdk/signalling_wrappers.h"

namespace kmsdk {

namespace conf {
struct service_create_info;
}

// How new calls are made and reached. The program's own set is
// program_call_makers(); tests bind handles to doubles.
struct call_makers {
  // Binds the interface's handle to a new outgoing (conference) service
  // reporting into `parent`; raises when the service cannot be made.
  std::function<void(session_base&, std::shared_ptr<out::service_create_info>, kcl::smx::event_queue* parent)> outgoing;
  std::function<void(session_base&, std::shared_ptr<conf::service_create_info>, kcl::smx::event_queue* parent)>
      conference;
  // A new handle bound to an incoming call's service.
  std::function<std::shared_ptr<session_base>(const std::shared_ptr<in::service>&, kcl::smx::event_queue* parent)>
      incoming;
  // Hands an incoming call to the conference session `target` that it names.
  std::function<void(session_base& target, const std::shared_ptr<in::service>&, const settings&)> to_conference;
  // The identifier of a conference session (empty for any other handle).
  std::function<std::string(session_base&)> conference_id;
  // Refuses an incoming call the system cannot take now ("480").
  std::function<void(in::service&)> reject;
  // True when the machine has no audio output or no audio input device.
  std::function<bool()> audio_devices_missing;
};
call_makers program_call_makers();

class sdk_handlers final : public system_handlers {
 public:
  // `table` is the system's own session table; it outlives the handlers.
  sdk_handlers(session_table& table, call_makers makers);
  ~sdk_handlers() override;

  bool serve(system& s, handler_group group, int id, const kcl::smx::event& e) override;

  // The client's statistics and its audio devices, written at the start.
  void write_stats(const system& s);
  // The system's statistics ("id=value&" pairs), the final report's text.
  std::string stats_text() const;
  tag_service_handle* stats() const { return stats_; }
  // The login step: the bandwidth port, account information (a new
  // subscription on the signalling service) and NAT detection.
  void on_logged_in(system& s);
  // Logging out or stopping: the detectors and the account information go.
  void on_logged_out();
  const st_acctinfo* account() const { return account_.get(); }
  // Makes the account-information service; empty: the real one.
  st_acctinfo::create_fn account_maker;

  int32_t nat_type = 6;  // until a detection succeeds
  std::string nat_address;
  media_device_list audio_capture, audio_render, video_capture, video_render;
  ringing_info_list default_ringing;
  system_detectors detectors;
  // The camera picture outside calls (none until the first start).
  std::unique_ptr<local_video_preview> preview;
  // The preview's pictures the application holds, in arrival order; the
  // address of a picture's bytes, which the application received, is its id
  // for api::free_snapshot.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> snapshots;

 private:
  // Requests (system_requests_handlers.cpp).
  bool serve_request(system& s, handler_group g, int id, const kcl::smx::event& e);
  void create_outgoing(system& s, const fsm::event::api::create_outgoing_session& e, bool logged_in);
  void create_conference(system& s, const fsm::event::api::create_conf_session& e);
  // The login address, NAT type, settings and signalling of a new call.
  void fill_system_part(system& s, session_create_info& info) const;
  // The default audio devices, then the default video devices.
  void post_default_devices(session_base& handle) const;
  void start_new_call(const std::shared_ptr<session_base>& handle, bool send_devices);
  void connect_ack(const fsm::event::api::connect_ack& e);
  // Holds, hangs up or silences the other calls by their last state; true
  // when one was asked to hang up or hold. Calls whose own acknowledgement
  // waits are queued behind `given`, never hung up. A call is asked for its
  // hold once: while the hold is under way it is waited for, and a call that
  // refused it (info 36) is left connected, so the waiting call goes on.
  bool deactivate_other_sessions(session_base& given, bool releasing);
  // The hold a waiting acknowledgement asked of `h`: refused, or settled by
  // a state report other than connected.
  void note_hold_outcome(const session_base& h, int32_t info, int32_t state);
  void destroy_session(system& s, session_base* handle);
  void on_session_stopped(const fsm::event::session_stopped& e);
  void check_audio_devices(system& s, session_base& handle);
  // The local preview and its pictures (system_preview_handlers.cpp).
  bool serve_preview(system& s, int id, const kcl::smx::event& e);
  void start_local_video(const fsm::event::api::start_local_video& e, kcl::smx::event_queue& queue);
  void stop_local_video(system& s);
  void keep_snapshot(system& s, const fsm::event::rmch::video_snapshot& e);
  void free_snapshot(const void* id);
  // Reports (system_report_handlers.cpp).
  bool serve_report(system& s, handler_group g, int id, const kcl::smx::event& e);
  void update_session_state(system& s, const fsm::event::notify_session_state& e);
  void release_waiting_ack(session_base& reporter);
  void report_bandwidth(system& s, const fsm::event::api::detect_bw_result& e);
  void stop_account_info();
  // Incoming calls (system_incoming_calls.cpp).
  void new_incoming_session(system& s, const fsm::event::streg::new_incoming_session& e, bool may_take);
  bool add_to_conference(system& s, const std::shared_ptr<in::service>& call);
  void setup_incoming_session(system& s, const std::shared_ptr<session_base>& handle, in::service& call);

  // The table entry of `handle`, or null with "session not found" logged.
  std::shared_ptr<session_base> lookup(const session_base* handle, const char* where) const;

  session_table& table_;
  call_makers makers_;
  // The calls a waiting acknowledgement asked to hold: true once refused.
  std::map<const session_base*, bool> holds_asked_;
  tag_service_handle* stats_;
  std::unique_ptr<st_acctinfo> account_;
};

// Gives the system a session table and these handlers over it, with the
// final statistics and the login step they own. The registration stays.
void install_session_handlers(system& s, call_makers makers);

// The system's first default ringing list: the default audio output rings
// with the ring sound, looping; empty without an output device.
ringing_info_list default_ringing_info(const settings& s);
// The ringing list of a new incoming call from the default list: the only
// call rings with the default ringtone (or default_ring.wav), RTTTL entries
// with their path or default_ring.rtl; with other calls running every sound
// entry plays flash.wav and RTTTL entries are left out.
ringing_info_list make_ringing_info_list(const settings& s, const ringing_info_list& defaults, bool only_session);

}  // namespace kmsdk
