// Capture and render devices chosen by name: "null", "tone:<Hz>",
// "wav:<path>", "memory:<name>", "sdl[:<name>]". The engine reads 10 ms of
// 16 kHz mono from the capture device per tick and writes 10 ms of stereo to
// the render device.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vox::core {

inline constexpr int kEngineRate = 16000;
inline constexpr size_t kTickSamples = 160;  // 10 ms at 16 kHz

// A mixed or scaled value as a sample, saturated.
inline int16_t toSample(float v) { return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)); }
inline int16_t toSample(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Fills kTickSamples samples (silence when the source has nothing).
  virtual void read(int16_t* samples) = 0;
  // Whether what the render device plays can come back in this capture (a
  // microphone, a memory store a test loops). A file, a tone or nothing
  // cannot: echo control there has no echo to take out, only the near end.
  virtual bool hearsRender() const { return true; }
};

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  // kTickSamples interleaved stereo frames.
  virtual void write(const int16_t* stereo) = 0;
};

// When a device that pulls on its own clock (SDL's audio thread) plays:
// from the start only once `prebuffer` bytes are queued, and after the queue
// ran dry (an underrun) again only once it is refilled, so that late ticks
// delay the sound instead of cutting holes into it.
class PlayoutGate {
 public:
  explicit PlayoutGate(size_t prebuffer) : prebuffer_(prebuffer) {}
  // After a tick was queued: what the device held before it and holds now;
  // whether the device plays.
  bool queued(size_t before, size_t now) {
    if (playing_ && before == 0) playing_ = false;
    if (!playing_ && now >= prebuffer_) playing_ = true;
    return playing_;
  }
  bool playing() const { return playing_; }

 private:
  size_t prebuffer_;
  bool playing_ = false;
};

// Null when the name is unknown or the device cannot be opened.
std::unique_ptr<CaptureDevice> openCaptureDevice(const std::string& name);
std::unique_ptr<RenderDevice> openRenderDevice(const std::string& name);

// Default device names from the preferences, "null" when unset.
std::string defaultCaptureDeviceName();
std::string defaultRenderDeviceName();

}  // namespace vox::core
