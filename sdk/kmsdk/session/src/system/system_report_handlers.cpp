// The reports the application receives: call states (with the release of a
// waiting connect acknowledgement), call information, audio events, call
// statistics, billing, sound board and track, messages, the NAT type,
// account information and the bandwidth test.
#include <cinttypes>
#include <exception>
#include <string>

#include "kcl/callstat.h"
#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/helpers.h"
#include "kmsdk/media_records.h"
#include "kmsdk/session_system.h"
#include "kmsdk/system_reports.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

// Turns the machine's report events into numbered callbacks to the application and updates the
// system's own state on the way. serve_report picks the case by event id, looks up the call where
// the report needs one and passes a stack-built record to notify. State reports go through
// update_session_state, which settles asked holds and waiting acknowledgements before the
// application hears of the change. Those steps share holds_asked_ and the per-call flags with the
// connect acknowledgement request. Login and logout start and end the account service and the
// detectors.
constexpr const char* kRepCategory = "kmsdk";
constexpr const char* kRepContext = "kmsdk::system";

namespace pev = fsm::event;

void rep_log_event(const system& s, const kcl::smx::event& e, bool short_form) {
  kcl_log_info(kRepCategory, kRepContext,
               short_form ? "on_event: %s, system=[0x%" PRIxPTR "]" : "on_event: %s, kmsdk::system=[0x%" PRIxPTR "]",
               e.name(), reinterpret_cast<uintptr_t>(&s));
}

// A null session marks a report about the system as a whole, such as local video, account text or
// bandwidth. The record lives in the caller's frame, so its address holds good during the notify
// call and no longer.
void rep_fire(system& s, session_base* session, int code, void* record) {
  s.notify(static_cast<void*>(session), code, record);
}

void rep_fire_byte(system& s, session_base* session, int code, uint8_t value) { rep_fire(s, session, code, &value); }

void rep_fire_text(system& s, session_base* session, int code, const std::string& text) {
  tag_pod_string t = kcl::to_pod(text);
  rep_fire(s, session, code, &t);
}

// Clears the sound-track and sound-board marks of a call that stops being
// connected, reporting each with status 0.
void rep_clear_sound_flags(system& s, session_base& h) {
  // Flag 2 pairs with report 14 and flag 1 with report 13, the same pairs that state 6 sets.
  // Testing the flag first avoids repeats: when state 7 has cleared both, a following state 10
  // sends neither again.
  if (h.flags[2]) {
    rep_fire_byte(s, &h, 14, 0);
    h.flags[2] = false;
  }
  if (h.flags[1]) {
    rep_fire_byte(s, &h, 13, 0);
    h.flags[1] = false;
  }
}

}  // namespace

// True means the id belongs here, even if the call is gone and nothing was reported. The id
// decides which concrete type the event is cast to, so a case and its cast must name the same
// event.
bool sdk_handlers::serve_report(system& s, handler_group g, int id, const kcl::smx::event& e) {
  switch (id) {
    case pev::notify_session_state::id:
      rep_log_event(s, e, false);
      update_session_state(s, static_cast<const pev::notify_session_state&>(e));
      return true;
    case pev::notify_session_info::id: {
      const auto& r = static_cast<const pev::notify_session_info&>(e);
      rep_log_event(s, e, false);
      auto h = lookup(r.session, "kmsdk::system::update_session_info()");
      if (!h) return true;
      // The -1 stands for no state, so from here an asked hold can be marked refused by code 36
      // but not erased.
      note_hold_outcome(*h, r.code, -1);
      // The two extra values stay zero unless code 48 or 55 comes with data of the matching type;
      // otherwise {code, 0, 0} is sent.
      session_info_record rec{r.code, 0, 0};
      if (r.code == 48) {
        if (const auto* d = dynamic_cast<const incoming_frame_rate_data*>(r.data.get())) rec = {48, d->rate, d->second};
      } else if (r.code == 55) {
        if (const auto* d = dynamic_cast<const incoming_frame_size*>(r.data.get())) rec = {55, d->width, d->height};
      }
      rep_fire(s, h.get(), 6, &rec);
      return true;
    }
    case pev::notify_session_audio_event::id: {
      const auto& r = static_cast<const pev::notify_session_audio_event&>(e);
      auto h = lookup(r.session, "kmsdk::system::update_session_audio_event()");
      audio_event_record rec{r.kind, r.value};
      if (h) rep_fire(s, h.get(), 4, &rec);
      return true;
    }
    case pev::notify_session_incoming_dtmf::id: {
      const auto& r = static_cast<const pev::notify_session_incoming_dtmf&>(e);
      rep_log_event(s, e, false);
      auto h = lookup(r.session, "kmsdk::system::update_session_incoming_dtmf()");
      audio_event_record rec{4, r.digit};
      if (h) rep_fire(s, h.get(), 4, &rec);
      return true;
    }
    case pev::notify_call_stats::id: {
      const auto& r = static_cast<const pev::notify_call_stats&>(e);
      rep_log_event(s, e, false);
      auto h = r.stats ? table_.find(r.session) : nullptr;
      if (!h) {
        kcl_log_error(kRepCategory, "kmsdk::system::update_call_stats()", "%s", "session not found");
        return true;
      }
      // The figures join the system-wide statistics that stats_text renders, while the text of
      // report 8 is made from this call's figures alone.
      callstat_append(stats_, r.stats);
      kcl::string short_text, full_text;
      callstat_getstats(r.stats, short_text, full_text);
      rep_fire_text(s, h.get(), 8, std::string(full_text.c_str()));
      return true;
    }
    case pev::notify_pstn_billing::id: {
      const auto& r = static_cast<const pev::notify_pstn_billing&>(e);
      rep_log_event(s, e, false);
      if (auto h = lookup(r.session, "kmsdk::system::process_pstn_billing()")) {
        billing_record rec{r.minutes, r.has_rate, r.expiry, r.rate_x1000};
        rep_fire(s, h.get(), 12, &rec);
      }
      return true;
    }
    case pev::notify_sound_board_status::id: {
      const auto& r = static_cast<const pev::notify_sound_board_status&>(e);
      rep_log_event(s, e, false);
      rep_fire_byte(s, r.session, 13, r.status);
      return true;
    }
    case pev::notify_sound_track_status::id: {
      const auto& r = static_cast<const pev::notify_sound_track_status&>(e);
      rep_log_event(s, e, false);
      if (auto h = lookup(r.session, "kmsdk::system::update_sound_track_status()"))
        rep_fire_byte(s, h.get(), 14, r.status);
      return true;
    }
    case pev::notify_sound_track_streaming_status::id: {
      const auto& r = static_cast<const pev::notify_sound_track_streaming_status&>(e);
      rep_log_event(s, e, false);
      if (auto h = lookup(r.session, "kmsdk::system::update_sound_track_streaming_status()")) {
        session_info_record rec{r.status ? 32 : 33, 0, 0};
        rep_fire(s, h.get(), 6, &rec);
        rep_fire_byte(s, h.get(), 15, r.status);
      }
      return true;
    }
    case pev::notify_sound_track_streaming_pos::id: {
      const auto& r = static_cast<const pev::notify_sound_track_streaming_pos&>(e);
      rep_log_event(s, e, false);
      if (auto h = lookup(r.session, "kmsdk::system::update_sound_track_streaming_pos()")) {
        int32_t position = r.position, second = r.length;
        rep_fire(s, h.get(), 16, &position);
        rep_fire(s, h.get(), 17, &second);
      }
      return true;
    }
    case pev::notify_send_message::id: {
      const auto& r = static_cast<const pev::notify_send_message&>(e);
      rep_log_event(s, e, false);
      message_sent_record rec{r.sent, r.kind};
      if (auto h = table_.find(r.session)) rep_fire(s, h.get(), 19, &rec);
      return true;
    }
    case pev::notify_remote_message::id: {
      const auto& r = static_cast<const pev::notify_remote_message&>(e);
      rep_log_event(s, e, false);
      if (auto h = table_.find(r.session)) rep_fire_text(s, h.get(), 20, r.text);
      return true;
    }
    case pev::notify_call_forward::id: {
      const auto& r = static_cast<const pev::notify_call_forward&>(e);
      rep_log_event(s, e, false);
      if (auto h = table_.find(r.session)) rep_fire_text(s, h.get(), 21, r.destination);
      return true;
    }
    case pev::notify_remote_video_snapshot::id: {
      const auto& r = static_cast<const pev::notify_remote_video_snapshot&>(e);
      rep_log_event(s, e, false);
      auto h = table_.find(r.session);
      if (!h) return true;
      // The picture stays with the call; the application copies it during the call.
      snapshot_record rec{static_cast<int32_t>(from_rmc_pixel_format(static_cast<unsigned>(r.values[0]))), r.values[1],
                          r.values[2], r.picture ? r.picture->data() : nullptr,
                          r.picture ? static_cast<int32_t>(r.picture->size()) : 0};
      rep_fire(s, h.get(), 23, &rec);
      return true;
    }
    case pev::rmch::channel_error::id: {
      rep_log_event(s, e, false);
      const int32_t code = static_cast<const pev::rmch::channel_error&>(e).code;
      // Codes 12105, 120104 and 120103 become kinds 1, 7 and 6. Another code gives 0, and then the
      // event is logged but not passed on.
      const int32_t kind = code == 12105 ? 1 : code == 120104 ? 7 : code == 120103 ? 6 : 0;
      local_video_record rec{kind, {0, 0, 0}};
      if (kind != 0) rep_fire(s, nullptr, 22, &rec);
      return true;
    }
    case pev::rmch::local_frame_rate::id: {
      rep_log_event(s, e, false);
      local_video_record rec{4, {static_cast<const pev::rmch::local_frame_rate&>(e).rate, 0, 0}};
      rep_fire(s, nullptr, 22, &rec);
      return true;
    }
    case pev::rmch::local_frame_size::id: {
      const auto& r = static_cast<const pev::rmch::local_frame_size&>(e);
      rep_log_event(s, e, false);
      local_video_record rec{5, {0, r.height, r.width}};
      rep_fire(s, nullptr, 22, &rec);
      return true;
    }
    case pev::stacct::account_info::id:
      rep_log_event(s, e, false);
      rep_fire_text(s, nullptr, 11, static_cast<const pev::stacct::account_info&>(e).text);
      return true;
    case pev::nat_type_detected::id: {
      const auto& r = static_cast<const pev::nat_type_detected&>(e);
      rep_log_event(s, e, true);
      // Kept for later calls as well: fill_system_part copies nat_type into a call's creation
      // data, so calls created earlier were given the value known then.
      nat_type = r.nat_type;
      nat_address = r.text;
      detectors.end_nat_detection();
      kcl_log_info(kRepCategory, "kmsdk::system::set_nat_type()", "type=[%d], addr=[%s]", nat_type,
                   nat_address.c_str());
      callstat_addstats_int(stats_, 7, nat_type);
      callstat_addstats(stats_, 9, nat_address.c_str());
      return true;
    }
    case pev::nat_type_detection_error::id:
      rep_log_event(s, e, true);
      detectors.end_nat_detection();
      return true;
    case pev::api::detect_bw_result::id:
      rep_log_event(s, e, true);
      report_bandwidth(s, static_cast<const pev::api::detect_bw_result&>(e));
      return true;
    case pev::streg::new_incoming_session::id:
      rep_log_event(s, e, false);
      new_incoming_session(s, static_cast<const pev::streg::new_incoming_session&>(e), g == handler_group::ready);
      return true;
    default:
      return false;
  }
}

// The order of the first steps matters. last_state and the hold outcome have to be recorded before
// release_waiting_ack runs, because deactivate_other_sessions decides by both. The application is
// told last, when a waiting acknowledgement may already have been posted.
void sdk_handlers::update_session_state(system& s, const pev::notify_session_state& e) {
  auto h = lookup(e.session, "kmsdk::system::update_session_state()");
  if (!h) return;
  h->last_state = e.state;
  h->last_state_time = e.time;
  note_hold_outcome(*h, 0, e.state);
  release_waiting_ack(*h);
  session_state_record rec{e.state, nullptr, nullptr};
  switch (e.state) {
    case 5:
    case 6:
    case 9: {
      // release_waiting_ack stops at the first waiting call in the table, so the reporter's own
      // mark can still be set here when another call waits ahead of it.
      h->flags[0] = false;
      std::string custom;
      e.headers.get_param(custom, "k-custom-data", "");
      // The media list points its audio and video into `exported`.
      media_export_records exported;
      state_media_record media{};
      fill_media_info_list(e.media, exported, media.media);
      media.custom_data = kcl::to_pod(custom);
      rec.media = &media;
      rep_fire(s, h.get(), 5, &rec);
      // The state goes out first, then the sound reports with status 1. The flags hold these back
      // when state 6 is reported again.
      if (e.state == 6) {
        if (!h->flags[2]) {
          rep_fire_byte(s, h.get(), 14, 1);
          h->flags[2] = true;
        }
        if (!h->flags[1]) {
          rep_fire_byte(s, h.get(), 13, 1);
          h->flags[1] = true;
        }
      }
      return;
    }
    case 7:
      rep_clear_sound_flags(s, *h);
      rep_fire(s, h.get(), 5, &rec);
      return;
    case 10: {
      rep_clear_sound_flags(s, *h);
      // The call settled its end reason itself and carried it in the report.
      const int32_t kind = h->get_kind();
      // The event's reason is used for kinds 0 to 2 if it is not zero; with kind 3, or a reason of
      // 0, end_reason_of works one out.
      const bool own = kind >= 0 && kind <= 2 && e.end_reason != 0;
      const int32_t d = e.duration;
      // Splits the duration into hours, minutes and seconds: 3725 gives 3725 / 3600 = 1, 62 - 60 =
      // 2 and 3725 % 60 = 5.
      state_end_record end{own ? e.end_reason : end_reason_of(e, h->is_pstn()), kcl::to_pod(e.extra_text), d / 3600,
                           d / 60 - (d / 3600) * 60, d % 60};
      rec.end_info = &end;
      rep_fire(s, h.get(), 5, &rec);
      const std::string seconds = std::to_string(end.hours * 3600 + end.minutes * 60 + end.seconds);
      callstat_replacestats(stats_, 52, seconds.c_str());
      return;
    }
    default:
      rep_fire(s, h.get(), 5, &rec);
      return;
  }
}

// Handles one waiting call at most, the first in table order with flags[0] set. If that call is
// the reporter, its mark is dropped and no acknowledgement is sent. Otherwise the other calls are
// examined again, and the acknowledgement goes out if none of them has to be waited for. If one
// does, the mark stays and a later state report tries again.
void sdk_handlers::release_waiting_ack(session_base& reporter) {
  for (const auto& [key, h] : table_.entries()) {
    if (!h->flags[0]) continue;
    kcl_log_error(kRepCategory, "kmsdk::system::update_session_state()", "%s", "found connecting");
    if (h.get() == &reporter) {
      kcl_log_error(kRepCategory, "kmsdk::system::update_session_state()", "%s", "connecting changed");
      h->flags[0] = false;
    } else if (!deactivate_other_sessions(*h, true)) {
      kcl_log_error(kRepCategory, "kmsdk::system::update_session_state()", "%s", "send connect ack");
      pev::api::connect_ack ack;
      ack.session = h.get();
      ack.flag = 1;
      // Posted straight to the call: the connect_ack handler would find the mark still set and
      // make the call wait again.
      h->post(ack);
      h->flags[0] = false;
    }
    return;
  }
}

// holds_asked_ has an entry for a call that was asked to hold: false while the answer is open,
// true once information code 36 refused it. A reported state other than 6 removes the entry, and
// the call is then judged by its new state. State 6 keeps it, so a refused call is not asked again
// during the same wait.
void sdk_handlers::note_hold_outcome(const session_base& h, int32_t info, int32_t state) {
  const auto asked = holds_asked_.find(&h);
  if (asked == holds_asked_.end()) return;
  if (info == 36) {
    kcl_log_error(kRepCategory, "kmsdk::system::update_session_info()", "%s", "hold refused");
    asked->second = true;
  } else if (state >= 0 && state != 6) {
    holds_asked_.erase(asked);
  }
}

void sdk_handlers::on_logged_in(system& s) {
  // A failing account service leaves the login and the NAT detection standing.
  try {
    stop_account_info();
    tag_st_acctinfo_create_info info{};
    info.thread = 1;
    info.major = 1;
    info.minor = 0;
    info.protocol = s.protocol_handle ? s.protocol_handle() : nullptr;
    account_ = std::make_unique<st_acctinfo>(info, s.queue(), account_maker);
    // account_ is set before the start so that a later stop_account_info finds the handle. If
    // creation or start throws, the catch leaves account_ empty.
    st_acctinfo_start(account_->handle());
  } catch (const std::exception& x) {
    account_.reset();
    kcl_log_error(kRepCategory, "kmsdk::system::on_logged_in()", "unable to start the account information: %s",
                  x.what());
  }
  detectors.on_logged_in(s.config, s.login_address, s.login_port, s.queue());
}

// Does nothing when no service is held, so login and logout can both call it. The stop needs the
// handle taken from account_ and must come before the reset.
void sdk_handlers::stop_account_info() {
  if (!account_) return;
  st_acctinfo_stop(account_->handle());
  account_.reset();
}

void sdk_handlers::on_logged_out() {
  detectors.end_nat_detection();
  detectors.end_bw_detection();
  stop_account_info();
}

void sdk_handlers::report_bandwidth(system& s, const pev::api::detect_bw_result& e) {
  // Detection is ended on failure as well. A failed test leaves the stored bandwidth alone, yet
  // the application still gets report 18 with the success mark unset.
  detectors.end_bw_detection();
  if (e.success) {
    // Calls created later pick these values up, because fill_system_part copies s.config into
    // their creation data.
    store_bandwidth(s.config, static_cast<int32_t>(e.upload), static_cast<int32_t>(e.download));
    callstat_replacestats_int(stats_, 4, static_cast<int>(e.upload));
    callstat_replacestats_int(stats_, 3, static_cast<int>(e.download));
  }
  bandwidth_record rec{e.success, static_cast<int32_t>(e.upload), static_cast<int32_t>(e.download)};
  rep_fire(s, nullptr, 18, &rec);
}

}  // namespace kmsdk
