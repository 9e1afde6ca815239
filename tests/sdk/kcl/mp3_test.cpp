// The MP3 adapter: a small MP3 made here with LAME is decoded by libmpg123
// into the WAV header and mono PCM, from a start position; fake streams show
// the header and sizing rules, including sizes past 32 bits.
#include <gtest/gtest.h>

#include <lame/lame.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "kcl/mp3.h"

namespace {

using kcl::mp3::format_record;
using kcl::mp3::wav_reader;

constexpr int kRate = 22050;

// One second: 440 Hz for the first half, 880 Hz for the second.
std::vector<short> two_tones(double amplitude = 12000) {
  std::vector<short> pcm(kRate);
  for (int i = 0; i < kRate; ++i) {
    double f = i < kRate / 2 ? 440 : 880;
    pcm[i] = static_cast<short>(amplitude * std::sin(2 * std::numbers::pi * f * i / kRate));
  }
  return pcm;
}

std::vector<uint8_t> encode(const std::vector<short>& pcm, int channels) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, kRate);
  lame_set_out_samplerate(gf, kRate);
  lame_set_num_channels(gf, channels);
  lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(gf, 64);
  lame_init_params(gf);
  std::vector<uint8_t> out(pcm.size() * 2 + 16384);
  std::vector<short> copy = pcm;
  int n = lame_encode_buffer(gf, copy.data(), copy.data(), static_cast<int>(copy.size()), out.data(),
                             static_cast<int>(out.size()));
  int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(static_cast<size_t>(n + m));
  // The tag frame at the start tells the decoder the exact length.
  uint8_t tag[4096];
  size_t t = lame_get_lametag_frame(gf, tag, sizeof tag);
  if (t > 0 && t <= out.size()) std::memcpy(out.data(), tag, t);
  lame_close(gf);
  return out;
}

kcl::mp3::data_source source_over(const std::vector<uint8_t>& bytes) {
  auto offset = std::make_shared<size_t>(0);
  return [&bytes, offset](uint8_t* buffer, size_t n) {
    size_t k = std::min(n, bytes.size() - *offset);
    if (k > 0) std::memcpy(buffer, bytes.data() + *offset, k);
    *offset += k;
    return k;
  };
}

uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The whole WAV, read in 20 ms pieces.
std::vector<uint8_t> read_all(wav_reader& r) {
  std::vector<uint8_t> out;
  uint8_t chunk[882];
  for (size_t n; (n = r.read(chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
  return out;
}

std::vector<int16_t> samples_of(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> s((wav.size() - 44) / 2);
  std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
  return s;
}

// Frequency from zero crossings over [from, to) samples.
double frequency(const std::vector<int16_t>& s, size_t from, size_t to) {
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return crossings / 2.0 / (double(to - from) / kRate);
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

TEST(Mp3, DecodesAMonoMp3IntoTheWavHeaderAndPcm) {
  auto mp3 = encode(two_tones(), 1);
  format_record f = kcl::mp3::mpg123_istream(source_over(mp3)).format();
  ASSERT_EQ(f.sample_rate, uint32_t(kRate));
  EXPECT_NEAR(double(f.length_ms), 1000, 60);

  wav_reader reader(source_over(mp3), int64_t(mp3.size()), 0, 1.0);
  auto wav = read_all(reader);
  const uint8_t* h = wav.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "RIFF");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 8), 8), "WAVEfmt ");
  EXPECT_EQ(u32(h + 16), 16u);
  EXPECT_EQ(u16(h + 20), 1);  // PCM
  EXPECT_EQ(u16(h + 22), 1);  // mono
  EXPECT_EQ(u32(h + 24), uint32_t(kRate));
  EXPECT_EQ(u32(h + 28), uint32_t(kRate * 2));
  EXPECT_EQ(u16(h + 32), 2);
  EXPECT_EQ(u16(h + 34), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 36), 4), "data");
  uint64_t data = (f.length_ms * kRate * 2 / 1000) & ~1ULL;
  EXPECT_EQ(u32(h + 40), data);
  EXPECT_EQ(u32(h + 4), data + 36);
  EXPECT_EQ(wav.size(), 44 + data);

  auto s = samples_of(wav);
  EXPECT_NEAR(frequency(s, 2000, 10000), 440, 15);
  EXPECT_NEAR(frequency(s, 12500, 20000), 880, 15);
  EXPECT_NEAR(rms(s, 2000, 10000), 12000 / std::sqrt(2.0), 1500);
}

TEST(Mp3, StartsAtTheStartPositionAndScales) {
  auto mp3 = encode(two_tones(), 1);
  format_record f = kcl::mp3::mpg123_istream(source_over(mp3)).format();
  wav_reader reader(source_over(mp3), 0, 500, 0.5);
  EXPECT_EQ(reader.data_size(), ((f.length_ms - 500) * kRate * 2 / 1000) & ~1ULL);
  auto s = samples_of(read_all(reader));
  ASSERT_EQ(s.size(), reader.data_size() / 2);
  EXPECT_NEAR(frequency(s, 500, 6000), 880, 15);  // the second half's tone
  EXPECT_NEAR(rms(s, 500, 6000), 6000 / std::sqrt(2.0), 900);
}

TEST(Mp3, StereoIsMixedDownToMono) {
  auto mp3 = encode(two_tones(), 2);  // both channels carry the tones
  wav_reader reader(source_over(mp3), 0, 0, 1.0);
  EXPECT_EQ(u16(reader.header().data() + 22), 1);
  auto s = samples_of(read_all(reader));
  EXPECT_NEAR(double(s.size()), kRate, kRate * 0.06);  // one channel's worth
  EXPECT_NEAR(frequency(s, 2000, 10000), 440, 15);
}

// Junk, a few bytes, and nothing at all (the decoder then read from a null
// buffer): each is an empty WAV.
TEST(Mp3, DataThatDoesNotDecodeIsAnEmptyWav) {
  const std::vector<uint8_t> inputs[] = {std::vector<uint8_t>(4000, 0x5a), {0xFF, 0xFB}, {}};
  for (const auto& input : inputs) {
    wav_reader reader(source_over(input), 0, 0, 1.0);
    EXPECT_EQ(reader.data_size(), 0u) << input.size();
    uint8_t buf[100];
    EXPECT_EQ(reader.read(buf, sizeof buf), 44u) << input.size();
    EXPECT_EQ(reader.read(buf, sizeof buf), 0u) << input.size();
  }
}

// A stream that delivers nothing, with a given format; records its seeks.
struct SilentStream : kcl::mp3::istream {
  explicit SilentStream(format_record fmt) : f(fmt) {}
  void seek(float p) override { seeks.push_back(p); }
  int read(int16_t*, int, double) override { return 0; }
  format_record format() const override { return f; }
  format_record f;
  std::vector<float> seeks;
};

TEST(Mp3Reader, HeaderComesOutPieceByPieceThenNothingForAnEmptyStream) {
  wav_reader reader(std::make_shared<SilentStream>(format_record{8000, 0}), 0, 1.0);
  uint8_t buf[64];
  EXPECT_EQ(reader.read(buf, 10), 10u);
  EXPECT_EQ(std::memcmp(buf, reader.header().data(), 10), 0);
  EXPECT_EQ(reader.read(buf, 64), 34u);
  EXPECT_EQ(std::memcmp(buf, reader.header().data() + 10, 34), 0);
  EXPECT_EQ(reader.read(buf, 64), 0u);
}

TEST(Mp3Reader, SilenceFillsUpToTheDataSizeAndStartIsClamped) {
  auto stream = std::make_shared<SilentStream>(format_record{8000, 1000});
  wav_reader reader(stream, 250, 1.0);
  ASSERT_EQ(stream->seeks, std::vector<float>{0.25f});
  EXPECT_EQ(reader.data_size(), 12000u);
  std::vector<uint8_t> buf(5000, 0xff);
  size_t total = 0;
  for (size_t n; (n = reader.read(buf.data(), buf.size())) > 0;) {
    total += n;
    for (size_t i = total == n ? 44 : 0; i < n; ++i) ASSERT_EQ(buf[i], 0);
  }
  EXPECT_EQ(total, 44u + 12000);

  auto late = std::make_shared<SilentStream>(format_record{8000, 1000});
  wav_reader clamped(late, 5000, 1.0);
  EXPECT_EQ(late->seeks, std::vector<float>{1.0f});
  EXPECT_EQ(clamped.data_size(), 0u);
}

TEST(Mp3Reader, SizesPast32BitsAreComputedIn64) {
  // An hour at 44.1 kHz: length x byte rate is 3.2e11, far past 32 bits.
  wav_reader hour(std::make_shared<SilentStream>(format_record{44100, 3'600'000}), 0, 1.0);
  EXPECT_EQ(hour.data_size(), 317'520'000u);
  EXPECT_EQ(u32(hour.header().data() + 40), 317'520'000u);
  EXPECT_EQ(u32(hour.header().data() + 4), 317'520'036u);
  // Thirty hours do not fit a RIFF header: the data chunk is the largest that does.
  wav_reader day(std::make_shared<SilentStream>(format_record{44100, 108'000'000}), 0, 1.0);
  EXPECT_EQ(day.data_size(), 0xffffffffULL - 37);
  EXPECT_EQ(u32(day.header().data() + 4), 0xffffffffu - 1);
}

}  // namespace
