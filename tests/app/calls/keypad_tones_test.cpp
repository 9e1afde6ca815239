// Keypad tones: one-period tables, the DTMF pairs, the mixed buffers heard
// through the output queue, and the player's key switching.
#include "calls/keypad_tones.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "tone_meter.h"

namespace calls {
namespace {

void runDueToneTimers() { fnd::RunLoop::current().runFor(fnd::Ms(0)); }

// The periods a table holds: its sign changes from negative to positive,
// counting the wrap from the last entry to the first.
int periodsIn(const std::vector<float>& table) {
  int periods = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    // Adding size - 1 instead of subtracting 1 keeps the unsigned index from wrapping below zero:
    // in a table of 33, entry 0 is compared with entry 32. An empty table never enters the loop,
    // so the modulo is never taken by zero.
    const float before = table[(i + table.size() - 1) % table.size()];
    if (before < 0 && table[i] >= 0) ++periods;
  }
  return periods;
}

TEST(KeypadTone, TableHoldsWholePeriodsThatSoundTheAskedFrequency) {
  // Each key's tone sounds within 0.1 % of its frequency (one period cut to
  // whole samples sounded 1477 Hz at 1521 Hz).
  for (float hz : {697.0f, 770.0f, 852.0f, 941.0f, 1209.0f, 1336.0f, 1477.0f}) {
    VLTone tone(hz);
    ASSERT_GT(tone.numberOfSamples(), 0) << hz;
    const int periods = periodsIn(tone.samples());
    // The loop repeats whole periods, so 1 period in 33 entries sounds 44100 / 33 = 1336.4 Hz,
    // about 0.03 % from the 1336 Hz asked for.
    const double sounding = periods * 44100.0 / tone.numberOfSamples();
    EXPECT_NEAR(sounding, hz, hz * 0.001) << hz << " Hz in " << tone.numberOfSamples() << " entries";
    // The lowest key tone, 697 Hz, takes 44100 / 697 = 63.3 entries a period, so 64 entries for
    // each allowed period bound every key's table.
    EXPECT_LE(tone.numberOfSamples(), calls::kMaxTonePeriods * 64);
    // A seamless loop: the step from the last entry to the first is a step of the sine.
    const auto& t = tone.samples();
    const double step = 2 * M_PI * periods / t.size();
    EXPECT_NEAR(t.front(), 0, 1e-6) << hz;
    // Entry 0 is sin(0), so the entry before the wrap has to be one step back from it, sin(-step)
    // = -sin(step).
    EXPECT_NEAR(t.back(), -std::sin(step), 1e-5) << hz;
  }

  struct Case {
    float hz;
    int entries;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One period of 1336 Hz is about 33.01 samples and of 44100 Hz exactly 1, while 50000 Hz does
  // not fill one sample and gets no table. Zero, negative and non-finite frequencies end the same
  // way.
  const Case cases[] = {{1336, 33}, {44100, 1}, {50000, 0}, {0, 0},  {-697, 0},  {nan, 0},
                        {inf, 0},   {1, 44100}, {0.5f, 0}};  // below 1 Hz the table would outgrow a second
  for (const Case& c : cases) {
    VLTone tone(c.hz);
    EXPECT_EQ(tone.numberOfSamples(), c.entries) << c.hz;
    if (c.entries == 0) {
      EXPECT_EQ(tone.nextSample(), 0.0f) << c.hz;
    }
  }

  // Reading moves first, so the second entry comes first and the table repeats.
  VLTone tone(697);
  const int n = tone.numberOfSamples();
  EXPECT_EQ(tone.nextSample(), tone.samples()[1]);
  // One read has left the position at 1, so n - 2 more bring it to n - 1, the last entry; the read
  // after that has to wrap to entry 0.
  for (int i = 0; i < n - 2; ++i) tone.nextSample();
  EXPECT_EQ(tone.currentSample(), n - 1);
  EXPECT_EQ(tone.nextSample(), tone.samples()[0]);

  tone.setFrequency(1336);
  EXPECT_EQ(tone.numberOfSamples(), 33);
  EXPECT_TRUE(*VLTone::toneWithFrequency(1336) == tone);
  EXPECT_FALSE(*VLTone::toneWithFrequency(697) == tone);
}

TEST(KeypadTone, KeysAreTheDtmfRowsAndColumns) {
  const std::vector<std::vector<float>> expected = {
      {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477},
      {852, 1209}, {852, 1336}, {852, 1477}, {941, 1209}, {941, 1336}, {941, 1477}};
  // Keys count from 1 and the table from 0. Keys 10, 11 and 12 are the bottom row: star, zero and
  // hash.
  for (int key = 1; key <= 12; ++key) EXPECT_EQ(keypadToneFrequencies(key), expected[key - 1]) << key;
  EXPECT_TRUE(keypadToneFrequencies(0).empty());
  EXPECT_TRUE(keypadToneFrequencies(13).empty());
}

// Makes new tones on each call; a key outside 1 to 12 has no frequencies and gives an empty array,
// not a null pointer.
std::shared_ptr<VLToneArray> keypadPairFor(int key) {
  auto pair = std::make_shared<VLToneArray>();
  for (float hz : keypadToneFrequencies(key)) pair->push_back(VLTone::toneWithFrequency(hz));
  return pair;
}

// Left channel of a memory output.
std::vector<int16_t> leftChannelOf(const std::string& name) {
  const auto out = audiosvc::memoryOutput(name);
  std::vector<int16_t> left;
  // Samples alternate left and right, so the even indices are the left channel; the i + 1 test
  // drops a last sample that has no partner and copes with an empty output.
  for (size_t i = 0; i + 1 < out.samples.size(); i += 2) left.push_back(out.samples[i]);
  return left;
}

// The clock and the output name are set up before a test body makes its player, and the clock
// outlives that player, so its timers can run on manual time.
class TonePlayerTest : public ::testing::Test {
 protected:
  explicit TonePlayerTest(std::string name = "keypad-tones") : name_(std::move(name)) {
    audiosvc::resetMemoryOutput(name_);
  }
  void advance(int ms) {
    // The clock has to move first: a buffer's timer becomes due only by this step, and the run
    // loop then fires it without waiting.
    clock_.advance(fnd::Ms(ms));
    runDueToneTimers();
  }
  size_t framesHeard() const { return audiosvc::memoryOutput(name_).samples.size() / 2; }

  fnd::ManualClock clock_;
  std::string name_;
};

TEST_F(TonePlayerTest, KeyFiveSoundsBothItsTonesAtEqualWeightWithinAQuarterOfFullScale) {
  VLTonePlayer player("memory:" + name_);
  player.addTones(keypadPairFor(5), "5");
  player.playForKey("5");
  EXPECT_TRUE(player.isPlaying());
  advance(100);
  advance(100);
  player.stop("5");
  const auto out = audiosvc::memoryOutput(name_);
  // Starting fills one buffer of 4410 frames (100 ms at 44100 Hz) and each 100 ms adds another: 3
  // x 4410 frames x 2 channels = 26460 samples.
  ASSERT_EQ(out.samples.size(), 2u * 3 * 4410);
  for (size_t i = 0; i < out.samples.size(); i += 2) {
    ASSERT_EQ(out.samples[i], out.samples[i + 1]) << "both channels alike";
    // 8191 is a quarter of 32767, rounded down: the default volume of 0.25 caps the sum of both
    // tones.
    ASSERT_LE(std::abs(out.samples[i]), 8191);
  }
  const auto left = leftChannelOf(name_);
  const double low = voxtest::tonePower(left, 44100, 770);
  const double high = voxtest::tonePower(left, 44100, 1336);
  // Each tone at half of a quarter of full scale: 20 log10(1/8) = -18 dBFS.
  EXPECT_NEAR(voxtest::powerToDbfs(low), -18.1, 0.5);
  EXPECT_NEAR(voxtest::powerToDbfs(high), -18.1, 0.5);
  for (double other : {697.0, 852.0, 941.0, 1209.0, 1477.0}) {
    EXPECT_LT(voxtest::powerToDbfs(voxtest::tonePower(left, 44100, other)), -50) << other;
  }
}

TEST_F(TonePlayerTest, ALaterKeyTakesOverAndOnlyItsOwnStopSilencesIt) {
  VLTonePlayer player("memory:" + name_);
  for (int key = 1; key <= 12; ++key) player.addTones(keypadPairFor(key), std::to_string(key));
  player.addTones(nullptr, "1");  // ignored: key 1 keeps its pair
  player.playForKey("1");
  EXPECT_EQ(player.currentTone()->at(0)->frequency(), 697);
  EXPECT_EQ(player.currentTone()->at(1)->frequency(), 1209);
  player.playForKey("2");
  EXPECT_EQ(framesHeard(), 2u * 4410) << "the queue restarts with freshly filled buffers";
  player.stop("1");  // late stop meant for key 1
  EXPECT_TRUE(player.isPlaying());
  advance(300);
  EXPECT_EQ(framesHeard(), 5u * 4410);
  player.stop("2");
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.currentTone(), nullptr);
  advance(500);
  EXPECT_EQ(framesHeard(), 5u * 4410);
  // What played after the switch is key 2's pair.
  const auto left = leftChannelOf(name_);
  // The first 4410 left samples are key 1's buffer. Both keys share 697 Hz, so the check compares
  // the tones they differ in, 1336 and 1209 Hz.
  const std::vector<int16_t> second(left.begin() + 4410, left.end());
  EXPECT_GT(voxtest::tonePower(second, 44100, 1336), 100 * voxtest::tonePower(second, 44100, 1209));
}

TEST_F(TonePlayerTest, KeysWithoutSoundingTonesPlaySilenceUntilStopped) {
  VLTonePlayer player("memory:" + name_);
  auto zeros = std::make_shared<VLToneArray>(VLToneArray{VLTone::toneWithFrequency(0), VLTone::toneWithFrequency(0)});
  player.addTones(zeros, "zero");
  player.addTones(std::make_shared<VLToneArray>(), "empty");
  for (const char* key : {"zero", "empty", "no such key"}) {
    audiosvc::resetMemoryOutput(name_);
    player.playForKey(key);
    advance(100);
    EXPECT_TRUE(player.isPlaying()) << key;
    player.stop(key);
    EXPECT_FALSE(player.isPlaying()) << key;
    const auto out = audiosvc::memoryOutput(name_);
    ASSERT_EQ(out.samples.size(), 2u * 2 * 4410) << key;
    for (int16_t s : out.samples) ASSERT_EQ(s, 0) << key;
  }
}

TEST_F(TonePlayerTest, VolumeStaysWithinFullScale) {
  VLTonePlayer player("memory:" + name_);
  EXPECT_EQ(player.volume(), 0.25f);
  player.addTones(std::make_shared<VLToneArray>(VLToneArray{VLTone::toneWithFrequency(1000)}), "k");
  struct Case {
    float set;
    float kept;
    int peak;
  };
  const Case cases[] = {{1, 1, 32767}, {4, 1, 32767}, {-1, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
  for (const Case& c : cases) {
    audiosvc::resetMemoryOutput(name_);
    player.setVolume(c.set);
    EXPECT_EQ(player.volume(), c.kept) << c.set;
    player.playForKey("k");
    // No time passes between start and stop, so only the first buffer is measured; 100 ms of 1000
    // Hz is 100 periods, enough to come close to the crest.
    player.stop("k");
    int peak = 0;
    for (int16_t s : audiosvc::memoryOutput(name_).samples) peak = std::max(peak, std::abs(int{s}));
    // The samples may straddle the sine's crest, hence the 2 steps of slack below.
    EXPECT_GE(peak, c.peak - 2) << c.set;
    EXPECT_LE(peak, c.peak) << c.set;
  }
}

TEST(KeypadTonePlayer, WithoutAnOutputSaysSoAndPlaysNothing) {
  ::testing::internal::CaptureStdout();
  {
    VLTonePlayer player("no-such-output");
    EXPECT_EQ(player.queue(), nullptr);
    player.addTones(keypadPairFor(5), "5");
    player.playForKey("5");
    EXPECT_FALSE(player.isPlaying());
    player.stop("5");
  }
  // One message comes from making the player and one from playForKey(); addTones() and stop() add
  // none.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AudioQueueNewOutput error\nAudioQueueStart error\n");
}

// A failing or absent soxi prints nothing on the pipe, which gives an empty string and so a failed
// comparison instead of a crash.
std::string soxiField(const std::filesystem::path& file, const char* option) {
  const std::string command = std::string("soxi ") + option + " '" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  char line[64] = {};
  std::string out = std::fgets(line, sizeof line, p) ? line : "";
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(KeypadTonePlayer, WavOutputIsCdQualityStereoForSox) {
  const auto path = std::filesystem::temp_directory_path() / ("keypad_" + std::to_string(::getpid()) + ".wav");
  fnd::ManualClock clock;
  {
    VLTonePlayer player("wav:" + path.string());
    player.addTones(keypadPairFor(12), "12");
    player.playForKey("12");
    clock.advance(fnd::Ms(100));
    runDueToneTimers();
    player.stop("12");
  }
  EXPECT_EQ(soxiField(path, "-r"), "44100");
  EXPECT_EQ(soxiField(path, "-c"), "2");
  EXPECT_EQ(soxiField(path, "-b"), "16");
  EXPECT_EQ(soxiField(path, "-s"), std::to_string(2 * 4410)) << "the first buffer and the one after it";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace calls
