// The pin base, the list of live pins and the device pins.
#include "pin.h"

#include <mutex>
#include <unordered_set>

#include "common.h"
#include "vox_audio_eng.h"
#include "vox_audio_stats.h"

namespace rmc_audio::pin {

namespace {

// The list changes only under an exclusive hold, in add and remove. Whoever uses a pin found by
// its handle holds this shared, which keeps the pin from being deleted meanwhile.
std::shared_mutex g_registry_lock;
std::unordered_set<const pin_root*> g_live_pins;

}  // namespace

std::shared_mutex& registry::lock() { return g_registry_lock; }

// The address is only looked up, never dereferenced, so an unknown or null handle gives null. No
// lock is taken here; that is the caller's part.
pin_root* registry::find(tag_pin_dummy* handle) {
  auto* p = reinterpret_cast<pin_root*>(handle);
  return g_live_pins.contains(p) ? p : nullptr;
}

void registry::add(pin_root* p) {
  std::unique_lock lock(g_registry_lock);
  g_live_pins.insert(p);
}

// Waits until no shared holder is left. A thread that holds the lock shared must therefore not
// drop the last reference to a pin: the deleter would wait for that same thread.
void registry::remove(pin_root* p) {
  std::unique_lock lock(g_registry_lock);
  g_live_pins.erase(p);
}

pin_root::pin_root(const config& cfg, int type)
    : manager_(cfg.manager), stats_(cfg.stats), channel_(cfg.channel), flag_(cfg.flag), type_(type) {}

// The derived part is already gone here, so its stop_me can no longer be reached; a pin still
// marked as started is only logged.
pin_root::~pin_root() {
  if (started_.load()) RMCA_ERROR("~pin_root() pin has not been stopped, type=[%d]", type_);
  callbacks.free_items();
}

VoxVoiceEngine* pin_root::engine() const { return manager_ ? manager_->engine() : nullptr; }

// A second start without a stop raises. If start_me fails, started_ stays false and the start can
// be tried again.
rmc_error_code pin_root::start() {
  if (started_.load()) RMCA_RAISE("::start pin has not been stopped, type=[%d]", type_);
  const rmc_error_code result = start_me();
  started_.store(result == rmc_error_none);
  return result;
}

bool pin_root::stop() {
  if (!started_.load()) RMCA_ERROR("::stop is already stopeed or has not been started, type=[%d]", type_);
  const bool result = stop_me();
  // After a failed stop the pin counts as started, so start() raises until a stop succeeds.
  started_.store(!result);
  if (!result) RMCA_ERROR("::stop failed type=[%d]", type_);
  return result;
}

// The undo comes first because it reaches the engine through manager_; afterwards engine() gives
// null. A second call does nothing.
void pin_root::detach() {
  if (!manager_) return;
  undo_registrations();
  manager_ = nullptr;
  stats_.reset();
}

// ---- capture ----

capture::capture(const config& cfg, const rmc_audio_capture_pin_info& info, owner_callback cb)
    : input(cfg, kCapture), level_notification_freq_(info.level_notification_freq_), owner_(std::move(cb)) {
  RMCA_INFO("level_notification_freq_=%d", level_notification_freq_);
}

capture::~capture() { RMCA_INFO("%s", "enter"); }

rmc_error_code capture::start_me() {
  RMCA_INFO("ch=%d", channel_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  if (vol->SetInputMute(channel_, false) != 0) {
    base->LastError();
    RMCA_INFO("VoxVE_MuteMic failed ch=%d to unmute", channel_);
    return rmc_error_failed;
  }
  RMCA_INFO("%s", "VoxVE_MuteMic success for un-muting");
  level_notification_freq_ = 0;
  RMCA_INFO("%s", "no audio level monitoring");
  return rmc_error_none;
}

bool capture::stop_me() {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  if (vol->SetInputMute(channel_, true) != 0) {
    RMCA_ERROR("VoxVE_MuteMic failed ch=%d to mute, error=%d", channel_, base->LastError());
  } else {
    RMCA_INFO("VoxVE_MuteMic success for muting ch=%d", channel_);
  }
  // A failed mute is only logged: returning true lets stop() clear started_, so the pin can be
  // started again.
  return true;
}

void capture::enable_filer(bool flag) { RMCA_INFO("flag=%d ", flag); }

// ---- rendering ----

rendering::rendering(const config& cfg, const rmc_audio_rendering_pin_info& info, bool real_time, owner_callback cb)
    : output(cfg, kRendering),
      level_notification_freq_(info.level_notification_freq_),
      real_time_(real_time),
      owner_(std::move(cb)) {
  RMCA_INFO("level_notification_freq_=%d", level_notification_freq_);
}

rendering::~rendering() {
  RMCA_INFO("%s", "enter");
  // Done here and not left to ~pin_root, where the virtual call would reach only the empty base
  // version.
  if (manager_) undo_registrations();
}

void rendering::undo_registrations() {
  // The engine manager must not keep counting a channel whose pin is gone.
  if (!playout_started_ || !manager_) return;
  try {
    manager_->stop_playout(channel_);
  } catch (const std::exception&) {
  }
  playout_started_ = false;
}

rmc_error_code rendering::start_me() {
  RMCA_INFO("ch=%d", channel_);
  // Playout may already run if set_mute(false) came first; the check keeps one start_playout
  // matched by one stop_playout.
  if (real_time_ && !playout_started_) {
    playout_started_ = manager_ && manager_->start_playout(channel_);
    if (!playout_started_) return rmc_error_failed;
  }
  level_notification_freq_ = 0;
  RMCA_INFO("%s", "no audio level monitoring");
  return rmc_error_none;
}

bool rendering::stop_me() {
  RMCA_INFO("%s", "enter");
  if (real_time_) {
    if (playout_started_ && manager_) manager_->stop_playout(channel_);
    playout_started_ = false;
  }
  return true;
}

// Muting ends the channel's playout and unmuting starts it. playout_started_ makes a repeated call
// do nothing, except that an unmute retries a start that failed.
void rendering::set_mute(bool mute) {
  if (!manager_) return;
  if (mute) {
    if (playout_started_) manager_->stop_playout(channel_);
    playout_started_ = false;
  } else if (!playout_started_) {
    playout_started_ = manager_->start_playout(channel_);
  }
}

void rendering::enable_filer(bool flag) { RMCA_INFO("flag=%d ", flag); }

// ---- local rendering ----

local_rendering::local_rendering(const config& cfg, const rmc_local_rendering_pin_info& info)
    : output(cfg, kLocalRendering) {
  (void)info;
  RMCA_INFO("%s", "enter");
}

local_rendering::~local_rendering() { RMCA_INFO("%s", "enter"); }

// This pin cannot be started: the failure goes back through start() and started_ stays false.
rmc_error_code local_rendering::start_me() {
  RMCA_INFO("%s", "enter");
  return rmc_error_failed;
}

bool local_rendering::stop_me() {
  RMCA_INFO("%s", "enter");
  return false;
}

}  // namespace rmc_audio::pin
