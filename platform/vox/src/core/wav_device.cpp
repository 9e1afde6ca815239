// WAV capture and render devices.
#include "core/wav_device.h"

#include <cstdio>
#include <vector>

#include "core/rate_bridge.h"
#include "file/wav.h"

namespace vox::core {
namespace {

class WavCapture final : public CaptureDevice {
 public:
  bool hearsRender() const override { return false; }
  // The device owns the file from here on and closes it in its destructor. The reader gets its
  // bytes through the lambda, which holds this, so the object must stay where it was built.
  WavCapture(std::FILE* file) : file_(file), reader_([this](std::span<uint8_t> out) {
    return static_cast<int>(std::fread(out.data(), 1, out.size(), file_));
  }) {}
  ~WavCapture() override { std::fclose(file_); }

  bool open() {
    if (reader_.open() != vox::FileError::Ok) return false;
    bridge_.setRates(reader_.info().sampleRate, kEngineRate);
    return true;
  }

  void read(int16_t* samples) override {
    const int channels = reader_.info().channels;
    while (!ended_ && bridge_.available() < kTickSamples) {
      // Room for 10 ms of the file, all channels together: 44100 Hz stereo gives 441 * 2 = 882
      // samples. The loop goes on until the bridge holds a full tick.
      std::vector<int16_t> chunk(static_cast<size_t>(reader_.info().sampleRate / 100 * channels));
      int n = reader_.read(chunk);
      if (n <= 0) {
        // A read error counts as the end too. From then on pop gives out what is left in the
        // bridge, then zeros.
        ended_ = true;
        break;
      }
      std::vector<int16_t> mono(static_cast<size_t>(n / channels));
      for (size_t i = 0; i < mono.size(); ++i) {
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c) sum += chunk[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        // The channels are averaged. The sum needs 32 bits: two samples of 32767 make 65534, and
        // the average fits 16 bits again.
        mono[i] = static_cast<int16_t>(sum / channels);
      }
      bridge_.push(mono);
    }
    bridge_.pop(std::span<int16_t>(samples, kTickSamples));
  }

 private:
  std::FILE* file_;
  vox::WavReader reader_;
  RateBridge bridge_;
  bool ended_ = false;
};

class WavRender final : public RenderDevice {
 public:
  bool open(const std::string& path) { return writer_.open(path, vox::WavFormat::Pcm16, kEngineRate, 2); }
  void write(const int16_t* stereo) override {
    writer_.write(std::span<const int16_t>(stereo, kTickSamples * 2));
    // The header follows each second written: a program that ends without
    // closing its devices still leaves a file that reads to its length.
    if (++ticks_ % kTicksPerHeader == 0) writer_.updateHeader();
  }

 private:
  // Ticks in a second: 16000 / 160 = 100.
  static constexpr int kTicksPerHeader = kEngineRate / static_cast<int>(kTickSamples);
  vox::WavFileWriter writer_;
  int ticks_ = 0;
};

}  // namespace

std::unique_ptr<CaptureDevice> openWavCapture(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  auto device = std::make_unique<WavCapture>(file);
  // On failure the device's destructor closes the file, so no fclose is needed here.
  if (!device->open()) return nullptr;
  return device;
}

std::unique_ptr<RenderDevice> openWavRender(const std::string& path) {
  auto device = std::make_unique<WavRender>();
  if (!device->open(path)) return nullptr;
  return device;
}

}  // namespace vox::core
