// File broadcasts into a call channel: positions and the end from the
// monitor on a scripted clock (its waits move the media clock), the MP3
// broadcast's length and its quick end, packets after stop, a refused
// transport, a restart, and two broadcasts beside the owner's conference.
#include <gtest/gtest.h>

#include "audio_rig.h"
#include "conference.h"
#include "file_owner.h"
#include "media_clock.h"
#include "pin/broadcast.h"
#include "pin/file_timing.h"
#include "rmc_audio/engine_info.h"

namespace rmcatest {
namespace {

using namespace rmc_audio::pin;

// The handle is read as a pointer to the pin's pin_root base, and the dynamic_cast then checks the
// real type, so a pin that is not a play_broadcast gives null.
play_broadcast* as_broadcast(tag_pin_dummy* h) {
  return dynamic_cast<play_broadcast*>(reinterpret_cast<pin_root*>(h));
}

// Runs one threaded service with an output pin and a file owner on a scripted clock. Tests wait in
// real time only for the monitor's thread to get through its work, while media time moves by the
// monitor's own waits.
class Broadcasts : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    // The monitor's waits move the media clock on the monitor's thread.
    file_timing t;
    // Stands in for a timed wait without sleeping. An event already set returns true and moves no
    // time; otherwise the request is recorded, the clock jumps by ms, and the event is polled
    // again to catch a signal given during the jump.
    t.wait = [this](kcl::sys::event& ev, int ms) {
      if (ev.wait(0)) return true;
      {
        // The lock covers only the record, so a test that calls waits() is not held up while the
        // clock advances.
        std::lock_guard lock(waits_mutex_);
        waits_.push_back(ms);
      }
      clock_.advance(ms);
      return ev.wait(0);
    };
    set_file_timing(t);
    h_ = started(threaded_info(), owner_);
    rmc_audio_register_callback(h_, FileOwner::callback, &files_);
    rmc_audio_transport_output_pin_info oi;
    oi.rtcp = 0;
    out_ = rmc_audio_create_transport_output_pin(h_, &oi);
    // A broadcast takes the current send codec when it starts, and without one it answers error 2.
    // A PCMU packet here is 160 samples at 8000 Hz, which is 20 ms.
    auto codecs = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
    ASSERT_TRUE(rmc_audio_update_send_codec(h_, out_, &codecs));
    rmc_audio_get_audio_eng(h_, &eng_);
  }
  void TearDown() override {
    // The service ends before the timing is put back, because the wait installed in SetUp captures
    // this fixture and its clock.
    finish(h_);
    set_file_timing({});
    AudioTest::TearDown();
  }
  // The WAV tests pass format 4 and the MP3 test format 1. An interval of 0 is used where a test
  // looks at no positions.
  tag_pin_dummy* make(int format, int interval, int start = 0, int length = 0) {
    rmc_audio_local_play_pin_info info;
    info.broadcast = 1;
    info.format = format;
    info.position_interval = interval;
    info.start_position = start;
    info.length = length;
    return rmc_audio_create_local_play_pin(h_, &info);
  }
  // The count itself is discarded. The call follows the start so that the start's answer is there
  // when a test reads the owner's events straight afterwards.
  void start(tag_pin_dummy* p) {
    rmc_audio_pin_start(h_, p);
    rmc_audio_count_codecs(h_);
  }
  // Waits in real time for the monitor (which moves the clock itself).
  bool wait_for(const std::function<bool()>& done) {
    // Polls up to 5000 times with 2 ms sleeps, so it gives up after 10 seconds or a little more,
    // then asks once more for the result.
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  }
  std::vector<int> waits() {
    std::lock_guard lock(waits_mutex_);
    return waits_;
  }
  // The figure is a running total for the channel, so tests compare it with an earlier reading.
  // The interface taken here must be released each time.
  uint32_t packets_in(int channel) {
    VoxVERTP_RTCP* rtcp = VoxVERTP_RTCP::GetInterface(eng_.voice_engine);
    VoxRTCPStatistics s;
    rtcp->GetRTCPStatistics(channel, s);
    rtcp->Release();
    return s.packetsReceived;
  }

  fakes::MediaClock clock_;
  Owner owner_;
  FileOwner files_;
  tag_service_handle* h_ = nullptr;
  tag_pin_dummy* out_ = nullptr;
  rmc::audio::eng_info eng_;
  // Guards waits_, which the monitor's thread fills while the test's thread copies it.
  std::mutex waits_mutex_;
  std::vector<int> waits_;
};

TEST_F(Broadcasts, AWavBroadcastReportsFromItsStartPositionThenEndsOnce) {
  files_.serve(wav_tone(440, 1000));
  tag_pin_dummy* p = make(4, 250, 1000);
  start(p);
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  const auto positions = files_.position_values();
  ASSERT_GE(positions.size(), 4u);
  // The start position offsets the reports: with 1000 and an interval of 250 they run 1000, 1250,
  // 1500, 1750 and so on.
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], 1000 + 250 * static_cast<int>(i));
  for (const auto& pos : files_.positions()) {
    EXPECT_EQ(pos.duration, 0);
    EXPECT_EQ(pos.kind, 4);
    EXPECT_EQ(pos.pin, p);
  }
  EXPECT_EQ(files_.ends(), 1);
  for (int w : waits()) EXPECT_GE(w, 50);
  EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
}

TEST_F(Broadcasts, AnMp3BroadcastReportsItsLengthAndNoticesItsEndQuickly) {
  const auto mp3 = mp3_tone(440, 4100);
  files_.serve(mp3);
  tag_pin_dummy* p = make(1, 1000, 0, static_cast<int>(mp3.size()));
  start(p);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  const auto positions = files_.positions();
  ASSERT_FALSE(positions.empty());
  const int duration = positions[0].duration;
  EXPECT_NEAR(duration, 4100, 30);
  // A duration of 4100 gives 0, 1000, 2000, 3000, 4000 and then 4100. The strict comparison keeps
  // a duration that is an exact multiple of 1000 from being listed twice.
  std::vector<int> expected;
  for (int at = 0; at < duration; at += 1000) expected.push_back(at);
  expected.push_back(duration);
  std::vector<int> got = files_.position_values();
  // The last report (the length) may race the kit's end by one tick.
  if (got.size() + 1 == expected.size()) expected.pop_back();
  EXPECT_EQ(got, expected);
  for (const auto& pos : positions) EXPECT_EQ(pos.duration, duration);
  // Once the data has run out the kit is asked every 50 ms.
  const auto w = waits();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w.back(), 50) << ::testing::PrintToString(w) << ::testing::PrintToString(got);
  EXPECT_EQ(files_.ends(), 1);
  rmc_audio_pin_stop(h_, p);
}

TEST_F(Broadcasts, PacketsAfterStopAreDroppedWithTheirLengthAnswered) {
  files_.serve(wav_tone(440, 3000));
  tag_pin_dummy* p = make(4, 0);
  play_broadcast* b = as_broadcast(p);
  start(p);
  ASSERT_TRUE(wait_for([&] { return packets_in(b->in_channel()) > 5; }));
  EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
  // Read after the stop, so that packets delivered while the broadcast was still playing are
  // already in the count.
  const uint32_t before = packets_in(b->in_channel());
  uint8_t packet[12 + 160] = {0x80, 0, 0x10, 0, 0, 0, 0x10, 0, 9, 9, 9, 9};
  // The 12-byte header and 160 bytes of payload make 172, and that full length is answered
  // although the packet goes nowhere. A sender therefore sees no transport error.
  EXPECT_EQ(b->SendPacket(b->out_channel(), packet, sizeof packet), static_cast<int>(sizeof packet));
  EXPECT_EQ(b->SendRTCPPacket(b->out_channel(), packet, 8), 8);
  clock_.advance(100);
  EXPECT_EQ(packets_in(b->in_channel()), before);
}

TEST_F(Broadcasts, ARefusedTransportLeavesNoChannel) {
  const int channels = vox::knobs::LiveChannels();
  // Lets no call through first and fails exactly one, so only this broadcast's transport is
  // refused.
  vox::knobs::FailOperation("SetExternalTransport", 0, kVoxErrInjected, 1);
  EXPECT_EQ(make(4, 0), nullptr);
  EXPECT_TRUE(log_.contains("VoxVE_SetSendTransport failed"));
  EXPECT_EQ(vox::knobs::LiveChannels(), channels);
}

TEST_F(Broadcasts, AStoppedBroadcastPlaysAgain) {
  tag_pin_dummy* p = make(4, 0);
  play_broadcast* b = as_broadcast(p);
  for (int round = 1; round <= 2; ++round) {
    files_.serve(wav_tone(440, 500));
    const uint32_t before = packets_in(b->in_channel());
    start(p);
    // The owner's count of ends runs on across rounds, so it equals the round number only if each
    // round ends once.
    ASSERT_TRUE(wait_for([&] { return files_.ends() == round; })) << round;
    // At 20 ms a packet, 500 ms of tone make about 25 packets, so more than 10 leaves ample slack.
    EXPECT_GT(packets_in(b->in_channel()), before + 10) << "round " << round;
    EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
  }
  EXPECT_EQ(owner_.with(rmc_pin_event_started).size(), 2u);
}

TEST_F(Broadcasts, EndingOneBroadcastKeepsTheOtherAndTheOwnersConference) {
  rmc_audio_add_to_conference_info owner_join;
  owner_join.enable = 1;
  owner_join.includeCSRCs = 1;
  rmc_audio_add_to_conference(h_, &owner_join);
  files_.serve(wav_tone(440, 60000));
  tag_pin_dummy* first = make(4, 0);
  tag_pin_dummy* second = make(4, 0);
  // Both broadcasts count in the same members object, so the pointer got through the first one is
  // still used after that one has stopped.
  rmc_audio::conference_members* members = as_broadcast(first)->conference();
  start(first);
  start(second);
  EXPECT_EQ(members->broadcasts(), 2);
  EXPECT_TRUE(rmc_audio_pin_stop(h_, first));
  EXPECT_EQ(members->broadcasts(), 1);
  EXPECT_TRUE(members->owner_holds());
  // The owner leaves while a broadcast still plays: the call channel stays in the mix.
  rmc_audio_add_to_conference_info owner_leave;
  // The info keeps its default enable, which makes this call a leave rather than a join.
  rmc_audio_add_to_conference(h_, &owner_leave);
  rmc_audio_count_codecs(h_);
  EXPECT_FALSE(members->owner_holds());
  EXPECT_TRUE(log_.contains("stays in conference for 1 broadcast(s)"));
  EXPECT_TRUE(rmc_audio_pin_stop(h_, second));
  EXPECT_EQ(members->broadcasts(), 0);
}

TEST_F(Broadcasts, WithoutASendCodecTheStartAnswersTwo) {
  rmc_audio_release_pin(h_, out_);
  Owner other_owner;
  tag_service_handle* other = started(threaded_info(), other_owner);
  rmc_audio_local_play_pin_info info;
  info.broadcast = 1;
  info.format = 4;
  tag_pin_dummy* p = rmc_audio_create_local_play_pin(other, &info);
  rmc_audio_pin_start(other, p);
  rmc_audio_count_codecs(other);
  ASSERT_EQ(other_owner.with(rmc_pin_event_error).size(), 1u);
  EXPECT_EQ(other_owner.with(rmc_pin_event_error)[0].value, 2);
  EXPECT_TRUE(log_.contains("VoxVE_GetCurrentSendCodec failed"));
  // TearDown finishes only h_, so this service is ended here, while the owner it reports to is
  // still in scope.
  finish(other);
}

}  // namespace
}  // namespace rmcatest
