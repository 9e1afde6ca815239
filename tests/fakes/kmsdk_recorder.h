// A stand-in for the SDK's C interface (every kmsdk_* and kmdm_* function the
// call layer calls) for the call layer's tests: each call is recorded with
// copies of its records, answers are scripted, and reports reach the
// registered callbacks from a thread of the recorder's own, as the SDK's
// thread would call them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kmdm/kmdm_audio_device.h"
#include "kmdm/kmdm_video_capt_device.h"
#include "kmsdk/kmsdk.h"

namespace kmsdk_recorder {

// A device description, copied.
struct DeviceCopy {
  int32_t type = 0;
  std::string id;
  int32_t renderKind = 0;
  void* view = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
  std::string settings;
};

// Audio or video media, copied.
struct MediaCopy {
  int32_t direction = 0;
  bool flag = false;
  void* service = nullptr;
  std::vector<DeviceCopy> capture;
  std::vector<DeviceCopy> render;
};

// One call of the C interface.
struct Call {
  std::string name;  // "kmsdk_hangup", "kmdm_video_capt_device_set_rotation", ...
  void* handle = nullptr;
  void* session = nullptr;
  // Integer arguments in order (enable, kind, digit, flag, level, media type,
  // rotation, mirror, session kind, creation record's numbers...).
  std::vector<int64_t> ints;
  // Text arguments in order (challenge reply: cookies, crumb, header;
  // creation records: every text field in order).
  std::vector<std::string> texts;
  std::optional<MediaCopy> media;  // set_audio_media / set_video_media
  std::vector<DeviceCopy> capture;  // set_default_devices, start_local_video (its device)
  std::vector<DeviceCopy> render;   // set_default_devices, start_local_video (its render)
  // accept_update: whether audio and video were present, and the custom count.
  bool hasAudio = false;
  bool hasVideo = false;
  int32_t customCount = 0;
  // The callback and context of register/unregister.
  kmsdk_callback_fn callback = nullptr;
  void* context = nullptr;
};

class Recorder {
 public:
  static Recorder& shared();

  // Forgets every call, script and registration (the report thread stays).
  void reset();

  // ---- scripts ----
  // kmsdk_create answers null while set.
  void setCreateFails(bool fails);
  // Devices the device manager lists, by direction, and cameras.
  void setAudioDevices(std::vector<kmdm_audio_device_info> inputs, std::vector<kmdm_audio_device_info> outputs);
  void setVideoDevices(std::vector<kmdm_video_capt_device_info> cameras);
  // Runs inside the named call, on the calling thread, after it is recorded.
  void onCall(std::string name, std::function<void(const Call&)> hook);

  // ---- what was called ----
  std::vector<Call> calls() const;
  std::vector<Call> callsNamed(const std::string& name) const;
  std::vector<std::string> names() const;
  size_t count(const std::string& name) const;
  void clearCalls();
  // The handle the last kmsdk_create answered.
  tag_service_handle* lastService() const;
  // Session handles kmsdk_create_session answered, in order.
  std::vector<void*> sessions() const;

  // ---- reports ----
  // Calls every registered callback with (session, code, data, context) on
  // the report thread and returns when they have returned (the record only
  // lives until then).
  void report(void* session, int code, void* data);
  // Registered callbacks right now.
  size_t callbackCount() const;

  // Used by the C functions.
  void record(Call call);
  tag_service_handle* newService();
  void* newSession();
  std::vector<kmdm_audio_device_info> audioDevices(int type) const;
  std::vector<kmdm_video_capt_device_info> videoDevices() const;
  bool createFails() const;
  void addCallback(kmsdk_callback_fn fn, void* context);
  void removeCallback(kmsdk_callback_fn fn, void* context);

  ~Recorder();

 private:
  Recorder();
  void runReports();

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, std::function<void(const Call&)>>> hooks_;
  std::vector<std::pair<kmsdk_callback_fn, void*>> callbacks_;
  std::vector<kmdm_audio_device_info> inputs_, outputs_;
  std::vector<kmdm_video_capt_device_info> cameras_;
  std::vector<void*> sessions_;
  tag_service_handle* lastService_ = nullptr;
  bool createFails_ = false;
  uintptr_t nextAddress_ = 0x10000;

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread reporter_;
};

// Record makers for the tests.
kmdm_audio_device_info audioDeviceInfo(int type, const std::string& name, int flag = 1,
                                       const std::string& model = "iphone");
kmdm_video_capt_device_info videoDeviceInfo(int index, const std::string& uniqueId, const std::string& displayName);

}  // namespace kmsdk_recorder
