// The engine's RTP: packets within the MTU, a marker closing each frame, one
// timestamp per frame at 90 kHz; bad input of any kind dropped and counted.
#include "rtp/rtp_packet.h"
#include "video_fixture.h"

using namespace video_test;

TEST_F(VideoCallFixture, PacketsFitTheMtuAndMarkersCloseFrames) {
  for (int mtu : {1200, 500}) {
    ASSERT_EQ(engine->VoxVideo_SetMTU(tx, mtu), 0);
    for (const char* codec : {"LSVX", "H264", "H263"}) {
      {
        std::lock_guard lock(toRx->mutex);
        toRx->rtp.clear();
      }
      const bool cif = std::string(codec) == "H263";
      startSending(codecNamed(engine, codec, cif ? 352 : 640, cif ? 288 : 480));
      runInStep(340);
      std::lock_guard lock(toRx->mutex);
      ASSERT_GT(toRx->rtp.size(), 10u) << codec;
      std::vector<uint32_t> frameStamps;
      uint32_t ssrc = 0;
      for (size_t i = 0; i < toRx->rtp.size(); ++i) {
        const auto& bytes = toRx->rtp[i];
        EXPECT_LE(static_cast<int>(bytes.size()), mtu) << codec;
        const vox::RtpParse p = vox::parseRtp(bytes);
        ASSERT_TRUE(p);
        const vox::RtpHeader& h = p.packet.header;
        if (i == 0) ssrc = h.ssrc;
        EXPECT_EQ(h.ssrc, ssrc);
        if (i + 1 < toRx->rtp.size()) {
          const vox::RtpParse next = vox::parseRtp(toRx->rtp[i + 1]);
          EXPECT_EQ(static_cast<uint16_t>(h.sequence + 1), next.packet.header.sequence);
          // The marker sits exactly where the timestamp changes.
          EXPECT_EQ(h.marker, h.timestamp != next.packet.header.timestamp) << codec << " packet " << i;
        }
        if (h.marker) frameStamps.push_back(h.timestamp);
      }
      for (size_t k = 1; k < frameStamps.size(); ++k) EXPECT_EQ(frameStamps[k] - frameStamps[k - 1], 3000u);
    }
  }
}

// H.264 at 640x480, its configuration text naming packetization mode 0 when `mode0`.
static VoxVideo_CodecInst h264InMode(VoxVideoEngine* engine, bool mode0) {
  VoxVideo_CodecInst codec = codecNamed(engine, "H264", 640, 480);
  if (mode0) {
    const std::string text = "packetization-mode=0";
    std::copy(text.begin(), text.end(), codec.configParameters);
    codec.configParameterSize = static_cast<unsigned char>(text.size());
  }
  return codec;
}

// A send codec "H264" whose configuration text names packetization mode 0
// goes in single NAL units within the MTU (a peer in that mode reads no
// FU-A, type 28); without it large NAL units go in FU-A fragments.
TEST_F(VideoCallFixture, H264InMode0SendsNoFragments) {
  ASSERT_EQ(engine->VoxVideo_SetMTU(tx, 500), 0);
  for (const bool mode0 : {false, true}) {
    SCOPED_TRACE(mode0 ? "mode 0" : "mode 1");
    {
      std::lock_guard lock(toRx->mutex);
      toRx->rtp.clear();
    }
    const VoxVideo_CodecInst codec = h264InMode(engine, mode0);
    const int rendered = remote.count();
    startSending(codec);
    runInStep(340);
    EXPECT_GT(remote.count(), rendered + 5) << "the pictures are decoded";
    std::lock_guard lock(toRx->mutex);
    ASSERT_GT(toRx->rtp.size(), 10u);
    size_t fragments = 0;
    for (const auto& bytes : toRx->rtp) {
      const vox::RtpParse p = vox::parseRtp(bytes);
      ASSERT_TRUE(p);
      ASSERT_FALSE(p.packet.payload.empty());
      const int type = p.packet.payload[0] & 0x1F;
      if (type == 28) ++fragments;
      else EXPECT_TRUE(type >= 1 && type <= 23) << "NAL type " << type;
      EXPECT_LE(bytes.size(), 500u);
    }
    if (mode0) EXPECT_EQ(fragments, 0u);
    else EXPECT_GT(fragments, 0u) << "the key picture outgrows one packet";
  }
}

// A packet the transport refuses takes no sequence number: the packets that
// went run without a gap (a receiver counts a gap as a loss, asks for it,
// and in mode 0 each is a lost slice), the sender's count is theirs, and a
// picture that went incomplete is followed by a key frame.
TEST_F(VideoCallFixture, APacketTheTransportRefusesTakesNoSequenceNumber) {
  ASSERT_EQ(engine->VoxVideo_SetMTU(tx, 500), 0);
  for (const bool mode0 : {false, true}) {
    SCOPED_TRACE(mode0 ? "mode 0" : "mode 1");
    {
      std::lock_guard lock(toRx->mutex);
      toRx->rtp.clear();
      toRx->refused = 0;
      toRx->refuse = [](size_t offered) { return offered % 9 == 4; };
    }
    VoxVideo_FrameStatistics before;
    engine->VoxVideo_GetFrameStatistics(tx, before);
    VoxVideo_CallStatistics counted;
    engine->VoxVideo_RTCPStat(tx, counted, nullptr);
    const unsigned sentBefore = counted.packetsSent;
    const VoxVideo_CodecInst codec = h264InMode(engine, mode0);
    startSending(codec);
    runLossy(1000);
    ASSERT_EQ(engine->VoxVideo_StopSend(tx), 0);
    runLossy(100);
    VoxVideo_FrameStatistics after;
    engine->VoxVideo_GetFrameStatistics(tx, after);
    engine->VoxVideo_RTCPStat(tx, counted, nullptr);
    std::lock_guard lock(toRx->mutex);
    toRx->refuse = nullptr;
    ASSERT_GT(toRx->refused, 3u);
    ASSERT_GT(toRx->rtp.size(), 20u);
    EXPECT_EQ(counted.packetsSent - sentBefore, toRx->rtp.size());
    for (size_t i = 1; i < toRx->rtp.size(); ++i) {
      const vox::RtpParse prev = vox::parseRtp(toRx->rtp[i - 1]);
      const vox::RtpParse next = vox::parseRtp(toRx->rtp[i]);
      ASSERT_TRUE(prev && next);
      EXPECT_EQ(static_cast<uint16_t>(prev.packet.header.sequence + 1), next.packet.header.sequence) << "packet " << i;
    }
    EXPECT_GT(after.sentKeyFrames - before.sentKeyFrames, 1u) << "a key frame after a refused packet";
  }
}

TEST_F(VideoCallFixture, BadPacketsAreDroppedAndCounted) {
  const int before = vox::video_knobs::PacketsDropped();
  std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(11, 0x80),
      std::vector<uint8_t>(65536, 0x80),
      {0x40, 123, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00},       // version 1
      {0x80, 123, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},                   // no payload
      {0x80, 100, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00},       // unregistered type
      {0x8F, 123, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00},       // CSRCs past the end
      {0xA0, 123, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00, 0x09}, // padding past the end
  };
  ASSERT_EQ(engine->VoxVideo_SetReceiveCodec(rx, codecNamed(engine, "LSVX", 640, 480), 0), 0);
  ASSERT_EQ(engine->VoxVideo_SetReceiveCodec(rx, codecNamed(engine, "H264", 640, 480), 0), 0);
  for (const auto& b : bad) engine->VoxVideo_ReceivedRTPPacket(rx, b.data(), static_cast<int>(b.size()));
  // Payloads the formats refuse, as whole one-packet frames with the marker.
  std::vector<std::vector<uint8_t>> frames = {
      {0x90},                        // VP8: cut descriptor
      {0x90, 0x80, 0x80},            // VP8: cut picture id
      {0x7C, 0x05, 0x11},            // H.264: FU-A without start
      {0x78, 0x00, 0x09, 0x67},      // H.264: STAP-A length past the end
      {0x34, 0x00},                  // H.263: cut mode A header
  };
  const uint8_t types[] = {123, 123, 126, 126, 34};
  uint16_t seq = 100;
  for (size_t i = 0; i < frames.size(); ++i) {
    vox::RtpHeader h;
    h.payloadType = types[i];
    h.sequence = seq++;
    h.timestamp = static_cast<uint32_t>(i * 3000);
    h.ssrc = 77;
    h.marker = true;
    std::vector<uint8_t> out(12 + frames[i].size());
    ASSERT_GT(vox::buildRtp(h, frames[i], out), 0);
    engine->VoxVideo_ReceivedRTPPacket(rx, out.data(), static_cast<int>(out.size()));
  }
  // RTCP of bad shapes (RTCP on).
  ASSERT_EQ(engine->VoxVideo_EnableRTCP(rx, 1), 0);
  std::vector<std::vector<uint8_t>> rtcp = {
      {0x81},
      {0x81, 205, 0x00, 0x09, 0, 0, 0, 1},                                 // length past the end
      {0x81, 205, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2},                     // NACK without FCI
      {0x81, 206, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0},         // PLI with FCI
      std::vector<uint8_t>(65536 + 4, 0x80),
  };
  for (const auto& b : rtcp) engine->VoxVideo_ReceivedRTCPPacket(rx, b.data(), static_cast<int>(b.size()));
  clock.advance(500);
  EXPECT_TRUE(waitFor([&] { return vox::video_knobs::PacketsDropped() - before >= 17; }))
      << vox::video_knobs::PacketsDropped() - before;
  EXPECT_EQ(remote.count(), 0);
  // The channel still works.
  startSending(codecNamed(engine, "LSVX", 640, 480));
  runInStep(200);
  EXPECT_GT(remote.count(), 3);
}
