// Echo control through the engine's send path: the far end's sound played
// by the engine comes back into its capture (half the level, 20 ms later);
// modes 3 and 4 cut what of it is sent, and a near-end talker still gets
// through the canceller.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "engine_fixture.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

struct EchoRun {
  double echoDbfs;      // level sent while only the far end talks (last 2 s)
  double nearToneDbfs;  // 400 Hz near-end tone level sent, when there is one
};

// `loudspeaker` is the output route the engine is told; `echoGain` how much
// of what was played comes back.
EchoRun runEcho(bool echoControl, int mode, bool nearTalker, bool loudspeaker = true, double echoGain = 0.5) {
  for (const char* n : {"echo_far", "echo_cap", "echo_ren"}) vox::MemoryDeviceReset(n);
  // The far end talks voice-like noise (a low-pass tilt) in spurts of 330 ms
  // with 200 ms pauses.
  std::mt19937 random(11);
  std::normal_distribution<double> white(0, 3000);
  std::vector<int16_t> far(16000 * 9);
  double y1 = 0, y2 = 0;
  for (size_t i = 0; i < far.size(); ++i) {
    const double y = white(random) + 1.3 * y1 - 0.5 * y2;
    y2 = y1;
    y1 = y;
    const double envelope = (i / 16) % 530 < 330 ? 0.5 : 0.01;
    far[i] = static_cast<int16_t>(std::clamp(y * envelope, -32000.0, 32000.0));
  }
  vox::MemoryDeviceWrite("echo_far", far.data(), far.size());

  // A is the far end; B plays it, hears its echo and sends.
  EnginePair p("memory:echo_far", "memory:echo_ren", {}, "memory:echo_cap");
  const Vox_CodecInst codec = codecInst(100, "speex", 16000, 320, 22000);
  p.call(codec);
  EXPECT_EQ(0, p.b.codec->SetSendCodec(p.chb, codec));
  EXPECT_EQ(0, p.b.vqe->SetECStatus(echoControl, mode));
  EXPECT_EQ(0, p.b.hw->SetLoudspeakerStatus(loudspeaker));
  EXPECT_EQ(0, p.b.base->StartSend(p.chb));
  auto nearTone = makeTone(16000, 400, 9000, -20);
  size_t toneAt = 0;
  std::vector<int16_t> path;
  // A room of about 7 m: the echo comes 20 ms after the engine played it.
  const int kPathTicks = 2;
  p.run(8000, [&] {
    // The room: what was played comes back at half the level.
    auto now = vox::MemoryDeviceRead("echo_ren");
    path.insert(path.end(), now.begin(), now.end());
    std::vector<int16_t> played(path.begin(), path.begin() + std::min(path.size(), now.size()));
    if (path.size() > static_cast<size_t>(kPathTicks) * 160) {
      path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(played.size()));
    } else {
      std::fill(played.begin(), played.end(), int16_t{0});
    }
    for (auto& s : played) s = static_cast<int16_t>(s * echoGain);
    if (nearTalker) {
      for (auto& s : played) s = static_cast<int16_t>(std::clamp(s + nearTone[toneAt++ % nearTone.size()], -32768, 32767));
    }
    vox::MemoryDeviceWrite("echo_cap", played.data(), played.size());
  });
  // Decode what the near end sent during the last three seconds (the
  // canceller has had five to converge).
  auto decoder = vox::createCodec("speex", 16000, 22000);
  std::vector<int16_t> sent;
  for (auto& packet : p.ba.sentRtp()) {
    if (packet.sentMs < p.clock.now() - 3000) continue;
    std::vector<int16_t> pcm(640);
    int n = decoder->decode(packet.payload, pcm);
    if (n > 0) sent.insert(sent.end(), pcm.begin(), pcm.begin() + n);
  }
  EchoRun r;
  r.echoDbfs = levelDbfs(sent);
  r.nearToneDbfs = powerToDbfs(tonePower(sent, 16000, 400));
  return r;
}

TEST(EngineVqe, EchoControlCutsTheEchoSent) {
  EchoRun off = runEcho(false, 3, false);
  EXPECT_GT(off.echoDbfs, -30.0) << "the loop carries no echo";
  for (int mode : {3, 4}) {
    SCOPED_TRACE(mode);
    EchoRun on = runEcho(true, mode, false);
    EXPECT_GT(off.echoDbfs - on.echoDbfs, 15.0) << "off " << off.echoDbfs << " on " << on.echoDbfs;
  }
}

TEST(EngineVqe, NearTalkerGetsThroughTheCanceller) {
  EchoRun off = runEcho(false, 3, true);
  EchoRun on = runEcho(true, 3, true);
  EXPECT_GT(on.nearToneDbfs, off.nearToneDbfs - 10.0) << "off " << off.nearToneDbfs << " on " << on.nearToneDbfs;
}

// On an earpiece the mobile echo control suppresses for an earpiece's echo:
// a near talker over the far end's quieter echo gets through far less cut
// than the loudspeaker's suppression leaves it, and the echo is still cut.
TEST(EngineVqe, TheMobileEchoControlFollowsTheRoute) {
  constexpr double kEarpieceEcho = 0.125;
  const EchoRun speaker = runEcho(true, 4, true, true, kEarpieceEcho);
  const EchoRun earpiece = runEcho(true, 4, true, false, kEarpieceEcho);
  EXPECT_GT(earpiece.nearToneDbfs, speaker.nearToneDbfs + 1.0)
      << "earpiece " << earpiece.nearToneDbfs << " loudspeaker " << speaker.nearToneDbfs;
  const EchoRun off = runEcho(false, 4, false, false, kEarpieceEcho);
  const EchoRun on = runEcho(true, 4, false, false, kEarpieceEcho);
  EXPECT_GT(off.echoDbfs - on.echoDbfs, 15.0) << "off " << off.echoDbfs << " on " << on.echoDbfs;
  bool loud = false;
  EXPECT_EQ(0, TestEngine().hw->GetLoudspeakerStatus(loud));
  EXPECT_TRUE(loud) << "an engine starts on the loudspeaker";
}

// A capture that cannot hear the render (a tone, a file) gets no echo
// control: the mobile one would cut a steady near-end tone wherever the far
// end's coded sound overlaps it (to about 18 dB over the rest). B hears A's
// 1 kHz and sends its own 600 Hz with the mobile echo control asked for.
TEST(EngineVqe, ACaptureThatCannotHearTheRenderKeepsItsToneClean) {
  vox::MemoryDeviceReset("vqe_ren");
  EnginePair p("tone:1000", "memory:vqe_ren", {}, "tone:600");
  const Vox_CodecInst codec = codecInst(18, "G729", 8000, 160, 8000);
  p.call(codec);
  EXPECT_EQ(0, p.b.codec->SetSendCodec(p.chb, codec));
  EXPECT_EQ(0, p.b.vqe->SetECStatus(true, 4));
  EXPECT_EQ(0, p.b.base->StartSend(p.chb));
  p.run(6000, [] { vox::MemoryDeviceRead("vqe_ren"); });
  auto decoder = vox::createCodec("G729", 8000);
  std::vector<int16_t> sent;
  for (auto& packet : p.ba.sentRtp()) {
    if (packet.sentMs < p.clock.now() - 3000) continue;
    std::vector<int16_t> pcm(160);
    const int n = decoder->decode(packet.payload, pcm);
    if (n > 0) sent.insert(sent.end(), pcm.begin(), pcm.begin() + n);
  }
  ASSERT_GT(sent.size(), 8000u * 2);
  // The codec alone leaves the tone about 30 dB over its noise.
  EXPECT_GT(medianToneToRestDb(sent, 8000, 600, 250), 27.0);
}

}  // namespace
}  // namespace voxtest
