// The ringing players on the device manager's audio devices: sound files
// played (and looped) on a memory output device and measured there, the
// MP3/WAV choice, missing files, the named-device lookup, and RTTTL ring
// tones rendered as sine notes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "kmdm/kmdm_audio_device.h"
#include "kmsdk/ring_players.h"
#include "log_capture.h"
#include "media_clock.h"
#include "tone_meter.h"
#include "wav_tone.h"
#include "vox/voice_engine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRingOut = "memory:ring_out";

using kmsdktest::write_wav_tone;

class RingPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ring_players_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    vox::MemoryDeviceReset("ring_out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Rendered on the ring output over the next `ms`; after each step a
  // restart that an end asked for has run, and so has the channel's start
  // of its pin (a synchronous call behind it in the channel's queue).
  std::vector<int16_t> rendered(int ms, const kmsdk::device_audio_player* player = nullptr) {
    vox::MemoryDeviceRead("ring_out");
    advance(ms, player);
    return vox::MemoryDeviceRead("ring_out");
  }
  void advance(int ms, const kmsdk::device_audio_player* player) {
    auto* wav = player ? dynamic_cast<kmsdk::file_player<rmc::audio::wav_player>*>(player->file_player()) : nullptr;
    clock_.advance(ms, [wav, player] {
      if (!wav) return;
      while (wav->replay_pending()) std::this_thread::yield();
      rmc_audio_count_codecs(player->channel_handle());
    });
  }
  static kmsdk::media_device_info default_output() {
    kmsdk::media_device_info d;
    d.device_type = 2;
    return d;
  }

  kcltest::LogCapture log_;
  kcltest::ScopedPrefs prefs_{{"VoxRenderDevice", fnd::Value(std::string(kRingOut))}};
  fakes::MediaClock clock_;
  fs::path dir_;
};

TEST_F(RingPlayers, ALoopingWavStartsAgainAtItsEndWithTheToneUnbroken) {
  const fs::path ring = dir_ / "default_ring.wav";
  write_wav_tone(ring, 440, 400);
  std::vector<int> codes;
  std::mutex codes_mutex;
  kmsdk::device_audio_player player(default_output(), ring.string(), true, [&](int code, void*) {
    std::lock_guard lock(codes_mutex);
    codes.push_back(code);
  });
  auto* file = dynamic_cast<kmsdk::file_player<rmc::audio::wav_player>*>(player.file_player());
  ASSERT_NE(file, nullptr);
  advance(100, &player);
  const int before = file->plays();
  const auto sound = rendered(1200, &player);
  EXPECT_GE(file->plays() - before, 2);
  // The tone comes back after every end: the only silences are the short
  // gaps while the end is noticed (the engine looks every 50 ms) and the
  // sound restarts, never a stop.
  int longest_gap_ms = 0;
  int gap_ms = 0;
  for (size_t at = 0; at + 160 <= sound.size(); at += 160) {
    const bool silent = voxtest::levelDbfs(std::span(sound).subspan(at, 160)) < -40.0;
    gap_ms = silent ? gap_ms + 10 : 0;
    longest_gap_ms = std::max(longest_gap_ms, gap_ms);
  }
  EXPECT_LE(longest_gap_ms, 80);
  EXPECT_GT(voxtest::measureTone(std::span(sound).subspan(sound.size() - 3200), 16000, 440).toneDbfs, -40.0)
      << "the tone still plays at the end";
  std::lock_guard lock(codes_mutex);
  EXPECT_GE(std::count(codes.begin(), codes.end(), rmc_pin_event_end_of_stream), 2);
}

// A pin error ends the repetition; so does a restart the engine refuses
// (reported as a pin error), quietly.
TEST_F(RingPlayers, APinErrorOrAFailedRestartEndsTheLoop) {
  const fs::path ring = dir_ / "error.wav";
  write_wav_tone(ring, 440, 200);
  for (bool refuse_restart : {false, true}) {
    // Set before the player exists: its first start runs later on the
    // channel's thread, and must be the one call the engine still allows.
    if (refuse_restart) vox::knobs::FailOperation("StartPlayingFileLocally", 1);  // the first play only
    kmsdk::device_audio_player player(default_output(), ring.string(), true);
    auto* file = dynamic_cast<kmsdk::file_player<rmc::audio::wav_player>*>(player.file_player());
    ASSERT_NE(file, nullptr);
    if (!refuse_restart) {
      rmc_ed_error error{};
      file->on_event(rmc_pin_event_error, &error);
    }
    const auto sound = rendered(1000, &player);
    vox::knobs::ClearFailures();
    EXPECT_EQ(file->plays(), refuse_restart ? 2 : 1) << refuse_restart;
    EXPECT_FALSE(file->replay_pending());
    EXPECT_LT(voxtest::levelDbfs(std::span(sound).subspan(sound.size() - 4800)), -60.0) << refuse_restart;
  }
}

// An incoming call's ring sound that does not open fails without opening
// the sound devices: the call that follows opens them once. (A channel
// started and released at once may or may not have opened them: a few
// tries.)
TEST_F(RingPlayers, AMissingSoundFileOpensNoDevices) {
  const fs::path missing = dir_ / "missing.wav";
  const int before = vox::knobs::DeviceOpenings();
  for (int attempt = 0; attempt < 20; ++attempt) {
    try {
      kmsdk::device_audio_player player(default_output(), missing.string(), true);
      ADD_FAILURE() << "a player of a missing file";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "unable to open the wav file: [" + missing.string() + "]");
    }
  }
  EXPECT_EQ(vox::knobs::DeviceOpenings(), before);
}

TEST_F(RingPlayers, WithoutLoopTheSoundPlaysOnce) {
  const fs::path ring = dir_ / "once.wav";
  write_wav_tone(ring, 440, 300);
  kmsdk::device_audio_player player(default_output(), ring.string(), false);
  auto* file = dynamic_cast<kmsdk::file_player<rmc::audio::wav_player>*>(player.file_player());
  ASSERT_NE(file, nullptr);
  const auto sound = rendered(1000, &player);
  EXPECT_EQ(file->plays(), 1);
  const auto late = std::span(sound).subspan(sound.size() - 4800);  // the last 300 ms
  EXPECT_LT(voxtest::measureTone(late, 16000, 440).toneDbfs, -45.0);
}

TEST_F(RingPlayers, Mp3InAnyCaseGoesToTheMp3PlayerAndMissingFilesFail) {
  const struct {
    const char* name;
    bool mp3;
  } cases[] = {{"a.MP3", true}, {"b.mp3", true}, {"c.Mp3", true}, {"d.wav", false}, {"e.ogg", false}, {"f", false}};
  rmc_audio_create_info ci;
  ci.own_thread = 1;
  rmc::audio::channel channel(ci);
  ASSERT_TRUE(rmc_audio_start(channel.handle()));
  for (const auto& c : cases) {
    const fs::path missing = dir_ / c.name;
    try {
      kmsdk::create_ring_file_player(channel, missing.string(), false, {});
      ADD_FAILURE() << c.name;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "unable to open the wav file: [" + missing.string() + "]");
    }
    // Present files of both kinds: the player type follows the extension.
    write_wav_tone(missing, 440, 100);
    auto p = kmsdk::create_ring_file_player(channel, missing.string(), false, {});
    const bool is_mp3 = dynamic_cast<kmsdk::file_player<rmc::audio::mp3_player>*>(p.get()) != nullptr;
    EXPECT_EQ(is_mp3, c.mp3) << c.name;
  }
}

TEST_F(RingPlayers, NamedDevicesMatchUpToTheTabAndUnknownNamesFailAfterEachDevice) {
  kmsdk::media_device_info named;
  named.device_type = 3;
  named.device_id = std::string(kRingOut) + "\t0";
  auto device = kmsdk::open_kmdm_audio_device(named, false);
  ASSERT_NE(device, nullptr);
  kmdm_audio_device_info info{};
  ASSERT_EQ(kmdm_audio_device_get_info(device->handle(), &info), 1);
  EXPECT_STREQ(info.name, kRingOut);
  EXPECT_TRUE(log_.contains("creating KMDM device: [memory:ring_out\t0]"));

  named.device_id = "no such device";
  const int created = log_.count("service created");
  const int released = log_.count("service released");
  EXPECT_THROW(kmsdk::open_kmdm_audio_device(named, false), std::exception);
  EXPECT_TRUE(log_.contains("Unable to create the device by type and name"));
  const int outputs = static_cast<int>(kmdm_audio_device_count_devices(kmdm_device_output));
  EXPECT_EQ(log_.count("service created") - created, outputs);
  EXPECT_EQ(log_.count("service released") - released, outputs);
}

TEST_F(RingPlayers, AMissingRingToneIsSilent) {
  kmsdk::tone_rtttl_player player((dir_ / "none.txt").string(), true);
  EXPECT_TRUE(player.silent());
  const auto sound = rendered(300);
  EXPECT_LT(voxtest::levelDbfs(sound), -90.0);
}

TEST_F(RingPlayers, ARingToneNoteA4IsHeardAt440Hz) {
  const fs::path tone = dir_ / "a4.txt";
  std::ofstream(tone) << "la:d=4,o=5,b=60:a4";
  kmsdk::tone_rtttl_player player(tone.string(), true);
  ASSERT_FALSE(player.silent());
  advance(200, player.output());
  const auto sound = rendered(800, player.output());
  const auto at440 = voxtest::measureTone(sound, 16000, 440);
  EXPECT_GT(at440.toneDbfs, -30.0);
  EXPECT_LT(voxtest::measureTone(sound, 16000, 880).toneDbfs, at440.toneDbfs - 20.0);
}

// What the incoming call's ringing asks the session layer for, as the
// program itself composes it: real players on the device manager's devices.
TEST_F(RingPlayers, TheSessionLayersOwnDevicesMakeThePlayers) {
  kmsdk::install_media_devices(nullptr);
  kmsdk::media_devices& devices = kmsdk::current_media_devices();
  const fs::path ring = dir_ / "default_ring.wav";
  write_wav_tone(ring, 440, 300);
  auto player = devices.create_audio_player(default_output(), ring.string(), 1);
  auto* sound_player = dynamic_cast<kmsdk::device_audio_player*>(player.get());
  ASSERT_NE(sound_player, nullptr);
  const auto sound = rendered(200, sound_player);
  EXPECT_GT(voxtest::measureTone(sound, 16000, 440).toneDbfs, -30.0);
  EXPECT_THROW(devices.create_audio_player(default_output(), (dir_ / "gone.wav").string(), 0), std::exception);
  EXPECT_TRUE(log_.contains("unable to open the wav file: [" + (dir_ / "gone.wav").string() + "]"));
  auto tone = devices.create_rtttl_player((dir_ / "gone.txt").string(), true);
  auto* tone_player = dynamic_cast<kmsdk::tone_rtttl_player*>(tone.get());
  ASSERT_NE(tone_player, nullptr);
  EXPECT_TRUE(tone_player->silent());
}

}  // namespace
namespace {

// The call's audio channel on the default devices, as an answered call's
// audio line opens it.
std::unique_ptr<rmc::audio::channel> call_channel(kmsdk::kmdm_output_device& out, kmsdk::kmdm_output_device& in) {
  rmc_audio_create_info ci;
  ci.own_thread = 1;
  ci.rendering_mask = 3;
  ci.rendering_device = out.handle();
  ci.capture_mask = 3;
  ci.capture_device = in.handle();
  auto channel = std::make_unique<rmc::audio::channel>(ci);
  rmc_audio_start(channel->handle());
  rmc_audio_count_codecs(channel->handle());  // behind the start in the channel's queue
  return channel;
}

// A ring sound file's player silenced at the answer stops sounding and keeps
// its devices open: the call's channel then opens none of its own, and the
// devices stay open for it when the player goes. A player released before
// the call's channel starts lets the devices close, and the call opens them
// again.
TEST_F(RingPlayers, ASilencedPlayerKeepsItsDevicesForTheCallsChannel) {
  const fs::path ring = dir_ / "ring.wav";
  write_wav_tone(ring, 440, 400);
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept);
    const int before = vox::knobs::DeviceOpenings();
    auto player = std::make_unique<kmsdk::device_audio_player>(default_output(), ring.string(), true);
    const auto ringing = rendered(300, player.get());
    EXPECT_GT(voxtest::measureTone(ringing, 16000, 440).toneDbfs, -40.0) << "it rings";
    EXPECT_EQ(vox::knobs::DeviceOpenings() - before, 1);
    if (kept) {
      player->silence();
      const auto quiet = rendered(300);
      EXPECT_LT(voxtest::levelDbfs(std::span(quiet).subspan(1600)), -60.0) << "silenced";
    } else {
      player.reset();
    }
    auto out = kmsdk::open_kmdm_audio_device(default_output(), false);
    auto in = kmsdk::open_kmdm_audio_device(default_output(), true);
    auto channel = call_channel(*out, *in);
    player.reset();
    EXPECT_EQ(vox::knobs::DeviceOpenings() - before, kept ? 1 : 2);
    rmc_audio_stop(channel->handle());
  }
}

}  // namespace
