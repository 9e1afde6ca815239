// The session registry's requests: new outgoing and conference calls,
// requests that name a call, connect acknowledgements with the deactivation
// of the other calls, destroy and the statistics text.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>

#include "kcl/callstat.h"
#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kmsdk/conference.h"
#include "kmsdk/system_reports.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

// Serves the requests that create, steer and end calls, and makes room for an acknowledged call by
// hanging up or holding others. A new call is set up by a maker, put in the session table, started
// and given its default media. It leaves the table when the session_stopped event posted by
// destroy_session is served. An acknowledgement can be parked as a mark in flags[0] while other
// calls hang up or go on hold, and holds_asked_ remembers which holds are open or refused. State
// reports drive the release of a parked acknowledgement.
constexpr const char* kRegCategory = "kmsdk";
constexpr const char* kRegContext = "kmsdk::system";

namespace rev = fsm::event;

// The whole text must match, in whatever case: "Anonymous" does, "anonymous1" does not. The
// unsigned char parameter keeps std::tolower defined for bytes above 127.
bool reg_is_anonymous(const std::string& digits) {
  std::string lower = digits;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "anonymous";
}

void reg_log_event(const system& s, const kcl::smx::event& e, bool short_form) {
  kcl_log_info(kRegCategory, kRegContext,
               short_form ? "on_event: %s, system=[0x%" PRIxPTR "]" : "on_event: %s, kmsdk::system=[0x%" PRIxPTR "]",
               e.name(), reinterpret_cast<uintptr_t>(&s));
}

// The calls' default media: one audio stream, sending and receiving.
media_info_list reg_default_media() {
  media_info_list list;
  list.push_back(std::make_shared<audio_media_info>(4));
  return list;
}

void reg_post_default_media(session_base& handle) {
  for (const auto& m : reg_default_media()) {
    rev::api::set_media sm;
    sm.enable = 1;
    sm.media = m;
    handle.post(sm);
  }
  handle.post(rev::api::update_media(2));
}

}  // namespace

sdk_handlers::sdk_handlers(session_table& table, call_makers makers)
    : table_(table), makers_(std::move(makers)), stats_(callstat_create()) {}

sdk_handlers::~sdk_handlers() { callstat_destroy(stats_); }

std::string sdk_handlers::stats_text() const {
  kcl::string short_text, full_text;
  callstat_getstats(stats_, short_text, full_text);
  return std::string(full_text.c_str());
}

// Events name a call by pointer, and the call may have left the table since. The shared pointer
// returned keeps it alive while the handler works; null means it was not found, and the error line
// is then already written.
std::shared_ptr<session_base> sdk_handlers::lookup(const session_base* handle, const char* where) const {
  auto found = table_.find(handle);
  if (!found) kcl_log_error(kRegCategory, where, "%s", "session not found");
  return found;
}

// The first handler set that returns true ends the search, so an id served by two of them would
// reach the earlier one alone.
bool sdk_handlers::serve(system& s, handler_group g, int id, const kcl::smx::event& e) {
  return serve_request(s, g, id, e) || serve_preview(s, id, e) || serve_report(s, g, id, e);
}

bool sdk_handlers::serve_request(system& s, handler_group g, int id, const kcl::smx::event& e) {
  switch (id) {
    case rev::api::get_session_stat::id: {
      const auto& r = static_cast<const rev::api::get_session_stat&>(e);
      reg_log_event(s, e, true);
      const std::string text = stats_text();
      // The length is that of the whole text, even when the buffer is smaller. With size 100 and
      // 250 characters of text, 99 are copied, the zeroed last byte ends the string and the length
      // says 250.
      if (r.length) *r.length = static_cast<int32_t>(text.size());
      if (r.buffer && r.size > 0) {
        std::memset(r.buffer, 0, r.size);
        std::memcpy(r.buffer, text.data(), std::min(text.size(), r.size - 1));
      }
      // Releases the waiting caller, so it has to come after the last write to the caller's length
      // and buffer.
      r.completion->complete();
      return true;
    }
    case rev::api::get_st_protocol::id: {
      const auto& r = static_cast<const rev::api::get_st_protocol&>(e);
      reg_log_event(s, e, false);
      if (r.result) *r.result = s.protocol_handle ? s.protocol_handle() : nullptr;
      r.completion->complete();
      return true;
    }
    case rev::api::create_outgoing_session::id:
      reg_log_event(s, e, false);
      create_outgoing(s, static_cast<const rev::api::create_outgoing_session&>(e), g == handler_group::idle);
      return true;
    case rev::api::create_conf_session::id:
      reg_log_event(s, e, false);
      create_conference(s, static_cast<const rev::api::create_conf_session&>(e));
      return true;
    case rev::api::initiate_outgoing_session::id: {
      const auto& r = static_cast<const rev::api::initiate_outgoing_session&>(e);
      reg_log_event(s, e, false);
      if (auto h = lookup(r.session, "kmsdk::system::initiate_outgoing_session()")) {
        // Missing devices are reported to the application, but the call is initiated all the same.
        check_audio_devices(s, *h);
        h->post(r);
      }
      return true;
    }
    case rev::api::hangup::id: {
      const auto& r = static_cast<const rev::api::hangup&>(e);
      if (auto h = lookup(r.session, "kmsdk::system::hangup()")) h->post(r);
      return true;
    }
    case rev::api::update_media::id: {
      const auto& r = static_cast<const rev::api::update_media&>(e);
      if (auto h = lookup(r.session, "kmsdk::system::update_media()")) h->post(r);
      return true;
    }
    case rev::api::set_media::id: {
      const auto& r = static_cast<const rev::api::set_media&>(e);
      if (auto h = lookup(r.session, "kmsdk::system::set_media()")) h->post(r);
      return true;
    }
    case rev::session_api_call::id: {
      const auto& r = static_cast<const rev::session_api_call&>(e);
      reg_log_event(s, e, false);
      auto h = lookup(r.session, "kmsdk::system::session_api_call()");
      if (kcl::smx::event_queue* q = h ? h->get_queue() : nullptr) r.forward(*q);
      return true;
    }
    case rev::api::connect_ack::id:
      reg_log_event(s, e, false);
      connect_ack(static_cast<const rev::api::connect_ack&>(e));
      return true;
    case rev::api::destroy_session::id:
      reg_log_event(s, e, false);
      destroy_session(s, static_cast<const rev::api::destroy_session&>(e).session);
      return true;
    case rev::session_stopped::id:
      reg_log_event(s, e, false);
      on_session_stopped(static_cast<const rev::session_stopped&>(e));
      return true;
    case rev::api::set_default_devices::id: {
      const auto& r = static_cast<const rev::api::set_default_devices&>(e);
      reg_log_event(s, e, true);
      if (r.media_type == 1) {
        audio_capture = r.capture;
        audio_render = r.render;
      } else if (r.media_type == 2) {
        video_capture = r.capture;
        video_render = r.render;
      }
      // Calls already in the table get the change from here; the stored values serve outgoing
      // calls created later, through post_default_devices.
      for (const auto& [key, h] : table_.entries()) h->post(r);
      return true;
    }
    case rev::api::set_default_ringtone::id:
      reg_log_event(s, e, true);
      s.config.sounds.custom_ring_path = static_cast<const rev::api::set_default_ringtone&>(e).path;
      return true;
    case rev::api::set_default_ringing_info::id:
      reg_log_event(s, e, true);
      default_ringing = static_cast<const rev::api::set_default_ringing_info&>(e).list;
      return true;
    case rev::api::log_level::id:
      reg_log_event(s, e, true);
      kcl_log_set_level(static_cast<const rev::api::log_level&>(e).level);
      return true;
    case rev::api::apply_preferences::id:
      reg_log_event(s, e, true);
      return true;
    case rev::api::detect_bw::id:
      reg_log_event(s, e, true);
      detectors.start_bw_detection(s.config, s.queue());
      return true;
    default:
      return false;
  }
}

// Fills the creation data, lets the maker set up the handle, then registers and starts the call.
// Without a handle or an outgoing maker it returns with nothing registered. The table entry is
// made before the start so that the call's reports can be matched to it.
void sdk_handlers::create_outgoing(system& s, const rev::api::create_outgoing_session& e, bool logged_in) {
  if (!e.session) return;
  auto info = std::make_shared<out::service_create_info>();
  const std::string local = e.local_identity.empty() ? s.identity[0] : e.local_identity;
  info->party.identity = local;
  if (e.call_kind != 0) {
    info->party.kind = 1;
    info->party.display = local;
  } else {
    // A phone call presents its digits; "anonymous" presents none.
    info->party.kind = 0;
    // With caller id "ANONYMOUS" the display becomes "anonymous" and the id is empty; with "100"
    // both are "100".
    const bool anonymous = reg_is_anonymous(e.caller_id);
    info->party.display = anonymous ? "anonymous" : e.caller_id;
    info->party.caller_id = anonymous ? std::string() : e.caller_id;
  }
  info->call_kind = e.call_kind;
  info->called_id = e.remote_identity;
  info->called_display = e.display;
  info->custom_data = e.extra;
  info->logged_in = logged_in;
  // The call runs on a thread of its own: nothing else would turn its
  // machine, and binding the handle waits on it.
  info->own_thread = true;
  fill_system_part(s, *info);
  if (!makers_.outgoing) return;
  makers_.outgoing(*e.session, info, &s.queue());
  table_.add(e.session);
  start_new_call(e.session, true);
}

// Differs from create_outgoing in that logged_in is fixed at true, no thread of its own is asked
// for and the default devices are not posted.
void sdk_handlers::create_conference(system& s, const rev::api::create_conf_session& e) {
  if (!e.session) return;
  auto info = std::make_shared<conf::service_create_info>();
  info->local_user = s.identity[0];
  info->local_display = s.identity[0];
  info->remote_user = e.remote_identity;
  info->remote_display = e.display;
  info->local_number = e.call_kind;
  info->extra_text = e.extra;
  info->local_third = e.fixed;
  info->logged_in = true;
  fill_system_part(s, *info);
  if (!makers_.conference) return;
  makers_.conference(*e.session, info, &s.queue());
  table_.add(e.session);
  start_new_call(e.session, false);
}

// The configuration is taken as it stands now, so a setting changed later, such as the ring tone
// path, shows up in the creation data of later calls. The protocol is null if no getter is
// installed.
void sdk_handlers::fill_system_part(system& s, session_create_info& info) const {
  info.protocol = s.protocol_handle ? s.protocol_handle() : nullptr;
  info.values = s.config;
  info.local_ip = s.login_address;
  info.nat_type = nat_type;
}

void sdk_handlers::post_default_devices(session_base& handle) const {
  rev::api::set_default_devices audio;
  audio.media_type = 1;
  audio.capture = audio_capture;
  audio.render = audio_render;
  handle.post(audio);
  rev::api::set_default_devices video;
  video.media_type = 2;
  video.capture = video_capture;
  video.render = video_render;
  handle.post(video);
}

void sdk_handlers::start_new_call(const std::shared_ptr<session_base>& handle, bool send_devices) {
  handle->start();
  if (send_devices) post_default_devices(*handle);
  reg_post_default_media(*handle);
}

void sdk_handlers::check_audio_devices(system& s, session_base& handle) {
  // With no probe installed the devices count as present.
  if (!makers_.audio_devices_missing || !makers_.audio_devices_missing()) return;
  session_info_record r{4, 0, 0};
  s.notify(static_cast<void*>(&handle), 6, &r);
}

// Flag 0 goes to the call at once and leaves the others alone. Another flag is held back while a
// call, this one included, has flags[0] set, or when deactivate_other_sessions finds a call to
// wait for. The first test short-circuits the second, so holds already asked for are not forgotten
// when one more call joins the queue.
void sdk_handlers::connect_ack(const rev::api::connect_ack& e) {
  auto h = lookup(e.session, "kmsdk::system::connect_ack()");
  if (!h) return;
  bool wait = false;
  if (e.flag == 0) {
    h->post(e);
  } else {
    bool someone_waits = false;
    for (const auto& [key, other] : table_.entries()) someone_waits = someone_waits || other->flags[0];
    // While another call waits for its acknowledgement this one waits too:
    // a state report releases them one after the other.
    if (someone_waits || deactivate_other_sessions(*h, false)) {
      // The event itself is not kept; release_waiting_ack makes a new one with flag 1 when the way
      // is clear.
      h->flags[0] = true;
      wait = true;
    } else {
      h->post(e);
    }
  }
  kcl_log_info(kRegCategory, "kmsdk::system::connect_ack()", "exited, wait=[%d]", wait ? 1 : 0);
}

// Posts a hang-up, a ringer command or a hold to other calls according to last_state, and returns
// true if one of them has to be waited for. Suppose A is in state 6 when B is acknowledged: A is
// asked to hold, its entry is false and B waits. When A reports state 7, the entry is erased, the
// new pass skips A and returns false, and B's acknowledgement is sent.
bool sdk_handlers::deactivate_other_sessions(session_base& given, bool releasing) {
  // A new acknowledgement with none waiting asks every call afresh.
  if (!releasing) holds_asked_.clear();
  bool waiting = false;
  for (const auto& [key, other] : table_.entries()) {
    kcl_log_info(kRegCategory, "kmsdk::system::deactivate_other_sessions()",
                 "connect_ack session: system=[0x%" PRIxPTR "], type=[%d], state=[%d]",
                 reinterpret_cast<uintptr_t>(other->get_system()), other->get_kind(), other->last_state);
    // A call whose acknowledgement waits as well is queued behind this one,
    // not hung up: the application has accepted it.
    if (other.get() == &given || other->flags[0]) continue;
    const int32_t st = other->last_state;
    if (st == 0) {
      if (other->get_kind() == 0) continue;
      other->post(rev::api::hangup());
      waiting = true;
    } else if (st == 1 || st == 2 || st == 4) {
      other->post(rev::api::hangup());
      waiting = true;
    } else if (st == 3) {
      // A call in state 3 gets a ringer command and is not waited for.
      other->post(rev::api::ringer_cmd());
    } else if (st == 5) {
      // A call answered after this one was accepted is the application's to
      // decide: re-examining a waiting acknowledgement leaves it alone.
      if (releasing) continue;
      other->post(rev::api::hangup());
      waiting = true;
    } else if (st == 7 || st == 10 || st == 11) {
      continue;
    } else if (const auto asked = holds_asked_.find(other.get()); asked != holds_asked_.end()) {
      // Asked already: waited for while under way, left alone once refused.
      waiting = waiting || !asked->second;
    } else {
      other->post(rev::api::hold());
      // The entry keeps later passes from posting the hold again while the answer is open.
      holds_asked_[other.get()] = false;
      waiting = true;
    }
  }
  return waiting;
}

// Stops the call but leaves it in the table until the posted event is served, so handlers that run
// before then can still find it. The event carries the shared pointer, which keeps the call alive
// that long. An unknown handle is answered with information code 43.
void sdk_handlers::destroy_session(system& s, session_base* handle) {
  auto h = table_.find(handle);
  if (!h) {
    kcl_log_error(kRegCategory, "kmsdk::system::destroy_session()",
                  "**invalid call: session=[0x%" PRIxPTR "], verify_finished=[%d]", reinterpret_cast<uintptr_t>(handle),
                  1);
    session_info_record r{43, 0, 0};
    s.notify(static_cast<void*>(handle), 6, &r);
    return;
  }
  h->stop();
  rev::session_stopped stopped;
  stopped.session = h;
  kcl_log_info(kRegCategory, "kmsdk::system::destroy_session()", "firing event: %s", stopped.name());
  s.queue().post(std::move(stopped));
}

void sdk_handlers::on_session_stopped(const rev::session_stopped& e) {
  const auto key = reinterpret_cast<uintptr_t>(e.session.get());
  kcl_log_info(kRegCategory, "kmsdk::system::on_session_stopped()", "stopping session: session=[%" PRIuPTR "]", key);
  // A second stop event for the same call ends here.
  if (!table_.find(e.session.get())) return;
  // holds_asked_ is keyed by address, so a leftover entry could be taken for that of a later call
  // placed at the same address.
  holds_asked_.erase(e.session.get());
  table_.remove(e.session.get());
  kcl_log_info(kRegCategory, "kmsdk::system::on_session_stopped()", "session stopped: session=[%" PRIuPTR "]", key);
}

}  // namespace kmsdk
