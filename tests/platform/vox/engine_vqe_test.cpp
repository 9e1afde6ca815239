// Echo control through the engine's send path: the far end's sound played
// by the engine comes back into its capture (half the level, one tick
// later); modes 3 and 4 cut what of it is sent, and a near-end talker still
// gets through the canceller.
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

EchoRun runEcho(bool echoControl, int mode, bool nearTalker) {
  fakes::MediaClock clock;
  for (const char* n : {"echo_far", "echo_cap", "echo_ren"}) vox::MemoryDeviceReset(n);
  // The far end talks noise at about -16 dBFS.
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 4000);
  std::vector<int16_t> far(16000 * 6);
  for (auto& s : far) s = static_cast<int16_t>(std::clamp(noise(random), -32000.0, 32000.0));
  vox::MemoryDeviceWrite("echo_far", far.data(), far.size());

  TestEngine remote("memory:echo_far");
  TestEngine near("memory:echo_cap", "memory:echo_ren");
  EXPECT_EQ(0, remote.base->Init());
  EXPECT_EQ(0, near.base->Init());
  int chr = remote.base->CreateChannel();
  int chn = near.base->CreateChannel();
  LoopLink toNear(clock, near.net, chn);
  LoopLink toRemote(clock, nullptr, 0);
  const Vox_CodecInst codec = codecInst(100, "speex", 16000, 320, 22000);
  remote.net->SetExternalTransport(chr, true, toNear);
  near.net->SetExternalTransport(chn, true, toRemote);
  remote.codec->SetSendCodec(chr, codec);
  near.codec->SetSendCodec(chn, codec);
  near.codec->SetRecPayloadType(chn, codec);
  near.base->StartPlayout(chn);
  EXPECT_EQ(0, near.vqe->SetECStatus(echoControl, mode));
  remote.base->StartSend(chr);
  near.base->StartSend(chn);

  auto nearTone = makeTone(16000, 400, 6000, -16);
  size_t toneAt = 0;
  clock.advance(5000, [&] {
    toNear.deliver();
    auto played = vox::MemoryDeviceRead("echo_ren");
    for (auto& s : played) s = static_cast<int16_t>(s / 2);
    if (nearTalker) {
      for (auto& s : played) s = static_cast<int16_t>(std::clamp(s + nearTone[toneAt++ % nearTone.size()], -32768, 32767));
    }
    vox::MemoryDeviceWrite("echo_cap", played.data(), played.size());
  });
  // Decode what the near end sent during the last two seconds.
  auto decoder = vox::createCodec("speex", 16000, 22000);
  std::vector<int16_t> sent;
  for (auto& p : toRemote.sentRtp()) {
    if (p.sentMs < clock.now() - 2000) continue;
    std::vector<int16_t> pcm(640);
    int n = decoder->decode(p.payload, pcm);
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

}  // namespace
}  // namespace voxtest
