// Real peers decode what the engine sends and send what it plays: ffmpeg
// per codec through an SDP file, GStreamer's Speex depayloader, and ffmpeg
// as a sender. Each peer runs unprivileged on 127.0.0.1 and is stopped by pid.
#include <gtest/gtest.h>

#include <atomic>

#include "engine_fixture.h"
#include "engine_peers.h"
#include "engine_streams.h"
#include "file/wav.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

struct PeerCase {
  const char* name;
  Vox_CodecInst codec;
  const char* rtpmap;
  const char* decoder;
  double minToneToRestDb;
};

// Sends `ms` of the engine's 1 kHz tone to port at twice the media's pace:
// a peer kept from running for a while by a busy machine finds what came
// meanwhile in its socket's buffer, where a burst would overflow it.
void sendTone(const Vox_CodecInst& codec, int port, int64_t ms) {
  fakes::MediaClock clock;
  TestEngine a("tone:1000");
  ASSERT_EQ(0, a.base->Init());
  int ch = a.base->CreateChannel();
  UdpTransport udp(port);
  ASSERT_EQ(0, a.net->SetExternalTransport(ch, true, udp));
  ASSERT_EQ(0, a.codec->SetSendCodec(ch, codec));
  ASSERT_EQ(0, a.base->StartSend(ch));
  for (int64_t t = 0; t < ms; t += 100) {
    clock.advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(0, a.net->SetExternalTransport(ch, false, udp));
}

class EngineFfmpeg : public ::testing::TestWithParam<PeerCase> {};

TEST_P(EngineFfmpeg, DecodesTheToneFromAnSdpFile) {
  if (!havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const PeerCase& pc = GetParam();
  int port = -1;
  auto dir = peerDir(std::string("ffmpeg_") + pc.name);
  pid_t pid = startPeerOnHeldPortPair(
      [&](int chosen) {
        std::ofstream(dir / "call.sdp") << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=vox\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                        << "m=audio " << chosen << " RTP/AVP " << pc.codec.pltype << "\r\n"
                                        << "a=rtpmap:" << pc.codec.pltype << " " << pc.rtpmap << "\r\n";
        return startPeer(withReusableBinds({"ffmpeg", "-hide_banner", "-nostdin", "-protocol_whitelist", "file,udp,rtp",
                                            "-c:a", pc.decoder, "-i", (dir / "call.sdp").string(), "-t", "3", "-y",
                                            (dir / "out.wav").string()}),
                         dir / "ffmpeg.log");
      },
      port, true);
  ASSERT_GT(pid, 0) << readText(dir / "ffmpeg.log");
  sendTone(pc.codec, port, 8000);
  EXPECT_EQ(0, waitPeer(pid, std::chrono::seconds(30))) << readText(dir / "ffmpeg.log");
  int rate = 0;
  auto pcm = readWavFile(dir / "out.wav", rate);
  ASSERT_GE(pcm.size(), static_cast<size_t>(rate * 2)) << readText(dir / "ffmpeg.log");
  std::vector<int16_t> tail(pcm.end() - rate * 2, pcm.end());
  ToneReading r = measureTone(tail, rate, 1000);
  EXPECT_GT(r.toneToRestDb(), pc.minToneToRestDb) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  EXPECT_GT(r.toneDbfs, -12.0);
  std::filesystem::remove_all(dir);
}

const PeerCase kPeerCases[] = {
    {"pcmu", codecInst(0, "PCMU", 8000, 160, 64000), "PCMU/8000", "pcm_mulaw", 20},
    {"pcma", codecInst(8, "PCMA", 8000, 160, 64000), "PCMA/8000", "pcm_alaw", 20},
    {"speex8", codecInst(97, "speex", 8000, 160, 11000), "speex/8000", "libspeex", 14},
    {"speex16", codecInst(100, "speex", 16000, 320, 22000), "speex/16000", "libspeex", 20},
};
INSTANTIATE_TEST_SUITE_P(Codecs, EngineFfmpeg, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& row) { return std::string(row.param.name); });

// ffmpeg's RTP reader knows no G.729 payload type; its raw G.729 reader
// takes the payloads as the engine sent them.
TEST(EngineFfmpeg, DecodesTheG729Payloads) {
  if (!havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  auto dir = peerDir("ffmpeg_g729");
  {
    fakes::MediaClock clock;
    TestEngine a("tone:1000");
    ASSERT_EQ(0, a.base->Init());
    int ch = a.base->CreateChannel();
    LoopLink link(clock, nullptr, 0);
    ASSERT_EQ(0, a.net->SetExternalTransport(ch, true, link));
    ASSERT_EQ(0, a.codec->SetSendCodec(ch, codecInst(18, "G729", 8000, 160, 8000)));
    ASSERT_EQ(0, a.base->StartSend(ch));
    clock.advance(3000);
    std::ofstream out(dir / "tone.g729", std::ios::binary);
    for (auto& p : link.sentRtp()) {
      ASSERT_EQ(18, p.header.payloadType);
      ASSERT_EQ(20u, p.payload.size());  // two 10-byte frames
      out.write(reinterpret_cast<const char*>(p.payload.data()), static_cast<std::streamsize>(p.payload.size()));
    }
  }
  pid_t pid = startPeer({"ffmpeg", "-hide_banner", "-nostdin", "-f", "g729", "-i", (dir / "tone.g729").string(), "-y",
                         (dir / "out.wav").string()},
                        dir / "ffmpeg.log");
  EXPECT_EQ(0, waitPeer(pid, std::chrono::seconds(30))) << readText(dir / "ffmpeg.log");
  int rate = 0;
  auto pcm = readWavFile(dir / "out.wav", rate);
  ASSERT_GE(pcm.size(), 16000u) << readText(dir / "ffmpeg.log");
  std::vector<int16_t> tail(pcm.end() - 16000, pcm.end());
  ToneReading r = measureTone(tail, rate, 1000);
  EXPECT_GT(r.toneToRestDb(), 20.0) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  std::filesystem::remove_all(dir);
}

TEST(EngineGstreamer, SpeexDepayloaderAgrees) {
  if (!havePeer("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  int port = -1;
  auto dir = peerDir("gst");
  const auto out = dir / "out.wav";
  // Unbuffered, so the file's size tells how much the peer has decoded.
  pid_t pid = startGstOnHeldPortPair([&](int chosen) -> std::vector<std::string> {
    return {"udpsrc", "port=" + std::to_string(chosen),
            "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=SPEEX,payload=97", "!",
            "rtpjitterbuffer", "!", "rtpspeexdepay", "!", "speexdec", "!", "wavenc", "!", "filesink",
            "buffer-mode=unbuffered", "location=" + out.string()};
  }, dir / "gst.log", port, false);
  ASSERT_GT(pid, 0) << readText(dir / "gst.log");
  sendTone(codecInst(97, "speex", 8000, 160, 11000), port, 3000);
  // The peer is ended once it has written two of the three seconds (16-bit
  // mono at 8 kHz after the 44-byte header), however long a busy machine
  // takes: an end-of-stream sooner would drop what still waits in its
  // socket, unread.
  const std::uintmax_t twoSeconds = 44 + 2 * 8000 * 2;
  EXPECT_TRUE(waitWhilePeerRuns(pid, [&] {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(out, ec);
    return !ec && size >= twoSeconds;
  }, std::chrono::seconds(60))) << readText(dir / "gst.log");
  // -e: the interrupt sends end-of-stream, so the WAV header is finished.
  EXPECT_EQ(0, endPeer(pid, SIGINT)) << readText(dir / "gst.log");
  int rate = 0;
  auto pcm = readWavFile(out, rate);
  ASSERT_GE(pcm.size(), static_cast<size_t>(rate)) << readText(dir / "gst.log");
  std::vector<int16_t> tail(pcm.end() - rate, pcm.end());
  ToneReading r = measureTone(tail, rate, 1000);
  EXPECT_GT(r.toneToRestDb(), 14.0) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  std::filesystem::remove_all(dir);
}

TEST(EngineFfmpeg, ItsRtpIsHeardOnTheEngine) {
  if (!havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vox::MemoryDeviceReset("ffmpeg_in");
  fakes::MediaClock clock;
  TestEngine b("null", "memory:ffmpeg_in");
  ASSERT_EQ(0, b.base->Init());
  int ch = b.base->CreateChannel();
  ASSERT_EQ(0, b.base->StartPlayout(ch));
  FfmpegToneHeard got = hearFfmpegTone(clock, "ffmpeg_in", "ffmpeg_send", [&](const uint8_t* data, int n) {
    return b.net->ReceivedRTPPacket(ch, data, n) == 0;
  });
  EXPECT_EQ(0, got.exit) << got.log;
  EXPECT_GT(got.taken, 100);
  EXPECT_EQ(got.received, static_cast<size_t>(got.taken));
  ASSERT_EQ(got.heard.size(), 32000u) << got.log;
  // Played on media time, the packets leave no gap or splice to judge
  // around: two seconds of the tone, clean throughout.
  ToneReading r = measureTone(got.heard, 16000, 440);
  EXPECT_GT(r.toneToRestDb(), 30.0) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  EXPECT_GT(r.toneDbfs, -30.0);
}

}  // namespace
}  // namespace voxtest
