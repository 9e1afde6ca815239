// The engine's step: pictures from the camera at its rate (rotated, through
// the capture filter, to the local renderer mirrored or not, and to every
// sending channel), channel timers, and the engine's alarms once a second.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/video_errors.h"
#include "fnd/clock.h"

namespace vox::video {

namespace {
constexpr double kDarkLuma = 40;
constexpr int64_t kNoPictureMs = 2000;
// How late a step may come and still get each picture it missed.
constexpr double kLateMs = 500;
}  // namespace

void Engine::advanceTo(int64_t nowMs, bool manual) {
  std::lock_guard step(stepMutex_);
  // The clock changed since the caller read it: this time belongs to the
  // clock that is gone.
  if (fnd::Clock::isManual() != manual) return;
  {
    // Times of the other clock mean nothing on this one: the schedule and
    // the once-a-second reports start afresh.
    std::lock_guard lock(mutex_);
    if (manual != scheduleOnManualClock_) {
      scheduleOnManualClock_ = manual;
      nextCaptureMs_ = -1;
      nextSecondMs_ = -1;
      lastPictureMs_ = -1;
    }
  }
  for (;;) {
    double due;
    {
      std::lock_guard lock(mutex_);
      if (!running_ || !camera_) break;
      const double now = static_cast<double>(nowMs);
      if (nextCaptureMs_ < 0) nextCaptureMs_ = now;
      if (nextCaptureMs_ > now) break;
      const double interval = 1000.0 / camera_->fps();
      // A step of the manual clock that comes late (a program paced by real
      // time on a loaded machine) gets the camera's latest picture, not a
      // burst of those it missed: encoding each of them on the thread that
      // steps would make every later step later still. The engine's own
      // worker keeps every picture of its schedule.
      if (manual && now - nextCaptureMs_ > kLateMs)
        nextCaptureMs_ += std::floor((now - nextCaptureMs_) / interval) * interval;
      due = nextCaptureMs_;
      nextCaptureMs_ += interval;
    }
    capture(due);
  }
  engineTick(nowMs);
}

void Engine::capture(double atMs) {
  if (camerasStopped() || !camera_->capture(captured_)) return;
  // 90 kHz from the exact schedule, so frames are evenly spaced.
  captured_.captureTimestamp = static_cast<uint32_t>(static_cast<int64_t>(std::llround(atMs * 90)));
  {
    std::lock_guard lock(mutex_);
    lastPictureMs_ = static_cast<int64_t>(atMs);
    ++capturedThisSecond_;
  }
  processPicture(captured_);
}

void Engine::processPicture(Picture& input) {
  int rotation;
  bool mirror;
  bool brightness;
  GatedCall<VoxEffectFilter> filter;
  std::shared_ptr<RenderTarget> local;
  std::shared_ptr<core::CallGate> localGate;
  uint64_t localTicket = 0;
  std::vector<std::shared_ptr<VideoChannel>>& channels = pictureChannels_;
  {
    std::lock_guard lock(mutex_);
    rotation = rotation_;
    mirror = mirror_;
    brightness = brightnessAlarm_;
    filter = GatedCall<VoxEffectFilter>(captureFilter_);
    local = local_;
    localGate = localGate_;
    localTicket = localGate_->ticket();
    for (auto& [id, ch] : channels_) channels.push_back(ch);
  }
  Picture* p = &input;
  if (rotation != 0) {
    rotatePicture(input, rotation, rotated_);
    p = &rotated_;
  }
  if (brightness) {
    const bool dark = meanLuma(*p) < kDarkLuma;
    std::lock_guard lock(mutex_);
    darkRaised_ = dark;
  }
  filter([&](VoxEffectFilter& f) { f.Transform(static_cast<int>(p->data.size()), p->data.data()); });
  if (local) {
    core::GatePass pass(*localGate, localTicket);
    if (pass.ok()) {
      if (mirror) {
        mirrorPicture(*p, mirrored_);
        deliverPicture(*local, mirrored_);
      } else {
        deliverPicture(*local, *p);
      }
    }
  }
  if (cameraRecorder_) cameraRecorder_->write(*p);
  // Encoding time on the clock the engine runs by, as its seconds are: real
  // time in a running program; under a manual clock only what the clock
  // moved meanwhile (nothing within one step), so the alarm there follows
  // the time the knob adds and not how busy the machine is. A clock that
  // changed during the encode gives no measure.
  const bool manual = fnd::Clock::isManual();
  const int64_t start = fnd::Clock::monotonicMs();
  int encoded = 0;
  for (auto& ch : channels) encoded += ch->sendPicture(*p) ? 1 : 0;
  const int64_t end = fnd::Clock::monotonicMs();
  const int64_t spent = fnd::Clock::isManual() == manual ? std::max<int64_t>(0, end - start) : 0;
  std::lock_guard lock(mutex_);
  encodeMsThisSecond_ += spent + static_cast<int64_t>(encoded) * addedEncodeMs();
  channels.clear();  // a deleted channel is not kept alive
}

void Engine::engineTick(int64_t nowMs) {
  std::vector<std::shared_ptr<VideoChannel>>& channels = tickChannels_;
  bool second = false;
  int fps = 0;
  bool dark = false;
  bool overuse = false;
  bool noPicture = false;
  bool changedDark = false;
  bool changedOveruse = false;
  bool changedNoPicture = false;
  bool capturing = false;
  GatedCall<VoxVideoCallback> callback;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, ch] : channels_) channels.push_back(ch);
    if (nextSecondMs_ < 0) nextSecondMs_ = nowMs + 1000;
    if (nowMs >= nextSecondMs_) {
      nextSecondMs_ += 1000;
      second = true;
      capturing = running_ && camera_;
      fps = std::exchange(capturedThisSecond_, 0);
      // Encoding took more than the second it covers: the encoder is overused.
      overuse = std::exchange(encodeMsThisSecond_, 0) > 900;
      dark = brightnessAlarm_ && darkRaised_;
      if (capturing && lastPictureMs_ < 0) lastPictureMs_ = nowMs;
      noPicture = capturing && nowMs - lastPictureMs_ >= kNoPictureMs;
      changedDark = dark != darkReported_;
      darkReported_ = dark;
      changedOveruse = overuse != overuseRaised_;
      overuseRaised_ = overuse;
      changedNoPicture = noPicture != noPictureRaised_;
      noPictureRaised_ = noPicture;
      callback = GatedCall<VoxVideoCallback>(callback_);
    }
  }
  for (auto& ch : channels) ch->tick(nowMs);
  channels.clear();  // a deleted channel is not kept alive
  if (!second) return;
  callback([&](VoxVideoCallback& cb) {
    if (capturing) cb.LocalFrameRate(fps);
    if (changedOveruse) cb.PerformanceAlarm(overuse ? 1 : 0);
    if (changedDark) cb.BrightnessAlarm(dark ? 1 : 0);
    if (changedNoPicture) cb.NoPictureAlarm(noPicture ? 1 : 0);
  });
}

int Engine::VoxVideo_IncomingCapturedFrame(int videoType, unsigned char* buffer, int width, int height, int, int) {
  if (videoType != kVoxRenderI420 || !buffer || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return videoFail(kVoxVideoErrInvalidArgument);
  std::lock_guard step(stepMutex_);
  Picture p(width, height);
  std::copy_n(buffer, p.data.size(), p.data.begin());
  p.captureTimestamp = static_cast<uint32_t>(fnd::Clock::monotonicMs() * 90);
  {
    std::lock_guard lock(mutex_);
    lastPictureMs_ = fnd::Clock::monotonicMs();
    ++capturedThisSecond_;
  }
  processPicture(p);
  return 0;
}

}  // namespace vox::video
