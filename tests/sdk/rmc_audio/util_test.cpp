// The channel utilities, the codec conversions and capability table, the
// recording-format codecs, the packet trace and the statistics texts.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_audio_devices.h"
#include "kcl/callstat.h"
#include "log_capture.h"
#include "vox_audio_eng.h"
#include "vox_audio_stats.h"
#include "vox_audio_util.h"

namespace rmc_audio {
namespace {

// Checks the channel helpers against a real engine manager on fake audio devices. Most fixture
// tests set something through a helper and read it back through the engine's own interfaces, or
// make a call fail by a knob and look at the exception and the captured log. The members are built
// in the order declared, so the log capture and devices exist before the manager and outlive it.
// TearDown clears the knobs, so a failure set in one test does not reach the next. The plain tests
// need no engine.
class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = VoxVEBase::GetInterface(manager_.engine());
    channel_ = base_->CreateChannel();
  }
  void TearDown() override {
    base_->DeleteChannel(channel_);
    base_->Release();
    vox::knobs::ClearFailures();
  }
  // Pairs GetInterface with Release, also when an ASSERT leaves the test early. The destructor
  // uses p unchecked, so the interface must exist, and a copy would release it twice.
  template <class I>
  struct held {
    explicit held(VoxVoiceEngine* e) : p(I::GetInterface(e)) {}
    ~held() { p->Release(); }
    I* operator->() { return p; }
    I* p;
  };

  kcltest::LogCapture log_;
  fakes::FakeAudioDevices devices_;
  rmc_audio_create_info info_;
  vox_engine_manager manager_{"null", "null", 0, 0, info_};
  VoxVEBase* base_ = nullptr;
  int channel_ = -1;
};

TEST_F(Utilities, EchoAgcAndVadReachTheEngineAsTheRecordsSay) {
  util::vox u(&manager_, channel_);
  held<VoxVEVQE> vqe(manager_.engine());
  struct EchoCase {
    int mode, suppression;
    bool enabled;
    int kit_mode;
  };
  // Echo control is on when either field is non-zero, and a set suppression picks kit mode 4
  // instead of 3. Mode 7 shows that other non-zero modes count as on.
  for (const EchoCase& c : {EchoCase{0, 0, false, 3}, EchoCase{0, 1, true, 4}, EchoCase{1, 0, true, 3},
                            EchoCase{7, 1, true, 4}}) {
    u.set_echo_info({c.mode, c.suppression});
    // Starts as the opposite of what is expected, so a status call that wrote nothing would fail
    // the check.
    bool en = !c.enabled;
    int mode = 0, aes = -1, attn = 0;
    vqe->GetECStatus(en, mode, aes, attn);
    EXPECT_EQ(en, c.enabled) << c.mode << "," << c.suppression;
    EXPECT_EQ(mode, c.kit_mode);
    EXPECT_EQ(aes, 0);
    EXPECT_EQ(attn, 28);
  }
  u.set_agc_info({2});
  bool agc = false;
  int agc_mode = -1;
  vqe->GetAGCStatus(agc, agc_mode);
  EXPECT_TRUE(agc);
  EXPECT_EQ(agc_mode, 0);

  u.set_vad_info({5, 2, 1});
  held<VoxVECodec> codec(manager_.engine());
  bool vad = false, dtx_off = false;
  int vad_mode = 0;
  codec->GetVADStatus(channel_, vad, vad_mode, dtx_off);
  EXPECT_TRUE(vad);
  EXPECT_EQ(vad_mode, 2);
  EXPECT_TRUE(dtx_off);
}

TEST_F(Utilities, FailedKitCallsRaiseWithTheirTexts) {
  util::vox u(&manager_, channel_);
  vox::knobs::FailOperation("SetInputMute", 0, 8009);
  try {
    u.mute(true);
    FAIL();
  } catch (const kcl::exception& e) {
    // The text names VoxVE_MuteMic although the failing operation is SetInputMute, and it ends
    // with the code given to the knob.
    EXPECT_EQ(std::string(e.what()), "VoxVE_MuteMic failed ch=" + std::to_string(channel_) + " flag=1, code=8009");
  }
  vox::knobs::FailInterface("VoxVEVQE");
  EXPECT_THROW(u.set_echo_info({1, 0}), kcl::exception);
  EXPECT_TRUE(log_.contains("unable to get Vox interface"));
  // Works again from here, so the next failure can come only from the channel.
  vox::knobs::FailInterface("VoxVEVQE", false);
  // No channel has this number. Building the helper is still fine; the first call that needs the
  // channel raises.
  util::vox nothing(&manager_, 999);
  EXPECT_THROW(nothing.add_to_conference({1, 1, 1}), kcl::exception);
  EXPECT_TRUE(log_.contains("VoxVE_AddToConference failed error="));
}

TEST_F(Utilities, VolumesReadBackAsSet) {
  util::vox u(&manager_, channel_);
  // Two different values, so mixing up microphone and speaker would show.
  u.set_mic_volume(100);
  u.set_speaker_volume(200);
  int mic = 0, speaker = 0;
  EXPECT_TRUE(u.get_mic_volume(mic));
  EXPECT_TRUE(u.get_speaker_volume(speaker));
  EXPECT_EQ(mic, 100);
  EXPECT_EQ(speaker, 200);
}

TEST_F(Utilities, CapabilityRowsByPayloadType) {
  util::vox u(&manager_, channel_);
  held<VoxVECodec> codec(manager_.engine());
  struct Row {
    int codec_class;
    std::vector<int> sizes;
    std::vector<int> rates;
  };
  // By payload type: the codec class, the packet sizes and the rates that the table must give.
  const std::map<int, Row> rows = {
      {0, {1, {80, 160, 240, 320}, {64000}}},          {8, {1, {80, 160, 240, 320}, {64000}}},
      {13, {1, {1}, {0}}},                              {18, {3, {80, 160, 240, 320, 400, 480}, {8000}}},
      {98, {2, {160, 320, 480}, {11000}}},              {99, {2, {160, 320, 480}, {22000}}},
      {106, {1, {1600}, {0}}},
  };
  int unhandled = 0;
  // i is the codec's place in the engine's list, not its payload type; the type is read from the
  // filled record below.
  for (int i = 0; i < codec->NumOfCodecs(); ++i) {
    rmc_audio_codec_capability cap;
    // The call has to set both counts itself, even for a codec without a row, or a caller would
    // read 77 entries that were never filled.
    cap.packet_size_count = 77;  // what a caller's memory may hold
    cap.rate_count = 77;
    ASSERT_TRUE(u.voxcodec_capability(static_cast<uint16_t>(i), cap));
    EXPECT_EQ(cap.marker_1, 1);
    EXPECT_EQ(cap.marker_2, 1);
    EXPECT_EQ(cap.class_parameter, 13);
    auto it = rows.find(cap.codec.pltype);
    if (it == rows.end()) {
      ++unhandled;
      EXPECT_EQ(cap.packet_size_count, 0);
      EXPECT_EQ(cap.rate_count, 0);
      EXPECT_TRUE(log_.contains("unhandled codec=" + std::to_string(cap.codec.pltype) + ", plname=" + cap.codec.plname));
      continue;
    }
    SCOPED_TRACE(cap.codec.pltype);
    EXPECT_EQ(cap.codec_class, it->second.codec_class);
    // The counts are asserted first because the loops index the expected vectors by them.
    ASSERT_EQ(cap.packet_size_count, static_cast<int>(it->second.sizes.size()));
    for (int k = 0; k < cap.packet_size_count; ++k) EXPECT_EQ(cap.packet_sizes[k].value, it->second.sizes[k]);
    ASSERT_EQ(cap.rate_count, static_cast<int>(it->second.rates.size()));
    for (int k = 0; k < cap.rate_count; ++k) EXPECT_EQ(cap.rates[k].value, it->second.rates[k]);
  }
  EXPECT_GE(unhandled, 1);  // wideband comfort noise has no row
}

TEST(CodecRecords, NamesAreAlwaysTerminatedBothWays) {
  kcltest::LogCapture log;
  // Lengths on both sides of the kit's limit of 31 characters and a terminator: 31 comes through
  // whole, while 32, 63 and 64 are cut to 31.
  for (size_t len : {31u, 32u, 63u, 64u}) {
    rmc_audio_codec_info in;
    std::memset(in.plname, 'a', len);
    if (len < sizeof in.plname) in.plname[len] = '\0';
    const Vox_CodecInst kit = rmccodec_to_voxcodec(in);
    EXPECT_EQ(std::strlen(kit.plname), std::min<size_t>(len, 31));
    Vox_CodecInst full{};
    std::memset(full.plname, 'b', sizeof full.plname);  // no terminator from the kit
    const rmc_audio_codec_info back = voxcodec_to_rmccodec(full);
    // All 32 characters survive, with a terminator after them, so the record's field has to be
    // longer than the kit's.
    EXPECT_EQ(strnlen(back.plname, sizeof back.plname), 32u);
  }
}

TEST(RecordingFormats, CodecPerFormat) {
  kcltest::LogCapture log;
  Vox_CodecInst c;
  // Three outcomes: false for format 0, a filled codec for 2 to 4, and an exception for 1 and 5.
  EXPECT_FALSE(util::format_to_voxcodec(0, c));
  EXPECT_TRUE(util::format_to_voxcodec(2, c));
  EXPECT_STREQ(c.plname, "amr");
  EXPECT_TRUE(util::format_to_voxcodec(3, c));
  EXPECT_EQ(c.pacsize, 240);
  EXPECT_TRUE(util::format_to_voxcodec(4, c));
  EXPECT_STREQ(c.plname, "L16");
  EXPECT_EQ(c.plfreq, 16000);
  EXPECT_EQ(c.pacsize, 0);
  EXPECT_THROW(util::format_to_voxcodec(1, c), kcl::exception);
  EXPECT_THROW(util::format_to_voxcodec(5, c), kcl::exception);
}

TEST(PacketTrace, TenBytesInHexAndVerboseFromThe501st) {
  kcltest::LogCapture log;
  uint8_t packet[20];
  for (int i = 0; i < 20; ++i) packet[i] = static_cast<uint8_t>(0xA0 + i);
  int counter = 0;
  for (int i = 0; i < 501; ++i) util::trace_packet(4, packet, 20, 10, counter, "->");
  // The counter stops at 500 instead of counting on, which keeps every later packet at the verbose
  // level.
  EXPECT_EQ(counter, 500);
  const auto lines = log.lines_with("->[ch=4]20:A0A1A2A3A4A5A6A7A8A9");
  ASSERT_EQ(lines.size(), 501u);
  // Index 499 is the 500th packet, the last one logged at the normal level.
  EXPECT_NE(lines[499].find("[I]"), std::string::npos);
  EXPECT_NE(lines[500].find("[Z]"), std::string::npos);  // verbose
  // AA would be the eleventh byte; the limit passed was ten.
  EXPECT_EQ(lines[0].find("A0A1A2A3A4A5A6A7A8A9AA"), std::string::npos);
}

TEST_F(Utilities, StatisticsTextsByteForByte) {
  tag_service_handle* store = callstat_create();
  stats::vox s(&manager_, channel_, store);
  held<VoxVEVQE> vqe(manager_.engine());
  // Mode 3 is what the store shows further down as AECType=3.
  vqe->SetECStatus(true, 3, 0, 28);
  s.report_stats();
  // The texts themselves, then what the store holds (it shows line ends as blanks).
  EXPECT_EQ(s.local_rtcp_text(),
            "local rtcp  fraction_lost_=0, cum_lost_=0, ext_max_=0, jitter_=0, RTT_=0, bytesSent_=0, "
            "packetsSent_=0, bytesReceived_=0, packetsReceived_=0, qualtiy=0\n");
  EXPECT_EQ(s.remote_rtcp_text(), "remote rtcp  jitter_=0, fraction_lost_=0, cum_lost_=0, quality=0\n");
  EXPECT_EQ(s.levels_text(), "input_=0output_=0\n");
  kcl::string text;
  // Each text has its own number in the store: 556 to 559 for the reports and 554 for the send
  // codec.
  callstat_getstat(store, 556, text);
  EXPECT_EQ(text,
            "local rtcp  fraction_lost_=0, cum_lost_=0, ext_max_=0, jitter_=0, RTT_=0, bytesSent_=0, "
            "packetsSent_=0, bytesReceived_=0, packetsReceived_=0, qualtiy=0 ");
  callstat_getstat(store, 557, text);
  EXPECT_EQ(text, "remote rtcp  jitter_=0, fraction_lost_=0, cum_lost_=0, quality=0 ");
  callstat_getstat(store, 558, text);
  EXPECT_EQ(text, "input_=0output_=0 ");
  callstat_getstat(store, 559, text);
  EXPECT_EQ(text, "AEC=1 VAD=0AECType=3");
  callstat_getstat(store, 554, text);
  // No send codec has been set yet, so the line is written with an empty name and zeros.
  EXPECT_EQ(text, "sendcodec  pltype=0 plname= plfreq=0 pacsize=0 channels=0 rate=0 ");

  // A refresh that the engine refuses keeps the codec it had.
  held<VoxVECodec> codec(manager_.engine());
  Vox_CodecInst pcma{8, "PCMA", 8000, 160, 1, 64000};
  ASSERT_EQ(codec->SetSendCodec(channel_, pcma), 0);
  // Takes PCMA into the statistics, so there is a codec to keep when the next refresh fails.
  s.update_send_codec();
  vox::knobs::FailOperation("GetSendCodec", 0);
  s.update_send_codec();
  EXPECT_TRUE(log_.contains("VoxVE_GetCurrentSendCodec failed ch=" + std::to_string(channel_)));
  // Reports from the kept copy while GetSendCodec is still failing.
  s.report_send_codec();
  callstat_getstat(store, 554, text);
  EXPECT_EQ(text, "sendcodec  pltype=8 plname=PCMA plfreq=8000 pacsize=160 channels=1 rate=64000 ");
  rmc_audio_stats copy;
  s.get_stats(copy, false);
  EXPECT_STREQ(copy.send_codec.plname, "PCMA");
  callstat_destroy(store);
}

// The local figures count what they name: the packets the channel took and
// the payload octets they carried (without their RTP headers).
TEST_F(Utilities, TheLocalFiguresCountTheBytesReceived) {
  tag_service_handle* store = callstat_create();
  stats::vox s(&manager_, channel_, store);
  held<VoxVENetwork> net(manager_.engine());
  uint16_t sequence = 100;
  // 160 + 160 + 80 is 400 payload bytes. With the three 12-byte headers it would be 436, so the
  // expected 400 shows that headers are left out.
  for (const size_t payload : {160u, 160u, 80u}) {
    std::vector<uint8_t> packet(12 + payload, 0x55);
    packet[0] = 0x80;  // version 2
    packet[1] = 0;     // PCMU
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    // The increment comes after both bytes are taken, so they belong to the same number: 100, 101,
    // then 102.
    packet[3] = static_cast<uint8_t>(sequence++);
    // Clears the 0x55 filling from timestamp and SSRC; with byte 11 set below, all three packets
    // come from one source.
    std::fill(packet.begin() + 4, packet.begin() + 12, 0);
    packet[11] = 7;  // SSRC
    ASSERT_EQ(net->ReceivedRTPPacket(channel_, packet.data(), static_cast<int>(packet.size())), 0);
  }
  // The counts are fetched from the engine here; the copy taken next shows what this call stored.
  s.update_local_rtcp();
  rmc_audio_stats copy;
  s.get_stats(copy, false);
  EXPECT_EQ(copy.local.packetsReceived_, 3);
  EXPECT_EQ(copy.local.bytesReceived_, 400);
  EXPECT_NE(s.local_rtcp_text().find("bytesReceived_=400, packetsReceived_=3"), std::string::npos)
      << s.local_rtcp_text();
  callstat_destroy(store);
}

}  // namespace
}  // namespace rmc_audio
