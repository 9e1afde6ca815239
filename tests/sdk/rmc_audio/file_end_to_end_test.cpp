// Sound files in the back-to-back call: a WAV broadcast from A heard at B
// beside A's microphone tone (and by ffmpeg decoding A's RTP), a Speex voice
// message played on A's device and broadcast to B, and an MP3 played locally.
#include <gtest/gtest.h>

#include "back_to_back.h"
#include "clocked_timing.h"
#include "engine_peers.h"
#include "engine_streams.h"
#include "file_owner.h"

namespace rmcatest {
namespace {

// The back-to-back call with a file owner on A and file timing taken from the test clock, so that
// sound files advance with run() and not with real time. play() queues the bytes and starts a pin
// on A, rendered() and run_to_end() move the clock on, and the tests then measure what the memory
// devices e2e_a and e2e_b received.
class FilesInACall : public EndToEnd {
 protected:
  void SetUp() override {
    timing_ = std::make_unique<ClockedTiming>(clock_);
    // Set before the base builds the call, so the timing is in place before a file pin can be
    // made; the callback below has to wait for the base, which provides a_.h.
    rmc_audio::pin::set_file_timing(timing_->timing());
    settle_ = [this] { timing_->settle(); };
    EndToEnd::SetUp();
    rmc_audio_register_callback(a_.h, FileOwner::callback, &files_);
  }
  void TearDown() override {
    EndToEnd::TearDown();
    // Put back after the call has ended and before timing_ dies with the fixture, because the
    // setting outlives this object.
    rmc_audio::pin::set_file_timing({});
  }
  tag_pin_dummy* play(std::vector<uint8_t> sound, int format, bool broadcast, int interval = 250) {
    // The bytes have to be there before the start, since the pin begins to read them from the
    // owner while it starts.
    files_.serve(std::move(sound));
    rmc_audio_local_play_pin_info info;
    info.format = format;
    info.broadcast = broadcast ? 1 : 0;
    info.position_interval = interval;
    info.length = 0;
    tag_pin_dummy* p = rmc_audio_create_local_play_pin(a_.h, &info);
    rmc_audio_pin_start(a_.h, p);
    // Waits until the queued start has run, so callers can check files_.started() at once.
    rmc_audio_count_codecs(a_.h);
    return p;
  }
  std::vector<int16_t> rendered(const char* device, int ms) {
    // The first read throws away what the device has collected, so the result covers just the next
    // ms milliseconds.
    vox::MemoryDeviceRead(device);
    run(ms);
    return vox::MemoryDeviceRead(device);
  }
  // Runs until the owner has seen one more end, at most `ms`; the time it took.
  int64_t run_to_end(int ms) {
    const int64_t t0 = clock_.now();
    // An end that came before this call is already counted here and does not stop the loop.
    // Reaching the limit is not reported, so callers check ends() or the time afterwards.
    const int ends = files_.ends();
    while (files_.ends() == ends && clock_.now() - t0 < ms) run(10);
    return clock_.now() - t0;
  }

  std::unique_ptr<ClockedTiming> timing_;
  FileOwner files_;
};

TEST_F(FilesInACall, AWavBroadcastIsHeardAtBBesideTheMicrophone) {
  run(1000);
  int port = -1;
  const bool with_ffmpeg = voxtest::havePeer("ffmpeg");
  pid_t peer = -1;
  auto dir = voxtest::peerDir("rmc_broadcast_ffmpeg");
  if (with_ffmpeg) {
    peer = voxtest::startPeerOnHeldPortPair(
        [&](int chosen) {
          std::ofstream(dir / "call.sdp")
              << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=rmc\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
              << "m=audio " << chosen << " RTP/AVP 100\r\na=rtpmap:100 speex/16000\r\n";
          return voxtest::startPeer(
              voxtest::withReusableBinds({"ffmpeg", "-hide_banner", "-nostdin", "-protocol_whitelist", "file,udp,rtp",
                                          "-i", (dir / "call.sdp").string(), "-t", "2.5", "-y",
                                          (dir / "out.wav").string()}),
              dir / "ffmpeg.log");
        },
        port, true);
    ASSERT_GT(peer, 0) << voxtest::readText(dir / "ffmpeg.log");
    // From here A's RTP is also copied to ffmpeg's port; zero turns the copy off again.
    a_.mirror_port = static_cast<uint16_t>(port);
  }
  tag_pin_dummy* p = play(wav_tone(440, 3000), 4, true);
  ASSERT_EQ(files_.started(), 1);
  // 300 ms plus the 2000 ms measured stay inside the 3000 ms song, so both tones sound through the
  // whole window; about 700 ms are left for run_to_end().
  run(300);
  const auto at_b = rendered("e2e_b", 2000);
  const auto song = voxtest::measureTone(at_b, 16000, 440);
  const auto mic = voxtest::measureTone(at_b, 16000, 1000);
  EXPECT_GT(song.toneDbfs, -35.0) << song.toneDbfs << " / " << song.restDbfs;
  EXPECT_GT(mic.toneDbfs, -35.0) << mic.toneDbfs << " / " << mic.restDbfs;
  EXPECT_LT(std::abs(song.toneDbfs - mic.toneDbfs), 15.0);
  run_to_end(2000);
  EXPECT_EQ(files_.ends(), 1);
  run(500);
  EXPECT_EQ(files_.ends(), 1);
  const auto positions = files_.position_values();
  ASSERT_GE(positions.size(), 10u);
  // A broadcast reports from 0, so the report at index 3 says 750, whereas a local pin's first
  // report already says one interval.
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], 250 * static_cast<int>(i));
  EXPECT_TRUE(rmc_audio_pin_stop(a_.h, p));
  // After the broadcast B hears the microphone alone.
  const auto after = voxtest::measureTone(rendered("e2e_b", 1000), 16000, 440);
  EXPECT_LT(after.toneDbfs, song.toneDbfs - 30.0);

  if (with_ffmpeg) {
    // Keep sending until the peer has its 2.5 s.
    for (int i = 0; i < 100 && !voxtest::udpPortFree(port); ++i) run(100);
    // The loop above takes the port becoming free as the sign that ffmpeg is done and gives up
    // after 100 steps of 100 ms; ending the copy earlier could leave ffmpeg short of its 2.5 s.
    a_.mirror_port = 0;
    EXPECT_EQ(0, voxtest::waitPeer(peer, std::chrono::seconds(30))) << voxtest::readText(dir / "ffmpeg.log");
    int rate = 0;
    auto pcm = voxtest::readWavFile(dir / "out.wav", rate);
    ASSERT_GE(pcm.size(), static_cast<size_t>(rate)) << voxtest::readText(dir / "ffmpeg.log");
    std::vector<int16_t> part(pcm.begin() + rate / 4, pcm.begin() + rate);
    EXPECT_GT(voxtest::measureTone(part, rate, 440).toneDbfs, -35.0);
    EXPECT_GT(voxtest::measureTone(part, rate, 1000).toneDbfs, -35.0);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(FilesInACall, ASpeexMessagePlaysOnAsDeviceForItsLengthAndIsBroadcastToB) {
  run(500);
  tag_pin_dummy* local = play(kvm_tone(440, 100), 5, false);  // 2 s
  ASSERT_EQ(files_.started(), 1);
  vox::MemoryDeviceRead("e2e_a");
  run_to_end(20000);
  const auto at_a = vox::MemoryDeviceRead("e2e_a");
  EXPECT_EQ(files_.ends(), 1);
  // Its length in what A's device played: the 20 ms windows that carry its
  // tone (a sender thread that fell behind on a busy machine spreads the
  // message out, but plays all of it).
  int windows = 0;
  // 320 samples at 16000 Hz are 20 ms; an incomplete window at the end is left out. 100 windows
  // with the tone make the expected 2000 ms, and the tolerance is five windows.
  for (size_t at = 0; at + 320 <= at_a.size(); at += 320) {
    const std::span<const int16_t> window(at_a.data() + at, 320);
    if (voxtest::powerToDbfs(voxtest::tonePower(window, 16000, 440)) > -35.0) ++windows;
  }
  EXPECT_NEAR(windows * 20, 2000, 100);
  const auto heard = voxtest::measureTone(at_a, 16000, 440);
  EXPECT_GT(heard.toneDbfs, -35.0) << heard.toneDbfs << " / " << heard.restDbfs;
  EXPECT_TRUE(rmc_audio_pin_stop(a_.h, local));
  rmc_audio_release_pin(a_.h, local);

  tag_pin_dummy* sent = play(kvm_tone(440, 150), 5, true);  // 3 s into the call
  run(500);
  const auto at_b = voxtest::measureTone(rendered("e2e_b", 1500), 16000, 440);
  EXPECT_GT(at_b.toneDbfs, -35.0) << at_b.toneDbfs << " / " << at_b.restDbfs;
  run_to_end(3000);
  EXPECT_EQ(files_.ends(), 2);
  EXPECT_TRUE(rmc_audio_pin_stop(a_.h, sent));
}

TEST_F(FilesInACall, AnMp3PlaysLocallyWithItsLength) {
  const auto mp3 = mp3_tone(440, 1500);
  files_.serve(mp3);
  rmc_audio_local_play_pin_info info;
  info.format = 1;
  info.position_interval = 500;
  info.length = static_cast<int>(mp3.size());
  tag_pin_dummy* p = rmc_audio_create_local_play_pin(a_.h, &info);
  rmc_audio_pin_start(a_.h, p);
  rmc_audio_count_codecs(a_.h);
  vox::MemoryDeviceRead("e2e_a");
  const int64_t took = run_to_end(3000);
  EXPECT_NEAR(took, 1500, 100);
  const auto heard = voxtest::measureTone(vox::MemoryDeviceRead("e2e_a"), 16000, 440);
  EXPECT_GT(heard.toneDbfs, -35.0);
  const auto positions = files_.positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions[0].position, 500);
  // MP3 is coded in whole frames, so the reported length comes near 1500 ms but need not equal it.
  for (const auto& pos : positions) EXPECT_NEAR(pos.duration, 1500, 30);
  EXPECT_TRUE(rmc_audio_pin_stop(a_.h, p));
}

}  // namespace
}  // namespace rmcatest
