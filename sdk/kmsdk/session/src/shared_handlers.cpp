// The shared reactions of the call machines' states: DTMF, media errors,
// settings and devices, audio commands and levels, hold and resume
// requests, audio quality and the voice-activity timer.
#include "kmsdk/shared_handlers.h"

#include <cstring>

#include "kcl/log.h"
#include "kmsdk/video_stream.h"

namespace kmsdk::ss {
namespace {

constexpr const char* kSharedLog = "kmsdk::ss";

// The address only tells calls apart in the log; the cast keeps its low 32 bits on a 64-bit
// platform.
void log_event(const session_system& sys, const kcl::smx::event& e) {
  kcl_log_info("kmsdk", kSharedLog, "on_event: %s, system=[0x%x]", e.name(),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&sys)));
}

void report_audio_event(session_system& sys, int32_t kind, int32_t value) {
  ev::notify_session_audio_event r;
  r.kind = kind;
  r.value = value;
  sys.report(cb_session_audio_event, r);
}

}  // namespace

// Codes 0 to 11 pass unchanged and all others become 17: 11 stays 11, while 12 and -1 give 17.
int32_t reported_dtmf_digit(int32_t code) { return code >= 0 && code <= 11 ? code : 17; }

// Maps an error to the code the application gets, by kind and then by media type (1 audio, 2
// video). Kind 5 with type 2 gives 52; kind 3 gives 23 for every type; an unknown kind gives 22.
int32_t media_error_info(int32_t kind, int32_t type) {
  auto by_type = [type](int32_t audio, int32_t video, int32_t other) {
    return type == 1 ? audio : type == 2 ? video : other;
  };
  switch (kind) {
    case 1: return by_type(27, 28, 22);
    case 2: return by_type(29, 30, 22);
    case 3: return 23;
    case 4: return by_type(24, 25, 26);
    case 5: return by_type(5, 52, 22);
    case 6: return by_type(4, 51, 22);
    default: return 22;
  }
}

void base_shared::on_dtmf(session_system& sys, const ev::rmch::dtmf& e) {
  log_event(sys, e);
  ev::notify_session_incoming_dtmf r;
  r.digit = reported_dtmf_digit(e.digit);
  sys.report(cb_session_incoming_dtmf, r);
}

void base_shared::on_media_error(session_system& sys, const ev::media_error& e) {
  log_event(sys, e);
  sys.report_info(media_error_info(e.error_kind, e.media_type));
  // Only an error with a code marks the call's media as failed. With code 0 the application is
  // told, but end_code keeps its value; a later error with a code overwrites an earlier one.
  if (e.code != 0) {
    sys.media_failed = true;
    sys.end_code = e.code;
  }
}

void base_shared::on_channel_error(session_system& sys, const ev::rmch::channel_error& e) {
  log_event(sys, e);
  sys.process_rmc_channel_error(e.stream.get(), e.code);
}

// Replaces all values at once. They count from the next time they are read: a new vad_interval_ms
// is used when arm_vad_timer next runs, not by a timer already going.
void base_shared::on_update_settings(session_system& sys, const ev::update_settings& e) {
  log_event(sys, e);
  sys.create_info->values = e.values;
}

// Type 1 sets the audio devices and type 2 the video devices; other types change nothing.
void base_shared::on_set_default_devices(session_system& sys, const ev::api::set_default_devices& e) {
  if (e.media_type == 1) {
    sys.audio_capture_devices = e.capture;
    sys.audio_render_devices = e.render;
  } else if (e.media_type == 2) {
    sys.video_capture_devices = e.capture;
    sys.video_render_devices = e.render;
  }
}

void base_shared::on_set_media(session_system& sys, const ev::api::set_media& e) {
  log_event(sys, e);
  sys.set_media(e.enable != 0, e.media);
}

void base_shared::on_get_call_stats(session_system& sys, const ev::api::get_call_stats& e) {
  log_event(sys, e);
  sys.read_call_stat(e.stat_id, e.buffer, e.size, e.length);
  // Completed only after the read, so that whoever waits for it does not look at the buffer too
  // early.
  if (e.completion) e.completion->complete();
}

void base_shared::on_keep_snapshot(session_system& sys, const ev::api::keep_snapshot& e) {
  log_event(sys, e);
  sys.snapshot_flag = e.keep != 0;
  sys.snapshot_format = e.format;
}

// Handles a media request that needs no exchange with the peer. The application hears 44 when it
// was carried out and 45 when it was refused.
void base_shared::accept_internal_update(session_system& sys, const ev::api::update_media& e) {
  kcl_log_info("kmsdk", kSharedLog, "%s", "enter");
  // An update being negotiated is left to finish: the request is refused
  // without dropping it, so its answer still completes it as what it is.
  if (sys.pending_update) {
    sys.report_info(45);
    return;
  }
  // Kinds 0 and 1 are hold and resume, which can't be done without the peer. A request of kind 2
  // passes if the media are not committed yet and is_internal_update finds the same lines and
  // directions.
  if (e.kind >= 2 && !sys.media_committed && sys.is_internal_update()) {
    sys.commit_media();
    sys.report_info(44);
  } else {
    sys.report_info(45);
  }
  // Comes after commit_media, which still needs the wanted media; a refused request is dropped
  // here as well.
  sys.clear_media_update();
}

void connected_states_shared::on_audio_signal_level(session_system& sys, const ev::rmch::audio_signal_level& e) {
  // Levels arrive throughout the call, so logging ends once the counter has passed 10. The reports
  // below go on.
  if (report_counter <= 10) {
    log_event(sys, e);
    ++report_counter;
  }
  // Each event makes two reports: source 0 gives kinds 1 and 5, any other source 2 and 6.
  report_audio_event(sys, e.source == 0 ? 1 : 2, e.level);
  report_audio_event(sys, e.source == 0 ? 5 : 6, e.second);
}

// Target 0 is capture and 1 is render; command 0 mutes, 1 unmutes, 2 sets the volume and 3 reads
// the level. Other pairs, such as a volume for capture, are logged and otherwise ignored.
void connected_states_shared::on_audio_cmd(session_system& sys, const ev::api::audio_cmd& e) {
  log_event(sys, e);
  if (e.target == 0 && (e.command == 0 || e.command == 1)) {
    const bool mute = e.command == 0;
    const bool ok = sys.mute_capture(mute);
    // Muting reports its outcome either way: a muted capture gives 37 on success and 16 on
    // failure.
    sys.report_info(mute ? (ok ? 37 : 16) : (ok ? 38 : 17));
  } else if (e.target == 1 && (e.command == 0 || e.command == 1)) {
    const bool mute = e.command == 0;
    const bool ok = sys.mute_render(mute);
    sys.report_info(mute ? (ok ? 39 : 18) : (ok ? 40 : 19));
  } else if (e.target == 1 && e.command == 2) {
    // Unlike muting, a volume that was set is not confirmed; only a failure is reported.
    if (!sys.set_render_volume(e.value)) sys.report_info(20);
  } else if (e.target == 1 && e.command == 3) {
    int32_t level = 0;
    if (sys.get_render_level(level))
      report_audio_event(sys, 3, level);
    else
      sys.report_info(21);
  }
}

// The peer's offer is not refused as such: it met an exchange still under
// way, and the peer tries it again after a while.
void connected_states_shared::on_remote_update(session_system& sys) {
  sys.reject_remote_update(st_reject_request_pending);
}

// Refuses the hold with 36 whatever the state of the call; connected_shared::on_hold is the one
// that starts it.
void connected_states_shared::on_hold(session_system& sys) { sys.report_info(36); }

void connected_states_shared::on_resume(session_system& sys) {
  if (sys.held_locally) sys.report_info(47);
}

void connected_states_shared::on_custom_msg(session_system& sys, const ev::sts::custom_msg& e) {
  log_event(sys, e);
  ev::notify_send_message r;
  r.sent = e.sent;
  r.kind = e.kind;
  sys.report(cb_send_message, r);
}

void connected_states_shared::on_remote_custom_msg(session_system& sys, const ev::sts::remote_custom_msg& e) {
  log_event(sys, e);
  ev::notify_remote_message r;
  // A message without the "k-custom-data" entry is logged but not passed on to the application.
  if (e.params.get_param(r.text, "k-custom-data", "")) sys.report(cb_remote_message, r);
}

void connected_states_shared::on_connection_status(session_system& sys, const ev::rmnet::connection_status& e) {
  log_event(sys, e);
  // The event says whether the status is the remote side's, while the session takes the opposite
  // flag, hence the negation.
  sys.on_connection_status(e.stream.get(), e.status, !e.remote);
}

void connected_states_shared::on_incoming_codec_changed(session_system& sys,
                                                        const ev::rmch::incoming_codec_changed& e) {
  log_event(sys, e);
  ev::notify_session_info r;
  auto size = std::make_shared<incoming_frame_size>();
  // The width is in values[2] and the height in values[1], so the two are read in descending
  // order.
  size->width = e.values[2];
  size->height = e.values[1];
  r.code = 55;
  r.data = size;
  sys.report(cb_session_info, r);
}

void connected_states_shared::on_incoming_frame_rate(session_system& sys, const ev::rmch::incoming_frame_rate& e) {
  ev::notify_session_info r;
  auto rate = std::make_shared<incoming_frame_rate_data>();
  rate->rate = e.rate;
  rate->second = e.second;
  r.code = 48;
  r.data = rate;
  sys.report(cb_session_info, r);
  // The same rate that the application was told is also kept as a sample for the session.
  sys.add_frame_rate_sample(e.rate);
}

void connected_states_shared::on_sound_track_streaming_pos(session_system& sys,
                                                           const ev::notify_sound_track_streaming_pos& e) {
  sys.report(cb_sound_track_streaming_pos, e);
}

void connected_states_shared::on_sound_track_status(session_system& sys, const ev::notify_sound_track_status& e) {
  log_event(sys, e);
  sys.report(cb_sound_track_status, e);
}

void connected_states_shared::on_sound_track_streaming_status(session_system& sys,
                                                              const ev::notify_sound_track_streaming_status& e) {
  log_event(sys, e);
  // The track is stopped before the report goes out, so the application hears of the end when it
  // has already happened.
  if (e.status == 0) sys.stop_sound_track();
  sys.report(cb_sound_track_streaming_status, e);
}

// Only cleans up after an ended sound board; the status is not reported to the application from
// here.
void connected_states_shared::on_sound_board_status(session_system& sys, const ev::notify_sound_board_status& e) {
  log_event(sys, e);
  if (e.status == 0) sys.stop_sound_board();
}

namespace {

// Returns the first video stream in list order, or null in a call without video. The stream stays
// owned by sys.streams, so the pointer must not be kept beyond the handler.
video_stream* first_video_line(session_system& sys) {
  for (const auto& s : sys.streams)
    if (auto* v = dynamic_cast<video_stream*>(s.get())) return v;
  return nullptr;
}

}  // namespace

void connected_states_shared::on_video_render(session_system& sys, const ev::api::video_render& e) {
  log_event(sys, e);
  video_stream* v = first_video_line(sys);
  if (!v) return;
  switch (e.operation) {
    case 0: v->on_paint(e.value); break;
    case 1: v->on_display_mode(); break;
    case 2: v->on_size(); break;
    default: break;
  }
}

void connected_states_shared::on_remote_video_snapshot(session_system& sys, const ev::api::remote_video_snapshot& e) {
  log_event(sys, e);
  if (video_stream* v = first_video_line(sys)) v->get_snapshot(static_cast<unsigned>(e.format));
}

void connected_states_shared::on_video_snapshot(session_system& sys, const ev::rmch::video_snapshot& e) {
  log_event(sys, e);
  ev::notify_remote_video_snapshot r;
  // The size comes from the target, so the values array of the event has to be at least as large
  // as that of the report.
  std::memcpy(r.values, e.values, sizeof r.values);
  r.picture = e.picture;
  sys.report(cb_remote_video_snapshot, r);
}

void connected_shared::on_stop_sound_track(session_system& sys) {
  sys.stop_sound_track();
  ev::notify_sound_track_streaming_status r;
  sys.report(cb_sound_track_streaming_status, r);
}

// Only asks for the hold: update_media with kind 0 goes through the queue, and
// enter_wait_update_allocation turns it into an update with the "hold" header. A call already held
// here gets 36 instead.
void connected_shared::on_hold(session_system& sys) {
  if (sys.held_locally)
    sys.report_info(36);
  else
    sys.queue.post(ev::api::update_media(0));
}

// The reverse of on_hold, with kind 1. A call that is not held here has nothing to resume and gets
// 47.
void connected_shared::on_resume(session_system& sys) {
  if (sys.held_locally)
    sys.queue.post(ev::api::update_media(1));
  else
    sys.report_info(47);
}

void connected_shared::on_vad_timeout(session_system& sys) { sys.report_info(6); }

// Reports changes only, not every reading. The qualities 0, 3, 5, 0 give 12 once at the 3 and 13
// at the last 0.
void connected_shared::audio_quality(session_system& sys, int32_t quality) {
  if (quality != 0 && !bad_audio) {
    bad_audio = true;
    kcl_log_info("kmsdk", kSharedLog, "bad audio: q=[%d]", quality);
    sys.report_info(12);
  } else if (quality == 0 && bad_audio) {
    bad_audio = false;
    kcl_log_info("kmsdk", kSharedLog, "%s", "good audio");
    sys.report_info(13);
  }
}

// A level above 2 from source 0 cancels the timer, so on_vad_timeout does not report 6. One such
// level is enough until arm_vad_timer runs again; levels up to 2 leave the timer going.
void connected_shared::on_audio_signal_level(session_system&, const ev::rmch::audio_signal_level& e) {
  if (e.source == 0 && e.level > 2 && vad_timer) vad_timer.reset();
}

void connected_shared::arm_vad_timer(session_system& sys) {
  // The old timer goes before the new one is made, so that two never run on the queue at once.
  vad_timer.reset();
  vad_timer = std::make_unique<kcl::sf::event_timer<ev::vad_timeout>>(sys.queue, sys.create_info->values.vad_interval_ms,
                                                                      false);
}

}  // namespace kmsdk::ss
