// One voice engine per pair of audio devices (the engine manager), and the
// process-wide list that shares the managers among the services.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kcl/callback_list.h"
#include "kcl/sys/sync.h"
#include "rmc_audio/rmc_audio.h"
#include "vox/voice_engine.h"

namespace rmc_audio {

using engine_error_fn = void (*)(int error, int channel, void* context);
using engine_error_registration = kcl::cbitem<engine_error_fn>;

class vox_engine_manager final : public VoxVoiceEngineObserver {
 public:
  // Creates and initialises the engine on the pair, opened once; a failure
  // is logged ("init failed") and leaves the engine terminated, never
  // raised.
  vox_engine_manager(std::string rendering_device, std::string capture_device, int rendering_source,
                     int capture_source, const rmc_audio_create_info& info);
  ~vox_engine_manager() override;
  vox_engine_manager(const vox_engine_manager&) = delete;
  vox_engine_manager& operator=(const vox_engine_manager&) = delete;

  void init(const rmc_audio_create_info& info);
  // Closes and opens the pair again (the devices changed under the engine).
  void reset_devices(const rmc_audio_create_info& info);
  void CallbackOnError(int errCode, int channel) override;

  bool start_playout(int channel);
  bool stop_playout(int channel);
  bool play_out_started(int channel);
  bool update_recv_codec(int channel, const rmc_audio_codec_list* list);
  // Idempotent: each interface is given back once.
  void terminate();

  engine_error_registration* add_error_callback(engine_error_fn fn, void* context) {
    return error_callbacks_.add(fn, context).get();
  }
  void remove_error_callback(const engine_error_registration* registration) { error_callbacks_.remove(registration); }
  size_t error_callback_count() const { return error_callbacks_.size(); }

  VoxVoiceEngine* engine() const { return engine_; }
  const std::string& rendering_device() const { return rendering_device_; }
  const std::string& capture_device() const { return capture_device_; }
  int rendering_source() const { return rendering_source_; }
  int capture_source() const { return capture_source_; }
  bool terminated() const { return terminated_; }

  // Changed only under the engine list's lock.
  int ref_cnt_ = 1;

 private:
  void name_devices();
  void add_play_out_ch(int channel);
  void delete_play_out_ch(int channel);

  VoxVoiceEngine* engine_ = nullptr;
  VoxVEBase* base_ = nullptr;
  VoxVEHardware* hw_ = nullptr;
  VoxVECodec* codec_ = nullptr;
  VoxVEDTMF* dtmf_ = nullptr;
  VoxVERTP_RTCP* rtcp_ = nullptr;
  VoxVEVQE* vqe_ = nullptr;
  VoxVEVolumeControl* vol_ = nullptr;
  VoxVENetwork* net_ = nullptr;
  VoxVEFile* file_ = nullptr;
  std::string rendering_device_;
  std::string capture_device_;
  int rendering_source_ = 0;
  int capture_source_ = 0;
  bool terminated_ = false;
  bool listening_ = false;
  kcl::callback_list<engine_error_fn> error_callbacks_;
  kcl::sys::mutex lock_;
  std::vector<int> playout_;
};

// The audio session's listener; user data is the engine.
void propertyListener(void* user_data, uint32_t property_id, uint32_t value_size, const void* value);

class vox_eng_list {
 public:
  vox_eng_list() = default;
  ~vox_eng_list();
  vox_eng_list(const vox_eng_list&) = delete;
  vox_eng_list& operator=(const vox_eng_list&) = delete;

  // The manager of the info's device pair, shared or new; raises when a
  // device cannot be opened (nothing is made then).
  vox_engine_manager& get_engine(const rmc_audio_create_info& info);
  // One sharer fewer; the last destroys the manager. Raises "list is empty"
  // for a manager the list does not hold.
  void release_engine(vox_engine_manager& manager);
  size_t size() const;

  int ref_count = 0;  // under the component lock

 private:
  std::vector<std::shared_ptr<vox_engine_manager>>::iterator find_enginfo(VoxVoiceEngine* engine);

  mutable kcl::sys::mutex lock_;
  std::vector<std::shared_ptr<vox_engine_manager>> managers_;
};

// The process-wide list: created on first use, counted.
vox_eng_list* create_eng_list();
void free_eng_list();
// The current list without taking a reference (null when there is none).
vox_eng_list* current_eng_list();
// The component lock (created once).
kcl::sys::mutex& component_lock();

}  // namespace rmc_audio
