// The per-call system on which a call's machine acts: the call's media
// lines, the media the application asked for, the relay allocation, the
// pending media update (hold, resume, media change in either direction), and
// the reports the call makes to its parent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcl/extension_helper.h"
#include "kcl/smx/event_queue.h"
#include "kmsdk/connection.h"
#include "kmsdk/events.h"
#include "kmsdk/helpers.h"
#include "kmsdk/media_info.h"
#include "kmsdk/media_stream.h"
#include "kmsdk/settings.h"
#include "st_session/st_session.h"

namespace rmc::audio {
class sound_file;
}

namespace kmsdk {

class st_session;

// What the SDK system hands every call: its kind, direction and parties,
// and a copy of the settings record.
struct session_create_info {
  int32_t kind = 1;       // 0 incoming, 1 outgoing, 2 conference
  int32_t direction = 1;  // 1 outgoing, 0 incoming
  bool own_thread = false;
  tag_service_handle* protocol = nullptr;
  std::string local_user, local_display, remote_user, remote_display;
  std::string local_ip;
  int32_t nat_type = 0;
  settings values;
};
using session_create_info_ptr = std::shared_ptr<session_create_info>;

// Update kinds: 0 none, 1 local hold, 2 local resume, 3 remote hold,
// 4 remote resume, 5 local media change, 6 remote media change.
int32_t update_kind_of(const media_update_block* block);

// The peer is old (sends no update-type header) when its version is at most
// 1.8; a text without a version counts as old.
bool is_pre_invite_type_peer(const std::string& user_agent);

// The end-reason code of an ended call from its state report.
int32_t end_reason_of(const fsm::event::notify_session_state& state, bool phone_call);
// The end reason of a connected call that heard nothing from its peer (no
// RTP and no RTCP) for the media time-out.
inline constexpr int32_t kEndReasonPeerSilent = 25;
// The end reason of a call to a number that the phone network could not
// reach for now (temporarily unavailable).
inline constexpr int32_t kEndReasonUnreachable = 26;

// Volume percent 0-100 to the media channel's 0-255, and back.
int32_t render_volume_from_percent(int32_t percent);
int32_t render_percent_from_volume(int32_t volume);

struct pstn_billing {
  int32_t minutes = 0, has_rate = 0, expiry = 0, rate_x1000 = 0;
};
// Reads "K-PSTN-Info" rate, duration and session-expires; false (record
// zero) when the rate is missing or not a number.
bool read_pstn_billing_info(const korvi_extension_helper& headers, pstn_billing& out);

class session_system {
 public:
  using stream_factory =
      std::function<media_stream_ptr(kcl::smx::event_queue&, const stream_allocation_info&, int32_t second_query)>;
  using report_fn = std::function<void(int32_t code, const kcl::smx::event& record)>;

  session_system(session_create_info_ptr info, kcl::smx::event_queue& queue);
  // An incoming call: the offer's list and sets, the peer's user agent.
  session_system(session_create_info_ptr info, kcl::smx::event_queue& queue, const media_connection_list& offer,
                 const korvi_extension_helper& params, const korvi_extension_helper& headers,
                 const std::string& user_agent);
  virtual ~session_system();
  session_system(const session_system&) = delete;
  session_system& operator=(const session_system&) = delete;

  // The derived systems' queries.
  virtual std::string peer_text() const { return ""; }
  virtual int32_t first_query() const { return 0; }
  virtual int32_t second_query() const { return 0; }

  void fill_st_session_create_info(tag_st_session_create_info& out) const;

  // Streams the next allocation needs; raises "bad update type".
  int32_t allocation_count();
  // True when nothing needs to be allocated; else the request went out.
  bool request_allocation();
  // The relay tokens and the service's name for the peer (`user_agent`,
  // empty when it gives none): whether the peer is a standard agent follows
  // the name (peer_name_of, is_standard_peer).
  void set_allocation_info(const std::vector<std::string>& tokens, const std::string& user_agent, bool pstn);
  // A peer taken for a standard agent that names itself this program's in
  // an answer or request (its Server or User-Agent) or sends a header only
  // this program writes is a copy of the program from then on.
  void take_peer_evidence(const session_update_info& peer);
  void create_pending_streams();
  void create_streams(std::vector<media_stream_ptr>& target, const media_info_list& list,
                      const session_update_info* peer);
  media_stream_ptr create_stream(const media_info_ptr& media, const std::string& token,
                                 const session_update_info* peer);
  void update_stream_connection_info(bool rtp, const media_stream_ptr& stream, const stream_connection_info& info);
  // Ready when every checked stream has its RTP info and its RTCP info (or
  // no RTCP service); `first_not_ready` names the first that is not.
  bool streams_ready(media_stream_ptr* first_not_ready = nullptr) const;
  void verify_stream_connection_info();
  void get_local_connection_list(media_connection_list& out) const;
  // Our list as the peer is to read it. A copy of the program reads each
  // line's direction from its own side (modes 0 and 1 exchanged). A standard
  // agent reads our own side's (RFC 3264); answering its `offer`, a line
  // allows only what the offer's line allows.
  void to_peer_view(media_connection_list& list, const session_update_info* offer) const;
  // The peer's list with each line's mode from this side (own_view_of).
  media_connection_list own_view(const media_connection_list& peer) const { return own_view_of(peer, standard_peer); }
  void set_media(bool enable, const media_info_ptr& media);
  void set_desired_media(const media_info_list& list);
  // Gives a media without devices of its own the session's defaults; true
  // when any were given.
  bool fill_default_devices(media_info& media) const;
  void commit_media();
  // Every line of a standard agent sends to the address and port `accepted`
  // (the offer or answer just accepted) gives it, when they moved.
  void follow_peer_addresses(const session_update_info& accepted);
  void remove_unmatched_streams();
  void start_streams(bool resume);
  void destroy_stream(size_t position);
  void destroy_stream(const media_stream_ptr& stream);

  // Updates.
  int32_t get_update_kind() const { return update_kind_of(pending_update.get()); }
  void create_local_update(const korvi_extension_helper& params, const korvi_extension_helper& headers);
  void store_remote_update(const session_update_info& update);
  bool is_remote_hold_request(const session_update_info& update) const;
  bool is_remote_resume_request(const session_update_info& update) const;
  // The mode this side answers a line of the peer's hold with: "recvonly"
  // for an audio line a standard agent's hold sends on ("sendonly": music
  // or an announcement) while the line receives, else "inactive".
  int32_t held_line_mode(const media_connection_info& own) const;
  // Plays on each line the peer's hold sends on (held_line_mode 1) what
  // comes, receiving only, and marks it held: a running line only stops
  // sending (before hold_streams(true), which then holds the others), a
  // held one starts playing.
  void play_while_held();
  // Each line play_while_held plays goes back to its own mode: held at
  // once, or for a `resume` still playing until start_streams(true)
  // resumes it in place.
  void stop_playing_while_held(bool resume);
  bool is_internal_update() const;
  bool is_media_change(const session_update_info& update) const;
  // The list a local update offers (kinds 1, 2, 5) or a peer update is
  // answered with (kinds 3, 4, 6); false when the kind sends nothing.
  bool local_update_list(media_connection_list& out);
  bool remote_update_answer(media_connection_list& out);
  void get_update_connection_list(media_connection_list& out);
  void request_local_update(media_connection_list& list);
  void send_local_update();
  void accept_remote_update();
  void reject_remote_update(int32_t cause);
  void apply_remote_update(const session_update_info& answer);
  void hold_streams(bool hold);
  void clear_media_update() {
    pending_update.reset();
    media_committed = true;
  }

  // Reports and controls.
  void notify_connected(const korvi_extension_helper& params, const korvi_extension_helper& headers);
  void notify_media_changed();
  // State 5 or 6 with the local lines as media and the two sets.
  void notify_media_state(int32_t state, const korvi_extension_helper& params, const korvi_extension_helper& headers);
  void merge_desired_media(media_info_list& list) const;
  virtual void stop();
  bool send_dtmf(int digit);
  void send_custom_data(const std::string& text, int32_t kind);
  // Every operation acts on each audio line; a call without one fails.
  bool get_render_level(int32_t& level);
  bool set_render_volume(int32_t percent);
  bool mute_render(bool mute);
  bool mute_capture(bool mute);
  // Stream reports (the stream must be one of this call's).
  void on_connection_status(media_stream* stream, int32_t status, bool rtp);
  void on_comp_status(media_stream* stream, int32_t value);
  void process_rmc_channel_error(media_stream* stream, int32_t error);

  // Reports through the parent's callback.
  void report(int32_t code, const kcl::smx::event& record) const;
  void report_info(int32_t code) const;
  void report_state(int32_t state) const;

  // A stream of this call (or of the pending update's new lines).
  bool owns_stream(const media_stream* stream) const;
  // RTP and RTCP packets the call's lines have received so far.
  uint64_t packets_heard() const;
  // Whether any line receives media (its mode is recvonly or sendrecv and
  // the peer's entry for it has a port).
  bool receives_media() const;

  // Frame-rate samples of the peer's video (at most 501 are taken) and
  // their mean as statistic 104, written only for a call with video.
  void add_frame_rate_sample(int32_t value);
  void update_frame_rate_stat();
  // The text stored under `id`: its length, and at most size - 1 characters
  // into a zero-filled buffer (nothing for size 0).
  void read_call_stat(int32_t id, char* buffer, size_t size, size_t* length);

  // Sound files played into the call on the first usable audio line; their
  // reports come back as events in the call's queue.
  void start_sound_track(const std::string& path, float volume, int32_t mode);
  void send_sound_board(const std::string& path);
  bool stop_sound_track();
  bool stop_sound_board();
  void set_sound_track_volume(float volume);
  void sound_track_callback(int code, void* data);
  void sound_board_callback(int code, void* data);

  tag_service_handle* stats = nullptr;  // the call's statistics store, owned
  session_create_info_ptr create_info;
  kcl::smx::event_queue& queue;
  report_fn on_report;
  stream_factory make_stream;
  session_event_mid_session_ptr peer_media;
  media_device_list audio_capture_devices, audio_render_devices, video_capture_devices, video_render_devices;
  media_info_list media;
  media_info_list new_media;
  bool media_committed = true;
  media_update_block_ptr pending_update;
  // The peer's next update, come while its last one was still ending
  // (connect_ack): presented once the call is connected again.
  std::unique_ptr<fsm::event::sts::remote_update> next_remote_update;
  std::vector<media_stream_ptr> streams;
  // Silenced ringing players kept across the answer: the call's audio line
  // opens the same sound devices, which their channels hold open until that
  // line has started (or the call ends), so the answer does not close and
  // open them again.
  std::vector<std::shared_ptr<audio_player>> ring_devices;
  bool unmatched_removed = false;
  int64_t start_time, end_time;
  std::vector<std::string> relay_tokens;
  std::string peer_user_agent;
  bool old_peer = false;
  bool standard_peer = false;  // is_standard_peer of peer_user_agent, unless copy_evidence
  bool copy_evidence = false;  // the peer showed itself a copy (take_peer_evidence)
  bool pstn_peer = false;
  std::unique_ptr<st_session> signalling;
  bool held_by_peer = false, held_locally = false;
  // A media error with a code: the call failed on its media, with that code.
  bool media_failed = false;
  int32_t end_code = 0;
  // The end reason the call settled itself (0: the parent maps the end).
  int32_t own_end_reason = 0;
  // Take a picture of the peer's video before pausing it for a hold.
  bool snapshot_flag = false;
  int32_t snapshot_format = 0;
  std::unique_ptr<rmc::audio::sound_file> sound_board_player, sound_track_player;
  int64_t frame_rate_sum = 0;
  int32_t frame_rate_samples = 0;

};

// Media of the same kind: same type, and for custom media the same name
// ignoring case.
bool same_media(const media_info& a, const media_info& b);

}  // namespace kmsdk
