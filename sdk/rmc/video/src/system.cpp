// The video system: initialisation, the channel, the graph, snapshots and
// the order in which a service lets go of what it holds.
#include "system.h"

#include <string>

#include "common.h"
#include "kcl/callstat.h"
#include "kcl/kcl_callstat.h"
#include "kcl/settings.h"
#include "rmc_video/capture_devices.h"

namespace rmc_video {

#define RMCV_SYS_INFO(...) kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCV_SYS_ERROR(...) kcl_log_error(kSystemCategory, __PRETTY_FUNCTION__, __VA_ARGS__)

system::system(kcl::smx::event_queue& queue, const rmc_video_create_info& info)
    : kcl::sf::system(queue, kSystemCategory, kLogName), info_(info) {}

system::~system() {
  RMCV_SYS_INFO("%s", "enter");
  monitor_.reset();
  // A service destroyed without its stop still gives back its channel and engine.
  try {
    // An exception leaving a destructor ends the program, so a failing uninit is only logged.
    if (initialised_) uninit();
  } catch (const std::exception& e) {
    RMCV_SYS_ERROR("uninit failed: %s", e.what());
  }
  // uninit detaches the pins by walking these places, so they are emptied only after it.
  rtp_output_ptr_.reset();
  local_file_rendering_ptr_.reset();
  local_rendering_ptr_.reset();
  replaced_.clear();
  renderers_.clear();
  rtcp_inputs_.clear();
  rtp_inputs_.clear();
  captures_list_.clear();
  stats_.reset();
  util_.reset();
}

void system::engine_callback_fn(cb_type type, void* data, void* context) {
  // context is the this pointer that init passed to register_cb. It must be given as a system*,
  // because the cast back from void* cannot adjust for a pointer to one of the base classes.
  static_cast<system*>(context)->on_event(type, data);
}

void system::init() {
  RMCV_SYS_INFO("%s", "enter");
  if (initialised_) return;
  try {
    create_eng_list();
    // Set right after the step it stands for, so that give_back frees the list only if it was
    // taken. channel_, registration_ and channel_callback_set_ serve the same way for later steps.
    holds_list_ = true;
    engine_ = &current_eng_list()->get_engine(info_);
    kcl::settings::section s;
    kcl::settings::open_section(s, "CallService");
    int value = 0;
    kcl::settings::read_int(s, "RmcVideoMemoryLimit", value, 0);
    // 0 counts as not set, and a value at or above the bound is ignored: 1500 becomes the memory
    // limit, 2000 leaves it at 512. The two CPU limits are read the same way, with their own
    // bounds.
    if (value != 0 && value < 2000) memory_limit_ = value;
    kcl::settings::read_int(s, "RmcVideoCpuSpeedLimit", value, 0);
    if (value != 0 && value < 3000) cpu_speed_limit_ = value;
    kcl::settings::read_int(s, "RmcVideoCpuCoreLimit", value, 0);
    if (value != 0 && value < 16) cpu_core_limit_ = value;
    int disable_monitor = 0;
    kcl::settings::read_int(s, "RmcVideoDisableCpuLoadMonitor", disable_monitor, 0);
    kcl::settings::close_section(s);
    channel_ = get_chid(info_.audio_channel);
    util_ = std::make_unique<util::vox>(*engine_, channel_);
    stats_ = std::make_shared<stats::vox>(*engine_, channel_);
    RMCV_SYS_INFO("audio_ch=%d, vox_video_ch_=%d", info_.audio_channel, channel_);
    registration_ = current_eng_list()->register_cb(*engine_, &system::engine_callback_fn, this);
    if (engine_->SetChannelCallback(channel_, this) != 0) {
      RMCV_SYS_RAISE("SetChannelCallback failed lasterr=[%d]", engine_->LastError());
    }
    channel_callback_set_ = true;
    RMCV_SYS_INFO("%s", "SetChannelCallback done");
    if (info_.capture_device_kind == 3 && info_.capture_device) {
      RMCV_SYS_INFO("capture_device_=%d", static_cast<int>(reinterpret_cast<intptr_t>(info_.capture_device)));
      capture_device_info device;
      current_capture_devices().get_info(info_.capture_device, &device);
      // The name is terminated by force before it is used as a C string below.
      device.name[sizeof device.name - 1] = '\0';
      if (info_.callstat_handle) {
        callstat_replacestats(info_.callstat_handle, 103, (std::string("name=") + device.name + "\n").c_str());
      }
    }
    if (disable_monitor == 0) {
      // Ends an old monitor before the new one is built; the assignment alone would build the new
      // one first.
      monitor_.reset();
      monitor_ = std::make_unique<cpu_monitor>(queue());
    }
  } catch (...) {
    give_back();
    throw;
  }
  // Set last: until every step has succeeded, uninit and the destructor have nothing to undo, as
  // the catch above has done so already.
  initialised_ = true;
}

// Gives back, in reverse, whatever init and the pins took of the engine.
void system::give_back() {
  monitor_.reset();
  if (engine_ && channel_callback_set_) engine_->SetChannelCallback(channel_, nullptr);
  channel_callback_set_ = false;
  // A step that fails must not stop the ones after it, so exceptions are caught here one by one.
  if (engine_ && registration_) {
    try {
      current_eng_list()->unregister_cb(*engine_, registration_);
    } catch (const std::exception&) {
    }
  }
  registration_ = nullptr;
  util_.reset();
  // -1 means no channel was made. The pins are detached before the channel is deleted, so none of
  // them is left working on a deleted one.
  if (engine_ && channel_ >= 0) {
    detach_pins();
    try {
      release_chid(channel_);
    } catch (const std::exception& e) {
      RMCV_SYS_ERROR("%s", e.what());
    }
  }
  channel_ = -1;
  if (engine_) {
    try {
      current_eng_list()->release_engine(*engine_);
    } catch (const std::exception&) {
    }
  }
  engine_ = nullptr;
  if (holds_list_) free_eng_list();
  holds_list_ = false;
}

void system::detach_pins() {
  std::unique_lock lock(pin::registry::lock());
  // The replaced pins are included because they live on until their own release.
  for (auto* list : {&captures_list_, &rtp_inputs_, &rtcp_inputs_, &renderers_, &replaced_}) {
    for (auto& p : *list) p->detach();
  }
  if (rtp_output_ptr_) rtp_output_ptr_->detach();
  if (local_rendering_ptr_) local_rendering_ptr_->detach();
  if (local_file_rendering_ptr_) local_file_rendering_ptr_->detach();
}

void system::uninit() {
  RMCV_SYS_INFO("%s", "enter");
  monitor_.reset();
  if (!initialised_) return;
  // Cleared before the teardown, so that a second call, such as the destructor's, returns early.
  initialised_ = false;
  if (stats_) stats_->report_stats();
  // The pins stay until the system goes but no longer reach the engine; the
  // channel goes after them.
  give_back();
}

int system::get_chid(int audio_channel) {
  const int channel = engine_->CreateChannel(audio_channel);
  if (channel == -1) RMCV_SYS_RAISE("CreateChannel failed error=%d", engine_->LastError());
  RMCV_SYS_INFO("CreateChannel=%d", channel);
  return channel;
}

void system::release_chid(int channel) {
  if (engine_->DeleteChannel(channel) == -1) {
    RMCV_SYS_RAISE("DeleteChannel failed vox_video_ch_=%d, error=%d", channel, engine_->LastError());
  }
  RMCV_SYS_INFO("DeleteChannel vox_video_ch_=%d", channel);
}

void system::start_graph() {
  if (!engine_) {
    RMCV_SYS_ERROR("%s", "system is not initilised");
    return;
  }
  if (engine_->Run() == -1) {
    int error = engine_->LastError();
    // Error 12105 is passed to the application as a notification and the call ends normally; any
    // other error raises.
    if (error == 12105) {
      notify(static_cast<int>(rmc_video_event_channel_error), static_cast<void*>(&error));
      return;
    }
    RMCV_SYS_RAISE("failed error=%d", error);
  }
  RMCV_SYS_INFO("%s", "done");
}

void system::stop_graph() {
  // Stopping without an engine is no error: there is nothing to stop.
  if (!engine_) return;
  if (engine_->Stop() == -1) RMCV_SYS_RAISE("failed error=%d", engine_->LastError());
  RMCV_SYS_INFO("%s", "done");
}

void system::get_snapshot(pin::pin_root* p, rmc_video_pixel_format format) {
  IKCoreVideo::VideoPicture picture;
  int result = 0;
  if (!engine_) RMCV_SYS_RAISE("%s", "system is not initilised");
  switch (p->type()) {
    // A file or device renderer is served from the channel, a capture pin from the camera call,
    // which takes no channel.
    case pin::kFileRendering:
    case pin::kRenderingDevice:
      result = engine_->GetSnapshot(channel_, picture);
      break;
    case pin::kCapture:
      result = engine_->GetSnapshotCamera(picture);
      break;
    default:
      RMCV_SYS_RAISE("%s", "invalid pin type");
  }
  if (result != 0) RMCV_SYS_RAISE("failed error=%d", engine_->LastError());
  // The receiver gets this as a void pointer, so the order and types of the fields are a contract
  // with it.
  struct {
    int kind;
    tag_pin_dummy* pin;
    rmc_video_pixel_format format;
    IKCoreVideo::VideoPicture picture;
  } record{p->type(), p->handle(), format, picture};
  notify(static_cast<int>(rmc_video_event_snapshot), static_cast<void*>(&record));
  // Freed only after notify has returned, so a receiver that keeps the picture must copy it. The
  // snapshot is already delivered, so a failure here is logged and not raised.
  if (engine_->FreePicture(picture) != 0) RMCV_SYS_ERROR("failed error=%d", engine_->LastError());
}

}  // namespace rmc_video
