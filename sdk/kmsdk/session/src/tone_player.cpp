// The ring-tone player: the melody's notes become sine tones in a 16 kHz WAV
// sound, which a sound-file player plays on the default output.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "kcl/log.h"
#include "kcl/rtttl.h"
#include "kmsdk/ring_players.h"
#include "vox/wav_bytes.h"

namespace kmsdk {
namespace {

constexpr int kToneRate = 16000;
// A ring-tone file is a line of text; longer files are read to this size.
constexpr std::streamsize kMaxMelodyBytes = 64 * 1024;
// The rendered melody is cut at this length (a loop repeats it).
constexpr size_t kMaxToneSamples = static_cast<size_t>(kToneRate) * 120;

// Every note of one pass through the melody as samples (no real waiting).
std::vector<int16_t> render_melody(const std::string& melody) {
  std::vector<int16_t> samples;
  kcl::rtttl::threaded_player player(
      melody, false, [](kcl::sys::event&, int) { return false; },
      [&samples](double hz, int ms) {
        const size_t count = static_cast<size_t>(ms) * kToneRate / 1000;
        if (samples.size() + count > kMaxToneSamples) return;
        const double step = 2.0 * std::numbers::pi * hz / kToneRate;
        for (size_t i = 0; i < count; ++i) {
          samples.push_back(hz > 0 ? static_cast<int16_t>(8000.0 * std::sin(step * static_cast<double>(i))) : 0);
        }
      });
  player.play();
  return samples;
}

std::string tone_file_path() {
  static std::atomic<int> serial{0};
  return (std::filesystem::temp_directory_path() /
          ("ringtone-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".wav"))
      .string();
}

}  // namespace

tone_rtttl_player::tone_rtttl_player(const std::string& path, bool loop) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return;  // a missing ring tone is silent
  std::string melody(static_cast<size_t>(kMaxMelodyBytes), '\0');
  in.read(melody.data(), kMaxMelodyBytes);
  melody.resize(static_cast<size_t>(in.gcount()));
  const std::vector<int16_t> samples = render_melody(melody);
  if (samples.empty()) return;
  wave_path_ = tone_file_path();
  {
    const std::vector<uint8_t> wav = vox::pcm16WavBytes(kToneRate, 1, samples);
    std::ofstream out(wave_path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  media_device_info output;
  output.device_type = 2;
  try {
    player_ = std::make_unique<device_audio_player>(output, wave_path_, loop);
  } catch (...) {
    std::filesystem::remove(wave_path_);
    throw;
  }
}

tone_rtttl_player::~tone_rtttl_player() {
  player_.reset();
  if (!wave_path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(wave_path_, ignored);
  }
}

}  // namespace kmsdk
