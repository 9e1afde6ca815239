// The process-wide list of video engines: every video system takes its engine
// from here. The list counts the systems that use the engine, remembers the
// camera the engine serves and hands the engine's notifications to every
// registered system as typed calls.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core_video/core_video.h"
#include "kcl/callback_list.h"
#include "rmc_video/rmc_video.h"

namespace rmc_video {

// The kind of an engine notification; the value points to one int valid
// during the call (for kind 3: 0 raised, 1 cleared).
enum cb_type : int { cb_alarm_0 = 0, cb_alarm_1 = 1, cb_local_frame_rate = 2, cb_no_picture = 3 };
using engine_callback = void (*)(cb_type, void*, void*);
using engine_registration = kcl::cbitem<engine_callback>;

class vox_video_engine_manager final : public IKCoreVideo::Callback {
 public:
  // Raises "SetCallback failed lasterr=[%d]" (the engine reference given back).
  explicit vox_video_engine_manager(int capture_device);
  ~vox_video_engine_manager() override;
  vox_video_engine_manager(const vox_video_engine_manager&) = delete;
  vox_video_engine_manager& operator=(const vox_video_engine_manager&) = delete;

  void PerformanceAlarm(int value) override { fire(cb_alarm_0, value); }
  void BrightnessAlarm(int value) override { fire(cb_alarm_1, value); }
  void LocalFrameRate(int fps) override { fire(cb_local_frame_rate, fps); }
  void NoPictureAlarm(int raised) override { fire(cb_no_picture, raised ? 0 : 1); }

  void reset_devices(int capture_device);
  IKCoreVideo::Engine* engine() const { return engine_; }
  int capture_device() const { return capture_device_; }
  int users() const { return users_; }
  bool device_reset() const { return free_; }

 private:
  friend class vox_video_eng_list;
  void fire(cb_type type, int value);
  void terminate();

  IKCoreVideo::Engine* engine_ = nullptr;
  int capture_device_ = 0;
  kcl::callback_list<engine_callback> callbacks_;
  int users_ = 1;
  bool free_ = true;
};

class vox_video_eng_list {
 public:
  vox_video_eng_list() = default;
  virtual ~vox_video_eng_list() = default;

  IKCoreVideo::Engine& get_engine(const rmc_video_create_info& info);
  // An engine no manager holds raises a blank message.
  void release_engine(IKCoreVideo::Engine& engine);
  engine_registration* register_cb(IKCoreVideo::Engine& engine, engine_callback function, void* context);
  void unregister_cb(IKCoreVideo::Engine& engine, engine_registration* item);

  // For tests and logs: the managers in order.
  std::vector<std::shared_ptr<vox_video_engine_manager>> managers() const;

 private:
  vox_video_engine_manager& find_enginfo(IKCoreVideo::Engine& engine, int line);
  // The engine's manager, kept alive for the caller (found under the lock).
  std::shared_ptr<vox_video_engine_manager> held_manager(IKCoreVideo::Engine& engine, int line);

  mutable std::recursive_mutex lock_;
  std::vector<std::shared_ptr<vox_video_engine_manager>> engines_;
};

// The component lock and the list made on first use, counted per user.
std::recursive_mutex& component_lock();
vox_video_eng_list* create_eng_list();
void free_eng_list();
// The current list, or null.
vox_video_eng_list* current_eng_list();
// The id of a capture device service ("id_=%d, name:%s").
int get_device_id(tag_service_handle* device);

}  // namespace rmc_video
