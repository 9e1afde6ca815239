/*
 * Prints figures about Speex audio to be read by eye. A tone goes through two engines joined by an
 * impaired link, then through the codec alone with frames concealed at fixed places; last comes a
 * list of the packets a sender emits around a pause. The engine runs step a media clock by hand,
 * while the codec loop needs none.
 */
#include <gtest/gtest.h>
#include "engine_fixture.h"
#include "tone_meter.h"
namespace voxtest {
void runOne(LinkImpairment imp, const char* what) {
  printf("== %s\n", what);
  fakes::MediaClock clock;
  vox::MemoryDeviceReset("dbg");
  TestEngine a("tone:1000", "null");
  TestEngine b("null", "memory:dbg");
  a.base->Init(); b.base->Init();
  int cha = a.base->CreateChannel(); int chb = b.base->CreateChannel();
  LoopLink link(clock, b.net, chb, imp, 7);
  a.net->SetExternalTransport(cha, true, link);
  auto c = codecInst(100, "speex", 16000, 320, 22000);
  // Payload type 100 is dynamic, so RTP ties it to no codec: both ends must be given the same one.
  a.codec->SetSendCodec(cha, c); b.codec->SetRecPayloadType(chb, c);
  b.base->StartPlayout(chb); a.base->StartSend(cha);
  clock.advance(3000, [&] { link.deliver(); });
  auto out = vox::MemoryDeviceRead("dbg");
  // Skips the first second, then measures half-second windows; at / 16 turns samples into ms, so
  // 24000 prints as 1500.
  for (size_t at = 16000; at + 8000 <= out.size(); at += 8000) {
    std::vector<int16_t> w(out.begin() + at, out.begin() + at + 8000);
    auto r = measureTone(w, 16000, 1000);
    printf("%zu: tone %.1f rest %.1f total %.1f\n", at / 16, r.toneDbfs, r.restDbfs, r.totalDbfs);
  }
}
}

namespace voxtest {
TEST(ZzDebug, Speex16Impaired) {
  runOne({0.1, 0, 0}, "reorder");
  runOne({0, 0.05, 0}, "drop");
  runOne({0, 0, 0.01}, "dup");
  runOne({0, 0, 0.2}, "dup20");
}
}
#include "codec/codec.h"
namespace voxtest {
TEST(ZzDebug, SpeexConceal) {
  for (int rate : {8000, 16000}) {
    auto enc = vox::createCodec("speex", rate, rate == 8000 ? 11000 : 22000);
    auto dec = vox::createCodec("speex", rate, rate == 8000 ? 11000 : 22000);
    int fs = enc->frameSamples();
    auto tone = makeTone(rate, 1000, 2000, -6);
    std::vector<int16_t> out;
    for (int f = 0; f < 100; ++f) {
      uint8_t buf[200];
      int n = enc->encode(std::span<const int16_t>(tone.data() + f * fs, fs), buf);
      std::vector<int16_t> pcm(fs);
      // Frames 10, 30, 50, 70 and 90 are encoded but never decoded, so the encoder's state runs
      // ahead of the decoder's.
      if (f % 20 == 10) { dec->conceal(pcm); } else { if (f % 20 == 11 && getenv("RESET")) dec->reset(); dec->decode(std::span<const uint8_t>(buf, n), pcm); }
      out.insert(out.end(), pcm.begin(), pcm.end());
    }
    // With 160-sample frames at 8 kHz, the windows at 2000, 6000 and 12000 hold no concealed
    // frame.
    for (size_t at = 0; at + rate / 4 <= out.size(); at += rate / 4) {
      std::vector<int16_t> w(out.begin() + at, out.begin() + at + rate / 4);
      auto r = measureTone(w, rate, 1000);
      printf("%d %zu: tone %.1f rest %.1f\n", rate, at, r.toneDbfs, r.restDbfs);
    }
  }
}
}
namespace voxtest {
TEST(ZzDebug, Dtx) {
  fakes::MediaClock clock;
  vox::MemoryDeviceReset("dtxd");
  TestEngine a("memory:dtxd");
  a.base->Init();
  int cha = a.base->CreateChannel();
  LoopLink link(clock, nullptr, 0);
  a.net->SetExternalTransport(cha, true, link);
  // 500 ms of tone, 16000 samples (1 s) of silence and the tone again fill the 2000 ms run.
  auto tone = makeTone(16000, 1000, 500, -10);
  std::vector<int16_t> silence(16000, 0);
  vox::MemoryDeviceWrite("dtxd", tone.data(), tone.size());
  vox::MemoryDeviceWrite("dtxd", silence.data(), silence.size());
  vox::MemoryDeviceWrite("dtxd", tone.data(), tone.size());
  a.codec->SetSendCodec(cha, codecInst(97, "speex", 8000, 160, 11000));
  a.codec->SetVADStatus(cha, true);
  a.base->StartSend(cha);
  clock.advance(2000);
  for (auto& p : link.sentRtp()) printf("%lld:%d%s(%zu) ", (long long)p.sentMs % 100000, p.header.payloadType, p.header.marker ? "M" : "", p.payload.size());
  printf("\n");
}
}
