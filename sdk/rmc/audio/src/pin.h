// Pins: the endpoints of a service's audio graph on its voice channel. The
// base carries the start/stop protocol and the C callbacks registered on the
// pin; the device pins (capture, rendering, local rendering) live here too.
//
// A pin's handle is its address. Every live pin is listed process-wide so
// that a handle can be checked before it is used (rmc_audio_pin_write has no
// service to ask); a pin leaves the list before its destruction starts,
// after any write in flight on it has returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "kcl/callback_list.h"
#include "rmc_audio/rmc_audio.h"
#include "vox/voice_engine.h"

namespace rmc_audio {

class vox_engine_manager;
class conference_members;
namespace stats {
class vox;
}

namespace pin {

using owner_callback = std::function<void(int code, void* data)>;

struct config {
  vox_engine_manager* manager = nullptr;
  std::shared_ptr<stats::vox> stats;
  int channel = -1;
  bool flag = false;
  // Who holds the call channel in the engine's conference (the owner, broadcasts).
  std::shared_ptr<conference_members> conference;
};

enum kind : int {
  kCapture = 0,
  kRtpInput = 2,
  kRtcpInput = 3,
  kBroadcast = 4,
  kLocalPlay = 5,
  kRendering = 6,
  kAuxOutput = 7,
  kRtpOutput = 8,
  kLocalRendering = 10,
};

class pin_root {
 public:
  pin_root(const config& cfg, int type);
  virtual ~pin_root();
  pin_root(const pin_root&) = delete;
  pin_root& operator=(const pin_root&) = delete;

  virtual rmc_error_code start();
  virtual bool stop();
  virtual rmc_error_code start_me() = 0;
  virtual bool stop_me() = 0;

  // Run while the engine still exists, when the service lets go of it: the
  // pin undoes what it registered with the engine and forgets the engine.
  void detach();

  int type() const { return type_; }
  // What the pin was built with (without the conference), for pins it builds inside itself.
  config configuration() const { return config{manager_, stats_, channel_, flag_, nullptr}; }
  bool started() const { return started_.load(); }
  int channel() const { return channel_; }
  tag_pin_dummy* handle() { return reinterpret_cast<tag_pin_dummy*>(this); }
  bool detached() const { return manager_ == nullptr; }

  kcl::st_callback_list<tag_service_callback> callbacks;

 protected:
  // Undoes whatever engine registrations the pin still holds (a start that
  // failed half-way may have left some); never raises.
  virtual void undo_registrations() {}
  VoxVoiceEngine* engine() const;

  vox_engine_manager* manager_;
  std::shared_ptr<stats::vox> stats_;
  int channel_;
  bool flag_;
  int type_;
  std::atomic<bool> started_{false};
};

class input : public pin_root {
 public:
  using pin_root::pin_root;
  rmc_error_code start_me() override { return rmc_error_failed; }
  bool stop_me() override { return false; }
  virtual void set_volume_scale(float scale) = 0;
};

class output : public pin_root {
 public:
  using pin_root::pin_root;
  rmc_error_code start_me() override { return rmc_error_failed; }
  bool stop_me() override { return false; }
};

class capture final : public input {
 public:
  capture(const config& cfg, const rmc_audio_capture_pin_info& info, owner_callback cb);
  ~capture() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float) override {}
  void enable_filer(bool flag);

 private:
  int level_notification_freq_;
  owner_callback owner_;
};

class rendering final : public output {
 public:
  rendering(const config& cfg, const rmc_audio_rendering_pin_info& info, bool real_time, owner_callback cb);
  ~rendering() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_mute(bool mute);
  void enable_filer(bool flag);
  bool playout_started() const { return playout_started_; }

 private:
  void undo_registrations() override;
  int level_notification_freq_;
  bool real_time_;
  owner_callback owner_;
  bool playout_started_ = false;
};

class local_rendering final : public output {
 public:
  local_rendering(const config& cfg, const rmc_local_rendering_pin_info& info);
  ~local_rendering() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
};

// The process-wide list of live pins.
namespace registry {
// The pin behind a handle, or null; the caller holds `lock` shared while it
// uses the pin.
pin_root* find(tag_pin_dummy* handle);
std::shared_mutex& lock();
// Makes a pin live; its deleter takes it off the list (waiting for writers) first.
template <class P, class... A>
std::shared_ptr<P> make(A&&... args);
void add(pin_root* p);
void remove(pin_root* p);
}  // namespace registry

template <class P, class... A>
std::shared_ptr<P> registry::make(A&&... args) {
  P* made = new P(std::forward<A>(args)...);
  add(made);
  return std::shared_ptr<P>(made, [](P* p) {
    remove(p);
    delete p;
  });
}

}  // namespace pin
}  // namespace rmc_audio
