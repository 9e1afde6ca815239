// The one numbering of the session layer's events: id, group prefix and short
// name of every event, and whether building it writes the "firing event"
// line. The event types (kmsdk/events.h) take their names from here.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace kmsdk::fsm {

// Expands one macro list into a compile-time array of event records and looks records up in it by
// id. The payload types in kmsdk/events.h use it while compiling: the template basic<Id> calls
// find_event_index, asserts that the result is not negative, and then hands that entry's name and
// its inverted silent flag to the event base class. Code that has an id only at run time can go
// through find_event or event_name instead. The array is constant and the lookups keep no state,
// so they need no setup and no particular order of calls.
struct event_entry {
  // Ids run in groups by thousands that match the name prefix: below 1000 there is none, 1002 and
  // up is "api::", 2003 and up is "st_reg::". There are gaps, for instance no 6005, so an id can't
  // be turned into a table position by arithmetic.
  int id;
  // Points at a string literal from the list, so it stays valid for the whole run and nobody frees
  // it.
  const char* name;  // prefix and short name: "api::hold"
  // The event base class takes the opposite sense, a log flag, so basic<Id> passes the negation:
  // silent true for id 9 becomes log false.
  bool silent;       // built many times a second: no "firing event" line
};

// X(id, name, silent)
#define KMSDK_EVENT_TABLE(X)                                                                     \
  X(2, "go_next", false) X(3, "fatal_error", false) X(4, "relogin_timeout", false)               \
  X(5, "verify_login_timeout", false) X(6, "challenge_reply_timeout", false)                     \
  X(7, "notify_session_info", false) X(8, "notify_session_state", false)                         \
  X(9, "notify_session_audio_event", true) X(10, "notify_call_stats", false)                     \
  X(11, "notify_session_incoming_dtmf", false) X(12, "nat_type_detected", false)                 \
  X(13, "nat_type_detection_error", false) X(14, "action_error", false)                          \
  X(15, "media_error", false) X(16, "update_settings", false) X(17, "session_api_call", false)   \
  X(18, "notify_sound_board_status", false) X(19, "notify_sound_track_status", false)            \
  X(20, "notify_sound_track_streaming_status", false)                                            \
  X(21, "notify_sound_track_streaming_pos", false) X(22, "session_stopped", false)               \
  X(23, "play_disconnect_done", false) X(24, "sdk_stopped", false)                               \
  X(25, "stream_destroyed", false) X(26, "vad_timeout", false)                                   \
  X(27, "notify_pstn_billing", false) X(28, "notify_send_message", false)                        \
  X(29, "notify_remote_message", false) X(30, "notify_call_forward", false)                      \
  X(31, "internal_media_update", false) X(32, "notify_remote_video_snapshot", false)             \
  X(33, "media_watch", true)                                                                     \
  X(1002, "api::start", false) X(1003, "api::register_callback", false)                          \
  X(1004, "api::unregister_callback", false) X(1005, "api::challenge_reply", false)              \
  X(1006, "api::create_outgoing_session", false) X(1007, "api::create_conf_session", false)      \
  X(1008, "api::initiate_outgoing_session", false) X(1009, "api::connect_ack", false)            \
  X(1010, "api::incoming_ack", false) X(1011, "api::accept_incoming", false)                     \
  X(1012, "api::decline_incoming", false) X(1013, "api::set_default_devices", false)             \
  X(1014, "api::set_default_ringtone", false) X(1015, "api::set_session_ringtone", false)        \
  X(1016, "api::set_default_ringing_info", false) X(1017, "api::set_ringing_info", false)        \
  X(1018, "api::set_media", false) X(1019, "api::update_media", false)                           \
  X(1020, "api::accept_update", false) X(1021, "api::reject_update", false)                      \
  X(1022, "api::destroy_session", false) X(1023, "api::hold", false)                             \
  X(1024, "api::resume", false) X(1025, "api::hangup", false)                                    \
  X(1026, "api::send_sound_board", false) X(1027, "api::start_sound_track", false)               \
  X(1028, "api::stop_sound_track", false) X(1029, "api::set_sound_track_vol", false)             \
  X(1030, "api::apply_preferences", false) X(1031, "api::detect_bw", false)                      \
  X(1032, "api::detect_bw_result", false) X(1033, "api::stop", false)                            \
  X(1034, "api::audio_cmd", false) X(1035, "api::ringer_cmd", false)                             \
  X(1036, "api::get_call_stats", false) X(1037, "api::get_session_stat", false)                  \
  X(1038, "api::send_dtmf", false) X(1039, "api::send_text_message", false)                      \
  X(1040, "api::video_render", false) X(1041, "api::start_local_video", false)                   \
  X(1042, "api::stop_local_video", false) X(1043, "api::remote_video_snapshot", false)           \
  X(1044, "api::local_video_snapshot", false) X(1045, "api::keep_snapshot", false)               \
  X(1046, "api::free_snapshot", false) X(1047, "api::log_level", false)                          \
  X(1048, "api::get_st_protocol", false) X(1049, "api::network_changed_force_relogin", false)    \
  X(1050, "api::network_changed", false)                                                         \
  X(2003, "st_reg::authenticating", false) X(2004, "st_reg::login_ok", false)                    \
  X(2005, "st_reg::new_incoming_session", false) X(2006, "st_reg::logout_ok", false)             \
  X(2007, "st_reg::login_failed", false) X(2008, "st_reg::network_error", false)                 \
  X(3003, "st_session::released", false) X(3004, "st_session::allocation_info", false)           \
  X(3005, "st_session::allocation_failed", false) X(3006, "st_session::authenticating", false)   \
  X(3007, "st_session::ringback", false) X(3008, "st_session::progress", false)                  \
  X(3009, "st_session::trying", false) X(3010, "st_session::connected", false)                   \
  X(3011, "st_session::hold_ok", false) X(3012, "st_session::hold_fail", false)                  \
  X(3013, "st_session::resume_ok", false) X(3014, "st_session::resume_fail", false)              \
  X(3015, "st_session::remote_hold", false) X(3016, "st_session::remote_resume", false)          \
  X(3017, "st_session::remote_update", false) X(3018, "st_session::accept_ack", false)           \
  X(3019, "st_session::update_ok", false) X(3020, "st_session::update_failed", false)            \
  X(3021, "st_session::update_ringing", false) X(3022, "st_session::update_progress", false)     \
  X(3023, "st_session::custom_msg", false) X(3024, "st_session::remote_custom_msg", false)       \
  X(3025, "st_session::remote_update_ok", false) X(3026, "st_session::remote_update_fail", false) \
  X(4002, "st_acctinfo::account_info", false)                                                    \
  X(5003, "rm_network::connection_info", false) X(5004, "rm_network::connection_status", false)  \
  X(5005, "rm_network::comp_status", false)                                                      \
  X(6002, "rmc::channel_error", false) X(6003, "rmc::audio_rtcp_remote", true)                   \
  X(6004, "rmc::audio_rtcp_local", true) X(6006, "rmc::audio_signal_level", true)                \
  X(6007, "rmc::audio_codec", false) X(6008, "rmc::dtmf", false)                                 \
  X(6009, "rmc::incoming_frame_rate", false) X(6010, "rmc::local_frame_rate", false)             \
  X(6011, "rmc::local_frame_size", false) X(6012, "rmc::incoming_codec_changed", false)          \
  X(6013, "rmc::video_snapshot", false)                                                          \
  X(7002, "conf::mixer_status", false) X(7003, "conf::mixer_finished", false)                    \
  X(7004, "conf::out_sess_finished", false) X(7005, "conf::add_incoming", false)                  \
  X(7006, "conf::handle_released", false)

// Turns one X(...) of the list into one braced entry. The trailing comma separates the entries,
// and the one left after the last entry is allowed in an initializer list. The field order here
// must match event_entry, because the braces fill it by position.
#define KMSDK_EVENT_ENTRY(id, name, silent) event_entry{id, name, silent},
// The array takes its length from the list, so a new X(...) line is enough to add an event.
// Positions follow list order: ids 2 to 33 fill positions 0 to 31, so 1002 sits at 32. Inserting a
// line shifts the later positions, which makes the id, not the position, the value to keep.
inline constexpr event_entry event_table[] = {KMSDK_EVENT_TABLE(KMSDK_EVENT_ENTRY)};
#undef KMSDK_EVENT_ENTRY

// The table entry of an id; null for an id no event has.
constexpr const event_entry* find_event(int id) {
  // The loop variable has to be a reference: the address returned below must be that of the
  // table's own element, not of a copy that ends with the iteration.
  for (const auto& e : event_table) {
    // The first match wins. A second entry with the same id would compile and never be found, so
    // ids must be kept unique by hand.
    if (e.id == id) return &e;
  }
  // Reached for gaps such as 6005 as well as for ids outside the groups; callers must test for
  // null before reading the entry.
  return nullptr;
}

// The table position of an id; -1 for an id no event has.
constexpr int find_event_index(int id) {
  // A scan from the front, as in find_event, but yielding a position, which basic<Id> stores as a
  // constant and uses to index the table.
  for (size_t i = 0; i < std::size(event_table); ++i) {
    if (event_table[i].id == id) return static_cast<int>(i);
  }
  // The negative value is what trips the static_assert in basic<Id>: declaring an event as
  // basic<6005> stops the build instead of indexing outside the table.
  return -1;
}

// Never returns null, so the result can go straight into a log line or a string: 1023 gives
// "api::hold", 6005 gives "unknown".
constexpr const char* event_name(int id) {
  const event_entry* e = find_event(id);
  return e ? e->name : "unknown";
}

}  // namespace kmsdk::fsm
