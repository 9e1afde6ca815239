// Voice messages ("K!VM" files): the pin reads the file's header and its
// speech frames from the owner, KRaw2Rtp wraps each frame into an RTP packet
// on a sender thread (paced to real time, or as fast as read), and the
// engine decodes the packets: on the pin's own channel for the device, or
// through the service channel's RTP-to-file conversion to the owner (code 6).
// kvm_broadcast plays a message into the call.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "kcl/sys/thread.h"
#include "pin/broadcast.h"
#include "pin/file_timing.h"
#include "pin/local_play.h"

namespace rmc_audio::pin {

// A payload or a packet: bytes and their number (0: none).
struct raw_bytes {
  const uint8_t* data = nullptr;
  int length = 0;
};

struct Raw2RtpInfo {
  void* context = nullptr;
  // Fills the next payload; an empty one ends the sending.
  void (*source)(int frame_ms, raw_bytes& payload, void* context) = nullptr;
  void (*sink)(const raw_bytes& packet, void* context) = nullptr;
  int frame_ms = 20;
  int payload_type = 0;
  int marker = 0;
  int timestamp_step = 160;
  bool real_time = true;
};

// Packetiser and pacer of one sending run.
class KRaw2Rtp {
 public:
  static constexpr int kHeaderSize = 12;

  explicit KRaw2Rtp(file_timing timing = current_file_timing());
  virtual ~KRaw2Rtp();
  KRaw2Rtp(const KRaw2Rtp&) = delete;
  KRaw2Rtp& operator=(const KRaw2Rtp&) = delete;

  // Runs on the caller's thread until the source ends or stop is called.
  void run(const Raw2RtpInfo& info);
  // Any thread: ends the run, also during its wait.
  bool stop();
  uint32_t ssrc() const { return ssrc_; }

 private:
  void build(const raw_bytes& payload);

  kcl::sys::event stop_event_{false};
  std::atomic<bool> stop_{false};
  Raw2RtpInfo info_;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_;
  std::vector<uint8_t> packet_;  // grows to the largest packet, never shrinks
  int packet_length_ = 0;
  file_timing timing_;
};

class local_play_kvm final : public local_play {
 public:
  static constexpr int kHeaderSize = 26;

  local_play_kvm(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb, bool real_time);
  ~local_play_kvm() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;

  int kit_channel() const { return kit_channel_; }
  const Vox_CodecInst& codec() const { return codec_; }
  int frame_size() const { return frame_size_; }
  // Ends the sender thread and waits for it.
  void end_sender();

 private:
  void undo_registrations() override;
  bool read_header();
  // False at the end of the owner's data (short) or at a bad tag (reported).
  bool read_packet_header(bool& short_read);
  // The frame size, or 0 at the end of the message.
  int read_frame();
  int end_of_message();
  static void packet_source(int frame_ms, raw_bytes& payload, void* context);
  static void packet_sink(const raw_bytes& packet, void* context);

  bool real_time_;
  bool own_channel_;
  int kit_channel_;
  std::unique_ptr<KRaw2Rtp> packetiser_;
  std::unique_ptr<kcl::sys::thread_functor> sender_;
  std::array<uint8_t, kHeaderSize> header_{};
  Vox_CodecInst codec_{};
  int sample_rate_ = 0;
  int samples_per_frame_ = 0;
  int bit_rate_ = 0;
  int frame_size_ = 0;
  int frame_ms_ = 0;
  int64_t duration_ = 0;
  std::vector<uint8_t> frame_;
  int64_t packet_consumed_ = 0;
  int64_t packet_length_ = 0;
  int position_ = 0;
  int last_report_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> end_{false};
  bool conversion_started_ = false;
  bool playout_started_ = false;
  file_timing timing_;
  // Held while the sender runs, so that no packet takes and gives back an interface.
  VoxVENetwork* net_ = nullptr;
  VoxVEFile* file_ = nullptr;
};

class kvm_broadcast final : public broadcast {
 public:
  kvm_broadcast(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb);
  ~kvm_broadcast() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;
  local_play_kvm* inner() const { return inner_.get(); }

 private:
  void undo_registrations() override;
  void leave_conference();
  std::unique_ptr<local_play_kvm> inner_;
  bool in_conference_ = false;
};

}  // namespace rmc_audio::pin
