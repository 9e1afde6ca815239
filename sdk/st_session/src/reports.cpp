// The system's reports to the owner: one code with its record per outcome,
// through the registered callbacks, on the machine's thread. Records and what
// they point to live on this stack (or in copies made here) only for the
// callbacks' duration.
#include <cinttypes>

#include "kcl/log.h"
#include "system.h"

namespace st_session {


// Shared path for reports that carry both media and custom parameters. The copies and the record
// must stay in this scope until notify returns, so nothing here may be handed to a later event.
// handle_received_update_ok repeats these steps because it has a protocol call to make before its
// report.
void system::notify_media(int code, const st_protocol::media_data& media, const rmp::custom_params& custom) {
  st_protocol::media_data media_copy = media;
  rmp::custom_params custom_copy = custom;
  st_session_media_params record;
  media_copy.to_media_params(record.media);
  custom_copy.to_custom_params(record.custom);
  notify(code, static_cast<void*>(&record));
}

// This code comes without a record, so the callback receives null and must choose by code before
// it reads the pointer.
void system::handle_received_trying() {
  log_call("handle_received_trying");
  notify(static_cast<int>(st_session_trying), static_cast<void*>(nullptr));
}

void system::handle_received_ringing(const st_protocol::media_data& media, const rmp::custom_params& custom) {
  log_call("handle_received_ringing");
  // The timer is started before the owner is told, so time spent in the callback does not delay
  // it. Each ringing or progress event calls this again with setup_timeout().
  start_connect_timer(setup_timeout());
  notify_media(st_session_ringing, media, custom);
}

void system::handle_received_progress(const st_protocol::media_data& media, const rmp::custom_params& custom) {
  log_call("handle_received_progress");
  start_connect_timer(setup_timeout());
  notify_media(st_session_progress, media, custom);
}

void system::handle_received_connected(const st_protocol::media_data& media, const rmp::custom_params& custom,
                                       bool refresher, uint32_t interval) {
  log_call("handle_received_connected");
  // The call has been answered, so the wait for an answer must end before anything else. Otherwise
  // it could still time out a connected call.
  stop_connect_timer();
  // Only an outgoing call learns its refresh role from the answer. For direction 0 the values were
  // set through set_refresh at creation, and the arguments must not overwrite them.
  if (direction_ == 1) {
    refresher_ = refresher;
    refresh_interval_ = interval;
  }
  // Stopped before the interval is tested, so no earlier timer keeps running when the new interval
  // is 0.
  stop_session_timer();
  refresh_received_ = false;
  // An outgoing call answered with interval 90 stores 90 and starts the timer. With interval 0 it
  // stays connected without one.
  if (refresh_interval_ != 0) start_session_timer();
  notify_media(st_session_connected, media, custom);
}

void system::handle_received_acknowledge() {
  // The ACK has come, so the wait for it ends before the owner's callback runs.
  stop_in_acknowledge_timer();
  kcl_log_info(kCategory, kLogName, "handle_received_acknowledge [ACK] Received - Call=%" PRIxPTR,
               hex(session_handle_));
  notify(static_cast<int>(st_session_acknowledged), static_cast<void*>(nullptr));
}

// Same protocol event as handle_received_trying, but for an update inside a connected call. The
// separate code lets the owner tell the two apart.
void system::handle_received_connected_trying() {
  log_call("handle_received_connected_trying");
  notify(static_cast<int>(st_session_update_trying), static_cast<void*>(nullptr));
}

void system::handle_received_connected_ringing(const st_protocol::media_data& media,
                                               const rmp::custom_params& custom) {
  log_call("handle_received_connected_ringing");
  // During set-up, ringing starts the connect timer. Here the call is already connected, so the
  // timer is stopped instead.
  stop_connect_timer();
  notify_media(st_session_update_ringing, media, custom);
}

void system::handle_received_connected_progress(const st_protocol::media_data& media,
                                                const rmp::custom_params& custom) {
  log_call("handle_received_connected_progress");
  stop_connect_timer();
  notify_media(st_session_update_progress, media, custom);
}

void system::handle_received_update_ok(const st_protocol::media_data& media, const rmp::custom_params& custom) {
  log_call("handle_received_update_ok");
  log_call("handling as UPDATE_OK");
  st_protocol::media_data media_copy = media;
  rmp::custom_params custom_copy = custom;
  st_session_media_params record;
  media_copy.to_media_params(record.media);
  custom_copy.to_custom_params(record.custom);
  // The update is acknowledged before the owner hears of it. If that call is refused, the owner
  // gets no st_session_update_ok; the refusal is reported as a protocol failure with code 0.
  if (!signalling_.acknowledge_session_update(protocol_handle_, session_handle_)) {
    kcl_log_error(kCategory, kLogName, "%s", "****st_protocol_acknowledge_session_update Failed");
    report_protocol_fail_self(st_released_refused, 0, {});
    return;
  }
  notify(static_cast<int>(st_session_update_ok), static_cast<void*>(&record));
}

// Besides real failures from the protocol, state_remote_updating calls this directly for a local
// update that crossed the peer's. It then passes st_released_update_crossed, code 0 and no
// parameters.
void system::handle_received_update_fail(int32_t reason, int32_t code, const rmp::custom_params& custom) {
  kcl_log_info(kCategory, kLogName, "handle_received_update_fail [UPDATE] Failed - Call=%" PRIxPTR,
               hex(session_handle_));
  rmp::custom_params copy = custom;
  st_session_release_info record;
  record.reason = reason;
  record.code = code;
  copy.to_custom_params(record.custom);
  notify(static_cast<int>(st_session_update_fail), static_cast<void*>(&record));
}

void system::handle_received_update(const st_protocol::media_data& media, const rmp::custom_params& custom) {
  log_call("handle_received_update");
  notify_media(st_session_remote_update, media, custom);
}

void system::handle_received_remote_update_ok() {
  log_call("handle_received_update_ok");
  log_call("handling as UPDATE_OK");
  notify(static_cast<int>(st_session_remote_update_ok), static_cast<void*>(nullptr));
}

void system::handle_received_remote_update_fail() {
  kcl_log_info(kCategory, kLogName, "handle_received_update_fail [UPDATE] Failed - Call=%" PRIxPTR,
               hex(session_handle_));
  st_session_release_info record;
  record.reason = st_released_no_answer;
  record.code = 0;
  notify(static_cast<int>(st_session_remote_update_fail), static_cast<void*>(&record));
}

void system::notify_allocation_ok(const rmp::custom_params& custom) {
  rmp::custom_params copy = custom;
  st_custom_params record;
  copy.to_custom_params(record);
  notify(static_cast<int>(st_session_allocation_ok), static_cast<void*>(&record));
}

void system::notify_allocation_fail(int32_t status) {
  st_session_allocation_failure record;
  // The owner gets both the flag derived from the status and the raw status itself.
  record.failure = allocation_failure_flag(status);
  record.status = status;
  notify(static_cast<int>(st_session_allocation_fail), static_cast<void*>(&record));
}

void system::notify_auth_challenge(const rmp::custom_params& custom) {
  rmp::custom_params copy = custom;
  st_custom_params record;
  copy.to_custom_params(record);
  notify(static_cast<int>(st_session_authenticating), static_cast<void*>(&record));
}

// Reads reason, code and parameters from members because the completion events carry none. They
// must be recorded before the final state is entered.
void system::notify_released() {
  rmp::custom_params copy = release_params_;
  st_session_release_info record;
  record.reason = released_reason_;
  record.code = release_code_;
  copy.to_custom_params(record.custom);
  notify(static_cast<int>(st_session_released), static_cast<void*>(&record));
}

void system::notify_custom_msg_ok(void* cookie) {
  void* copy = cookie;
  // The record is the address of this local copy, so the callback has to read the cookie through a
  // void** and must not keep that address after it returns.
  notify(static_cast<int>(st_session_custom_msg_ok), static_cast<void*>(&copy));
}

void system::notify_custom_msg_fail(void* cookie) {
  // Same layout as for the successful message: a pointer to the cookie, not the cookie itself.
  void* copy = cookie;
  notify(static_cast<int>(st_session_custom_msg_fail), static_cast<void*>(&copy));
}

void system::notify_remote_custom_msg(const rmp::custom_params& custom) {
  rmp::custom_params copy = custom;
  st_custom_params record;
  copy.to_custom_params(record);
  notify(static_cast<int>(st_session_remote_custom_msg), static_cast<void*>(&record));
}

}  // namespace st_session
