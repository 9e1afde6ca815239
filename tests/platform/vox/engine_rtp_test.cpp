// What the engine puts on the wire: RTP header fields, DTX with comfort
// noise and the marker, codec switches while sending, RFC 4733 events, RTCP
// reports, and what it does with received events.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "engine_fixture.h"
#include "rtp/rtcp.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

using RtpPair = EnginePair;

struct HeaderCase {
  const char* name;
  Vox_CodecInst codec;
  uint32_t timestampStep;
};

class EngineRtpHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(EngineRtpHeader, SequenceAndTimestampGrowPerPacket) {
  const HeaderCase& hc = GetParam();
  RtpPair p;
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, hc.codec));
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(1000);
  auto sent = p.ab.sentRtp();
  ASSERT_GE(sent.size(), 45u);
  EXPECT_TRUE(sent[0].header.marker);
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(hc.codec.pltype, sent[i].header.payloadType);
    EXPECT_EQ(static_cast<uint16_t>(sent[i - 1].header.sequence + 1), sent[i].header.sequence);
    EXPECT_EQ(sent[i - 1].header.timestamp + hc.timestampStep, sent[i].header.timestamp);
    EXPECT_EQ(sent[0].header.ssrc, sent[i].header.ssrc);
    EXPECT_FALSE(sent[i].header.marker);
    EXPECT_EQ(20, sent[i].sentMs - sent[i - 1].sentMs);
  }
}

const HeaderCase kHeaderCases[] = {
    {"pcmu", codecInst(0, "PCMU", 8000, 160, 64000), 160},
    {"g729", codecInst(18, "G729", 8000, 160, 8000), 160},
    {"speex16", codecInst(100, "speex", 16000, 320, 22000), 320},
};
INSTANTIATE_TEST_SUITE_P(Codecs, EngineRtpHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(EngineRtp, SendCodecSwitchesWhileSending) {
  RtpPair p;
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(200);
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(8, "PCMA", 8000, 160, 64000)));
  p.run(200);
  auto sent = p.ab.sentRtp();
  ASSERT_GE(sent.size(), 18u);
  EXPECT_EQ(0, sent.front().header.payloadType);
  EXPECT_EQ(8, sent.back().header.payloadType);
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(static_cast<uint16_t>(sent[i - 1].header.sequence + 1), sent[i].header.sequence);
  }
  Vox_CodecInst now{};
  ASSERT_EQ(0, p.a.codec->GetSendCodec(p.cha, now));
  EXPECT_STREQ("PCMA", now.plname);
}

TEST(EngineRtp, DtxSendsComfortNoiseAndMarksTheNextTalkspurt) {
  vox::MemoryDeviceReset("dtx_a");
  RtpPair p("memory:dtx_a");
  auto tone = makeTone(16000, 1000, 500, -10);
  std::vector<int16_t> silence(16000, 0);
  vox::MemoryDeviceWrite("dtx_a", tone.data(), tone.size());
  vox::MemoryDeviceWrite("dtx_a", silence.data(), silence.size());
  vox::MemoryDeviceWrite("dtx_a", tone.data(), tone.size());
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(97, "speex", 8000, 160, 11000)));
  ASSERT_EQ(0, p.a.codec->SetVADStatus(p.cha, true));
  ASSERT_EQ(0, p.a.codec->SetSendCNPayloadType(p.cha, 13, 8000));
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(2000);
  auto sent = p.ab.sentRtp();
  // A marker goes on the first packet and on every packet after a stretch
  // without speech packets (the codec may send a keep-alive frame within the
  // silence, which starts a talkspurt of its own); never elsewhere.
  size_t cn = 0, speech = 0;
  bool afterGap = true;
  bool markedTalkspurt = false;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& h = sent[i].header;
    if (h.payloadType == 13) {
      ++cn;
      afterGap = true;
      continue;
    }
    ++speech;
    EXPECT_EQ(afterGap, h.marker) << "packet " << i;
    if (afterGap && i > 0 && sent[i].payload.size() > 20) markedTalkspurt = true;
    afterGap = false;
  }
  EXPECT_GE(cn, 2u);
  EXPECT_LT(speech, 70u) << "the silence went out as speech";
  EXPECT_TRUE(markedTalkspurt) << "the speech after the silence has no marker";
}

// A packet the transport refuses (the peer's port answered ICMP port
// unreachable) takes no sequence number: those that went run without a gap,
// with their timestamps on the media clock, and the sender's counts are
// theirs. Speech, comfort noise and events alike.
TEST(EngineRtp, APacketTheTransportRefusesTakesNoSequenceNumber) {
  vox::MemoryDeviceReset("refused_a");
  RtpPair p("memory:refused_a");
  auto tone = makeTone(16000, 1000, 600, -10);
  std::vector<int16_t> silence(16000 * 3 / 5, 0);
  vox::MemoryDeviceWrite("refused_a", tone.data(), tone.size());
  vox::MemoryDeviceWrite("refused_a", silence.data(), silence.size());
  vox::MemoryDeviceWrite("refused_a", tone.data(), tone.size());
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, p.a.codec->SetVADStatus(p.cha, true));
  ASSERT_EQ(0, p.a.rtcp->SetRTCPStatus(p.cha, true));
  // Every third packet, and a stretch of twenty in a row (a closed port).
  p.ab.setRefusal([](size_t offered) { return offered % 3 == 1 || (offered >= 40 && offered < 60); });
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(1000);
  ASSERT_EQ(0, p.a.dtmf->SendDTMF(p.cha, 5, true, 160, 10));
  p.run(800);
  auto sent = p.ab.sentRtp();
  ASSERT_GT(p.ab.refused(), 30u);
  ASSERT_GT(sent.size(), 25u);
  std::set<int> types;
  for (size_t i = 1; i < sent.size(); ++i) {
    types.insert(sent[i].header.payloadType);
    EXPECT_EQ(static_cast<uint16_t>(sent[i - 1].header.sequence + 1), sent[i].header.sequence) << "packet " << i;
    EXPECT_GE(static_cast<int32_t>(sent[i].header.timestamp - sent[i - 1].header.timestamp), 0) << "packet " << i;
  }
  EXPECT_EQ(types, (std::set<int>{0, 13, 106})) << "speech, comfort noise and an event went";
  VoxRTCPStatistics stats{};
  ASSERT_EQ(0, p.a.rtcp->GetRTCPStatistics(p.cha, stats));
  EXPECT_EQ(stats.packetsSent, sent.size()) << "the sender counts what went";
}

class DtmfRecorder : public VoxVEDTMFCallback {
 public:
  void OnDTMFEvent(short, short eventCode, bool inBand) override {
    std::lock_guard lock(mutex);
    events.push_back(eventCode);
    lastInBand = inBand;
  }
  std::mutex mutex;
  std::vector<int> events;
  bool lastInBand = true;
};

TEST(EngineRtp, OutOfBandDtmfIsOneEventWithThreeEndPackets) {
  RtpPair p;
  DtmfRecorder recorder;
  ASSERT_EQ(0, p.b.dtmf->SetDTMFDetection(p.chb, true, &recorder));
  ASSERT_EQ(0, p.b.codec->SetRecPayloadType(p.chb, codecInst(101, "telephone-event", 8000, 160, 0)));
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, p.a.dtmf->SetSendDTMFPayloadType(p.cha, 101));
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(200);
  ASSERT_EQ(0, p.a.dtmf->SendDTMF(p.cha, 5, true, 160, 10));
  p.run(600);

  auto sent = p.ab.sentRtp();
  std::vector<SentPacket> events;
  size_t first = SIZE_MAX, last = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].header.payloadType != 101) continue;
    events.push_back(sent[i]);
    first = std::min(first, i);
    last = i;
  }
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(last - first + 1, events.size()) << "speech went out during the event";
  EXPECT_TRUE(events[0].header.marker);
  int ends = 0;
  uint16_t lastDuration = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    vox::TelephoneEvent ev;
    ASSERT_TRUE(vox::parseTelephoneEvent(events[i].payload, ev));
    EXPECT_EQ(5, ev.event);
    EXPECT_EQ(10, ev.volume);
    EXPECT_EQ(events[0].header.timestamp, events[i].header.timestamp);
    if (i > 0) {
      EXPECT_FALSE(events[i].header.marker);
    }
    EXPECT_GE(ev.duration, lastDuration);
    lastDuration = ev.duration;
    if (ev.end) ++ends;
  }
  EXPECT_EQ(3, ends);
  EXPECT_EQ(1280, lastDuration);
  p.b.base->Terminate();  // flushes the callback thread
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(std::vector<int>{5}, recorder.events);
  EXPECT_FALSE(recorder.lastInBand);
}

// Telephone events run at the clock of the voice they go with: a receiver
// takes them under the number given for any rate, beside wide-band speech.
TEST(EngineRtp, EventsAtTheWideBandClockAreReceived) {
  RtpPair p;
  DtmfRecorder recorder;
  ASSERT_EQ(0, p.b.dtmf->SetDTMFDetection(p.chb, true, &recorder));
  const Vox_CodecInst speech = codecInst(96, "speex", 16000, 320, 22000);
  ASSERT_EQ(0, p.b.codec->SetRecPayloadType(p.chb, codecInst(97, "telephone-event", 16000, 320, 0)));
  p.call(speech);
  ASSERT_EQ(0, p.a.dtmf->SetSendDTMFPayloadType(p.cha, 97));
  p.run(200);
  ASSERT_EQ(0, p.a.dtmf->SendDTMF(p.cha, 7, true, 160, 10));
  p.run(600);
  p.b.base->Terminate();  // flushes the callback thread
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(std::vector<int>{7}, recorder.events);
}

TEST(EngineRtp, InBandDtmfIsTheTonePairNearMinus10Db) {
  RtpPair p("null", "memory:dtmf_b");
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, p.b.base->StartPlayout(p.chb));
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(300);
  vox::MemoryDeviceRead("dtmf_b");
  ASSERT_EQ(0, p.a.dtmf->SendDTMF(p.cha, 5, false, 400, 10));
  p.run(500);
  auto out = vox::MemoryDeviceRead("dtmf_b");
  // The middle of the tone, after the jitter buffer's delay.
  ASSERT_GE(out.size(), 8000u);
  std::vector<int16_t> mid(out.begin() + 2400, out.begin() + 4800);
  double low = tonePower(mid, 16000, 770);
  double high = tonePower(mid, 16000, 1336);
  EXPECT_NEAR(powerToDbfs(low + high), -10.0, 2.0);
  EXPECT_NEAR(powerToDbfs(low), powerToDbfs(high), 2.0);
}

TEST(EngineRtp, RtcpReportsMatchTheLinkAndStopWhenSwitchedOff) {
  RtpPair p("tone:1000", "null", LinkImpairment{0.0, 0.05, 0.0});
  ASSERT_EQ(0, p.a.codec->SetSendCodec(p.cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, p.a.rtcp->SetRTCPStatus(p.cha, true));
  ASSERT_EQ(0, p.b.rtcp->SetRTCPStatus(p.chb, true));
  ASSERT_EQ(0, p.a.base->StartSend(p.cha));
  p.run(16000);

  int srs = 0;
  for (auto& s : p.ab.sent()) {
    if (!s.rtcp) continue;
    auto parsed = vox::parseRtcp(s.bytes);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed.compound.hasSenderInfo);
    EXPECT_GT(parsed.compound.sender.packetCount, 0u);
    ++srs;
  }
  EXPECT_GE(srs, 2);
  EXPECT_LE(srs, 6);
  // B's receiver reports about A's stream.
  std::vector<vox::ReportBlock> blocks;
  std::vector<int64_t> at;
  for (auto& s : p.ba.sent()) {
    if (!s.rtcp) continue;
    auto parsed = vox::parseRtcp(s.bytes);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed.compound.hasSenderInfo);
    ASSERT_EQ(1u, parsed.compound.blockCount);
    blocks.push_back(parsed.compound.blocks[0]);
    at.push_back(s.sentMs);
  }
  ASSERT_GE(blocks.size(), 2u);
  const vox::ReportBlock& lastBlock = blocks.back();
  EXPECT_EQ(p.ab.sentRtp()[0].header.ssrc, lastBlock.ssrc);
  // The last report against what the link carried before it: the highest
  // sequence B had received (the link carries a packet on the step after it
  // was sent, after the engines' ticks of that step, so B's report at T has
  // what was sent up to T - 20 ms, less what the link lost), the drops, a
  // small jitter (the link has none).
  auto rtp = p.ab.sentRtp();
  uint16_t highest = rtp[0].header.sequence;
  for (auto& s : rtp) {
    if (!s.dropped && s.sentMs + 20 <= at.back()) highest = s.header.sequence;
  }
  EXPECT_EQ(highest, static_cast<uint16_t>(lastBlock.extendedHighestSeq & 0xFFFF));
  EXPECT_GT(lastBlock.cumulativeLost, 0);
  EXPECT_LE(lastBlock.cumulativeLost, p.ab.dropped());
  EXPECT_LT(lastBlock.jitter, 80u);
  VoxRTCPStatistics stats{};
  ASSERT_EQ(0, p.a.rtcp->GetRTCPStatistics(p.cha, stats));
  EXPECT_GE(stats.rttMs, 0);
  EXPECT_LT(stats.rttMs, 100);
  EXPECT_GT(stats.remoteCumulativeLost, 0u);

  ASSERT_EQ(0, p.a.rtcp->SetRTCPStatus(p.cha, false));
  size_t before = p.ab.sent().size() - p.ab.sentRtp().size();
  p.run(12000);
  size_t after = p.ab.sent().size() - p.ab.sentRtp().size();
  EXPECT_EQ(before, after);
}

// The channel figures count what they name: packets and payload octets each
// way, the receiver's over exactly the packets the link delivered.
TEST(EngineRtp, StatisticsCountThePacketsAndPayloadOctetsEachWay) {
  RtpPair p("tone:1000", "null", LinkImpairment{0.0, 0.1, 0.0});
  p.call(codecInst(98, "speex", 8000, 320, 11000));
  p.run(4000);
  ASSERT_EQ(0, p.a.base->StopSend(p.cha));
  p.run(200);  // what is on the link arrives
  uint32_t packets = 0, octets = 0, delivered = 0, deliveredOctets = 0;
  for (const auto& s : p.ab.sentRtp()) {
    ++packets;
    octets += static_cast<uint32_t>(s.payload.size());
    if (s.dropped) continue;
    ++delivered;
    deliveredOctets += static_cast<uint32_t>(s.payload.size());
  }
  ASSERT_GT(packets, 50u);
  ASSERT_GT(p.ab.dropped(), 0);
  VoxRTCPStatistics sender{}, receiver{};
  ASSERT_EQ(0, p.a.rtcp->GetRTCPStatistics(p.cha, sender));
  ASSERT_EQ(0, p.b.rtcp->GetRTCPStatistics(p.chb, receiver));
  EXPECT_EQ(sender.packetsSent, packets);
  EXPECT_EQ(sender.octetsSent, octets);
  EXPECT_EQ(receiver.packetsReceived, delivered);
  EXPECT_EQ(receiver.octetsReceived, deliveredOctets);
}

// Every sender report names the SSRC of the RTP stream it describes (the
// first four bytes after the header are the RTP packets' bytes 8..11), and a
// receiver that gets a report from a source it has never heard of (an SR with
// a foreign SSRC) goes on rendering the live RTP source.
TEST(EngineRtp, SenderReportsNameTheirRtpSourceAndForeignReportsLeaveTheStreamPlaying) {
  RtpPair p("tone:1000", "memory:rtcp_foreign");
  ASSERT_EQ(0, p.a.rtcp->SetRTCPStatus(p.cha, true));
  ASSERT_EQ(0, p.b.rtcp->SetRTCPStatus(p.chb, true));
  p.call(codecInst(0, "PCMU", 8000, 160, 64000));
  p.run(16000);
  const auto rtp = p.ab.sentRtp();
  ASSERT_FALSE(rtp.empty());
  const std::vector<uint8_t> rtpSsrc(rtp[0].bytes.begin() + 8, rtp[0].bytes.begin() + 12);
  int srs = 0;
  for (const auto& s : p.ab.sent()) {
    if (!s.rtcp) continue;
    ASSERT_GE(s.bytes.size(), 8u);
    EXPECT_EQ(200, s.bytes[1]) << "a sending channel reports with SR";
    EXPECT_EQ(rtpSsrc, std::vector<uint8_t>(s.bytes.begin() + 4, s.bytes.begin() + 8));
    ++srs;
  }
  EXPECT_GE(srs, 2);

  vox::RtcpCompound foreign;
  foreign.ssrc = rtp[0].header.ssrc ^ 0x5A5A5A5Au;
  foreign.hasSenderInfo = true;
  foreign.sender.ntp = 0x0123456789ABCDEFull;
  foreign.sender.rtpTimestamp = 12345;
  foreign.sender.packetCount = 99;
  foreign.sender.octetCount = 9900;
  foreign.setCname("someone-else@127.0.0.1");
  std::vector<uint8_t> report(200);
  const int n = vox::buildRtcp(foreign, report);
  ASSERT_GT(n, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, p.b.net->ReceivedRTCPPacket(p.chb, report.data(), n));
    p.run(1000);
  }
  const auto out = vox::MemoryDeviceRead("rtcp_foreign");
  ASSERT_GE(out.size(), 16000u);
  // The last second, after the last foreign report.
  const std::vector<int16_t> tail(out.end() - 16000, out.end());
  const ToneReading heard = measureTone(tail, 16000, 1000.0);
  EXPECT_GT(heard.toneDbfs, -20.0);
  EXPECT_GT(heard.toneToRestDb(), 20.0);
  VoxRTCPStatistics stats{};
  ASSERT_EQ(0, p.b.rtcp->GetRTCPStatistics(p.chb, stats));
  EXPECT_EQ(0u, stats.cumulativeLost);
}

}  // namespace
}  // namespace voxtest
