// Voice messages: KRaw2Rtp's packets (read by tshark) and its pacing on a
// scripted clock, and the voice-message pin over a real-time or a
// non-real-time service: the file's header and packet headers, codec
// choice, the message's length, start position and position reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio_rig.h"
#include "conference.h"
#include "file_owner.h"
#include "media_clock.h"
#include "pcap_writer.h"
#include "pin/voice_message.h"
#include "tone_meter.h"

namespace rmcatest {
namespace {

using namespace rmc_audio::pin;

// A source over a list of payloads and a sink that keeps every packet with
// the scripted time at which it left.
struct PacketScript {
  // source() hands out pointers into these buffers, so the list must stay unchanged while a run
  // goes on.
  std::vector<std::vector<uint8_t>> payloads;
  size_t next = 0;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> sent_at;
  // The scripted time in ms. It moves only in wait() or when a test's on_packet moves it, so no
  // run depends on the machine's speed.
  uint32_t now = 5000;
  std::vector<int> waits;
  std::function<void(size_t)> on_packet;
  std::atomic<int> sent{0};  // read by another thread while the run goes on

  static void source(int, raw_bytes& payload, void* context) {
    auto* self = static_cast<PacketScript*>(context);
    // An empty payload tells the packetiser that the data has ended, and `next` then stays at the
    // end of the list.
    payload = {};
    if (self->next >= self->payloads.size()) return;
    const auto& p = self->payloads[self->next++];
    payload = {p.data(), static_cast<int>(p.size())};
  }
  static void sink(const raw_bytes& packet, void* context) {
    auto* self = static_cast<PacketScript*>(context);
    self->packets.emplace_back(packet.data, packet.data + packet.length);
    // Noted before on_packet runs, so a delay made there shows from the following packet on.
    self->sent_at.push_back(self->now);
    if (self->on_packet) self->on_packet(self->packets.size() - 1);
    // Counted last: a thread that sees the new count finds the packet already stored.
    self->sent++;
  }
  file_timing timing() {
    file_timing t;
    t.now = [this] { return now; };
    t.wait = [this](kcl::sys::event& ev, int ms) {
      // Looks at the stop event without waiting. True means stopped, and then neither the clock
      // nor the list of waits changes.
      if (ev.wait(0)) return true;
      waits.push_back(ms);
      now += static_cast<uint32_t>(ms);
      return false;
    };
    return t;
  }
  Raw2RtpInfo info(bool real_time, int payload_type = 98) {
    Raw2RtpInfo i;
    i.context = this;
    i.source = &PacketScript::source;
    i.sink = &PacketScript::sink;
    i.frame_ms = 20;
    i.payload_type = payload_type;
    // 20 ms at Speex's 8000 samples per second.
    i.timestamp_step = 160;
    i.real_time = real_time;
    return i;
  }
};

uint16_t be16(const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }
uint32_t be32(const std::vector<uint8_t>& p, size_t at) {
  return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
         static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

TEST(KRaw2RtpPackets, SpeexFramesBecomeRtpThatTsharkReads) {
  PacketScript script;
  script.payloads = speex_frames(440, 20);
  KRaw2Rtp packetiser(script.timing());
  // Runs on this thread and returns once the source is empty, so the packets can be read without a
  // lock.
  packetiser.run(script.info(false));
  ASSERT_EQ(script.packets.size(), 20u);
  EXPECT_TRUE(script.waits.empty());  // without real time nothing waits
  for (size_t n = 0; n < script.packets.size(); ++n) {
    const auto& p = script.packets[n];
    ASSERT_EQ(p.size(), 12u + 38u);
    // RTP version 2 with no padding, extension or contributing sources, hence a plain 12-byte
    // header.
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], 98);  // marker clear
    // Sequence and timestamp both start at 0: the fifth packet has number 4 and timestamp 640.
    EXPECT_EQ(be16(p, 2), n);
    EXPECT_EQ(be32(p, 4), n * 160);
    EXPECT_EQ(be32(p, 8), packetiser.ssrc());
    EXPECT_TRUE(std::equal(p.begin() + 12, p.end(), script.payloads[n].begin()));
  }
  // A second packetiser draws another SSRC (from a random device).
  KRaw2Rtp other;
  KRaw2Rtp third;
  // One chance match of two random numbers does not fail the test; both others would have to equal
  // the first.
  EXPECT_FALSE(other.ssrc() == packetiser.ssrc() && third.ssrc() == packetiser.ssrc());

  // Without tshark the packets are judged above only; with it, what it reads
  // back must be all of them.
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  auto dir = kcltest::fresh_folder("kraw2rtp");
  {
    // The writer lives in its own block, so it is destroyed before tshark opens the file.
    voxtest::PcapWriter pcap((dir / "vm.pcap").string());
    for (size_t n = 0; n < script.packets.size(); ++n) {
      pcap.addUdp(40000, 40002, std::span(script.packets[n]), static_cast<int64_t>(n) * 20000);
    }
  }
  // The -d option makes tshark read port 40002 as RTP, since nothing in the capture says what the
  // UDP packets carry.
  const std::string command = "tshark -r '" + (dir / "vm.pcap").string() +
                              "' -d udp.port==40002,rtp -T fields -e rtp.seq -e rtp.timestamp -e rtp.marker "
                              "-e rtp.p_type -e rtp.ssrc 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) lines.emplace_back(buf);
  ::pclose(pipe);
  // Asserted before the loop, which takes a line's index as its packet number.
  ASSERT_EQ(lines.size(), 20u);
  char ssrc[16];
  std::snprintf(ssrc, sizeof ssrc, "0x%08x", packetiser.ssrc());
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string want = std::to_string(n) + "\t" + std::to_string(n * 160) + "\t0\t98\t" + ssrc + "\n";
    EXPECT_EQ(lines[n], want);
  }
  std::filesystem::remove_all(dir);
}

TEST(KRaw2RtpPacing, PacketsAreDueOneFrameApartAndALateSenderStartsAgain) {
  PacketScript script;
  script.payloads = speex_frames(440, 8);
  // The sink takes 50 ms over the fourth packet: the sender is late.
  script.on_packet = [&](size_t n) {
    // The fourth packet leaves at 60 and the clock then stands at 110, past the fifth one's due
    // time of 80. A sender that kept its old schedule would go on with 110, 110, 120, 140; here
    // the schedule starts again from the late packet.
    if (n == 3) script.now += 50;
  };
  KRaw2Rtp packetiser(script.timing());
  packetiser.run(script.info(true));
  ASSERT_EQ(script.packets.size(), 8u);
  const uint32_t t0 = script.sent_at[0];
  std::vector<uint32_t> offsets;
  for (uint32_t at : script.sent_at) offsets.push_back(at - t0);
  // 0, 20, 40, 60; then 110 (late: at once, one packet), and 20 apart from there.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 20, 40, 60, 110, 130, 150, 170}));
}

TEST(KRaw2RtpPacing, StopEndsAWaitAtOnce) {
  PacketScript script;
  script.payloads = speex_frames(440, 3);
  file_timing t;
  // Time stands still, so the second packet, due 20 ms after the first, never comes due by the
  // clock.
  t.now = [] { return 0u; };
  t.wait = [](kcl::sys::event& ev, int) { return ev.wait(-1); };  // only the stop ends it
  KRaw2Rtp packetiser(t);
  // On its own thread, because run() blocks in the wait until stop() is called.
  std::thread sender([&] { packetiser.run(script.info(true)); });
  while (script.sent.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(packetiser.stop());
  sender.join();  // returns: the wait for the second packet ended
  // Read after the join, when the sender can no longer add packets.
  EXPECT_EQ(script.packets.size(), 1u);
}

// Voice-message pins on a service whose sender does not wait in real time.
class VoiceMessages : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    file_timing t;
    t.now = [] { return 0u; };
    // Returns at once, so a message plays as fast as its thread can run, yet a stop is still
    // noticed.
    t.wait = [](kcl::sys::event& ev, int) { return ev.wait(0); };
    set_file_timing(t);
  }
  void TearDown() override {
    // The service is finished before the timing is put back and before files_, its callback
    // context, is destroyed.
    if (h_) finish(h_);
    // An empty value takes the test's timing out again, so it does not reach later tests.
    set_file_timing({});
    AudioTest::TearDown();
  }
  void open(bool real_time = true) {
    rmc_audio_create_info info = threaded_info();
    info.real_time = real_time ? 1 : 0;
    h_ = started(info, owner_);
    rmc_audio_register_callback(h_, FileOwner::callback, &files_);
  }
  tag_pin_dummy* play(std::vector<uint8_t> file, int interval = 0, int start = 0, bool broadcast = false) {
    // The bytes must be in place before the pin starts, since the start already reads the file's
    // header.
    files_.serve(std::move(file));
    rmc_audio_local_play_pin_info info;
    info.format = 5;
    info.position_interval = interval;
    info.start_position = start;
    info.broadcast = broadcast ? 1 : 0;
    tag_pin_dummy* p = rmc_audio_create_local_play_pin(h_, &info);
    rmc_audio_pin_start(h_, p);
    // The count itself is not used. The tests look for the started or error event as soon as
    // play() returns, without a wait of their own.
    rmc_audio_count_codecs(h_);
    return p;
  }
  bool wait_for(const std::function<bool()>& done) {
    // Up to 5000 turns of 2 ms, so about 10 s before giving up. The condition is evaluated once
    // more at the end, so it should be one that stays true, such as a count reached.
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  }
  // The handle is a pin_root in disguise; the result is null when the pin is of another class.
  local_play_kvm* kvm(tag_pin_dummy* p) { return dynamic_cast<local_play_kvm*>(reinterpret_cast<pin_root*>(p)); }

  Owner owner_;
  FileOwner files_;
  tag_service_handle* h_ = nullptr;
};

TEST_F(VoiceMessages, AMessageEndsAtItsLengthThoughMoreFollows) {
  open();
  KvmSpec spec;
  spec.factor1 = 250;
  spec.factor2 = 4;  // 1000 ms: 50 frames of the 100
  tag_pin_dummy* p = play(kvm_tone(440, 100, spec));
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  EXPECT_EQ(kvm(p)->frame_size(), 38);
  EXPECT_EQ(::strcasecmp(kvm(p)->codec().plname, "speex"), 0);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  rmc_audio_pin_stop(h_, p);
  EXPECT_EQ(files_.ends(), 1);
  // The header and 10 of the 20 packets, 26 + 10 x 196 = 1986 bytes. The message stops at its
  // stated length, not at the end of the data.
  EXPECT_EQ(files_.bytes_served(), 26u + 10u * (6u + 5u * 38u));
  EXPECT_EQ(files_.errors(), 0);

  KvmSpec zero;
  zero.factor1 = 1000;
  zero.factor2 = 0;  // 1000 x 0
  tag_pin_dummy* q = play(kvm_tone(440, 10, zero));
  // The count of ends runs on from the first message, so the second one brings it to 2.
  ASSERT_TRUE(wait_for([&] { return files_.ends() == 2; }));
  rmc_audio_pin_stop(h_, q);
  EXPECT_EQ(files_.bytes_served(), 26u);  // nothing after the header was read
}

TEST_F(VoiceMessages, BadHeadersFailTheStartWithTheirCodes) {
  open();
  KvmSpec bad_magic;
  bad_magic.magic = "K!VN";
  KvmSpec bad_version;
  bad_version.version = '3';
  KvmSpec bad_codec;
  bad_codec.codec = 98;
  const auto whole = kvm_tone(440, 5);
  const struct {
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {kvm_tone(440, 5, bad_magic), 1, "Invalid file format"},
      {kvm_tone(440, 5, bad_version), 1, "Invalid version number: 51"},
      {kvm_tone(440, 5, bad_codec), 3, "unknown codec code: 98"},
      {std::vector<uint8_t>(whole.begin(), whole.begin() + 20), 1, nullptr},  // a short header
  };
  for (const auto& c : cases) {
    // Drops the events of the previous case, so exactly one error belongs to this file.
    owner_.clear();
    tag_pin_dummy* p = play(c.file);
    const auto errors = owner_.with(rmc_pin_event_error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value, c.code);
    // The short header is checked by its code alone. The version text shows 51 because that is the
    // character '3' as a number.
    if (c.text) {
      EXPECT_TRUE(log_.contains(c.text)) << c.text;
    }
    EXPECT_FALSE(reinterpret_cast<pin_root*>(p)->started());
    rmc_audio_release_pin(h_, p);
  }
}

TEST_F(VoiceMessages, AVersionOneTagInTheWrongOrderIsRefused) {
  open();
  KvmSpec v1;
  v1.version = '1';
  auto file = kvm_tone(440, 10, v1);
  // Offset 26 is the first byte after the file header. Swapped, the tag reads 0x1DFC, which the
  // log shows in decimal as 7676.
  std::swap(file[26], file[27]);  // FC 1D: 0x1DFC
  play(file);
  // The file header is good, so this error comes from the first packet and has to be waited for.
  ASSERT_TRUE(wait_for([&] { return files_.errors() > 0; }));
  EXPECT_EQ(files_.last_error(), 1);
  EXPECT_TRUE(log_.contains("Invalid packet header 1 tag: 7676"));
  EXPECT_EQ(files_.ends(), 0);
  // The same message with its tag in order plays to its end.
  play(kvm_tone(440, 10, v1));
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
}

TEST_F(VoiceMessages, PositionsCountFramesFromTheStartPosition) {
  open();
  tag_pin_dummy* p = play(kvm_tone(440, 60), 250);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  auto values = files_.position_values();
  // Positions move in whole 20 ms frames, and a report comes at the first frame at least 250 ms
  // after the last one: 13 frames, 260 ms. Counting from fixed multiples of 250 would give 500 as
  // the third value. The next would be 1300, beyond the 1200 ms message.
  EXPECT_EQ(values, (std::vector<int>{0, 260, 520, 780, 1040}));
  for (const auto& pos : files_.positions()) {
    EXPECT_EQ(pos.duration, 1200);
    EXPECT_EQ(pos.pin, p);
    EXPECT_EQ(pos.kind, 5);
  }
  rmc_audio_pin_stop(h_, p);
}

TEST_F(VoiceMessages, AStartPositionSkipsItsFrames) {
  open();
  tag_pin_dummy* p = play(kvm_tone(440, 60), 250, 1000);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  const auto values = files_.position_values();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values[0], 1000);
  // The first 50 frames are read and dropped, not jumped over, so the owner still serves the whole
  // file.
  EXPECT_EQ(files_.bytes_served(), kvm_tone(440, 60).size());
  rmc_audio_pin_stop(h_, p);
}

TEST_F(VoiceMessages, AStaticPayloadTypeTakesItsFrameFromTheKitsCodec) {
  open();
  KvmSpec mulaw;
  mulaw.codec = 0;
  tag_pin_dummy* p = play(kvm_tone(440, 20, mulaw));
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  // 64000 bit/s over 20 ms is 160 bytes.
  EXPECT_EQ(kvm(p)->frame_size(), 160);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  EXPECT_EQ(files_.bytes_served(), kvm_tone(440, 20, mulaw).size());
  rmc_audio_pin_stop(h_, p);
  // A kit codec without a bit rate (comfort noise) cannot size a frame.
  KvmSpec noise;
  // The payloads are still Speex, but the start fails on the codec before they matter.
  noise.codec = 13;
  owner_.clear();
  play(kvm_tone(440, 5, noise));
  ASSERT_EQ(owner_.with(rmc_pin_event_error).size(), 1u);
  EXPECT_EQ(owner_.with(rmc_pin_event_error)[0].value, 3);
}

TEST_F(VoiceMessages, DataEndingInsideAPacketHeaderEndsTheMessage) {
  open();
  auto file = kvm_tone(440, 10);
  // Three bytes of a 6-byte packet header are left after the first packet. This counts as the end
  // of the message, not as an error.
  file.resize(26 + 6 + 5 * 38 + 3);  // one packet, then half a header
  tag_pin_dummy* p = play(file);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  EXPECT_EQ(files_.ends(), 1);
  EXPECT_EQ(files_.errors(), 0);
  rmc_audio_pin_stop(h_, p);
}

TEST_F(VoiceMessages, AStartedPinIsStoppedBeforeItGoes) {
  open();
  // A sender that would wait for ever for its next packet.
  file_timing t;
  t.now = [] { return 0u; };
  t.wait = [](kcl::sys::event& ev, int) { return ev.wait(-1); };
  // Replaces the timing from SetUp and must come before play(), whose sender is to use it.
  set_file_timing(t);
  tag_pin_dummy* p = play(kvm_tone(440, 100));
  // More than two reads show that the sender is past the file header and at work when the release
  // comes.
  ASSERT_TRUE(wait_for([&] { return files_.reads() > 2; }));
  EXPECT_TRUE(rmc_audio_release_pin(h_, p));  // returns: the sender was stopped first
}

TEST_F(VoiceMessages, WithoutRealTimeTheMessageReachesTheOwnerAsPcm) {
  open(false);
  rmc_audio_auxout_pin_info aux;
  // The output pin is there before the message starts, so its PCM has a way to the owner from the
  // beginning.
  tag_pin_dummy* out = rmc_audio_create_auxout_pin(h_, &aux);
  ASSERT_NE(out, nullptr);
  fakes::MediaClock clock;
  tag_pin_dummy* p = play(kvm_tone(1000, 50));
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  // 50 frames of 20 ms are 16000 samples at 16 kHz; 15000 is enough to measure and does not depend
  // on the last few arriving.
  ASSERT_TRUE(clock.runUntil([&] { return files_.written_pcm().size() >= 15000; }, 2000));
  const auto tone = voxtest::measureTone(files_.written_pcm(), 16000, 1000);
  // Speex does not return the same samples, so the tone only has to stand 15 dB above everything
  // else.
  EXPECT_GT(tone.toneToRestDb(), 15.0) << tone.toneDbfs << " / " << tone.restDbfs;
  rmc_audio_pin_stop(h_, p);
}

TEST_F(VoiceMessages, ABroadcastMessageAnswersAsTheBroadcastPinAndJoinsTheConference) {
  open();
  rmc_audio_transport_output_pin_info oi;
  oi.rtcp = 0;
  tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h_, &oi);
  auto codecs = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  ASSERT_TRUE(rmc_audio_update_send_codec(h_, out, &codecs));
  tag_pin_dummy* p = play(kvm_tone(440, 20), 0, 0, true);
  auto* b = dynamic_cast<kvm_broadcast*>(reinterpret_cast<pin_root*>(p));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  // The pin counts as a broadcast in the conference while it is started; the stop below takes it
  // out again.
  EXPECT_EQ(b->conference()->broadcasts(), 1);
  ASSERT_TRUE(wait_for([&] { return files_.ends() > 0; }));
  EXPECT_EQ(files_.last_read_pin(), p);
  // The reads name the broadcast pin and kind 4, where a plain voice message reports its positions
  // with kind 5.
  EXPECT_EQ(files_.last_read_kind(), 4);
  EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
  EXPECT_EQ(b->conference()->broadcasts(), 0);
}

}  // namespace
}  // namespace rmcatest
