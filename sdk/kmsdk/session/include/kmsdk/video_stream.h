// The video media line of a call: its video media service and pins (camera
// capture, renderers and recorders of the remote picture, the Flash
// renderer, RTP and RTCP in and out), the receive and send codecs chosen
// from the engine's set, received packets handed to the input pins, encoded
// packets sent on the network channels, picture requests, lip sync, and the
// service's reports as events in the session's queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kmsdk/events.h"
#include "kmsdk/flash_render.h"
#include "kmsdk/helpers.h"
#include "kmsdk/locked_pin_slot.h"
#include "kmsdk/media_stream.h"
#include "kmsdk/video_codecs.h"

namespace kmsdk {

class video_stream : public media_stream {
 public:
  // Creates the network channels and the video channel.
  video_stream(kcl::smx::event_queue& queue, const stream_allocation_info& allocation, int32_t thread_priority);
  ~video_stream() override;

  void destroy() override;
  void start_local_discovery(const media_connection_info* peer, int timeout_ms) override;
  void start_media() override;
  void stop_media() override;
  void hold_media() override;
  void resume_media() override;
  void update_stream_media(const media_info_ptr& media) override;
  // Received packets (network thread): dropped before `connected`, when
  // empty, and while no input pin is published.
  void on_read_rtp_data(size_t size, const uint8_t* bytes) override;
  void on_read_rtcp_data(size_t size, const uint8_t* bytes) override;

  // Picture requests for the first window renderer; nothing without one.
  void on_paint(int parameter);
  void on_size();
  void on_display_mode();
  void get_snapshot(unsigned format);
  // Lip sync with the call's audio line. Raises "the video channel is not
  // created" without a channel.
  void set_audio_info(tag_service_handle* audio_service);

  // Codec selection.
  void get_codec_priority_map(codec_priority_map& map) const;
  void get_supported_codecs(codec_list& list) const;
  void configure_rcv_codecs();
  void configure_send_codecs(const media_connection_info& peer);
  void get_recording_codec(rmc_video_codec_info& out) const;

  // The video service's reports (its thread) and the output pin's packets.
  void on_channel_event(int code, void* data);
  void on_transport_write(int code, void* data);
  // The external renderer's callbacks (the engine's render thread).
  static void on_external_frame(unsigned char* bytes, int length, void* context);
  static void on_external_frame_size(unsigned width, unsigned height, unsigned third, void* context);

  rmc::video::channel* channel() const { return channel_.get(); }
  tag_pin_dummy* active_rtp_pin() const { return active_rtp_pin_.pin(); }
  tag_pin_dummy* active_rtcp_pin() const { return active_rtcp_pin_.pin(); }
  bool has_rtp_in() const { return rtp_in_ != nullptr; }
  bool has_rtcp_in() const { return rtcp_in_ != nullptr; }
  bool has_out_transport() const { return out_transport_ != nullptr; }
  bool has_capture() const { return capture_ != nullptr; }
  size_t capture_device_count() const { return capture_devices_.size(); }
  size_t render_device_count() const { return render_devices_.size(); }
  size_t file_render_count() const { return file_renders_.size(); }
  const std::vector<std::shared_ptr<rmc::video::flash_render>>& flash_renders() const { return flash_renders_; }

 private:
  void create_video_channel();
  void create_capture_devices();
  void create_capture_pin();
  void create_rndr_device_pins();
  void start_rndr_device_pins();
  void drop_renderers();
  void start_capture();
  void create_transport_pins(int32_t mode);
  void post_media_error(int32_t kind);
  int32_t direction() const;
  video_codecs::line codec_line() const;
  tag_service_handle* supplied_service() const;
  // The first window renderer's pin, or null.
  tag_pin_dummy* window_pin() const;
  void write_packet(const locked_pin_slot& slot, size_t size, const uint8_t* bytes);
  static void channel_entry(int code, void* data, void* context);

  std::vector<kmdm_video_device_ptr> capture_devices_;
  std::unique_ptr<rmc::video::channel> channel_;
  tag_service_handle* service_ = nullptr;  // the channel's service, or the supplied one
  bool service_owned_ = false;
  tag_service_registration* channel_cookie_ = nullptr;
  std::shared_ptr<rmc::video::capture> capture_;
  std::vector<std::shared_ptr<rmc::video::render_device>> render_devices_;
  std::vector<int32_t> render_kinds_;  // kind of each render device: 0 external, 1 window
  std::vector<std::shared_ptr<rmc::video::file_render>> file_renders_;
  std::vector<std::shared_ptr<rmc::video::flash_render>> flash_renders_;
  std::shared_ptr<rmc::video::out_transport_stream> out_transport_;
  std::shared_ptr<rmc::video::rtp_in_transport_stream> rtp_in_;
  std::shared_ptr<rmc::video::rtcp_in_transport_stream> rtcp_in_;
  locked_pin_slot active_rtp_pin_;
  locked_pin_slot active_rtcp_pin_;
  bool rtp_published_ = false;
  bool rtcp_published_ = false;
  // The application's external render entries the render thread calls: a
  // copy made when the renderers are built, so that replacing the media
  // info on the session's thread never races with a picture. The render
  // thread calls them outside the lock, on the list it took; replacing the
  // list waits until no call on an older one is in flight (unless made from
  // inside such a call), so an entry let go is never called afterwards.
  using external_list = std::vector<video_render_external>;
  void set_externals(std::shared_ptr<const external_list> list);
  void add_external(const video_render_external& entry);
  template <typename Record>
  static void call_externals(video_stream* self, int code, Record& record);
  std::mutex externals_mutex_;
  std::condition_variable externals_idle_;
  int externals_in_flight_ = 0;
  std::shared_ptr<const external_list> externals_ = std::make_shared<const external_list>();
};

// The video service's picture report (code 25) as the event that carries
// it: the format, the two size words, the length and a copy of the bytes.
fsm::event::rmch::video_snapshot snapshot_event(const void* record);

}  // namespace kmsdk
