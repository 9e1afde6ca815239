// The outputs of the audio queue.
#include "audio_sink.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "audiosvc/audio_queue.h"

namespace audiosvc {
namespace {

class NullAudioSink final : public AudioSink {
 public:
  void write(const int16_t*, size_t) override {}
};

// A 16-bit PCM WAV file. The header's sizes are brought up to date after
// every write, so the file is whole whenever it is read. Bounded to the
// sizes a WAV header can state. A recording that heard nothing is not left
// behind: its file goes when it is closed (or on removeSilentWavOutputs).
class WavFile {
 public:
  static std::shared_ptr<WavFile> open(const std::string& path, double sampleRate, uint32_t channels) {
    auto file = std::shared_ptr<WavFile>(new WavFile(path, channels));
    file->out_.open(path, std::ios::binary | std::ios::trunc);
    if (!file->out_) return nullptr;
    file->rate_ = static_cast<uint32_t>(std::lround(sampleRate));
    file->writeHeader();
    if (!file->out_) return nullptr;
    return file;
  }

  ~WavFile() { removeIfSilent(); }

  void removeIfSilent() {
    std::lock_guard lock(mutex_);
    if (dataBytes_ > 0 || !out_.is_open()) return;
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  bool sameFormat(double sampleRate, uint32_t channels) const {
    return channels == channels_ && static_cast<uint32_t>(std::lround(sampleRate)) == rate_;
  }

  void write(const int16_t* samples, size_t frames) {
    std::lock_guard lock(mutex_);
    const uint64_t bytes = static_cast<uint64_t>(frames) * channels_ * 2;
    if (!out_ || dataBytes_ + bytes > kMaxDataBytes) return;
    out_.seekp(0, std::ios::end);
    // Little-endian samples, whatever the host's order.
    std::vector<char> le(bytes);
    for (size_t i = 0; i < frames * channels_; ++i) {
      const auto v = static_cast<uint16_t>(samples[i]);
      le[2 * i] = static_cast<char>(v & 0xFF);
      le[2 * i + 1] = static_cast<char>(v >> 8);
    }
    out_.write(le.data(), static_cast<std::streamsize>(le.size()));
    dataBytes_ += bytes;
    writeHeader();
  }

 private:
  static constexpr uint64_t kMaxDataBytes = 0x7FFFFFFFu - 36;
  WavFile(std::string path, uint32_t channels) : path_(std::move(path)), channels_(channels) {}

  void put32(uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out_.write(b, 4);
  }
  void put16(uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out_.write(b, 2);
  }
  void writeHeader() {
    out_.seekp(0);
    out_.write("RIFF", 4);
    put32(static_cast<uint32_t>(36 + dataBytes_));
    out_.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // PCM
    put16(static_cast<uint16_t>(channels_));
    put32(rate_);
    put32(rate_ * channels_ * 2);
    put16(static_cast<uint16_t>(channels_ * 2));
    put16(16);
    out_.write("data", 4);
    put32(static_cast<uint32_t>(dataBytes_));
    out_.flush();
  }

  std::mutex mutex_;
  std::string path_;
  std::ofstream out_;
  uint32_t channels_;
  uint32_t rate_ = 0;
  uint64_t dataBytes_ = 0;
};

// The WAV files open now, by path.
std::pair<std::mutex, std::map<std::string, std::weak_ptr<WavFile>>>* openWavFiles() {
  static auto* files = new std::pair<std::mutex, std::map<std::string, std::weak_ptr<WavFile>>>;  // queues may outlive statics
  return files;
}

// Queues that name the same file while it is open write into it one after
// the other (a second opening would cut the first's file short and both
// would write over each other); a file of another format is refused.
class WavAudioSink final : public AudioSink {
 public:
  static std::unique_ptr<WavAudioSink> open(const std::string& path, double sampleRate, uint32_t channels) {
    auto* openFiles = openWavFiles();
    std::lock_guard lock(openFiles->first);
    std::shared_ptr<WavFile> file = openFiles->second[path].lock();
    if (file && !file->sameFormat(sampleRate, channels)) return nullptr;
    if (!file) file = WavFile::open(path, sampleRate, channels);
    if (!file) return nullptr;
    openFiles->second[path] = file;
    return std::unique_ptr<WavAudioSink>(new WavAudioSink(std::move(file)));
  }
  void write(const int16_t* samples, size_t frames) override { file_->write(samples, frames); }

 private:
  explicit WavAudioSink(std::shared_ptr<WavFile> file) : file_(std::move(file)) {}
  std::shared_ptr<WavFile> file_;
};

// Named memory stores shared between the queues and the tests that read them.
struct QueueMemoryStores {
  std::mutex mutex;
  std::map<std::string, MemoryOutput> outputs;
};
QueueMemoryStores& queueMemoryStores() {
  static auto* stores = new QueueMemoryStores;  // queues may outlive statics
  return *stores;
}

class MemoryAudioSink final : public AudioSink {
 public:
  MemoryAudioSink(std::string name, double sampleRate, uint32_t channels)
      : name_(std::move(name)), rate_(sampleRate), channels_(channels) {}

  void write(const int16_t* samples, size_t frames) override {
    auto& stores = queueMemoryStores();
    std::lock_guard lock(stores.mutex);
    MemoryOutput& out = stores.outputs[name_];
    out.sampleRate = rate_;
    out.channels = channels_;
    out.samples.insert(out.samples.end(), samples, samples + frames * channels_);
    // Keep the last minute.
    const size_t limit = static_cast<size_t>(60 * rate_) * channels_;
    if (out.samples.size() > limit) {
      out.samples.erase(out.samples.begin(),
                        out.samples.begin() + static_cast<std::ptrdiff_t>(out.samples.size() - limit));
    }
  }

 private:
  std::string name_;
  double rate_;
  uint32_t channels_;
};

// SDL2's audio queue: what is written is queued for the sound card, kept to
// about a third of a second so a stalled device cannot grow memory.
class SdlAudioSink final : public AudioSink {
 public:
  static std::unique_ptr<SdlAudioSink> open(double sampleRate, uint32_t channels) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(std::lround(sampleRate));
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return nullptr;
    }
    SDL_PauseAudioDevice(id, 0);
    return std::unique_ptr<SdlAudioSink>(new SdlAudioSink(id, channels, static_cast<uint32_t>(want.freq)));
  }
  ~SdlAudioSink() override {
    SDL_CloseAudioDevice(id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  void write(const int16_t* samples, size_t frames) override {
    const uint32_t bytesPerFrame = channels_ * 2;
    if (SDL_GetQueuedAudioSize(id_) > rate_ * bytesPerFrame / 3) return;
    SDL_QueueAudio(id_, samples, static_cast<Uint32>(frames * bytesPerFrame));
  }

 private:
  SdlAudioSink(SDL_AudioDeviceID id, uint32_t channels, uint32_t rate) : id_(id), channels_(channels), rate_(rate) {}
  SDL_AudioDeviceID id_;
  uint32_t channels_;
  uint32_t rate_;
};

}  // namespace

std::unique_ptr<AudioSink> openAudioSink(const std::string& name, double sampleRate, uint32_t channels) {
  if (name == "null") return std::make_unique<NullAudioSink>();
  if (name.rfind("wav:", 0) == 0 && name.size() > 4) return WavAudioSink::open(name.substr(4), sampleRate, channels);
  if (name.rfind("memory:", 0) == 0 && name.size() > 7) {
    return std::make_unique<MemoryAudioSink>(name.substr(7), sampleRate, channels);
  }
  if (name == "sdl") return SdlAudioSink::open(sampleRate, channels);
  return nullptr;
}

void removeSilentWavOutputs() {
  auto* openFiles = openWavFiles();
  std::lock_guard lock(openFiles->first);
  for (const auto& [path, weak] : openFiles->second)
    if (auto file = weak.lock()) file->removeIfSilent();
}

MemoryOutput memoryOutput(const std::string& name) {
  auto& stores = queueMemoryStores();
  std::lock_guard lock(stores.mutex);
  auto it = stores.outputs.find(name);
  return it == stores.outputs.end() ? MemoryOutput{} : it->second;
}

void resetMemoryOutput(const std::string& name) {
  auto& stores = queueMemoryStores();
  std::lock_guard lock(stores.mutex);
  stores.outputs.erase(name);
}

}  // namespace audiosvc
