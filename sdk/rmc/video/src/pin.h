// Pins: the endpoints of a service's video graph around its channel. The base
// carries the start/stop protocol and the callbacks registered on the pin.
//
// A pin's handle is its address. Every live pin is listed process-wide so
// that a handle can be checked before it is used (rmc_video_pin_write has no
// service to ask); a pin leaves the list before its destruction starts, after
// any write in flight on it has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core_video/core_video.h"
#include "kcl/callback_list.h"
#include "rmc_video/rmc_video.h"

namespace rmc_video {
namespace stats {
class vox;
}

namespace pin {

struct config {
  IKCoreVideo::Engine* engine = nullptr;
  std::shared_ptr<stats::vox> stats;
  int channel = -1;
  uint8_t flag = 0;
};

enum kind : int {
  kCapture = 0,
  kRtpInput = 2,
  kRtcpInput = 3,
  kRenderingDevice = 6,
  kRtpOutput = 8,
  kLocalRendering = 10,
  kFileRendering = 11,
  kLocalFileRendering = 12,
};

// What a pin tells its owner: (code, data).
using event_function = std::function<void(int code, void* data)>;

class pin_root {
 public:
  pin_root(const config& cfg, int type);
  virtual ~pin_root();
  pin_root(const pin_root&) = delete;
  pin_root& operator=(const pin_root&) = delete;

  // Raises "::start pin has not been stopped, type=[%d]" on a started pin.
  rmc_error_code start();
  bool stop();
  virtual rmc_error_code start_me() = 0;
  virtual bool stop_me() = 0;

  // Run while the channel still exists, when the pin must no longer reach the
  // engine (its system lets the channel go, or another pin took its place):
  // stops it and withdraws what it registered; never raises.
  void detach();

  int type() const { return type_; }
  bool started() const { return started_.load(std::memory_order_acquire); }
  int channel() const { return channel_; }
  tag_pin_dummy* handle() { return reinterpret_cast<tag_pin_dummy*>(this); }

  kcl::callback_list<tag_service_callback> callbacks;

 protected:
  // Withdraws the engine registrations the pin still holds; never raises.
  virtual void withdraw() {}

  IKCoreVideo::Engine* engine_;
  std::shared_ptr<stats::vox> stats_;
  int channel_;
  uint8_t flag_;
  int type_;
  std::atomic<bool> started_{false};
};

// The lock of the live-pin list: many packet writers at once, and now and
// then a change of the list that waits until no writer is inside. Cheaper
// than a general reader-writer lock on the per-packet road.
class writers_lock {
 public:
  void lock_shared();
  void unlock_shared() { readers_.fetch_sub(1); }
  void lock();
  void unlock();

 private:
  std::atomic<int> readers_{0};
  std::atomic<bool> changing_{false};
  std::mutex changers_;
};

// The process-wide list of live pins.
namespace registry {
// The pin behind a handle, or null; the caller holds `lock` shared while it uses the pin.
pin_root* find(tag_pin_dummy* handle);
writers_lock& lock();
void add(pin_root* p);
void remove(pin_root* p);
// Makes a pin live; its deleter takes it off the list (waiting for writers) first.
template <class P, class... A>
std::shared_ptr<P> make(A&&... args) {
  P* made = new P(std::forward<A>(args)...);
  add(made);
  return std::shared_ptr<P>(made, [](P* p) {
    remove(p);
    delete p;
  });
}
}  // namespace registry

// ---- transport pins ----

class rtp_input final : public pin_root {
 public:
  rtp_input(const config& cfg, const rmc_video_transport_input_pin_info& info);
  ~rtp_input() override;
  rmc_error_code start_me() override;
  bool stop_me() override { return true; }
  void OnRTP(const rmc_data& data);
  // Raises "SetReceiveCodec failed ch()=%d, idx=%d, error=%d"; the entries
  // before the refused one stay set.
  bool update_recv_codec(const rmc_video_codec_list& list);

 private:
  rmc_video_transport_input_pin_info info_;
  int trace_counter_ = 0;
};

class rtcp_input final : public pin_root {
 public:
  explicit rtcp_input(const config& cfg);
  ~rtcp_input() override;
  rmc_error_code start_me() override { return rmc_error_none; }
  bool stop_me() override { return true; }
  void OnRTCP(const rmc_data& data);
};

class rtp_output final : public pin_root, public IKCoreVideo::Transport {
 public:
  rtp_output(const config& cfg, const rmc_video_transport_output_pin_info& info);
  ~rtp_output() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  bool init();
  void enable_rtcp(bool enable);
  // Raises "VoxVE_SetSendCodec failed numCodecs=%d" and "SetSendCodec failed ch()=%d, error=%d".
  bool update_send_codec(const rmc_video_codec_list& list);
  // The CPU monitor's step down: nothing to do here.
  bool lower_resolution() { return true; }
  int send_width() const { return codec_.width; }
  int send_height() const { return codec_.height; }

  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;

 private:
  void withdraw() override;
  int write(int code, const void* data, int length);

  rmc_video_transport_output_pin_info info_;
  rmc_video_codec_info codec_;
  int trace_counter_ = 0;
  bool transport_set_ = false;
};

}  // namespace pin
}  // namespace rmc_video
