// Local file playback and the pin factories that make the file pins: the
// WAV pin on the engine's file player with its position and end reports on
// the main loop's timers, the MP3 pin over the MP3 adapter, auxiliary
// outputs, and the non-real-time service whose received RTP reaches the
// owner as PCM (code 6).
#include <gtest/gtest.h>

#include "audio_rig.h"
#include "file_owner.h"
#include "media_clock.h"
#include "pin/broadcast.h"
#include "pin/local_play.h"
#include "pin/voice_message.h"
#include "tone_meter.h"

namespace rmcatest {
namespace {

using namespace rmc_audio::pin;

// A handle is treated as the pin_root's own address. Null stays null, and dynamic_cast of null
// gives null, so a refused pin fails the class checks instead of crashing them.
pin_root* pin_of(tag_pin_dummy* h) { return reinterpret_cast<pin_root*>(h); }

// One threaded service per test, with sound files served by files_. local() makes a pin without
// starting it, start() starts it and waits, and the tests then move clock_ by hand. Error events
// are read from owner_, while data reads, positions and ends are read from files_.
class FilePins : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    h_ = started(threaded_info(), owner_);
    rmc_audio_register_callback(h_, FileOwner::callback, &files_);
  }
  void TearDown() override {
    finish(h_);
    AudioTest::TearDown();
  }
  // interval and start are in milliseconds, length is in bytes of the file. The answer is null
  // when the factory refuses the record.
  tag_pin_dummy* local(int format, int interval = 0, int start = 0, int length = 0) {
    rmc_audio_local_play_pin_info info;
    info.format = format;
    info.position_interval = interval;
    info.start_position = start;
    info.length = length;
    return rmc_audio_create_local_play_pin(h_, &info);
  }
  // A start that fails is not returned here; it shows in an error event and in the pin's
  // started().
  void start(tag_pin_dummy* p) {
    rmc_audio_pin_start(h_, p);
    rmc_audio_count_codecs(h_);  // the start has run
  }

  fakes::MediaClock clock_;
  Owner owner_;
  FileOwner files_;
  tag_service_handle* h_ = nullptr;
};

TEST_F(FilePins, FactoriesPickThePinByFormatAndRefuseTheRest) {
  // Formats 0 and 3 share the WAV pin when played locally, yet as broadcasts below they get
  // different classes.
  EXPECT_NE(dynamic_cast<local_play_wav*>(pin_of(local(3))), nullptr);
  EXPECT_NE(dynamic_cast<local_play_wav*>(pin_of(local(0))), nullptr);
  EXPECT_NE(dynamic_cast<local_play_mp3*>(pin_of(local(1))), nullptr);
  EXPECT_NE(dynamic_cast<local_play_kvm*>(pin_of(local(5))), nullptr);
  rmc_audio_local_play_pin_info info;
  info.broadcast = 1;
  const struct {
    int format;
    bool (*is)(pin_root*);
  } broadcasts[] = {
      {0, [](pin_root* p) { return dynamic_cast<pcm_broadcast*>(p) != nullptr; }},
      {1, [](pin_root* p) { return dynamic_cast<mp3_broadcast*>(p) != nullptr; }},
      {2, [](pin_root* p) { return dynamic_cast<compr_broadcast*>(p) != nullptr; }},
      {3, [](pin_root* p) { return dynamic_cast<compr_broadcast*>(p) != nullptr; }},
      {4, [](pin_root* p) { return dynamic_cast<wav_broadcast*>(p) != nullptr; }},
      {5, [](pin_root* p) { return dynamic_cast<kvm_broadcast*>(p) != nullptr; }},
  };
  for (const auto& b : broadcasts) {
    info.format = b.format;
    tag_pin_dummy* p = rmc_audio_create_local_play_pin(h_, &info);
    ASSERT_NE(p, nullptr) << b.format;
    EXPECT_TRUE(b.is(pin_of(p))) << b.format;
    EXPECT_EQ(pin_of(p)->type(), 4);
  }
  EXPECT_EQ(local(6), nullptr);
  EXPECT_TRUE(log_.contains("Invalid local play format"));
  info.format = 6;
  EXPECT_EQ(rmc_audio_create_local_play_pin(h_, &info), nullptr);
  EXPECT_TRUE(log_.contains("Invalid broadcast pin format"));
  info.format = -1;  // read as unsigned: far above 5
  EXPECT_EQ(rmc_audio_create_local_play_pin(h_, &info), nullptr);

  // 6 is out of range, while 1, 4 and 5 are known formats that an auxiliary output turns down,
  // with a text of their own.
  const struct {
    int format;
    const char* text;
  } refused[] = {{1, "Aux Out: MP3 is not supported"},
                 {4, "Aux Out: WAV is not supported"},
                 {5, "Aux Out: KVM is not supported"},
                 {6, "Aux Out: invalid format"}};
  for (const auto& r : refused) {
    rmc_audio_auxout_pin_info aux;
    aux.format = r.format;
    EXPECT_EQ(rmc_audio_create_auxout_pin(h_, &aux), nullptr) << r.format;
    EXPECT_TRUE(log_.contains(r.text)) << r.text;
  }
  for (int format : {0, 2, 3}) {
    rmc_audio_auxout_pin_info aux;
    aux.format = format;
    tag_pin_dummy* p = rmc_audio_create_auxout_pin(h_, &aux);
    ASSERT_NE(p, nullptr) << format;
    EXPECT_NE(dynamic_cast<auxout_pcm*>(pin_of(p)), nullptr);  // a real-time service
    // A stopped real-time auxiliary output can start again.
    start(p);
    EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
    start(p);
    EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
  }
}

TEST_F(FilePins, AWavPinWithAnOffsetIsRefusedAndLeavesNoChannel) {
  // The engine's channels are counted around the refusal, because a pin that fails while it is
  // being made has to give back a channel it had already taken.
  const int channels = vox::knobs::LiveChannels();
  EXPECT_EQ(local(4, 0, 1000), nullptr);
  EXPECT_TRUE(log_.contains("local_play_wav: offset must by 0, offset=1000"));
  EXPECT_EQ(vox::knobs::LiveChannels(), channels);
}

TEST_F(FilePins, AWavPinOfAFormatWithoutAFilePlayerAnswersFour) {
  rmc_audio_capture_pin_info ci;
  // The pins below are built directly, as the factory would choose other classes for formats 1 and
  // 5. They need a configuration, and the capture pin is made just to lend its own.
  const config cfg = pin_of(rmc_audio_create_capture_pin(h_, &ci))->configuration();
  for (int format : {1, 5}) {
    rmc_audio_local_play_pin_info info;
    info.format = format;
    local_play_wav p(cfg, info, [](int, void*) {});
    EXPECT_EQ(p.start(), 4);
    EXPECT_TRUE(log_.contains("lbad format=" + std::to_string(format)));
    EXPECT_FALSE(p.started());
  }
}

TEST_F(FilePins, WavPositionsComeFromTheIntervalAndOneEndFollowsTheData) {
  files_.serve(wav_tone(440, 600));
  tag_pin_dummy* p = local(4, 250);
  start(p);
  // The first report is sent during the start and already says one interval.
  EXPECT_EQ(files_.position_values(), (std::vector<int>{250}));
  // With an interval of 250 the first report says 250 at the start and the second says 500 after
  // 250 ms of media time: a report runs one interval ahead of the clock.
  clock_.advance(250);
  EXPECT_EQ(files_.position_values(), (std::vector<int>{250, 500}));
  for (const auto& pos : files_.positions()) {
    EXPECT_EQ(pos.pin, p);
    EXPECT_EQ(pos.kind, 5);
    EXPECT_EQ(pos.duration, 0);
  }
  EXPECT_EQ(files_.ends(), 0);
  // The owner's data ends after 600 ms: one end of stream, however long the pin stays started.
  ASSERT_TRUE(clock_.runUntil([&] { return files_.ends() > 0; }, 2000));
  clock_.advance(1000);
  EXPECT_EQ(files_.ends(), 1);
  // The owner has handed out exactly as many bytes as the file has, header included, so nothing
  // was left unread.
  EXPECT_EQ(files_.bytes_served(), wav_tone(440, 600).size());
  EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
  const size_t reports = files_.positions().size();
  clock_.advance(1000);
  EXPECT_EQ(files_.positions().size(), reports);  // the timers went with the stop
  EXPECT_TRUE(rmc_audio_release_pin(h_, p));
}

TEST_F(FilePins, WithoutAnIntervalThereAreNoPositions) {
  files_.serve(wav_tone(440, 200));
  tag_pin_dummy* p = local(4, 0);
  start(p);
  ASSERT_TRUE(clock_.runUntil([&] { return files_.ends() > 0; }, 2000));
  EXPECT_TRUE(files_.positions().empty());
  EXPECT_EQ(files_.started(), 1);
  rmc_audio_pin_stop(h_, p);
}

TEST_F(FilePins, AnOwnerThatThrowsFailsTheStartWithReadException) {
  // Set before the start because the pin reads during it. The exception does not escape: it
  // becomes a log line, the engine's play call fails, and the owner gets one error event with
  // value 1 while the pin stays unstarted.
  files_.throw_on_read = true;
  tag_pin_dummy* p = local(4, 0);
  start(p);
  EXPECT_TRUE(log_.contains("read exception"));
  EXPECT_TRUE(log_.contains("VoxVE_PlayPCM failed"));
  ASSERT_EQ(owner_.with(rmc_pin_event_error).size(), 1u);
  EXPECT_EQ(owner_.with(rmc_pin_event_error)[0].value, 1);
  EXPECT_FALSE(pin_of(p)->started());
}

TEST_F(FilePins, TheMp3PinAddsItsStartAndReportsTheMp3sLength) {
  const auto mp3 = mp3_tone(440, 2000);
  files_.serve(mp3);
  tag_pin_dummy* p = local(1, 250, 500, static_cast<int>(mp3.size()));
  start(p);
  EXPECT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  EXPECT_EQ(files_.last_read_pin(), p);  // the owner's reads name the MP3 pin
  clock_.advance(250);
  const auto positions = files_.positions();
  ASSERT_EQ(positions.size(), 2u);
  // The start of 500 plus one interval of 250 gives 750, and the next report says 1000. The
  // duration is the whole MP3's 2000 ms, not the 1500 ms left to play.
  EXPECT_EQ(positions[0].position, 750);
  EXPECT_EQ(positions[1].position, 1000);
  for (const auto& pos : positions) {
    EXPECT_EQ(pos.pin, p);
    EXPECT_NEAR(pos.duration, 2000, 30);
  }
  // 1.5 s of the MP3 are left after the start position.
  ASSERT_TRUE(clock_.runUntil([&] { return files_.ends() > 0; }, 3000));
  clock_.advance(500);
  EXPECT_EQ(files_.ends(), 1);
  EXPECT_TRUE(rmc_audio_pin_stop(h_, p));
  // Started again: a new adapter, the owner's bytes once more.
  files_.serve(mp3);
  start(p);
  EXPECT_EQ(owner_.with(rmc_pin_event_started).size(), 2u);
  rmc_audio_pin_stop(h_, p);
}

TEST_F(FilePins, AnMp3PinWhoseInnerPinFailsIsNotStarted) {
  files_.serve({});  // no MP3 at all: the adapter's WAV is empty
  tag_pin_dummy* p = local(1, 0, 0, 0);
  start(p);
  EXPECT_EQ(owner_.with(rmc_pin_event_started).size(), 0u);
  // The failure is reported once, though one pin works inside another, and no started event may
  // come with it.
  ASSERT_EQ(owner_.with(rmc_pin_event_error).size(), 1u);
  EXPECT_FALSE(pin_of(p)->started());
}

// Like FilePins, but with a service that does not run in real time. A test calls open() itself,
// and h_ stays null until then, so TearDown checks it before finish().
class NonRealTime : public AudioTest {
 protected:
  void TearDown() override {
    if (h_) finish(h_);
    AudioTest::TearDown();
  }
  void open() {
    rmc_audio_create_info info = threaded_info();
    info.real_time = 0;
    h_ = started(info, owner_);
    rmc_audio_register_callback(h_, FileOwner::callback, &files_);
  }
  // One 20 ms mu-law packet (sequence and time stamp from its number) into the pin.
  static bool write_packet(tag_pin_dummy* in, int n, const uint8_t* frame) {
    // 0x80 is RTP version 2 without extras, and payload type 0 is PCMU. Packet 61 has time stamp
    // 61 * 160 = 9760, stored as 0x26 0x20. The sequence number has one byte here, so n must stay
    // below 256; the fixed SSRC makes the packets one stream.
    uint8_t packet[12 + 160] = {0x80, 0, 0, static_cast<uint8_t>(n), 0, 0, static_cast<uint8_t>(n * 160 >> 8),
                                static_cast<uint8_t>(n * 160), 1, 2, 3, 4};
    std::memcpy(packet + 12, frame, 160);
    rmc_data d{static_cast<int>(sizeof packet), packet};
    return rmc_audio_pin_write(in, &d, n * 20);
  }
  fakes::MediaClock clock_;
  Owner owner_;
  FileOwner files_;
  tag_service_handle* h_ = nullptr;
};

TEST_F(NonRealTime, ReceivedRtpReachesTheOwnerAsPcmThroughTheAuxiliaryOutput) {
  open();
  rmc_audio_transport_input_pin_info rtp;
  EXPECT_EQ(rmc_audio_create_transport_input_pin(h_, &rtp), nullptr);
  EXPECT_TRUE(log_.contains("For non real time channels, create the target Aux Out pin first"));
  rmc_audio_auxout_pin_info aux;
  aux.format = 0;
  tag_pin_dummy* out = rmc_audio_create_auxout_pin(h_, &aux);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(dynamic_cast<auxout_pcm_nrt*>(pin_of(out)), nullptr);
  tag_pin_dummy* in = rmc_audio_create_transport_input_pin(h_, &rtp);
  ASSERT_NE(in, nullptr);
  auto codecs = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  ASSERT_TRUE(rmc_audio_update_recv_codec(h_, in, &codecs));
  rmc_audio_pin_start(h_, out);
  rmc_audio_pin_start(h_, in);
  rmc_audio_count_codecs(h_);

  // One second of a mu-law tone as RTP.
  const auto message = kvm_tone(1000, 50, KvmSpec{'2', 0});
  // The voice message serves as a source of mu-law frames: 26 bytes to skip at its start, then 6
  // bytes before each group of five frames. Frame 0 is read at byte 32 and frame 5 at 32 + 800 + 6
  // = 838.
  const uint8_t* frames = message.data() + 26;
  for (int f = 0; f < 50; ++f) {
    if (f % 5 == 0) frames += 6;  // the packet header
    ASSERT_TRUE(write_packet(in, f, frames));
    frames += 160;
  }
  // 12000 samples at 16000 Hz are 0.75 s of the one second sent, which leaves room for delay in
  // the receiving engine.
  ASSERT_TRUE(clock_.runUntil([&] { return files_.written_pcm().size() >= 12000; }, 2000));
  const auto tone = voxtest::measureTone(files_.written_pcm(), 16000, 1000);
  EXPECT_GT(tone.toneToRestDb(), 20.0);

  // An owner that takes nothing makes the engine's write fail: the conversion ends.
  files_.refuse_writes = true;
  const int before = files_.writes();
  const uint8_t silence[160] = {};
  write_packet(in, 60, silence);
  ASSERT_TRUE(clock_.runUntil([&] { return files_.writes() > before; }, 1000));
  // The owner accepts again after this, yet the count must not move: one refused write ended the
  // conversion, and packet 61 does not revive it.
  const int refused_at = files_.writes();
  files_.refuse_writes = false;
  write_packet(in, 61, silence);
  clock_.advance(200);
  EXPECT_EQ(files_.writes(), refused_at);
  rmc_audio_pin_stop(h_, in);
}

TEST_F(NonRealTime, SoundWithoutAnAuxiliaryOutputIsRefused) {
  open();
  rmc_audio_auxout_pin_info aux;
  // Made first since a service of this kind refuses the input pin without it, and released again
  // while the input pin is running.
  tag_pin_dummy* out = rmc_audio_create_auxout_pin(h_, &aux);
  rmc_audio_transport_input_pin_info rtp;
  tag_pin_dummy* in = rmc_audio_create_transport_input_pin(h_, &rtp);
  auto codecs = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  ASSERT_TRUE(rmc_audio_update_recv_codec(h_, in, &codecs));
  rmc_audio_pin_start(h_, in);
  EXPECT_TRUE(rmc_audio_release_pin(h_, out));  // the engine's conversion still writes to the service
  uint8_t quiet[160];
  std::memset(quiet, 0x7F, sizeof quiet);
  for (int f = 0; f < 10; ++f) write_packet(in, f, quiet);
  clock_.advance(300);
  EXPECT_EQ(files_.writes(), 0);  // no pin to name: the write answers false
  rmc_audio_pin_stop(h_, in);
}

}  // namespace
}  // namespace rmcatest
