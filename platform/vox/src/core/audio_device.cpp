// The device backends: silence, a sine, memory rings, WAV files and SDL2.
#include "core/audio_device.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

#include "core/wav_device.h"
#include "fnd/user_defaults.h"
#include "vox/voice_engine.h"

namespace vox::core {
namespace {

class NullCapture final : public CaptureDevice {
 public:
  bool hearsRender() const override { return false; }
  void read(int16_t* samples) override { std::memset(samples, 0, kTickSamples * 2); }
};

class NullRender final : public RenderDevice {
 public:
  void write(const int16_t*) override {}
};

// A sine at -6 dBFS.
class ToneCapture final : public CaptureDevice {
 public:
  bool hearsRender() const override { return false; }
  explicit ToneCapture(double hz) : step_(2 * std::numbers::pi * hz / kEngineRate) {}
  void read(int16_t* samples) override {
    for (size_t i = 0; i < kTickSamples; ++i) {
      samples[i] = static_cast<int16_t>(16383.0 * std::sin(phase_));
      phase_ += step_;
      if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
    }
  }

 private:
  double step_;
  double phase_ = 0;
};

// Rings shared by name between the engine and the test: the capture ring is
// written by the test, the render ring by the engine (bounded to a minute).
struct MemoryRing {
  std::deque<int16_t> capture;
  std::deque<int16_t> render;
};
constexpr size_t kMemoryRenderLimit = 60 * kEngineRate;

struct MemoryRings {
  std::mutex mutex;
  std::map<std::string, MemoryRing> rings;
};
MemoryRings& memoryRings() {
  static MemoryRings* r = new MemoryRings;  // engines may outlive statics
  return *r;
}

class MemoryCapture final : public CaptureDevice {
 public:
  explicit MemoryCapture(std::string name) : name_(std::move(name)) {}
  void read(int16_t* samples) override {
    auto& m = memoryRings();
    std::lock_guard lock(m.mutex);
    auto& ring = m.rings[name_].capture;
    for (size_t i = 0; i < kTickSamples; ++i) {
      if (ring.empty()) {
        samples[i] = 0;
      } else {
        samples[i] = ring.front();
        ring.pop_front();
      }
    }
  }

 private:
  std::string name_;
};

class MemoryRender final : public RenderDevice {
 public:
  explicit MemoryRender(std::string name) : name_(std::move(name)) {}
  void write(const int16_t* stereo) override {
    auto& m = memoryRings();
    std::lock_guard lock(m.mutex);
    auto& ring = m.rings[name_].render;
    for (size_t i = 0; i < kTickSamples; ++i) {
      ring.push_back(static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2));
    }
    while (ring.size() > kMemoryRenderLimit) ring.pop_front();
  }

 private:
  std::string name_;
};

// SDL2 audio queues: render pushes with SDL_QueueAudio, capture takes what
// SDL_DequeueAudio has (silence while it has nothing).
class SdlAudio {
 public:
  static bool acquire() {
    std::lock_guard lock(mutex());
    if (users()++ == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      users() = 0;
      return false;
    }
    return true;
  }
  static void release() {
    std::lock_guard lock(mutex());
    if (--users() == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& users() {
    static int n = 0;
    return n;
  }
};

// A render device opens paused: its PlayoutGate starts it.
SDL_AudioDeviceID openSdl(const std::string& name, bool capture, int channels) {
  if (!SdlAudio::acquire()) return 0;
  SDL_AudioSpec want{};
  want.freq = kEngineRate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 512;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(),
                                             capture ? 1 : 0, &want, &have, 0);
  if (id == 0) {
    SdlAudio::release();
    return 0;
  }
  if (capture) SDL_PauseAudioDevice(id, 0);
  return id;
}

class SdlCapture final : public CaptureDevice {
 public:
  explicit SdlCapture(SDL_AudioDeviceID id) : id_(id) {}
  ~SdlCapture() override {
    SDL_CloseAudioDevice(id_);
    SdlAudio::release();
  }
  void read(int16_t* samples) override {
    Uint32 got = SDL_DequeueAudio(id_, samples, kTickSamples * 2);
    std::memset(reinterpret_cast<char*>(samples) + got, 0, kTickSamples * 2 - got);
  }

 private:
  SDL_AudioDeviceID id_;
};

class SdlRender final : public RenderDevice {
 public:
  explicit SdlRender(SDL_AudioDeviceID id) : id_(id) {}
  ~SdlRender() override {
    SDL_CloseAudioDevice(id_);
    SdlAudio::release();
  }
  void write(const int16_t* stereo) override {
    // Keep at most about 200 ms queued so a stalled device cannot grow memory.
    const Uint32 before = SDL_GetQueuedAudioSize(id_);
    if (before > kEngineRate * 4 / 5) return;
    if (SDL_QueueAudio(id_, stereo, kTickSamples * 4) != 0) return;
    const bool was = gate_.playing();
    if (gate_.queued(before, before + kTickSamples * 4) != was) SDL_PauseAudioDevice(id_, was ? 1 : 0);
  }

 private:
  // 50 ms of 16 kHz stereo frames.
  static constexpr size_t kPrebufferBytes = 50 * kEngineRate / 1000 * 4;
  SDL_AudioDeviceID id_;
  PlayoutGate gate_{kPrebufferBytes};
};

bool startsWith(const std::string& s, const char* prefix, std::string* rest) {
  size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  *rest = s.substr(n);
  return true;
}

// "sdl" or "sdl:<name>"
bool sdlName(const std::string& name, std::string* device) {
  if (name == "sdl") {
    device->clear();
    return true;
  }
  return startsWith(name, "sdl:", device);
}

}  // namespace

std::unique_ptr<CaptureDevice> openCaptureDevice(const std::string& name) {
  std::string rest;
  if (name == "null") return std::make_unique<NullCapture>();
  if (startsWith(name, "tone:", &rest)) {
    char* end = nullptr;
    double hz = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str() || *end != '\0' || hz <= 0 || hz >= kEngineRate / 2) return nullptr;
    return std::make_unique<ToneCapture>(hz);
  }
  if (startsWith(name, "memory:", &rest) && !rest.empty()) return std::make_unique<MemoryCapture>(rest);
  if (startsWith(name, "wav:", &rest)) return openWavCapture(rest);
  if (sdlName(name, &rest)) {
    SDL_AudioDeviceID id = openSdl(rest, true, 1);
    if (id == 0) return nullptr;
    return std::make_unique<SdlCapture>(id);
  }
  return nullptr;
}

std::unique_ptr<RenderDevice> openRenderDevice(const std::string& name) {
  std::string rest;
  if (name == "null") return std::make_unique<NullRender>();
  if (startsWith(name, "memory:", &rest) && !rest.empty()) return std::make_unique<MemoryRender>(rest);
  if (startsWith(name, "wav:", &rest)) return openWavRender(rest);
  if (sdlName(name, &rest)) {
    SDL_AudioDeviceID id = openSdl(rest, false, 2);
    if (id == 0) return nullptr;
    return std::make_unique<SdlRender>(id);
  }
  return nullptr;
}

std::string defaultCaptureDeviceName() {
  return fnd::UserDefaults::standard().string("VoxCaptureDevice").value_or("null");
}
std::string defaultRenderDeviceName() {
  return fnd::UserDefaults::standard().string("VoxRenderDevice").value_or("null");
}

}  // namespace vox::core

namespace vox {

std::vector<AudioDevice> ListAudioDevices() {
  std::string capture = core::defaultCaptureDeviceName();
  std::string render = core::defaultRenderDeviceName();
  std::vector<AudioDevice> list;
  list.reserve(8);
  for (const char* n : {"null", "tone:1000", "sdl"}) {
    list.push_back({n, true, capture == n});
    list.push_back({n, false, render == n});
  }
  // The configured defaults lead when they are not among the fixed names.
  if (capture != "null" && capture != "tone:1000" && capture != "sdl") {
    list.insert(list.begin(), {capture, true, true});
  }
  if (render != "null" && render != "sdl") list.insert(list.begin(), {render, false, true});
  return list;
}

void MemoryDeviceWrite(const std::string& name, const int16_t* samples, size_t count) {
  auto& m = core::memoryRings();
  std::lock_guard lock(m.mutex);
  auto& ring = m.rings[name].capture;
  ring.insert(ring.end(), samples, samples + count);
}

size_t MemoryDeviceCaptureQueued(const std::string& name) {
  auto& m = core::memoryRings();
  std::lock_guard lock(m.mutex);
  auto it = m.rings.find(name);
  return it == m.rings.end() ? 0 : it->second.capture.size();
}

std::vector<int16_t> MemoryDeviceRead(const std::string& name, size_t max) {
  auto& m = core::memoryRings();
  std::lock_guard lock(m.mutex);
  auto& ring = m.rings[name].render;
  size_t n = std::min(max, ring.size());
  std::vector<int16_t> out(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(n));
  ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void MemoryDeviceReset(const std::string& name) {
  auto& m = core::memoryRings();
  std::lock_guard lock(m.mutex);
  m.rings.erase(name);
}

}  // namespace vox
