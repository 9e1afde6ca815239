// The call-session machine's events (ids 2-53; 0 and 1 are the framework's
// callback registration, 27 and 28 are unused). Each is named after its type
// and writes its "firing event" line when built; queued copies log nothing.
#pragma once

#include <string>
#include <utility>

#include "kcl/sf/events.h"
#include "kcl/smx/event.h"
#include "st_protocol/records.h"

namespace st_session {

// Every event constructor below hands this category to the framework base, and the service, its
// states and its reports log under it too, so the lines of one call can be filtered together.
inline constexpr const char* kCategory = "st_session";
inline constexpr const char* kLogName = "st_session_log";

namespace fsm::event {

// Base of every event here. The number is a template argument, so it is fixed at compile time and
// an event type can be told apart without an instance. Two events must not share a number.
template <int Id>
struct plain : kcl::smx::event {
  // Inherited by each event, so for example ev_in_setup::id reads 17 and ev_out_setup::id reads 3.
  static constexpr int id = Id;
  explicit plain(const char* name) : kcl::smx::event(kCategory, kLogName, name, true) {}
};

// Custom parameters only.
template <int Id>
struct custom_event : plain<Id> {
  // The parameters are taken by value and moved on, so a caller that passes a temporary pays for
  // no deep copy.
  custom_event(const char* name, rmp::custom_params c) : plain<Id>(name), custom(std::move(c)) {}
  rmp::custom_params custom;
};

// A media description with its custom parameters.
template <int Id>
struct media_event : plain<Id> {
  // The base is built before the members, so the event's log line is written before the media
  // description is moved in.
  media_event(const char* name, st_protocol::media_data m, rmp::custom_params c)
      : plain<Id>(name), media(std::move(m)), custom(std::move(c)) {}
  st_protocol::media_data media;
  rmp::custom_params custom;
};

// A failure: released reason, code and custom parameters.
template <int Id>
struct failure_event : plain<Id> {
  // Reason comes first and code second. Both are int32_t, so the compiler does not notice a swap
  // at a call site.
  failure_event(const char* name, int32_t r, int32_t c, rmp::custom_params p)
      : plain<Id>(name), reason(r), code(c), custom(std::move(p)) {}
  int32_t reason;  // st_session_released_reason
  // Detail that goes with the reason. A challenged request carries 401 here, while failures
  // without a status of their own use 0.
  int32_t code;
  rmp::custom_params custom;
};

// Carries the owner's cookie back with the outcome of a custom message. The pointer is only passed
// along: the event neither reads what it points to nor frees it, so its lifetime stays with the
// owner.
template <int Id>
struct cookie_event : plain<Id> {
  cookie_event(const char* name, void* c) : plain<Id>(name), cookie(c) {}
  void* cookie;
};

// Enters state_init. For an incoming call, st_session_start queues ev_in_setup right behind it.
struct start : plain<2> { start() : plain("start") {} };
// Asks for the outgoing call. With the defaulted arguments, this event and its siblings can also
// be built without media or parameters.
struct ev_out_setup : media_event<3> {
  ev_out_setup(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_out_setup", std::move(m), std::move(c)) {}
};
struct ev_allocate : custom_event<4> {
  explicit ev_allocate(rmp::custom_params c = {}) : custom_event("ev_allocate", std::move(c)) {}
};
struct ev_out_auth_challenge : custom_event<5> {
  explicit ev_out_auth_challenge(rmp::custom_params c = {}) : custom_event("ev_out_auth_challenge", std::move(c)) {}
};
struct ev_out_trying : plain<6> { ev_out_trying() : plain("ev_out_trying") {} };
struct ev_out_ringing : media_event<7> {
  ev_out_ringing(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_out_ringing", std::move(m), std::move(c)) {}
};
struct ev_out_progress : media_event<8> {
  ev_out_progress(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_out_progress", std::move(m), std::move(c)) {}
};
struct ev_out_auth_response : media_event<9> {
  ev_out_auth_response(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_out_auth_response", std::move(m), std::move(c)) {}
};
struct ev_out_connected : media_event<10> {
  // The refresh values stand before the media, unlike in the other media events, so positional
  // arguments must follow this order.
  ev_out_connected(bool r = false, uint32_t interval = 0, st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_out_connected", std::move(m), std::move(c)), refresher(r), refresh_interval(interval) {}
  // Taken over by handle_received_connected only for direction 1. A call of direction 0 got its
  // value when the service was created.
  bool refresher;
  // Zero means that no session timer is started.
  uint32_t refresh_interval;
};
struct ev_out_connect_timeout : plain<11> { ev_out_connect_timeout() : plain("ev_out_connect_timeout") {} };
// Posted by state_out_connecting to its own queue. The acknowledgement is sent when
// state_connected is built from this event.
struct ev_out_acknowledge : plain<12> { ev_out_acknowledge() : plain("ev_out_acknowledge") {} };
struct ev_connect_fail : failure_event<13> {
  ev_connect_fail(int32_t r = 0, int32_t c = 0, rmp::custom_params p = {})
      : failure_event("ev_connect_fail", r, c, std::move(p)) {}
};
struct ev_protocol_fail : failure_event<14> {
  ev_protocol_fail(int32_t r = 0, int32_t c = 0, rmp::custom_params p = {})
      : failure_event("ev_protocol_fail", r, c, std::move(p)) {}
};
struct ev_allocation_fail : plain<15> {
  explicit ev_allocation_fail(int32_t c = 0) : plain("ev_allocation_fail"), code(c) {}
  // Copied to the status field of the owner's record, and also used to derive that record's
  // failure flag.
  int32_t code;
};
struct ev_allocation_ok : custom_event<16> {
  explicit ev_allocation_ok(rmp::custom_params c = {}) : custom_event("ev_allocation_ok", std::move(c)) {}
};
struct ev_in_setup : plain<17> { ev_in_setup() : plain("ev_in_setup") {} };
struct ev_in_accept : media_event<18> {
  ev_in_accept(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_in_accept", std::move(m), std::move(c)) {}
};
struct ev_in_reject : plain<19> {
  explicit ev_in_reject(int32_t c = 0) : plain("ev_in_reject"), cause(c) {}
  int32_t cause;  // st_session_reject_cause
};
// Its meaning depends on the state that takes it: it completes an answered incoming call, lets a
// held-back release go ahead in state_in_connecting_release, or ends the peer's update in
// state_remote_updating.
struct ev_in_acknowledge : plain<20> { ev_in_acknowledge() : plain("ev_in_acknowledge") {} };
struct ev_in_acknowledge_timeout : plain<21> {
  ev_in_acknowledge_timeout() : plain("ev_in_acknowledge_timeout") {}
};
struct ev_in_cancel : plain<22> { ev_in_cancel() : plain("ev_in_cancel") {} };
struct ev_in_ringing : media_event<23> {
  ev_in_ringing(bool p = false, st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_in_ringing", std::move(m), std::move(c)), progress(p) {}
  // Passed on to alert_incoming. The C call st_session_ring_incoming sends false.
  bool progress;
};
struct ev_local_release : plain<24> { ev_local_release() : plain("ev_local_release") {} };
struct ev_local_release_timeout : plain<25> { ev_local_release_timeout() : plain("ev_local_release_timeout") {} };
struct ev_local_release_ok : plain<26> { ev_local_release_ok() : plain("ev_local_release_ok") {} };
struct ev_local_update : media_event<29> {
  ev_local_update(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_local_update", std::move(m), std::move(c)) {}
};
struct ev_local_update_ok : media_event<30> {
  ev_local_update_ok(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_local_update_ok", std::move(m), std::move(c)) {}
};
// Ends only the update: state_connected is entered again and the owner gets an update failure, not
// a release.
struct ev_local_update_fail : failure_event<31> {
  ev_local_update_fail(int32_t r = 0, int32_t c = 0, rmp::custom_params p = {})
      : failure_event("ev_local_update_fail", r, c, std::move(p)) {}
};
struct ev_session_timer : plain<32> { ev_session_timer() : plain("ev_session_timer") {} };
struct ev_session_timer_ok : plain<33> { ev_session_timer_ok() : plain("ev_session_timer_ok") {} };
struct ev_session_timer_fail : failure_event<34> {
  ev_session_timer_fail(int32_t r = 0, int32_t c = 0, rmp::custom_params p = {})
      : failure_event("ev_session_timer_fail", r, c, std::move(p)) {}
};
struct ev_session_timer_expired : plain<35> { ev_session_timer_expired() : plain("ev_session_timer_expired") {} };
struct ev_local_custom_msg : custom_event<36> {
  ev_local_custom_msg(rmp::custom_params c = {}, void* k = nullptr)
      : custom_event("ev_local_custom_msg", std::move(c)), cookie(k) {}
  // Held here directly because the type already derives from custom_event. The matching ok and
  // fail events bring the same pointer back.
  void* cookie;
};
struct ev_local_custom_msg_ok : cookie_event<37> {
  explicit ev_local_custom_msg_ok(void* k = nullptr) : cookie_event("ev_local_custom_msg_ok", k) {}
};
struct ev_local_custom_msg_fail : cookie_event<38> {
  explicit ev_local_custom_msg_fail(void* k = nullptr) : cookie_event("ev_local_custom_msg_fail", k) {}
};
struct ev_remote_release : custom_event<39> {
  explicit ev_remote_release(rmp::custom_params c = {}) : custom_event("ev_remote_release", std::move(c)) {}
};
struct ev_accept_remote_update : media_event<40> {
  ev_accept_remote_update(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_accept_remote_update", std::move(m), std::move(c)) {}
};
struct ev_reject_remote_update : plain<41> {
  explicit ev_reject_remote_update(int32_t c = 0) : plain("ev_reject_remote_update"), cause(c) {}
  // A reject cause from the C interface, handed to reject_update as it is.
  int32_t cause;
};
// Posted by the timer that state_remote_updating arms after accepting the peer's update. It is
// answered with ev_remote_update_fail.
struct ev_remote_update_ack_timeout : plain<42> {
  ev_remote_update_ack_timeout() : plain("ev_remote_update_ack_timeout") {}
};
struct ev_remote_update : media_event<43> {
  ev_remote_update(st_protocol::media_data m = {}, rmp::custom_params c = {})
      : media_event("ev_remote_update", std::move(m), std::move(c)) {}
};
// Posted when the peer's ACK arrives in state_remote_updating. It leads back to state_connected,
// which tells the owner.
struct ev_remote_update_ok : plain<44> { ev_remote_update_ok() : plain("ev_remote_update_ok") {} };
struct ev_remote_update_fail : plain<45> { ev_remote_update_fail() : plain("ev_remote_update_fail") {} };
struct ev_remote_custom_msg : custom_event<46> {
  explicit ev_remote_custom_msg(rmp::custom_params c = {}) : custom_event("ev_remote_custom_msg", std::move(c)) {}
};
// First of the completion events. They carry no reason or parameters, so whatever the owner is to
// hear about the release must already be stored in the system.
struct ev_local_release_timeout_complete : plain<47> {
  ev_local_release_timeout_complete() : plain("ev_local_release_timeout_complete") {}
};
struct ev_remote_release_complete : plain<48> {
  ev_remote_release_complete() : plain("ev_remote_release_complete") {}
};
struct ev_local_release_complete : plain<49> { ev_local_release_complete() : plain("ev_local_release_complete") {} };
struct ev_protocol_failure_release_complete : plain<50> {
  ev_protocol_failure_release_complete() : plain("ev_protocol_failure_release_complete") {}
};
struct ev_connect_fail_release_complete : plain<51> {
  ev_connect_fail_release_complete() : plain("ev_connect_fail_release_complete") {}
};
// Completes a release made for a stop. Unlike the local, remote and failure completions, it makes
// the final state finish without sending a released report.
struct ev_stop_release_complete : plain<52> { ev_stop_release_complete() : plain("ev_stop_release_complete") {} };
// May arrive in any phase of the release. The release states then only note that a stop is
// pending, and the final state finishes it.
struct stop : plain<53> { stop() : plain("stop") {} };

}  // namespace fsm::event
}  // namespace st_session
