// ffmpeg as the far end of an audio service: it decodes the service's RTP
// through an SDP file into the captured tone, and its own PCMU, written into
// the service's RTP input pin, is heard on the service's render device.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_rig.h"
#include "engine_peers.h"
#include "engine_streams.h"
#include "media_clock.h"
#include "tone_meter.h"

namespace rmcatest {
namespace {

using namespace voxtest;

// A test here makes one service on devices of its own and joins it by RTP to an ffmpeg process
// that decodes or supplies the sound. service() opens the device pair and starts the service, the
// test body ends it with finish(), and TearDown then destroys the device handles.
class Ffmpeg : public AudioTest {
 protected:
  // A service on a device pair of its own.
  tag_service_handle* service(const char* capture, const char* render, Owner& owner) {
    // The two named devices stand at list positions 2 and 3, which are the numbers passed to
    // open() below; an entry added before them would shift both.
    devices_.setDevices({{"null", 0, true}, {"null", 1, true}, {capture, 0, false}, {render, 1, false}});
    rmc_audio_create_info info = threaded_info();
    info.capture_mask = info.rendering_mask = 3;
    info.capture_device = devices_.open(2);
    info.rendering_device = devices_.open(3);
    handles_ = {info.capture_device, info.rendering_device};
    return started(info, owner);
  }
  void TearDown() override {
    for (auto* h : handles_) devices_.destroy(h);
    AudioTest::TearDown();
  }
  std::vector<tag_service_handle*> handles_;
};

// The context of the output pin's callback. Its address is registered with the service, so it has
// to outlive the sending; the test ends the service with finish() before this object leaves scope.
struct UdpOut {
  UdpTransport udp;
  explicit UdpOut(int port) : udp(port) {}
  static void fn(int code, void* data, void* context) {
    auto* self = static_cast<UdpOut*>(context);
    auto* w = static_cast<rmc_ed_write_data*>(data);
    w->written = code == rmc_pin_event_write_rtp ? self->udp.SendPacket(0, w->data, w->length)
                                                 : self->udp.SendRTCPPacket(0, w->data, w->length);
  }
};

TEST_F(Ffmpeg, DecodesTheServicesRtpToTheTone) {
  if (!havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  fakes::MediaClock clock;
  Owner owner;
  tag_service_handle* a = service("tone:1000", "null\t1", owner);
  int port = -1;
  auto dir = peerDir("rmc_ffmpeg_decode");
  pid_t pid = startPeerOnHeldPortPair(
      [&](int chosen) {
        // The temporary stream closes at the end of this statement, so the SDP with the chosen
        // port is complete on disk before ffmpeg starts and reads it.
        std::ofstream(dir / "call.sdp") << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=rmc\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                        << "m=audio " << chosen << " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        return startPeer(
            withReusableBinds({"ffmpeg", "-hide_banner", "-nostdin", "-protocol_whitelist", "file,udp,rtp", "-i",
                               (dir / "call.sdp").string(), "-t", "3", "-y", (dir / "out.wav").string()}),
            dir / "ffmpeg.log");
      },
      port, true);
  ASSERT_GT(pid, 0) << readText(dir / "ffmpeg.log");

  UdpOut out(port);
  rmc_audio_capture_pin_info ci;
  rmc_audio_transport_output_pin_info oi;
  tag_pin_dummy* cap = rmc_audio_create_capture_pin(a, &ci);
  tag_pin_dummy* pin = rmc_audio_create_transport_output_pin(a, &oi);
  rmc_audio_register_pin_callback(a, pin, UdpOut::fn, &out);
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  ASSERT_TRUE(rmc_audio_update_send_codec(a, pin, &list));
  rmc_audio_pin_start(a, cap);
  rmc_audio_pin_start(a, pin);
  rmc_audio_count_codecs(a);
  // 80 steps of 100 ms make 8 s of media in some 0.4 s of sleeping, well over the 3 s after which
  // ffmpeg's -t ends it.
  for (int t = 0; t < 8000; t += 100) {  // paced lightly so that the peer keeps up
    clock.advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(0, waitPeer(pid, std::chrono::seconds(30))) << readText(dir / "ffmpeg.log");
  rmc_audio_pin_stop(a, pin);
  finish(a);
  int rate = 0;
  auto pcm = readWavFile(dir / "out.wav", rate);
  // The slice below runs from 0.5 s to 2 s, at 8000 Hz samples 4000 to 16000, so two seconds have
  // to be there first.
  ASSERT_GE(pcm.size(), static_cast<size_t>(rate * 2)) << readText(dir / "ffmpeg.log");
  std::vector<int16_t> part(pcm.begin() + rate / 2, pcm.begin() + rate * 2);
  ToneReading r = measureTone(part, rate, 1000);
  EXPECT_GT(r.toneToRestDb(), 20.0) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  // A failed ASSERT returns before this line, so the SDP, log and WAV of such a run stay on disk.
  std::filesystem::remove_all(dir);
}

TEST_F(Ffmpeg, ItsPcmuThroughThePinIsHeard) {
  if (!havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vox::MemoryDeviceReset("rmc_ffmpeg_in");
  fakes::MediaClock clock;
  Owner owner;
  tag_service_handle* b = service("null\t2", "memory:rmc_ffmpeg_in", owner);
  rmc_audio_rendering_pin_info ri;
  rmc_audio_transport_input_pin_info ii;
  tag_pin_dummy* ren = rmc_audio_create_rendering_pin(b, &ri);
  tag_pin_dummy* in = rmc_audio_create_transport_input_pin(b, &ii);
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  ASSERT_TRUE(rmc_audio_update_recv_codec(b, in, &list));
  rmc_audio_pin_start(b, ren);
  rmc_audio_pin_start(b, in);
  rmc_audio_count_codecs(b);

  FfmpegToneHeard got = hearFfmpegTone(clock, "rmc_ffmpeg_in", "rmc_ffmpeg_send", [&](const uint8_t* data, int n) {
    rmc_data d{n, data};
    return rmc_audio_pin_write(in, &d, 0);
  });
  EXPECT_EQ(0, got.exit) << got.log;
  EXPECT_GT(got.taken, 100);
  rmc_audio_pin_stop(b, ren);
  finish(b);
  // 32000 samples at 16000 Hz are exactly two seconds; the whole is measured, with no start cut
  // off as in the decoding test.
  ASSERT_EQ(got.heard.size(), 32000u) << got.log;
  // Played on media time, the packets leave no gap or splice to judge
  // around: two seconds of the tone, clean throughout.
  ToneReading r = measureTone(got.heard, 16000, 440);
  EXPECT_GT(r.toneToRestDb(), 30.0) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  // The ratio above would also pass for a very faint tone over near silence, so the level is
  // checked on its own.
  EXPECT_GT(r.toneDbfs, -30.0);
}

}  // namespace
}  // namespace rmcatest
