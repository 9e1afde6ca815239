// The system of one video media service: its channel on the shared video
// engine, the codec utility and statistics of that channel, the registry of
// its pins, the CPU-load monitor, and the intake of the engine's channel and
// engine notifications (posted into the service's own machine).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "core_video/core_video.h"
#include "cpu_monitor.h"
#include "eng_list.h"
#include "kcl/sf/system.h"
#include "pin.h"
#include "pin/devices.h"
#include "rmc_video/rmc_video.h"
#include "stats.h"
#include "util.h"

namespace rmc_video {

class system final : public kcl::sf::system, public IKCoreVideo::ChannelCallback {
 public:
  system(kcl::smx::event_queue& queue, const rmc_video_create_info& info);
  ~system() override;

  // A failing init gives back every step it completed, then raises.
  void init();
  void uninit();
  int get_chid(int audio_channel);
  void release_chid(int channel);
  void start_graph();
  void stop_graph();
  void get_snapshot(pin::pin_root* p, rmc_video_pixel_format format);

  tag_pin_dummy* create_capture_pin(const rmc_video_capture_pin_info& info);
  tag_pin_dummy* create_transport_input_pin(const rmc_video_transport_input_pin_info& info);
  tag_pin_dummy* create_transport_output_pin(const rmc_video_transport_output_pin_info& info);
  tag_pin_dummy* create_rendering_device_pin(const rmc_video_rendering_info& info);
  tag_pin_dummy* create_local_rendering_pin(const rmc_video_local_rendering_info& info);
  tag_pin_dummy* create_file_rendering_pin(const rmc_video_file_render_info& info);
  tag_pin_dummy* create_local_file_rendering_pin(const rmc_video_local_file_render_info& info);
  void release_pin(pin::pin_root* p);
  void start_pin(pin::pin_root* p);

  // The pin of this service behind a handle, or null (logged).
  pin::pin_root* find_pin(tag_pin_dummy* handle) const;
  pin::rendering_device* find_renderer(pin::pin_root* p) const;
  void enable_render_filter(bool flag);
  void enable_capture_filter(bool flag);
  void update_input_codecs(pin::pin_root* p, const rmc_video_codec_list& list);
  void adapt_output_resolution(int width);

  // Notification handling on the machine's thread.
  void handle_alarm(int type, int value);
  void handle_incoming_rate(int frame_rate, int bit_rate);
  void handle_frame_size(int pin_type, int width, int height);
  void on_cpu_monitor_timer();
  void on_cpu_monitor_cutoff_timer();

  // The engine list's notification, on the engine's threads.
  void on_event(cb_type type, void* data);
  static void engine_callback_fn(cb_type type, void* data, void* context);

  // IKCoreVideo::ChannelCallback, on the engine's threads: post only.
  void IncomingRate(int channel, int frameRate, int bitRate) override;
  void IncomingCodecChanged(int channel, int value, int width, int height) override;
  void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) override;
  void CodecConfigParameters(int channel, const unsigned char* data, int length) override;
  void RequestNewKeyFrame(int channel) override;
  void SendRate(int channel, int frameRate, int bitRate) override;

  IKCoreVideo::Engine* engine() const { return engine_; }
  util::vox* utilities() const { return util_.get(); }
  const std::shared_ptr<stats::vox>& statistics() const { return stats_; }
  pin::rtp_output* rtp_output_() const { return rtp_output_ptr_.get(); }
  pin::local_rendering* local_rendering_() const { return local_rendering_ptr_.get(); }
  const std::vector<std::shared_ptr<pin::pin_root>>& captures_() const { return captures_list_; }
  bool has_cpu_monitor() const { return monitor_ != nullptr; }
  int channel() const { return channel_; }
  bool initialised() const { return initialised_; }
  int memory_limit() const { return memory_limit_; }
  int cpu_speed_limit() const { return cpu_speed_limit_; }
  int cpu_core_limit() const { return cpu_core_limit_; }

 private:
  pin::config make_config() const;
  void give_back();
  void detach_pins();
  // Puts a single pin in its place; the one it replaces no longer drives the
  // engine and lives on until its own release.
  template <class P>
  void put_single(std::shared_ptr<P>& place, std::shared_ptr<P> made);

  int memory_limit_ = 512;
  int cpu_speed_limit_ = 1000;
  int cpu_core_limit_ = 0;
  IKCoreVideo::Engine* engine_ = nullptr;
  std::unique_ptr<util::vox> util_;
  std::shared_ptr<stats::vox> stats_;
  rmc_video_create_info info_;
  int channel_ = -1;
  std::vector<std::shared_ptr<pin::pin_root>> captures_list_;
  std::vector<std::shared_ptr<pin::pin_root>> rtp_inputs_;
  std::vector<std::shared_ptr<pin::pin_root>> rtcp_inputs_;
  std::vector<std::shared_ptr<pin::pin_root>> renderers_;
  std::shared_ptr<pin::rtp_output> rtp_output_ptr_;
  std::shared_ptr<pin::local_rendering> local_rendering_ptr_;
  std::shared_ptr<pin::recorder> local_file_rendering_ptr_;
  std::vector<std::shared_ptr<pin::pin_root>> replaced_;
  bool initialised_ = false;
  bool holds_list_ = false;
  engine_registration* registration_ = nullptr;
  bool channel_callback_set_ = false;
  int last_incoming_frame_rate_ = -1;
  int last_local_frame_rate_ = -1;
  std::unique_ptr<cpu_monitor> monitor_;
};

}  // namespace rmc_video
