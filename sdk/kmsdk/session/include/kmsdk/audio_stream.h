// The audio media line of a call: its audio media service and pins, the
// receive and send codecs chosen from the voice engine's set, the settings
// and the peer's description, received packets handed to the input pins,
// encoded packets sent on the network channels, DTMF, the ring-back and
// local sounds, and the service's reports as events in the session's queue.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kmsdk/audio_pins.h"
#include "kmsdk/media_stream.h"
#include "kmsdk/sound_file.h"

namespace kmsdk {

// Payload type -> position (0 the most preferred).
using codec_priority_map = std::map<int32_t, int32_t>;

// One audio device service of the session layer's devices.
class kmdm_audio_device {
 public:
  kmdm_audio_device(tag_service_handle* handle, int type, std::string name)
      : handle_(handle), type_(type), name_(std::move(name)) {}
  ~kmdm_audio_device();
  kmdm_audio_device(const kmdm_audio_device&) = delete;
  kmdm_audio_device& operator=(const kmdm_audio_device&) = delete;
  tag_service_handle* handle() const { return handle_; }
  int type() const { return type_; }
  const std::string& name() const { return name_; }

 private:
  tag_service_handle* handle_;
  int type_;
  std::string name_;
};
using kmdm_audio_device_ptr = std::shared_ptr<kmdm_audio_device>;

// The device of a capture (true) or render entry; raises when it cannot be made.
kmdm_audio_device_ptr create_kmdm_audio_device(const media_device_info& entry, bool capture);

// A session file player on an audio channel: MP3 for ".mp3", else WAV.
using file_player_ptr = std::shared_ptr<rmc::audio::sound_file>;
file_player_ptr create_file_player(rmc::audio::channel& channel, const std::string& path, int option,
                                   rmc::audio::event_callback cb);

// False when the text names the parameter and its value is "no".
bool is_fmtp_param_enabled(const std::string& fmtp, const std::string& name);

class audio_stream : public media_stream {
 public:
  // Creates the network channels and, unless `defer_channel`, the audio
  // channel. A deferred audio channel is built by start_local_discovery once
  // the network channels' discovery is under way, so that the two overlap.
  audio_stream(kcl::smx::event_queue& queue, const stream_allocation_info& allocation, int32_t thread_priority,
               bool use_conference, bool defer_channel = false);
  ~audio_stream() override;

  void destroy() override;
  void start_local_discovery(const media_connection_info* peer, int timeout_ms) override;
  media_connection_info_ptr get_local_connection_info() override;
  void start_media() override;
  void stop_media() override;
  void hold_media() override;
  void resume_media() override;
  void update_stream_media(const media_info_ptr& media) override;
  void play_ringback(const session_update_info& update, const std::string& sound_path) override;
  void stop_ringback() override;
  void play_local_sound() override;
  void stop_local_sound() override;
  bool send_dtmf(int digit) override;
  void on_read_rtp_data(size_t size, const uint8_t* bytes) override;
  void on_read_rtcp_data(size_t size, const uint8_t* bytes) override;

  // Codec selection.
  void get_codec_priority_map(codec_priority_map& map) const;
  static media_codec_ptr codec_from_capability(const rmc_audio_codec_capability& cap, int limit_ms, int payload_type);
  void get_supported_codecs(codec_list& list, int limit_ms);
  void configure_rcv_codecs();
  void configure_send_codecs(const media_connection_info& peer);
  // Whether the voice engine's DTX sends silence as comfort noise, as the
  // last send codecs allow.
  bool silence_as_noise() const { return silence_as_noise_; }
  // Reads the voice engine's codec capabilities once per audio channel.
  const std::vector<rmc_audio_codec_capability>& codec_capabilities();

  // The audio service's reports (its threads).
  void on_channel_event(int code, void* data);
  void on_transport_write(int code, void* data);

  bool capture_muted = false;
  bool render_muted = false;

  // The call's audio commands on this line's pins: false when the service
  // refuses; a line without the pin keeps its mark and succeeds.
  bool set_render_mute(bool mute);
  bool set_capture_mute(bool mute);
  // 0-255; false without a render pin or when the service refuses.
  bool set_render_volume(int volume);
  bool get_render_volume(int& volume) const;

  rmc::audio::channel* channel() const { return channel_.get(); }
  tag_pin_dummy* active_rtp_pin() const { return active_rtp_pin_.load(); }
  tag_pin_dummy* active_rtcp_pin() const { return active_rtcp_pin_.load(); }
  bool has_rtp_in() const { return rtp_in_ != nullptr; }
  bool has_out_transport() const { return out_transport_ != nullptr; }

 private:
  void create_audio_channel();
  // Stops and drops the audio channel and the devices it was made with.
  void release_channel();
  void create_capture_devices();
  void create_render_devices();
  void create_capture_pin();
  void create_render_pin();
  // Makes the transport pins match `mode`: those still serving stay.
  void create_transport_pins(int32_t mode);
  void drop_input_pins();
  // Stops every pin and player and the network's media; the channel and
  // its devices stay.
  void stop_pins();
  void unmute_capture();
  void start_conf_properties();
  void stop_conf_properties();
  void prepare_local_render();
  void start_render();
  void start_capture();
  void post_media_error(int32_t kind);
  int32_t direction() const;
  void write_packet(std::atomic<tag_pin_dummy*>& slot, size_t size, const uint8_t* bytes, const char* locked_text);
  static void channel_entry(int code, void* data, void* context);

  std::vector<kmdm_audio_device_ptr> capture_devices_;
  std::vector<kmdm_audio_device_ptr> render_devices_;
  std::unique_ptr<rmc::audio::channel> channel_;
  // The capabilities of channel_'s engine, read on first use (capabilities_read_).
  std::vector<rmc_audio_codec_capability> capabilities_;
  bool capabilities_read_ = false;
  bool silence_as_noise_ = false;
  // The send codecs the output pin was last given.
  rmc_audio_codec_list sent_codecs_{};
  tag_service_registration* channel_cookie_ = nullptr;
  bool use_conference_;
  std::shared_ptr<rmc::audio::render> render_;
  std::shared_ptr<rmc::audio::capture> capture_;
  std::shared_ptr<rmc::audio::out_transport_stream> out_transport_;
  std::shared_ptr<rmc::audio::rtp_in_transport_stream> rtp_in_;
  std::shared_ptr<rmc::audio::rtcp_in_transport_stream> rtcp_in_;
  std::atomic<tag_pin_dummy*> active_rtp_pin_{nullptr};
  std::atomic<tag_pin_dummy*> active_rtcp_pin_{nullptr};
  bool rtp_published_ = false;
  bool rtcp_published_ = false;
  // The peer's first packets, which may come as soon as it answers, before
  // the line has its first RTP input pin: kept (up to kEarlyPackets) and
  // given to that pin before anything else reaches it. early_open_ ends with
  // that first pin; both under early_lock_.
  static constexpr size_t kEarlyPackets = 64;
  bool hold_early_packet(size_t size, const uint8_t* bytes);
  std::mutex early_lock_;
  std::vector<std::vector<uint8_t>> early_packets_;
  bool early_open_ = true;
  file_player_ptr ringback_player_;
  file_player_ptr local_sound_player_;
};

}  // namespace kmsdk
