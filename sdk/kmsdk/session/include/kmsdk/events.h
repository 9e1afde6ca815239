// The events of the session layer's machines (kmsdk::fsm::event): ids and
// names from the one table in kmsdk/event_table.h, and each event's payload.
// Building an event writes "firing event: <name>" under "kmsdk", except for
// the few that arrive many times a second; copies never log.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kcl/extension_helper.h"
#include "kcl/sf/complete_event.h"
#include "kcl/smx/event.h"
#include "kcl/smx/event_queue.h"
#include "kmsdk/connection.h"
#include "kmsdk/event_table.h"
#include "kmsdk/media_info.h"
#include "kmsdk/settings.h"

namespace kmsdk {

class session_base;
class media_stream;

// What a call reports to its parent through its callback list.
enum session_callback_code : int32_t {
  cb_session_state = 0,
  cb_session_info = 1,
  cb_session_audio_event = 2,
  cb_call_stats = 3,
  cb_session_incoming_dtmf = 4,
  cb_sound_board_status = 5,
  cb_sound_track_status = 6,
  cb_sound_track_streaming_status = 7,
  cb_sound_track_streaming_pos = 8,
  cb_pstn_billing = 9,
  cb_send_message = 10,
  cb_remote_message = 11,
  cb_call_forward = 12,
  cb_remote_video_snapshot = 13,
};

struct call_info_data_base {
  virtual ~call_info_data_base() = default;
};
struct incoming_frame_size : call_info_data_base {
  int32_t width = 0, height = 0;
};
struct incoming_frame_rate_data : call_info_data_base {
  int32_t rate = 0, second = 0;
};

namespace fsm::event {

class base : public kcl::smx::event {
 public:
  base(const char* name, bool log) : kcl::smx::event("kmsdk", "kmsdk::fsm::event", name, log) {}
};

// An event of `Id` without a payload of its own; its name and whether it
// logs come from the table at compile time.
template <int Id>
struct basic : base {
  static constexpr int id = Id;
  static constexpr int index = find_event_index(Id);
  static_assert(index >= 0, "every event id is in the event table");
  basic() : base(event_table[index].name, !event_table[index].silent) {}
};

// A report of a call: the session system leaves `session` empty, the
// handle's forwarding callback fills it in.
template <int Id>
struct report : basic<Id> {
  session_base* session = nullptr;
};

using go_next = basic<2>;
using fatal_error = basic<3>;
using relogin_timeout = basic<4>;
using verify_login_timeout = basic<5>;
using challenge_reply_timeout = basic<6>;

struct notify_session_info : report<7> {
  int32_t code = 0;
  std::shared_ptr<call_info_data_base> data;
};

struct notify_session_state : report<8> {
  int32_t state = 0;
  int64_t time = static_cast<int64_t>(std::time(nullptr));
  int32_t spare = 0;
  media_info_list media;
  int32_t end_kind = 0;
  int32_t release_reason = 0;
  int32_t sip_status = 0;
  korvi_extension_helper params;
  korvi_extension_helper headers;
  int32_t action_error = 0;
  int32_t network_error = 0;
  int32_t duration = 0;
  std::string peer_text;
  std::string extra_text;
  // The end reason the call settled itself (0: none; the parent maps the
  // end kind instead). Carried here so that no one reads the call's system.
  int32_t end_reason = 0;
};

struct notify_session_audio_event : report<9> {
  int32_t kind = 0;
  int32_t value = 0;
  int32_t third = 0;
};
struct notify_call_stats : report<10> {
  tag_service_handle* stats = nullptr;
};
struct notify_session_incoming_dtmf : report<11> {
  int32_t digit = 0;
};
struct nat_type_detected : basic<12> {
  int32_t nat_type = 0;
  std::string text;
};
using nat_type_detection_error = basic<13>;
// An action of the call failed; `code` tells which.
struct action_error : basic<14> {
  explicit action_error(int32_t c = 0) : code(c) {}
  int32_t code;
};

struct media_error : basic<15> {
  media_error() = default;
  media_error(int32_t type, int32_t kind, int32_t c = 0) : media_type(type), error_kind(kind), code(c) {}
  int32_t media_type = 0;  // 1 audio, 2 video, 3 custom; 0 the whole call
  int32_t error_kind = 0;  // 1-6
  int32_t code = 0;
  std::string text;
};

struct update_settings : basic<16> {
  explicit update_settings(const settings& s = {}) : values(s) {}
  settings values;
};

// A per-call interface request wrapped for the SDK system, which forwards
// the carried event into the call's queue.
struct session_api_call : basic<17> {
  explicit session_api_call(session_base* s) : session(s) {}
  session_api_call(const session_api_call&) = default;
  virtual ~session_api_call() = default;
  virtual bool forward(kcl::smx::event_queue& queue) const = 0;
  session_base* session;
};

template <class E>
struct session_api_call_t final : session_api_call {
  session_api_call_t(session_base* s, E e) : session_api_call(s), inner(std::move(e)) {}
  bool forward(kcl::smx::event_queue& queue) const override { return queue.post(inner); }
  E inner;
};

struct notify_sound_board_status : report<18> {
  uint8_t status = 0;
};
struct notify_sound_track_status : report<19> {
  uint8_t status = 0;
};
struct notify_sound_track_streaming_status : report<20> {
  uint8_t status = 0;
};
struct notify_sound_track_streaming_pos : report<21> {
  int32_t position = 0;
  int32_t length = 0;
};
struct session_stopped : basic<22> {
  std::shared_ptr<session_base> session;
};
using play_disconnect_done = basic<23>;
using sdk_stopped = basic<24>;
struct stream_destroyed : basic<25> {
  std::shared_ptr<media_stream> stream;
};
using vad_timeout = basic<26>;
struct notify_pstn_billing : report<27> {
  int32_t minutes = 0, has_rate = 0, expiry = 0, rate_x1000 = 0;
};
struct notify_send_message : report<28> {
  uint8_t sent = 0;
  int32_t kind = 0;
};
struct notify_remote_message : report<29> {
  std::string text;
};
struct notify_call_forward : report<30> {
  std::string destination;
};
using internal_media_update = basic<31>;
// The connected call's look at whether its peer still sends (each second).
using media_watch = basic<33>;
struct notify_remote_video_snapshot : report<32> {
  int32_t values[5] = {};
  std::shared_ptr<std::vector<uint8_t>> picture;
};

}  // namespace fsm::event

namespace fsm::event::api {

using start = basic<1002>;
// The application's answer to the SDK's authentication challenge.
struct challenge_reply : basic<1005> {
  std::string cookie_k;
  std::string cookie_t;
  std::string crumb;
  std::string cookie_header;
  int32_t kind = 0;
};
// Places a created call; `session` names it for the SDK system (the call's
// own machine reads nothing of it).
struct initiate_outgoing_session : basic<1008> {
  session_base* session = nullptr;
};
struct connect_ack : basic<1009> {
  session_base* session = nullptr;
  int32_t flag = 0;
};
using incoming_ack = basic<1010>;
using accept_incoming = basic<1011>;
struct decline_incoming : basic<1012> {
  explicit decline_incoming(int32_t c = 5) : cause(c) {}
  int32_t cause;
};
struct set_default_devices : basic<1013> {
  int32_t media_type = 0;
  media_device_list capture;
  media_device_list render;
};
struct set_media : basic<1018> {
  session_base* session = nullptr;
  uint8_t enable = 0;
  media_info_ptr media;
};
struct update_media : basic<1019> {
  explicit update_media(int32_t k = 2, session_base* s = nullptr) : session(s), kind(k) {}
  session_base* session;
  int32_t kind;  // 0 hold, 1 resume, 2 new media
};
struct accept_update : basic<1020> {
  media_info_list media;
};
using reject_update = basic<1021>;
using hold = basic<1023>;
using resume = basic<1024>;
struct hangup : basic<1025> {
  session_base* session = nullptr;
  int32_t value = 0;
};
// Sound-board clips and sound tracks played into a connected call.
struct send_sound_board : basic<1026> {
  std::string path;
};
struct start_sound_track : basic<1027> {
  std::string path;
  float volume = 1.0f;
  int32_t mode = 0;
};
using stop_sound_track = basic<1028>;
struct set_sound_track_vol : basic<1029> {
  int32_t volume = 100;  // percent
};
using stop = basic<1033>;
struct audio_cmd : basic<1034> {
  audio_cmd(int32_t c = 0, int32_t t = 0, int32_t v = 0) : command(c), target(t), value(v) {}
  int32_t command, target, value;
};
struct ringer_cmd : basic<1035> {
  int32_t command = 0;
};
struct get_call_stats : basic<1036> {
  kcl::sf::complete_event_ptr completion = std::make_shared<kcl::sf::complete_event>();
  int32_t stat_id = 0;
  char* buffer = nullptr;
  size_t size = 0;
  size_t* length = nullptr;
};
struct send_dtmf : basic<1038> {
  explicit send_dtmf(int32_t d = 0) : digit(d) {}
  int32_t digit;
};
struct send_text_message : basic<1039> {
  std::string text;
  int32_t kind = 0;
};
// A paint (0), display-mode change (1) or size change (2) for the peer's
// picture.
struct video_render : basic<1040> {
  int32_t operation = 0;
  int32_t value = 0;
};
struct remote_video_snapshot : basic<1043> {
  int32_t format = 0;
};
// Take a picture of the peer's video before a hold pauses it.
struct keep_snapshot : basic<1045> {
  int32_t keep = 0;
  int32_t format = 0;
};
// Gives back a kept picture: `picture` is the address the application
// received with it (null names none).
struct free_snapshot : basic<1046> {
  const void* picture = nullptr;
};

}  // namespace fsm::event::api

namespace fsm::event::streg {

struct login_ok : basic<2004> {
  std::string address;
  int32_t port = 0;
  int32_t keepalive_min = 58, keepalive_max = 598;
};
struct login_failed : basic<2007> {
  int32_t reason = 0;
};
struct network_error : basic<2008> {
  int32_t code = 0;
};

}  // namespace fsm::event::streg

namespace fsm::event::sts {

struct released : basic<3003> {
  int32_t reason = 0;
  int32_t sip_status = 0;
  korvi_extension_helper params;
  korvi_extension_helper headers;
};
struct allocation_info : basic<3004> {
  std::string server_info;
  std::vector<std::string> tokens;
  std::string user_agent;
  int32_t pstn = 0;
};
using allocation_failed = basic<3005>;
using authenticating = basic<3006>;
// The events that carry a session update record.
template <int Id>
struct with_update : basic<Id> {
  session_update_info update;
};
using ringback = with_update<3007>;
using progress = with_update<3008>;
using trying = basic<3009>;
using connected = with_update<3010>;
using hold_ok = basic<3011>;
using hold_fail = basic<3012>;
using resume_ok = basic<3013>;
using resume_fail = basic<3014>;
using remote_hold = basic<3015>;
using remote_resume = basic<3016>;
using remote_update = with_update<3017>;
using accept_ack = basic<3018>;
using update_ok = with_update<3019>;
struct update_failed : basic<3020> {
  korvi_extension_helper params;
  korvi_extension_helper headers;
  int32_t reason = 0;
  int32_t sip_status = 0;
};
using update_ringing = basic<3021>;
using update_progress = basic<3022>;
struct custom_msg : basic<3023> {
  uint8_t sent = 0;
  int32_t kind = 0;
};
struct remote_custom_msg : basic<3024> {
  korvi_extension_helper params;
  korvi_extension_helper headers;
};
using remote_update_ok = basic<3025>;
struct remote_update_fail : basic<3026> {
  int32_t code = 0;
};

}  // namespace fsm::event::sts

namespace fsm::event::rmnet {

struct connection_info : basic<5003> {
  std::shared_ptr<media_stream> stream;
  bool remote = false;
  stream_connection_info info;
};
struct connection_status : basic<5004> {
  std::shared_ptr<media_stream> stream;
  bool remote = false;
  int32_t status = 0;
  int32_t detail = 0;
  std::string text;
};
struct comp_status : basic<5005> {
  std::shared_ptr<media_stream> stream;
  bool remote = false;
  int32_t status = 0;
};

}  // namespace fsm::event::rmnet

namespace fsm::event::rmch {

struct channel_error : basic<6002> {
  std::shared_ptr<media_stream> stream;
  int32_t code = 0;
};
struct audio_rtcp_remote : basic<6003> {
  std::shared_ptr<media_stream> stream;
  int32_t values[10] = {};
};
struct audio_rtcp_local : basic<6004> {
  std::shared_ptr<media_stream> stream;
  int32_t values[12] = {};
};
struct audio_signal_level : basic<6006> {
  audio_signal_level(int32_t s = 0, int32_t l = 0, int32_t v = 0) : source(s), level(l), second(v) {}
  int32_t source, level, second;
};
using audio_codec = basic<6007>;
struct dtmf : basic<6008> {
  int32_t digit = 0;
};
struct incoming_frame_rate : basic<6009> {
  std::shared_ptr<media_stream> stream;
  int32_t rate = 0, second = 0;
};
struct incoming_codec_changed : basic<6012> {
  std::shared_ptr<media_stream> stream;
  int32_t values[3] = {};
};
struct video_snapshot : basic<6013> {
  std::shared_ptr<media_stream> stream;
  int32_t values[5] = {};
  std::shared_ptr<std::vector<uint8_t>> picture;
};

}  // namespace fsm::event::rmch

}  // namespace kmsdk
