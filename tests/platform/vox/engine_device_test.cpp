// Devices: the list with its defaults from the preferences, a WAV render
// file, SDL2 audio (through its disk driver), and the real-time clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/audio_device.h"
#include "engine_fixture.h"
#include "engine_streams.h"
#include "file/wav.h"
#include "fnd/user_defaults.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

std::filesystem::path scratchFile(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("vox_engine_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

TEST(EngineDevice, ListHasOneDefaultPerDirectionFromThePreferences) {
  auto defaults = [] {
    int capture = 0, render = 0;
    std::string captureName, renderName;
    for (auto& d : vox::ListAudioDevices()) {
      if (!d.isDefault) continue;
      (d.capture ? capture : render)++;
      (d.capture ? captureName : renderName) = d.name;
    }
    EXPECT_EQ(1, capture);
    EXPECT_EQ(1, render);
    return std::pair{captureName, renderName};
  };
  EXPECT_EQ((std::pair<std::string, std::string>{"null", "null"}), defaults());
  fnd::UserDefaults::standard().set("VoxCaptureDevice", fnd::Value(std::string("tone:440")));
  fnd::UserDefaults::standard().set("VoxRenderDevice", fnd::Value(std::string("memory:prefs")));
  EXPECT_EQ((std::pair<std::string, std::string>{"tone:440", "memory:prefs"}), defaults());
  {
    // A new engine opens the preferred devices.
    fakes::MediaClock clock;
    vox::MemoryDeviceReset("prefs");
    VoxVoiceEngine* engine = VoxVoiceEngine::Create();
    VoxVEBase* base = VoxVEBase::GetInterface(engine);
    ASSERT_EQ(0, base->Init());
    clock.advance(100);
    EXPECT_EQ(1600u, vox::MemoryDeviceRead("prefs").size());
    base->Release();
    VoxVoiceEngine::Delete(engine);
  }
  fnd::UserDefaults::standard().set("VoxCaptureDevice", fnd::Value());
  fnd::UserDefaults::standard().set("VoxRenderDevice", fnd::Value());
}

TEST(EngineDevice, WavRenderFileHoldsWhatWasPlayed) {
  auto path = scratchFile("render.wav");
  {
    MemoryInStream wav(wavBytes(makeTone(16000, 1000, 500, -6), 16000));  // outlives the engine
    fakes::MediaClock clock;
    TestEngine e("null", "wav:" + path.string());
    ASSERT_EQ(0, e.base->Init());
    int ch = e.base->CreateChannel();
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    ASSERT_EQ(0, e.volume->SetChannelOutputVolumePan(ch, 1.0f, 0.0f));
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, &wav, kVoxFileFormatWav, 1.0f, 0, 0));
    clock.advance(600);
  }
  int rate = 0, channels = 0;
  auto stereo = readWavFile(path, rate, &channels);
  EXPECT_EQ(2, channels);
  EXPECT_EQ(16000, rate);
  EXPECT_NEAR(static_cast<double>(stereo.size()), 600 * 32, 64);
  std::vector<int16_t> left, right;
  for (size_t i = 1600; i + 1 < 8000 * 2; i += 2) {
    left.push_back(stereo[i]);
    right.push_back(stereo[i + 1]);
  }
  EXPECT_NEAR(powerToDbfs(tonePower(left, 16000, 1000)), -6.0, 1.0);
  EXPECT_LT(levelDbfs(right), -90.0) << "panned fully left";
  std::filesystem::remove_all(path.parent_path());
}

// The left channel of the 16-bit stereo file SDL's disk driver writes.
std::vector<int16_t> leftChannelOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto stereo = pcmFromBytes(bytes);
  std::vector<int16_t> left;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) left.push_back(stereo[i]);
  return left;
}

TEST(EngineDevice, AnOpenWavRenderFileReadsToTheLastWholeSecond) {
  auto path = scratchFile("open.wav");
  fakes::MediaClock clock;
  TestEngine e("null", "wav:" + path.string());
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  ASSERT_EQ(0, e.base->StartPlayout(ch));
  clock.advance(2500);
  // Read while the engine still holds the file, as after a program that
  // ended without closing it: its header names the two whole seconds.
  int rate = 0, channels = 0;
  auto stereo = readWavFile(path, rate, &channels);
  EXPECT_EQ(16000, rate);
  EXPECT_EQ(2u * 16000 * 2, stereo.size());
}

TEST(EngineDevice, SdlRendersTheToneThroughItsDiskDriver) {
  auto path = scratchFile("sdl.raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  // SDL writes silence around what it was given: the sound itself.
  auto loud = [](int16_t v) { return std::abs(v) > 1000; };
  std::vector<int16_t> left;
  auto first = left.end(), last = left.end();
  {
    MemoryInStream wav(wavBytes(makeTone(16000, 1000, 400, -6), 16000));  // outlives the engine
    fakes::MediaClock clock;
    TestEngine e("null", "sdl");
    ASSERT_EQ(0, e.base->Init()) << "SDL audio did not open";
    int ch = e.base->CreateChannel();
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, &wav, kVoxFileFormatWav, 1.0f, 0, 0));
    clock.advance(150);
    // SDL's own thread writes the queue out at its pace: wait (bounded) until
    // the file holds the 150 ms queued and a buffer of silence after them.
    for (int i = 0; i < 3000; ++i) {
      left = leftChannelOf(path);
      first = std::find_if(left.begin(), left.end(), loud);
      last = std::find_if(left.rbegin(), left.rend(), loud).base();
      if (first != left.end() && last - first >= 2000 && left.end() - last >= 1024) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(first, left.end()) << "nothing loud in " << left.size() << " samples";
  // All of the 150 ms (2,400 samples) was played. A machine too busy to
  // keep the queue ahead of SDL's thread may leave a hole of silence
  // inside (a quiet stretch longer than a cycle of the tone); the played
  // pieces add up to the tone's length, and the tone is judged on the
  // longest of them.
  constexpr long kHole = 32;
  long played = 0, quiet = 0;
  auto pieceStart = first, pieceEnd = first, bestStart = first, bestEnd = first;
  for (auto it = first; it != last; ++it) {
    if (!loud(*it)) {
      ++quiet;
      continue;
    }
    if (quiet >= kHole) {
      played += pieceEnd - pieceStart;
      pieceStart = it;
    }
    quiet = 0;
    pieceEnd = it + 1;
    if (pieceEnd - pieceStart > bestEnd - bestStart) {
      bestStart = pieceStart;
      bestEnd = pieceEnd;
    }
  }
  played += pieceEnd - pieceStart;
  EXPECT_NEAR(static_cast<double>(played), 2400, 400);
  ASSERT_GE(bestEnd - bestStart, 800) << "no loud piece of 50 ms";
  std::vector<int16_t> sound(bestStart + 160, bestEnd - 160);
  ToneReading r = measureTone(sound, 16000, 1000);
  EXPECT_GT(r.toneDbfs, -12.0);
  EXPECT_GT(r.toneToRestDb(), 15.0);
  std::filesystem::remove_all(path.parent_path());
}

// The SDL device plays once 50 ms are queued and, after running dry, waits
// to be refilled: bytes before and after each queued tick (640 bytes).
TEST(EngineDevice, SdlPlayoutStartsAfterItsPrebufferAndRefillsAfterAnUnderrun) {
  struct Step {
    size_t before;
    bool playing;
  };
  const std::vector<Step> steps = {
      {0, false},     {640, false},  {1280, false}, {1920, false},
      {2560, true},   // 3,200 bytes: 50 ms queued
      {1152, true},   {0, false},    // ran dry: paused until refilled
      {640, false},   {1280, false}, {1920, false}, {2560, true},
  };
  vox::core::PlayoutGate gate(3200);
  EXPECT_FALSE(gate.playing());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(gate.queued(steps[i].before, steps[i].before + 640), steps[i].playing) << "step " << i;
  }
}

TEST(EngineDevice, RealTimeClockCarriesTheToneWithoutAManualClock) {
  vox::MemoryDeviceReset("realtime");
  TestEngine a("tone:1000");
  TestEngine b("null", "memory:realtime");
  ASSERT_EQ(0, a.base->Init());
  ASSERT_EQ(0, b.base->Init());
  int cha = a.base->CreateChannel();
  int chb = b.base->CreateChannel();
  // A transport straight into B on the tick thread.
  struct Direct : Vox_transport {
    VoxVENetwork* net;
    int ch;
    int SendPacket(int, const void* d, int n) override { return net->ReceivedRTPPacket(ch, d, n) == 0 ? n : -1; }
    int SendRTCPPacket(int, const void*, int n) override { return n; }
  } direct;
  direct.net = b.net;
  direct.ch = chb;
  ASSERT_EQ(0, a.net->SetExternalTransport(cha, true, direct));
  ASSERT_EQ(0, a.codec->SetSendCodec(cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, b.base->StartPlayout(chb));
  ASSERT_EQ(0, a.base->StartSend(cha));
  std::vector<int16_t> heard;
  for (int i = 0; i < 1000 && heard.size() < 16000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto more = vox::MemoryDeviceRead("realtime");
    for (int16_t s : more) {
      if (!heard.empty() || std::abs(s) > 1000) heard.push_back(s);
    }
  }
  ASSERT_EQ(0, a.net->SetExternalTransport(cha, false, direct));
  ASSERT_GE(heard.size(), 8000u) << "no sound within 10 s of real time";
  // Two real-time tick threads drift apart on a busy machine and B's jitter
  // buffer adapts and conceals late packets (10.5 dB was measured at load 30
  // on 8 cores): judge the steady part, the median of 100 ms windows, for a
  // tone that stands clearly over everything else. The codec's own quality is
  // judged on the manual clock elsewhere.
  EXPECT_GT(medianToneToRestDb(heard, 16000, 1000), 6.0);
}

}  // namespace
}  // namespace voxtest

namespace voxtest {
namespace {

// An owner that takes 200 ms over every Read.
class SlowInStream : public MemoryInStream {
 public:
  using MemoryInStream::MemoryInStream;
  int Read(void* buf, int len) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return MemoryInStream::Read(buf, len);
  }
};

TEST(EngineDevice, ASlowFileOwnerStallsNoTick) {
  vox::MemoryDeviceReset("slow_owner");
  SlowInStream wav(wavBytes(makeTone(16000, 1000, 2000, -6), 16000));  // outlives the engine
  TestEngine e("null", "memory:slow_owner");  // real-time clock
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  ASSERT_EQ(0, e.base->StartPlayout(ch));
  ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, &wav, kVoxFileFormatWav, 1.0f, 0, 0));
  // Ticks go on at their pace while the reader waits on the owner: within
  // 10 s of real time the render has a second's worth, however slow Read is.
  size_t rendered = 0;
  for (int i = 0; i < 1000 && rendered < 16000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rendered += vox::MemoryDeviceRead("slow_owner").size();
  }
  EXPECT_GE(rendered, 16000u);
  EXPECT_EQ(1, e.file->IsPlayingFileLocally(ch));
  EXPECT_EQ(0, e.file->StopPlayingFileLocally(ch));  // waits for the Read in flight
  int reads = wav.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reads, wav.reads.load()) << "a Read after StopPlayingFileLocally returned";
}

}  // namespace
}  // namespace voxtest
