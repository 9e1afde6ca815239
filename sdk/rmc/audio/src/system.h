// The system of one audio media service: its voice channel on the engine of
// its device pair, the utilities and statistics of that channel, the
// registry of its pins with their factories, the owner callbacks and the
// intake of engine errors.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "conference.h"
#include "kcl/sf/system.h"
#include "pin.h"
#include "rmc_audio/rmc_audio.h"
#include "vox_audio_eng.h"
#include "vox_audio_stats.h"
#include "vox_audio_util.h"

namespace rmc_audio {

namespace pin {
class rtp_output;
class rendering;
}  // namespace pin

class system final : public kcl::sf::system, public OutStream {
 public:
  system(kcl::smx::event_queue& queue, const rmc_audio_create_info& info);
  // Gives back what an unstopped or half-initialised service still holds.
  ~system() override;

  // A failing init gives back every step it completed, then raises.
  void init();
  void uninit();
  int create_chid();
  void release_chid(int channel);
  void error_handler(int error, int channel);
  static void engine_error_callback(int error, int channel, void* context);

  tag_pin_dummy* create_capture_pin(const rmc_audio_capture_pin_info& info);
  tag_pin_dummy* create_rendering_pin(const rmc_audio_rendering_pin_info& info);
  tag_pin_dummy* create_local_rendering_pin(const rmc_local_rendering_pin_info& info);
  tag_pin_dummy* create_transport_input_pin(const rmc_audio_transport_input_pin_info& info);
  tag_pin_dummy* create_transport_output_pin(const rmc_audio_transport_output_pin_info& info);
  tag_pin_dummy* create_auxout_pin(const rmc_audio_auxout_pin_info& info);
  tag_pin_dummy* create_local_play_pin(const rmc_audio_local_play_pin_info& info);
  tag_pin_dummy* create_broadcast_pin(const rmc_audio_local_play_pin_info& info);
  void release_pin(pin::pin_root* p);
  void start_pin(pin::pin_root* p);
  bool stop_pin(pin::pin_root* p);
  void update_recv_codec(const rmc_audio_codec_list* list, pin::pin_root* p);
  void notify_send_local_rtcp();
  void transport_output_callback(int code, void* data);

  bool Write(const void* buf, int len) override;
  int Rewind() override { return -1; }

  // The pin of this service behind a handle, or null (logged).
  pin::pin_root* find_pin(tag_pin_dummy* handle) const;

  pin::rendering* rendering_() const;
  pin::rtp_output* rtp_output_() const;
  const std::vector<std::shared_ptr<pin::pin_root>>& captures_() const { return lists_[pin::kCapture]; }
  util::vox* utilities() const { return util_.get(); }
  conference_members* conference() const { return conference_.get(); }
  const std::shared_ptr<stats::vox>& statistics() const { return stats_; }
  vox_engine_manager* manager() const { return manager_; }
  int channel() const { return channel_; }
  const rmc_audio_create_info& info() const { return info_; }
  bool initialised() const { return initialised_; }

 private:
  pin::config make_config() const;
  pin::owner_callback owner_notify();
  void put_single(int kind, std::shared_ptr<pin::pin_root> p);
  void detach_pins();

  std::array<std::vector<std::shared_ptr<pin::pin_root>>, 6> lists_;
  std::array<std::shared_ptr<pin::pin_root>, 11> singles_;
  vox_engine_manager* manager_ = nullptr;
  rmc_audio_create_info info_;
  tag_service_handle* callstat_;
  int channel_ = -1;
  std::unique_ptr<util::vox> util_;
  std::shared_ptr<stats::vox> stats_;
  std::shared_ptr<conference_members> conference_;
  // The auxiliary output pin the engine's conversion writes for, read on the engine's thread.
  std::atomic<pin::pin_root*> aux_output_{nullptr};
  bool initialised_ = false;
  bool holds_list_ = false;
  engine_error_registration* error_registration_ = nullptr;
};

}  // namespace rmc_audio
