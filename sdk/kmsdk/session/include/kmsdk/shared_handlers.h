// The reactions the incoming and outgoing call machines share once media
// flows: each family acts on the call's session system, posts events into
// the call's queue or reports to the parent. The families that keep state
// (the level-report counter, the bad-audio flag, the voice-activity timer)
// live as long as the state that holds them.
#pragma once

#include <cstdint>
#include <memory>

#include "kcl/sf/event_timer.h"
#include "kmsdk/events.h"
#include "kmsdk/session_system.h"

namespace kmsdk::ss {

namespace ev = kmsdk::fsm::event;

// The digit reported for a channel's DTMF code: 0-11 as they are, else 17.
int32_t reported_dtmf_digit(int32_t code);
// The information code of a media error by kind and media type.
int32_t media_error_info(int32_t kind, int32_t media_type);

struct base_shared {
  static void on_dtmf(session_system& sys, const ev::rmch::dtmf& e);
  static void on_media_error(session_system& sys, const ev::media_error& e);
  static void on_channel_error(session_system& sys, const ev::rmch::channel_error& e);
  static void on_update_settings(session_system& sys, const ev::update_settings& e);
  static void on_set_default_devices(session_system& sys, const ev::api::set_default_devices& e);
  static void on_set_media(session_system& sys, const ev::api::set_media& e);
  static void on_get_call_stats(session_system& sys, const ev::api::get_call_stats& e);
  static void on_keep_snapshot(session_system& sys, const ev::api::keep_snapshot& e);
  // A media change that may apply without renegotiation: info 44, else 45.
  static void accept_internal_update(session_system& sys, const ev::api::update_media& e);
};

struct connected_states_shared {
  // The first eleven level events of a state are logged; each gives two
  // audio reports.
  void on_audio_signal_level(session_system& sys, const ev::rmch::audio_signal_level& e);
  static void on_audio_cmd(session_system& sys, const ev::api::audio_cmd& e);
  // A second peer update while one is pending.
  static void on_remote_update(session_system& sys);
  static void on_hold(session_system& sys);
  static void on_resume(session_system& sys);
  static void on_custom_msg(session_system& sys, const ev::sts::custom_msg& e);
  static void on_remote_custom_msg(session_system& sys, const ev::sts::remote_custom_msg& e);
  static void on_connection_status(session_system& sys, const ev::rmnet::connection_status& e);
  static void on_incoming_codec_changed(session_system& sys, const ev::rmch::incoming_codec_changed& e);
  static void on_incoming_frame_rate(session_system& sys, const ev::rmch::incoming_frame_rate& e);
  // Sound-player progress: finished players are released, then reported.
  static void on_sound_track_streaming_pos(session_system& sys, const ev::notify_sound_track_streaming_pos& e);
  static void on_sound_track_status(session_system& sys, const ev::notify_sound_track_status& e);
  static void on_sound_track_streaming_status(session_system& sys, const ev::notify_sound_track_streaming_status& e);
  static void on_sound_board_status(session_system& sys, const ev::notify_sound_board_status& e);
  // The peer's picture: paint, display-mode and size requests go to the
  // first video line; snapshots are asked for and handed to the parent.
  static void on_video_render(session_system& sys, const ev::api::video_render& e);
  static void on_remote_video_snapshot(session_system& sys, const ev::api::remote_video_snapshot& e);
  static void on_video_snapshot(session_system& sys, const ev::rmch::video_snapshot& e);

  int32_t report_counter = 0;
};

struct connected_shared {
  static void on_hold(session_system& sys);
  static void on_resume(session_system& sys);
  static void on_vad_timeout(session_system& sys);
  // Stops the track and reports its streaming status 0.
  static void on_stop_sound_track(session_system& sys);
  // Quality 0 is good; each change between good and bad is reported once.
  void audio_quality(session_system& sys, int32_t quality);
  void on_rtcp_remote(session_system& sys, const ev::rmch::audio_rtcp_remote& e) { audio_quality(sys, e.values[9]); }
  void on_rtcp_local(session_system& sys, const ev::rmch::audio_rtcp_local& e) { audio_quality(sys, e.values[11]); }
  // Received audio louder than 2 cancels the voice-activity timer.
  void on_audio_signal_level(session_system& sys, const ev::rmch::audio_signal_level& e);
  void arm_vad_timer(session_system& sys);

  bool bad_audio = false;
  std::unique_ptr<kcl::sf::event_timer<ev::vad_timeout>> vad_timer;
};

// The silence a connected call has heard after one more look `period_ms`
// after the last: none when packets came since, when either side holds the
// call or when no line receives media; else `silent_ms` + `period_ms`.
int64_t silence_after(int64_t silent_ms, int32_t period_ms, bool heard, bool held, bool receiving);

// Ends a connected call whose peer has gone quiet: no RTP and no RTCP on
// any line for the settings' media time-out while neither side holds the
// call (a silent talker's RTCP reports still count). Looks once a second (or
// once per time-out when that is shorter) from the connected state that owns
// it, and ends the call as a hang-up with its own end reason, whose BYE
// tells a peer that is still there.
class media_watch {
 public:
  explicit media_watch(session_system& sys);
  void on_look(session_system& sys);

 private:
  std::unique_ptr<kcl::sf::event_timer<ev::media_watch>> timer_;
  int32_t period_ms_;
  uint64_t heard_;
  int64_t silent_ms_ = 0;
  bool ended_ = false;
};

// Entry actions of the connected family, by the state entered and the
// event that enters it.
void enter_wait_update_allocation(session_system& sys, const ev::api::update_media& e);
void enter_updating(session_system& sys);
void enter_updating_on_allocation(session_system& sys, const ev::sts::allocation_info& e);
void enter_presenting_remote_update(session_system& sys, const ev::sts::remote_update& e);
void enter_wait_remote_update_allocation(session_system& sys, const ev::api::accept_update& e);
void enter_accepting_remote_update_on_allocation(session_system& sys, const ev::sts::allocation_info& e);
void enter_connect_ack_on_update_ok(session_system& sys, const ev::sts::update_ok& e);
void enter_connect_ack_on_remote_update_ok(session_system& sys);
void enter_connected_on_connect_ack(session_system& sys, connected_shared& state);
void enter_connected_on_go_next(session_system& sys);
void enter_connected_on_internal_update(session_system& sys);
void enter_connected_on_reject_update(session_system& sys);
// Allocation failed or the local update failed: the local update is given up.
void enter_connected_on_update_failed(session_system& sys);
// The peer's update arrived during this side's: this side's is given up
// and the peer's is presented anew.
void enter_connected_on_remote_update(session_system& sys, const ev::sts::remote_update& e);
// The peer's update that comes while the last update still waits in
// connect_ack for its end is kept (a further one is refused, as the
// signalling presents one at a time) and presented again, at the front of
// the queue, once connected is entered.
void keep_next_remote_update(session_system& sys, const ev::sts::remote_update& e);
void present_next_remote_update(session_system& sys);
// Another update kind arriving in a local-update state.
void updating_on_connection_info(session_system& sys, const ev::rmnet::connection_info& e, bool accepting);

}  // namespace kmsdk::ss
