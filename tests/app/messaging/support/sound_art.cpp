/*
 * Builds short sine-tone melodies and wraps them as AIFF files in memory. A list of notes becomes
 * one run of 16-bit samples, which is then packed behind a header whose lengths are taken from the
 * finished chunk bodies. Multi-byte fields go through the big-endian writers, because AIFF is
 * big-endian whatever the host is. Nothing is cached, so a call generates the files again from the
 * constants.
 */
#include "sound_art.h"

#include <cmath>

namespace messaging::testing {

namespace {

constexpr int kRate = 22050;

struct Note {
  double hz;
  double seconds;
};

// Sine notes one after another, each with a short fade in and out.
std::vector<int16_t> tones(const std::vector<Note>& notes, double level) {
  std::vector<int16_t> samples;
  for (const Note& n : notes) {
    const int count = static_cast<int>(n.seconds * kRate);
    // 22050 / 200 is 110 samples, about 5 ms. Starting and ending near zero avoids a click where
    // notes meet.
    const int fade = kRate / 200;
    for (int i = 0; i < count; ++i) {
      double envelope = 1;
      if (i < fade) envelope = static_cast<double>(i) / fade;
      if (count - i < fade) envelope = static_cast<double>(count - i) / fade;
      const double v = n.hz > 0 ? std::sin(2 * M_PI * n.hz * i / kRate) * level * envelope : 0;
      samples.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    }
  }
  return samples;
}

void be16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8)), out.push_back(static_cast<uint8_t>(v));
}
void be32(std::vector<uint8_t>& out, uint32_t v) { be16(out, v >> 16), be16(out, v & 0xFFFF); }

// 80-bit extended float of a whole positive number (the sample rate).
void extended(std::vector<uint8_t>& out, uint32_t value) {
  // The mantissa is shifted until bit 31 is set, and the exponent drops by one per shift. 22050
  // needs 17 shifts: exponent 14, stored as 16397, mantissa 0xAC440000. Zero has no bit to find,
  // so it must not be passed.
  int exponent = 31;
  uint64_t mantissa = value;
  while (!(mantissa & 0x80000000ull)) mantissa <<= 1, --exponent;
  be16(out, static_cast<uint32_t>(16383 + exponent));
  be32(out, static_cast<uint32_t>(mantissa));
  be32(out, 0);
}

std::vector<uint8_t> aiff(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> comm, ssnd, out;
  be16(comm, 1), be32(comm, static_cast<uint32_t>(samples.size())), be16(comm, 16), extended(comm, kRate);
  be32(ssnd, 0), be32(ssnd, 0);
  for (int16_t s : samples) be16(ssnd, static_cast<uint16_t>(s));
  out.insert(out.end(), {'F', 'O', 'R', 'M'});
  // Counts the AIFF tag (4) and two chunk headers (8 each), but not FORM's own 8 bytes.
  be32(out, static_cast<uint32_t>(4 + 8 + comm.size() + 8 + ssnd.size()));
  out.insert(out.end(), {'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'});
  be32(out, static_cast<uint32_t>(comm.size()));
  out.insert(out.end(), comm.begin(), comm.end());
  out.insert(out.end(), {'S', 'S', 'N', 'D'});
  be32(out, static_cast<uint32_t>(ssnd.size()));
  out.insert(out.end(), ssnd.begin(), ssnd.end());
  return out;
}

}  // namespace

std::vector<SoundFile> soundArt() {
  return {
      {"login.aif", aiff(tones({{523.25, 0.09}, {659.25, 0.09}, {783.99, 0.16}}, 0.5))},
      {"logout.aif", aiff(tones({{783.99, 0.09}, {659.25, 0.09}, {523.25, 0.16}}, 0.5))},
      {"send_message.aif", aiff(tones({{880, 0.06}, {1174.66, 0.08}}, 0.4))},
      {"receive_message.aif", aiff(tones({{1174.66, 0.06}, {0, 0.03}, {880, 0.1}}, 0.45))},
      {"buzz.aif", aiff(tones({{110, 0.08}, {0, 0.04}, {110, 0.08}, {0, 0.04}, {110, 0.12}}, 0.7))},
  };
}

}  // namespace messaging::testing
