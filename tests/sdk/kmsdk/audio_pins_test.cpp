// Audio pin wrappers and sound file players over the audio media service.
#include <gtest/gtest.h>

#include "failure_texts.h"

#include <filesystem>
#include <fstream>

#include "audio_rig.h"
#include "kmsdk/audio_pins.h"
#include "kmsdk/sound_file.h"

namespace {

using rmcatest::AudioTest;

// Runs the pin wrappers and sound files on a started audio service. Each test borrows one channel
// over the service handle, builds pins or sound files on it and lets them go before the channel,
// which in turn goes before the service. Events are mostly fed to `on_event` by hand, so filtering
// and file reads are checked without waiting for the engine.
class AudioPins : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    handle_ = started(rmcatest::threaded_info(), owner_);
    channel_ = std::make_unique<rmc::audio::channel>(handle_);
  }
  void TearDown() override {
    // The channel uses the handle without owning it, so it is dropped first and the service is
    // finished separately.
    channel_.reset();
    finish(handle_);
    AudioTest::TearDown();
  }
  std::string write_file(const std::string& name, size_t bytes) {
    // The process id keeps test runs going on at the same time from writing to each other's files.
    const auto path = std::filesystem::temp_directory_path() / ("kmsdk_pins_" + std::to_string(::getpid()) + name);
    std::ofstream out(path, std::ios::binary);
    // Byte i holds i & 0x7f, so a test can tell from a value which offset it was read from.
    for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i & 0x7f));
    files_.push_back(path);
    return path.string();
  }
  ~AudioPins() override {
    // Runs after TearDown, when the service that may have been reading the files has finished.
    for (const auto& f : files_) std::filesystem::remove(f);
  }

  rmcatest::Owner owner_;
  tag_service_handle* handle_ = nullptr;
  std::unique_ptr<rmc::audio::channel> channel_;
  std::vector<std::filesystem::path> files_;
};

TEST_F(AudioPins, CreationFailureTexts) {
  rmc::audio::channel none(static_cast<tag_service_handle*>(nullptr));
  // Each lambda builds a pin on a channel without a service; the failure text names the call that
  // gave no pin. The RTP and RTCP inputs share one text because both use the input pin call.
  kmsdktest::expect_failure_texts({
      {[&] { rmc::audio::render r(none, {}, 0); }, "render: unable to create rmc_audio_create_rendering_pin"},
      {[&] { rmc::audio::capture c(none, {}, 0); }, "capture: unable to create rmc_audio_create_capture_pin"},
      {[&] { rmc::audio::rtp_in_transport_stream p(none, {}, 8); },
       "in_transport_stream: unable to create rmc_audio_create_transport_input_pin"},
      {[&] { rmc::audio::rtcp_in_transport_stream p(none, {}); },
       "in_transport_stream: unable to create rmc_audio_create_transport_input_pin"},
      {[&] { rmc::audio::out_transport_stream p(none, {}, false, true); },
       "out_transport_stream: unable to create rmc_audio_create_transport_output_pin"},
  });
}

TEST_F(AudioPins, OnlyReportsAboutTheirOwnPinPassAndBorrowedChannelsStay) {
  int calls = 0;
  {
    rmc::audio::render render(*channel_, [&](int, void*) { ++calls; }, 0);
    rmc::audio::capture capture(*channel_, {}, 0);
    rmc_ed_pin other;
    other.pin = capture.pin();
    render.on_event(rmc_pin_event_started, &other);
    EXPECT_EQ(calls, 0) << "another pin's report";
    rmc_ed_pin mine;
    mine.pin = render.pin();
    render.on_event(rmc_pin_event_started, &mine);
    // An event without data names no pin, so it is dropped as well and the count stays at 1.
    render.on_event(rmc_pin_event_started, nullptr);
    EXPECT_EQ(calls, 1);
  }
  // The block above has destroyed both pins; neither that nor the channel's use of the handle may
  // end the service.
  EXPECT_FALSE(channel_->owned());
  EXPECT_GT(rmc_audio_count_codecs(handle_), 0) << "the application's service outlives the channel";
}

TEST_F(AudioPins, AFailedStartLeavesThePinUnstarted) {
  rmc::audio::render render(*channel_, {}, 0);
  // Set before the start, so that the first play-out attempt meets it.
  vox::knobs::FailOperation("StartPlayout", 0);
  try {
    render.start();
    // The engine may start play-out later; then the start succeeded.
    EXPECT_TRUE(render.started());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "render: unable to start");
    EXPECT_FALSE(render.started()) << "the destructor must not stop it";
  }
  // Both outcomes come through here, so the forced failure does not carry over into later tests.
  vox::knobs::ClearFailures();
}

TEST_F(AudioPins, EngineCodecsTakeAtMost32) {
  const rmc_audio_codec_list list = rmc::audio::engine_codecs(handle_);
  EXPECT_EQ(list.numCodecs, std::min(32, rmc_audio_count_codecs(handle_)));
  // There is nothing to compare for these two: a constructor that threw would fail the test.
  rmc::audio::rtp_in_transport_stream in(*channel_, {}, 8, true);
  rmc::audio::out_transport_stream out(*channel_, {}, true, false);
}

TEST_F(AudioPins, SoundFileKinds) {
  const std::string wav = write_file("tone.WAV", 64);
  const std::string plain = write_file("clip", 1234);
  const std::string mp3 = write_file("song.mp3", 300);
  // The upper-case extension still selects the wav player.
  rmc::audio::sound_file a(*channel_, wav, {}, false, 0.5f, 7);
  ASSERT_NE(a.current_player(), nullptr);
  EXPECT_NE(dynamic_cast<rmc::audio::wav_player*>(a.current_player()), nullptr);
  EXPECT_EQ(a.current_player()->play_info().format, 4);
  // A wav reports neither its 64 bytes nor the requested start of 7: both values are 0.
  EXPECT_EQ(a.current_player()->play_info().length, 0);
  EXPECT_EQ(a.current_player()->play_info().start_position, 0);
  EXPECT_FLOAT_EQ(a.current_player()->play_info().volume_scale, 0.5f);
  EXPECT_EQ(a.current_player()->play_info().broadcast, 1);

  rmc::audio::sound_file b(*channel_, plain, {}, true, 1.0f, 7);
  // A name without an extension is played as mp3. Unlike a wav, it carries the file's size in
  // bytes and the start position it was given.
  ASSERT_NE(dynamic_cast<rmc::audio::mp3_player*>(b.current_player()), nullptr);
  EXPECT_EQ(b.current_player()->play_info().format, 1);
  EXPECT_EQ(b.current_player()->play_info().length, 1234);
  EXPECT_EQ(b.current_player()->play_info().start_position, 7);
  b.set_volume_scale(0.1f);  // a sound-board clip keeps full scale

  rmc::audio::sound_file c(*channel_, mp3, {}, false, 1.0f, 0);
  EXPECT_EQ(c.current_player()->play_info().length, 300);
  c.stop();
  // Stopping drops the player, so a pointer from `current_player` must be fetched again
  // afterwards.
  EXPECT_EQ(c.current_player(), nullptr);
  c.start();
  c.set_volume_scale(0.3f);

  rmc::audio::sound_file missing(*channel_, "/nonexistent/file.wav", {}, false, 1.0f, 0);
  // A file that cannot be opened does not throw; the object simply has no player, and start and
  // stop must cope with that.
  EXPECT_EQ(missing.current_player(), nullptr);
  missing.start();
  missing.stop();
}

TEST_F(AudioPins, DataRequestsReadTheFile) {
  const std::string path = write_file("data.wav", 100);
  std::vector<int> codes;
  rmc::audio::sound_file f(*channel_, path, [&](int code, void*) { codes.push_back(code); }, false, 1.0f, 0);
  rmc::audio::player* p = f.current_player();
  ASSERT_NE(p, nullptr);
  char buffer[64] = {};
  rmc_ed_write_data request;
  request.pin = p->pin();
  request.data = buffer;
  request.length = 0;
  // Preset to 99 so that the 0 below is known to have been written by the handler.
  request.written = 99;
  p->on_event(rmc_pin_event_read_data, &request);
  EXPECT_EQ(request.written, 0) << "0 bytes asked, 0 given";
  request.length = 64;
  p->on_event(rmc_pin_event_read_data, &request);
  EXPECT_EQ(request.written, 64);
  // Offset 10 holds 10, so the request for 0 bytes did not move the read position.
  EXPECT_EQ(buffer[10], 10);
  p->on_event(rmc_pin_event_read_data, &request);
  // The position carries on between requests: 100 - 64 = 36 bytes are left.
  EXPECT_EQ(request.written, 36) << "the end of the file gives fewer";
  rmc_ed_pin other;
  p->on_event(rmc_pin_event_end_of_stream, &other);
  EXPECT_TRUE(codes.empty()) << "another pin's report";
  rmc_ed_pin mine;
  mine.pin = p->pin();
  p->on_event(rmc_pin_event_end_of_stream, &mine);
  // Exactly one code arrived, so the three read requests were answered by the player and not
  // passed on to the callback.
  EXPECT_EQ(codes, std::vector<int>{rmc_pin_event_end_of_stream});
}

}  // namespace
