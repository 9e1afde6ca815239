// Mixing: a conference of three (each hears the other two, with their
// sources as CSRCs), the speaker volume and the channel's output scale.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

TEST(EngineMix, ConferenceOfThreeSendsEachTheOtherTwo) {
  fakes::MediaClock clock;
  // Each peer sends a pitch of its own, so the power at a frequency tells whose sound has reached
  // a recording.
  const double tones[3] = {500, 1000, 1500};
  const char* renders[3] = {"conf_a", "conf_b", "conf_c"};
  std::vector<std::unique_ptr<TestEngine>> peers;
  for (int i = 0; i < 3; ++i) {
    vox::MemoryDeviceReset(renders[i]);
    peers.push_back(std::make_unique<TestEngine>("tone:" + std::to_string(static_cast<int>(tones[i])),
                                                 std::string("memory:") + renders[i]));
    ASSERT_EQ(0, peers[i]->base->Init());
  }
  TestEngine hub;
  ASSERT_EQ(0, hub.base->Init());
  const Vox_CodecInst pcmu = codecInst(0, "PCMU", 8000, 160, 64000);
  std::vector<std::unique_ptr<LoopLink>> up, down;
  int peerCh[3], hubCh[3];
  for (int i = 0; i < 3; ++i) {
    peerCh[i] = peers[i]->base->CreateChannel();
    hubCh[i] = hub.base->CreateChannel();
    // A link delivers into the engine and channel it is built with: up[i] is the transport of peer
    // i and feeds the hub, down[i] is the hub's and feeds peer i.
    up.push_back(std::make_unique<LoopLink>(clock, hub.net, hubCh[i]));
    down.push_back(std::make_unique<LoopLink>(clock, peers[i]->net, peerCh[i]));
    ASSERT_EQ(0, peers[i]->net->SetExternalTransport(peerCh[i], true, *up[i]));
    ASSERT_EQ(0, hub.net->SetExternalTransport(hubCh[i], true, *down[i]));
    // Both ends of the leg send, since the hub has to return a mix to the peer it hears.
    for (auto [engine, ch] : {std::pair{peers[i].get(), peerCh[i]}, std::pair{&hub, hubCh[i]}}) {
      ASSERT_EQ(0, engine->codec->SetSendCodec(ch, pcmu));
      ASSERT_EQ(0, engine->base->StartSend(ch));
    }
    ASSERT_EQ(0, peers[i]->base->StartPlayout(peerCh[i]));
    // The hub never starts playout on its channels; their sound reaches the other peers through
    // the conference setting.
    ASSERT_EQ(0, hub.base->SetConferenceStatus(hubCh[i], true, true, true));
  }
  clock.advance(2000, [&] {
    for (auto& l : up) l->deliver();
    for (auto& l : down) l->deliver();
  });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(renders[i]);
    auto out = vox::MemoryDeviceRead(renders[i]);
    ASSERT_GE(out.size(), 16000u);
    // The last second of the two, at 16 kHz, leaves out the start of the call.
    std::vector<int16_t> tail(out.end() - 16000, out.end());
    double own = powerToDbfs(tonePower(tail, 16000, tones[i]));
    for (int k = 0; k < 3; ++k) {
      if (k == i) continue;
      double other = powerToDbfs(tonePower(tail, 16000, tones[k]));
      EXPECT_GT(other, -12.0);
      // A peer must not hear itself: its own tone has to lie at least 20 dB under each of the
      // others.
      EXPECT_GT(other - own, 20.0) << "own tone " << own << " other " << other;
    }
    // The hub's packets to this peer name the other two sources.
    auto sent = down[i]->sentRtp();
    ASSERT_FALSE(sent.empty());
    const auto& last = sent.back().header;
    ASSERT_EQ(2, last.csrcCount);
    std::vector<uint32_t> expected;
    for (int k = 0; k < 3; ++k) {
      // The expected sources are the SSRCs the other two peers put in their own first packets.
      if (k != i) expected.push_back(up[k]->sentRtp().front().header.ssrc);
    }
    std::vector<uint32_t> got(last.csrcs.begin(), last.csrcs.begin() + 2);
    // The order of the CSRCs is not part of the contract, so both lists are sorted before they are
    // compared.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got);
  }
}

// The level of the tone B renders with a setting applied to B.
double renderedLevel(const std::function<void(TestEngine&, int)>& setting) {
  // The call is already up when the setting is applied to B, so each level shows the effect of a
  // change during a call.
  EnginePair p("tone:1000", "memory:mix_level");
  p.call(codecInst(0, "PCMU", 8000, 160, 64000));
  setting(p.b, p.chb);
  p.run(1000);
  auto out = vox::MemoryDeviceRead("mix_level");
  // Measures the last 500 ms of the 1000 run after the setting, so sound from before the change
  // does not count.
  std::vector<int16_t> tail(out.end() - 8000, out.end());
  return powerToDbfs(tonePower(tail, 16000, 1000));
}

TEST(EngineMix, SpeakerVolumeAndOutputScaleAreGains) {
  double full = renderedLevel([](TestEngine&, int) {});
  EXPECT_NEAR(full, -6.0, 1.0);
  // 128 of 255 is a gain of about 0.50, and 20 * log10(0.50) is -6.0 dB; the scale of 0.5 below
  // gives the same drop.
  double volume = renderedLevel([](TestEngine& b, int) { EXPECT_EQ(0, b.volume->SetSpeakerVolume(128)); });
  EXPECT_NEAR(volume - full, -6.0, 1.0);
  double scale = renderedLevel(
      [](TestEngine& b, int ch) { EXPECT_EQ(0, b.volume->SetChannelOutputVolumeScaling(ch, 0.5f)); });
  EXPECT_NEAR(scale - full, -6.0, 1.0);
  // This needs the device to go on receiving silence after StopPlayout; if writing stopped, the
  // tail would still hold the earlier tone.
  double muted = renderedLevel([](TestEngine& b, int ch) { EXPECT_EQ(0, b.base->StopPlayout(ch)); });
  EXPECT_LT(muted, -80.0);
}

TEST(EngineMix, LocalDtmfToneJoinsThePlayoutMix) {
  fakes::MediaClock clock;
  vox::MemoryDeviceReset("mix_dtmf");
  TestEngine e("null", "memory:mix_dtmf");
  ASSERT_EQ(0, e.base->Init());
  // No channel is created: the tone goes into the playout mix by itself. The 10 is an attenuation,
  // heard below as -10 dBFS.
  ASSERT_EQ(0, e.dtmf->PlayDTMFTone(5, 200, 10));
  EXPECT_EQ(-1, e.dtmf->PlayDTMFTone(16, 200, 10));
  EXPECT_EQ(kVoxErrInvalidArgument, e.base->LastError());
  clock.advance(400);
  auto out = vox::MemoryDeviceRead("mix_dtmf");
  // 400 ms at 16 kHz are exactly 6400 samples, so a sample's index gives its time.
  ASSERT_EQ(6400u, out.size());
  // Samples 160 to 3040 are 10 to 190 ms, inside the 200 ms tone and clear of both its edges.
  std::vector<int16_t> tone(out.begin() + 160, out.begin() + 3040);
  // Key 5 is the pair 770 and 1336 Hz, so the two powers are added before the level is taken.
  EXPECT_NEAR(powerToDbfs(tonePower(tone, 16000, 770) + tonePower(tone, 16000, 1336)), -10.0, 1.5);
  // The tone ends at sample 3200; starting at 3400 leaves 12.5 ms for it to die away.
  std::vector<int16_t> after(out.begin() + 3400, out.end());
  EXPECT_LT(levelDbfs(after), -90.0) << "the tone lasts 200 ms";
}

}  // namespace
}  // namespace voxtest
