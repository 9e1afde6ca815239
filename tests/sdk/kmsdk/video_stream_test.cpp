// The video line over the video media service, the synthetic camera and
// loopback network channels: cameras and media errors, renderer kinds,
// media updates, the packet input path, the service's reports as events,
// picture requests and lip sync.
#include <atomic>
#include <thread>
#include <future>
#include <functional>
#include <gtest/gtest.h>

#include "fake_video_devices.h"
#include "held_report.h"
#include "kcl/exception.h"
#include "kmsdk/events.h"
#include "kmsdk/session_system.h"
#include "kmsdk/settings.h"
#include "kmsdk/video_stream.h"
#include "log_capture.h"

namespace {

namespace vsev = kmsdk::fsm::event;

// Supplies the camera, settings and event queue that the lines under test share. Lines are locals
// of the test bodies, so they are gone before TearDown counts the cameras still in use.
class VideoStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
  }
  void TearDown() override { EXPECT_EQ(cameras_.live(), 0) << "a camera outlived the test's lines"; }

  // Describes one camera and the given renderers. In these tests direction 4 leads to a send side
  // with capture, while 2 leads to receiving alone. The leading 0 of a render entry is the same
  // for every renderer; the kind that selects the renderer is in `r->kind`.
  std::shared_ptr<kmsdk::video_media_info> media(int direction,
                                                 std::vector<std::shared_ptr<kmsdk::video_render>> renders = {}) {
    auto m = std::make_shared<kmsdk::video_media_info>(direction);
    m->capture_devices.push_back({3, "synthetic:0", nullptr, ""});
    for (auto& r : renders) m->render_devices.push_back({0, "", r, ""});
    return m;
  }
  // The allocation points at the fixture's settings_, and the receive codecs are already chosen
  // when this returns. A test that switches codecs off must therefore change settings_ before
  // calling it.
  std::shared_ptr<kmsdk::video_stream> make(const kmsdk::media_info_ptr& m, bool computer = true) {
    kmsdk::stream_allocation_info a;
    a.media = m;
    a.session_settings = &settings_;
    a.local_ip = "127.0.0.1";
    a.stun = "127.0.0.1";
    a.relay = "relay.test";
    a.token = "token";
    a.end_point_type = computer ? 1 : 0;
    a.caller = true;
    return owned(std::make_shared<kmsdk::video_stream>(queue_, a, 1));
  }
  // The line as the session system holds it: destroyed by whoever lets go of
  // it last, before its release. The video service's callbacks are gone by
  // then, so none of them can hold the line's last reference and destroy it
  // (and give its camera back) on the service's thread after this fixture's
  // cameras are uninstalled.
  static std::shared_ptr<kmsdk::video_stream> owned(std::shared_ptr<kmsdk::video_stream> line) {
    // Taken before the capture below moves `line` away and leaves it null.
    kmsdk::video_stream* held = line.get();
    // The returned pointer has a control block of its own, and its deleter holds one reference to
    // the line. When the last outer copy goes, destroy() runs first and that inner reference is
    // dropped after it. Weak pointers from weak_from_this() count the inner references, not the
    // outer ones.
    return {held, [line = std::move(line)](kmsdk::video_stream* s) mutable {
              s->destroy();
              line.reset();
            }};
  }
  // The stream's own receive codecs as the peer's description: a send codec results.
  static void negotiate_with_itself(kmsdk::video_stream& s) {
    // Tests that need a send codec call this before start_media(); afterwards send_codecs holds
    // one entry.
    s.negotiated.mode = 2;
    s.negotiated.codecs = s.rcv_codecs;
  }
  // Empties the whole queue and keeps the media errors; other events are thrown away. Some tests
  // call it just for that, to clear what making the line queued and to drop any line references
  // those events hold.
  std::vector<kmsdk::fsm::event::media_error> media_errors() {
    std::vector<kmsdk::fsm::event::media_error> out;
    bool closed = false;
    while (auto h = queue_.pop(closed)) {
      if (h->id() == vsev::media_error::id) out.push_back(static_cast<const vsev::media_error&>(h->held()));
    }
    return out;
  }
  // Fills in all four descriptions whatever the kind is, so a renderer that is skipped is skipped
  // for its kind and not for a missing description.
  static std::shared_ptr<kmsdk::video_render> render_of_kind(int kind) {
    auto r = std::make_shared<kmsdk::video_render>();
    r->kind = kind;
    r->external = std::make_shared<kmsdk::video_render_external>();
    r->window = std::make_shared<kmsdk::video_render_window>();
    r->file = std::make_shared<kmsdk::video_render_file>();
    r->flash = std::make_shared<kmsdk::video_render_flash>();
    return r;
  }

  kcltest::ScopedPrefs prefs_{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{1})}};
  kcltest::LogCapture log_;
  fakes::FakeVideoDevices cameras_;
  kmsdk::settings settings_;
  kcl::smx::event_queue queue_;
};

// A call's own line factory (none installed by a test) gives a video media
// its video line, so the call's offer carries a video entry; without it a
// video call went out as a voice call.
TEST_F(VideoStreamTest, TheCallsOwnFactoryMakesTheVideoLineOfItsOffer) {
  auto info = std::make_shared<kmsdk::session_create_info>();
  info->local_ip = "127.0.0.1";
  info->values.stun_server = "127.0.0.1";
  kmsdk::session_system sys{info, queue_};
  sys.set_allocation_info({"token"}, "", false);
  sys.media = {media(4)};
  // Lines are made from `sys.media`, so the allocation info and the media have to be in place
  // first.
  sys.create_pending_streams();
  ASSERT_EQ(sys.streams.size(), 1u);
  auto line = std::dynamic_pointer_cast<kmsdk::video_stream>(sys.streams[0]);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->capture_device_count(), 1u) << "the camera the media names";
  kmsdk::media_connection_list offer;
  sys.get_local_connection_list(offer);
  ASSERT_EQ(offer.entries.size(), 1u);
  // Media type 2 is video, the same value the line's media errors carry.
  EXPECT_EQ(kmsdk::connection_type_to_media_type(offer.entries[0]->media_type), 2);
  // These lines come from the factory and lack the deleter that owned() adds, so the test destroys
  // them itself. Otherwise their cameras could still be in use when TearDown counts them.
  for (auto& s : sys.streams) s->destroy();
  sys.streams.clear();
}

// Each row pairs the installed cameras with a direction. Directions 3 and 4 take the camera and 2
// leaves it alone. With no camera installed, error kind 6 is reported even for direction 2: the
// row {false, 2, 0, true} expects no device but one error.
TEST_F(VideoStreamTest, CamerasAndMediaErrors) {
  struct row {
    bool camera;
    int direction;
    size_t devices;
    bool kind6;
  };
  for (const row r : {row{true, 4, 1, false}, row{true, 3, 1, false}, row{true, 2, 0, false}, row{false, 2, 0, true},
                      row{false, 4, 0, true}}) {
    cameras_.setCameras(r.camera ? std::vector<fakes::FakeVideoDevices::Camera>{{"synthetic:0", "Synthetic camera"}}
                                 : std::vector<fakes::FakeVideoDevices::Camera>{});
    // Made inside the loop so that the line is let go, and its camera given back, before the next
    // row swaps the camera list.
    auto stream = make(media(r.direction));
    EXPECT_EQ(stream->capture_device_count(), r.devices) << r.direction;
    EXPECT_FALSE(stream->rcv_codecs.codecs.empty());
    const auto errors = media_errors();
    ASSERT_EQ(errors.size(), r.kind6 ? 1u : 0u) << r.camera << r.direction;
    if (r.kind6) {
      EXPECT_EQ(errors[0].media_type, 2);
      EXPECT_EQ(errors[0].error_kind, 6);
    }
  }
  EXPECT_EQ(cameras_.live(), 0) << "every camera service given back";
}

// Covers a full cycle: start, stop, start again. Stopping deletes the channel along with the pins,
// renderers and capture, so the second start has to build a new channel before it can make the
// receive pin.
TEST_F(VideoStreamTest, StartBuildsPinsByModeAndStopReleasesThem) {
  auto stream = make(media(4, {render_of_kind(0), render_of_kind(1), render_of_kind(4), render_of_kind(9)}));
  negotiate_with_itself(*stream);
  stream->start_media();
  EXPECT_TRUE(stream->started);
  EXPECT_TRUE(stream->has_rtp_in());
  EXPECT_TRUE(stream->has_rtcp_in());
  EXPECT_TRUE(stream->has_out_transport());
  EXPECT_TRUE(stream->has_capture());
  EXPECT_EQ(stream->send_codecs.codecs.size(), 1u);
  EXPECT_EQ(stream->render_device_count(), 2u) << "kinds 4 and above are skipped";
  EXPECT_NE(stream->active_rtp_pin(), nullptr);
  EXPECT_NE(stream->active_rtcp_pin(), nullptr);
  // Called while a window renderer exists; the same on_paint() call after the stop covers the case
  // without one.
  stream->on_paint(0);
  stream->on_size();
  stream->on_display_mode();

  stream->stop_media();
  EXPECT_FALSE(stream->started);
  EXPECT_EQ(stream->channel(), nullptr);
  EXPECT_EQ(stream->active_rtp_pin(), nullptr);
  EXPECT_FALSE(stream->has_capture());
  EXPECT_EQ(stream->render_device_count(), 0u);
  EXPECT_EQ(cameras_.live(), 0);
  stream->on_paint(0);  // no window renderer: nothing
  EXPECT_THROW(stream->set_audio_info(nullptr), kcl::exception) << "no channel";

  stream->start_media();  // a later start makes the channel again
  EXPECT_NE(stream->channel(), nullptr);
  EXPECT_TRUE(stream->has_rtp_in());
}

// A peer description with codecs is set here too, so the missing send side follows from direction
// 2 and not from a failed codec choice.
TEST_F(VideoStreamTest, ReceiveOnlyLineHasNoSendSide) {
  auto stream = make(media(2, {render_of_kind(0)}));
  negotiate_with_itself(*stream);
  stream->start_media();
  EXPECT_TRUE(stream->has_rtp_in());
  EXPECT_FALSE(stream->has_out_transport());
  EXPECT_FALSE(stream->has_capture());
  EXPECT_EQ(stream->render_device_count(), 1u);
}

// Having nowhere to show the picture is not an error: start_media() logs it and returns normally.
TEST_F(VideoStreamTest, EmptyRenderListOnlyLogs) {
  auto stream = make(media(4));
  negotiate_with_itself(*stream);
  stream->start_media();
  EXPECT_TRUE(log_.contains("empty render list"));
  EXPECT_EQ(stream->render_device_count(), 0u);
}

// The channel exists as soon as the line is made, before any start. stop_media() must therefore
// not return early on a line that is not started, or the channel would be left behind.
TEST_F(VideoStreamTest, NeverStartedStopStillDeletesTheChannel) {
  auto stream = make(media(4));
  ASSERT_NE(stream->channel(), nullptr);
  stream->stop_media();
  EXPECT_EQ(stream->channel(), nullptr);
  EXPECT_TRUE(log_.contains("P2P is on hold"));
}

// Walks one line through a chain of updates, each compared with the media the previous one left.
// The order matters, because the log counts add up from step to step.
TEST_F(VideoStreamTest, MediaUpdates) {
  auto window = render_of_kind(1);
  auto stream = make(media(4, {window, render_of_kind(0)}));
  negotiate_with_itself(*stream);
  stream->start_media();
  // A baseline, so that the later check sees just the stops that the updates themselves cause.
  const int stops = log_.count("P2P is on hold");
  rmc::video::channel* channel = stream->channel();

  auto same_window = media(4, {window});
  // Reuses the very entry the line already holds, so nothing in the list differs; the update is
  // counted because the entry is external.
  same_window->render_devices.push_back(stream->allocation.media->render_devices[1]);
  stream->update_stream_media(same_window);
  EXPECT_EQ(log_.count("render update"), 1) << "an unchanged external entry still counts as a change";
  EXPECT_EQ(log_.count("capture update"), 0);

  // Dropping the external entry is a real change and takes the count from 1 to 2. The next update
  // lists the same window alone and must leave it at 2.
  auto windows_only = media(4, {window});
  stream->update_stream_media(windows_only);
  auto windows_again = media(4, {window});
  stream->update_stream_media(windows_again);
  EXPECT_EQ(log_.count("render update"), 2) << "equal window entries are no change";
  EXPECT_EQ(stream->render_device_count(), 1u);

  auto other_camera = media(4, {window});
  // The device type goes from 3 to 0 while the camera's identifier stays the same, which is enough
  // to count as a capture change.
  other_camera->capture_devices[0].device_type = 0;
  stream->update_stream_media(other_camera);
  EXPECT_EQ(log_.count("capture update"), 1);
  EXPECT_TRUE(stream->has_capture());

  // Going from direction 4 to 2 must not stop the line first: a stop would log again and replace
  // the channel, and both are checked.
  auto receive_only = media(2, {window});
  stream->update_stream_media(receive_only);
  EXPECT_EQ(log_.count("P2P is on hold"), stops) << "a new direction runs start_media only";
  EXPECT_EQ(stream->channel(), channel);

  stream->hold_media();
  EXPECT_TRUE(stream->held);
  EXPECT_EQ(stream->channel(), nullptr);
  const int renders = log_.count("render update");
  // This list has no renderers while the current one has a window, so on a running line it would
  // count as a change. The line takes it up at resume_media(), which makes the channel that
  // hold_media() deleted.
  stream->update_stream_media(media(4));
  EXPECT_EQ(log_.count("render update"), renders) << "held: the media is only kept";
  stream->resume_media();
  EXPECT_FALSE(stream->held);
  EXPECT_TRUE(stream->started);
  EXPECT_NE(stream->channel(), nullptr);
}

TEST_F(VideoStreamTest, PacketsBeforeConnectedOrEmptyAreDropped) {
  auto stream = make(media(4));
  negotiate_with_itself(*stream);
  stream->start_media();
  tag_pin_dummy* pin = stream->active_rtp_pin();
  ASSERT_NE(pin, nullptr);
  // Three bytes are fewer than the 12 of a fixed RTP header, so the service refuses them. The
  // refusal in the log shows that a packet reached the pin, and its absence shows that the line
  // dropped it earlier.
  const uint8_t junk[3] = {1, 2, 3};
  stream->on_read_rtp_data(sizeof junk, junk);
  EXPECT_FALSE(log_.contains("ReceivedRTPPacket() failed")) << "not connected";
  stream->connected = true;
  stream->on_read_rtp_data(0, junk);
  EXPECT_FALSE(log_.contains("ReceivedRTPPacket() failed")) << "empty";
  stream->on_read_rtp_data(sizeof junk, junk);
  EXPECT_TRUE(log_.contains("ReceivedRTPPacket() failed")) << "written to the pin";
  EXPECT_EQ(stream->active_rtp_pin(), pin) << "the pin is put back after the write";
  stream->on_read_rtcp_data(sizeof junk, junk);
  EXPECT_NE(stream->active_rtcp_pin(), nullptr);
  stream->stop_media();
  stream->on_read_rtp_data(sizeof junk, junk);  // no pin: dropped
}

// A second thread feeds packets without pause while the line is stopped, three times over.
// stop_media() has to take the pin away and wait for a write in progress before it frees anything.
TEST_F(VideoStreamTest, StopWaitsOutWritesOnTheNetworkThread) {
  auto stream = make(media(2));
  stream->connected = true;
  for (int round = 0; round < 3; ++round) {
    stream->start_media();
    ASSERT_NE(stream->active_rtp_pin(), nullptr);
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    std::thread network([&] {
      // 0x80 is RTP version 2 with no padding, extension or contributing sources, and 34 is the
      // payload type with the marker bit clear. The remaining bytes are zero.
      uint8_t packet[40] = {0x80, 34};
      while (writing) {
        stream->on_read_rtp_data(sizeof packet, packet);
        ++writes;
      }
    });
    while (writes < 50) std::this_thread::yield();
    stream->stop_media();
    // The network thread is still calling here, so these checks also cover packets that arrive
    // after the pin is gone. It is told to finish only afterwards.
    EXPECT_EQ(stream->active_rtp_pin(), nullptr);
    EXPECT_FALSE(stream->has_rtp_in());
    writing = false;
    network.join();
  }
}

// A channel report under way when the owner lets go keeps the line only
// through the event it queued, never through a reference of the channel's
// thread.
TEST_F(VideoStreamTest, AReportUnderWayKeepsTheLineOnlyThroughItsEvent) {
  auto stream = make(media(4));
  // Clears the queue so that the report is the first event popped below, and so that no earlier
  // event holds a reference that would spoil the count.
  media_errors();
  // A raw pointer, since a shared one captured by the report would itself keep the line and hide
  // what is being tested.
  kmsdk::video_stream* const raw = stream.get();
  const std::weak_ptr<kmsdk::media_stream> watch = raw->weak_from_this();  // the line itself, not its owner's wrapper
  {
    kmsdktest::held_report held(queue_);
    ASSERT_TRUE(held.run([raw] {
      rmc_video_ed_rate rate{15, 300};
      raw->on_channel_event(rmc_video_event_incoming_rate, &rate);
    })) << "the report never reached the queue";
    // Runs destroy() and drops the owner's inner reference while the report is still under way.
    // The one reference left must be the queued event's; a count of 2 would mean the reporting
    // thread holds one as well.
    stream.reset();
    EXPECT_EQ(watch.use_count(), 1) << "the report kept a reference of its own";
  }
  bool closed = false;
  auto h = queue_.pop(closed);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id(), vsev::rmch::incoming_frame_rate::id);
  // Letting the event go drops the last reference, so the line ends here on the test's thread.
  h.reset();
  EXPECT_TRUE(watch.expired());
}

// Feeds records to on_channel_event() by hand and then reads the queue. Codes 0 and 1 both become
// channel errors although their records differ, an int and an rmc_ed_error. Codes 2 and 21 come
// last and queue nothing, so seven reports give five events.
TEST_F(VideoStreamTest, ServiceReportsBecomeEvents) {
  auto stream = make(media(4));
  media_errors();
  int error = 7;
  stream->on_channel_event(0, &error);
  rmc_ed_error pin_error{};
  pin_error.error = 9;
  stream->on_channel_event(1, &pin_error);
  rmc_video_ed_rate rate{15, 300};
  stream->on_channel_event(17, &rate);
  rmc_video_ed_codec codec{126, 352, 288};
  stream->on_channel_event(18, &codec);
  uint8_t picture[6] = {1, 2, 3, 4, 5, 6};
  // Mirrors the record the line reads for code 25, so the order of the fields matters. In the
  // event, values[0] is the format (3), values[1] the width (2) and values[3] the length (6).
  struct {
    int kind;
    tag_pin_dummy* pin;
    rmc_video_pixel_format format;
    uint8_t* data;
    int32_t length, width, height;
  } snapshot{6, nullptr, 3, picture, 6, 2, 1};
  stream->on_channel_event(25, &snapshot);
  stream->on_channel_event(2, &error);
  stream->on_channel_event(21, &error);

  std::vector<int> ids;
  bool closed = false;
  while (auto h = queue_.pop(closed)) {
    ids.push_back(h->id());
    if (h->id() == vsev::rmch::incoming_codec_changed::id) {
      const auto& e = static_cast<const vsev::rmch::incoming_codec_changed&>(h->held());
      EXPECT_EQ(e.values[0], 126);
      EXPECT_EQ(e.values[2], 288);
      EXPECT_EQ(e.stream.get(), stream.get());
    } else if (h->id() == vsev::rmch::video_snapshot::id) {
      const auto& e = static_cast<const vsev::rmch::video_snapshot&>(h->held());
      EXPECT_EQ(e.values[0], 3);
      EXPECT_EQ(e.values[1], 2);
      EXPECT_EQ(e.values[3], 6);
      ASSERT_TRUE(e.picture);
      EXPECT_EQ((*e.picture)[5], 6);
      EXPECT_NE(e.picture->data(), picture) << "a private copy";
    } else if (h->id() == vsev::rmch::incoming_frame_rate::id) {
      const auto& e = static_cast<const vsev::rmch::incoming_frame_rate&>(h->held());
      EXPECT_EQ(e.rate, 15);
      EXPECT_EQ(e.second, 300);
    }
  }
  // Compares the whole list, so the events must come in the order of the reports, with nothing
  // extra in between.
  EXPECT_EQ(ids, (std::vector<int>{vsev::rmch::channel_error::id, vsev::rmch::channel_error::id,
                                   vsev::rmch::incoming_frame_rate::id, vsev::rmch::incoming_codec_changed::id,
                                   vsev::rmch::video_snapshot::id}));
}

TEST_F(VideoStreamTest, SendCodecMissingFailsDiscovery) {
  auto stream = make(media(4));
  // The peer has a mode but an empty codec list, so no codec can match. The failure shows twice:
  // as an exception to the caller and as one media error of kind 2 on the queue.
  kmsdk::media_connection_info peer(5);
  peer.mode = 2;
  media_errors();
  try {
    stream->start_local_discovery(&peer, 1000);
    ADD_FAILURE() << "no send codec";
  } catch (const kcl::exception& e) {
    EXPECT_NE(std::string(e.what()).find("unable to find send video codec"), std::string::npos);
  }
  const auto errors = media_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error_kind, 2);
}

TEST_F(VideoStreamTest, FileRenderNeedsTheRecordingCodec) {
  // Must come before make(), which is when the receive codecs are chosen.
  settings_.disabled_video_codecs.push_back(std::make_shared<kmsdk::video_codec>("LSVX", 123));
  auto file = render_of_kind(2);
  file->file->path = "/tmp/kmsdk_video_stream_unused.avi";
  auto stream = make(media(2, {file}));
  // Checks the precondition: LSVX really is absent, so the exception below comes from the
  // recording codec lookup that a file renderer (kind 2) needs.
  bool has_lsvx = false;
  for (const auto& c : stream->rcv_codecs.codecs) has_lsvx = has_lsvx || c->name() == "LSVX";
  ASSERT_FALSE(has_lsvx);
  try {
    stream->start_media();
    ADD_FAILURE() << "no LSVX receive codec";
  } catch (const kcl::exception& e) {
    EXPECT_NE(std::string(e.what()).find("could not find recording codec format"), std::string::npos);
  }
}

}  // namespace

namespace {

struct external_counts {
  int frames = 0, sizes = 0, last_length = 0;
  unsigned width = 0;
};

// Code 1 is a picture, whose record begins with its length as an int. Any other code is counted as
// a size, whose record begins with the width as an unsigned.
void count_external_picture(int code, void* record, void* context) {
  auto* c = static_cast<external_counts*>(context);
  if (code == 1) {
    ++c->frames;
    c->last_length = *static_cast<const int*>(record);
  } else {
    ++c->sizes;
    c->width = *static_cast<const unsigned*>(record);
  }
}

TEST_F(VideoStreamTest, EveryExternalEntryGetsTheSamePictures) {
  external_counts a, b;
  auto first = render_of_kind(0);
  first->external->callback = &count_external_picture;
  first->external->context = &a;
  auto second = render_of_kind(0);
  second->external->callback = &count_external_picture;
  second->external->context = &b;
  // The window entry sits between the two external ones, so delivery must neither stop at the
  // first external entry nor at one of another kind.
  auto stream = make(media(2, {first, render_of_kind(1), second}));
  negotiate_with_itself(*stream);
  stream->start_media();
  unsigned char picture[16] = {};
  // Static functions that get the line as their context pointer. A size of 176 by 144 must reach
  // both entries as width 176, and the 16-byte picture as length 16.
  kmsdk::video_stream::on_external_frame_size(176, 144, 0, stream.get());
  kmsdk::video_stream::on_external_frame(picture, sizeof picture, stream.get());
  for (const auto* c : {&a, &b}) {
    EXPECT_EQ(c->sizes, 1);
    EXPECT_EQ(c->width, 176u);
    EXPECT_EQ(c->frames, 1);
    EXPECT_EQ(c->last_length, 16);
  }
  stream->update_stream_media(media(2));  // the entries go with the renderers
  kmsdk::video_stream::on_external_frame(picture, sizeof picture, stream.get());
  EXPECT_EQ(a.frames, 1);
}

// What the external entries' callback may do: rebuild the renderers from
// inside a picture, and be let go only once a picture in flight is done.
struct external_reentry {
  // Set by the test after the line has started but before the first picture; calling it while
  // empty would throw.
  std::function<void()> in_picture;
};

void run_in_picture(int code, void*, void* context) {
  if (code == 1) static_cast<external_reentry*>(context)->in_picture();
}

class VideoStreamReentryTest : public VideoStreamTest {
 protected:
  // A started stream whose one external entry runs `r.in_picture` on a picture.
  std::shared_ptr<kmsdk::video_stream> started_with_entry(external_reentry& r) {
    auto entry = render_of_kind(0);
    entry->external->callback = &run_in_picture;
    entry->external->context = &r;
    auto stream = make(media(2, {entry}));
    negotiate_with_itself(*stream);
    stream->start_media();
    return stream;
  }
};

TEST_F(VideoStreamReentryTest, AnExternalEntryMayReplaceTheRenderersFromInsideItsPicture) {
  external_reentry r;
  auto stream = started_with_entry(r);
  int calls = 0;
  r.in_picture = [&] {
    ++calls;
    // Runs on the thread that is delivering the picture. If the update waited for that same
    // picture to finish, it would wait for itself and hang.
    stream->update_stream_media(media(2));  // no renderers: the entry goes
  };
  unsigned char picture[16] = {};
  kmsdk::video_stream::on_external_frame(picture, sizeof picture, stream.get());
  // The entry was removed during the first picture, so this one finds no callback and `calls`
  // stays at 1.
  kmsdk::video_stream::on_external_frame(picture, sizeof picture, stream.get());
  EXPECT_EQ(calls, 1);
}

TEST_F(VideoStreamReentryTest, ReplacingTheRenderersWaitsForAPictureInFlight) {
  external_reentry r;
  auto stream = started_with_entry(r);
  std::promise<void> entered, release;
  std::atomic<bool> done{false};
  // May run only once, since a second set_value() or get_future() on the same promise throws.
  // `done` is set after the wait, so it is true only when the picture has been let through.
  r.in_picture = [&] {
    entered.set_value();
    release.get_future().wait();
    done = true;
  };
  std::thread render([&] {
    unsigned char picture[16] = {};
    kmsdk::video_stream::on_external_frame(picture, sizeof picture, stream.get());
  });
  // Makes sure the picture is inside the callback before the update starts.
  entered.get_future().wait();
  // The release needs its own thread because the test's thread is expected to block in the update.
  // The 100 ms delay gives an update that fails to wait time to return while `done` is still
  // false.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  stream->update_stream_media(media(2));
  EXPECT_TRUE(done) << "the entry was let go while its picture was still being delivered";
  render.join();
  releaser.join();
}

}  // namespace

namespace {

TEST_F(VideoStreamTest, ANetworkWithoutRtcpIsReadyWithoutRtcpInfo) {
  auto stream = make(media(4));
  ASSERT_TRUE(stream->rtcp_service);
  // Stopped by hand because the line loses its handle on the next line, and destroy() can then no
  // longer reach this service.
  rm_network_stop(stream->rtcp_service->handle());
  stream->rtcp_service.reset();  // a network that gives no RTCP component

  kmsdk::stream_connection_info rtp;
  rtp.address = "127.0.0.1";
  rtp.port = 40000;
  rtp.params.set_param("host 127.0.0.1 40000", "candidate", "");
  // Just the RTP side is filled in. The local description must be complete from it, with address,
  // port, candidate and codecs, without waiting for RTCP information.
  stream->rtp_info = rtp;
  const auto local = stream->get_local_connection_info();
  EXPECT_EQ(local->address, "127.0.0.1");
  EXPECT_EQ(local->port, 40000);
  std::string candidate;
  EXPECT_TRUE(local->params.get_param(candidate, "candidate", ""));
  EXPECT_FALSE(local->codecs.codecs.empty());

  negotiate_with_itself(*stream);
  stream->connected = true;
  stream->start_media();
  EXPECT_TRUE(stream->has_rtp_in());
  EXPECT_FALSE(stream->has_rtcp_in());
  EXPECT_EQ(stream->active_rtcp_pin(), nullptr);
  const uint8_t junk[3] = {1, 2, 3};
  stream->on_read_rtcp_data(sizeof junk, junk);  // no RTCP pin: dropped
  rmc_ed_write_data w{};
  w.length = sizeof junk;
  w.data = junk;
  // `written` starts at 0 from the initialiser and must stay there, which tells the caller that
  // none of the 3 bytes were sent.
  stream->on_transport_write(rmc_pin_event_write_rtcp, &w);
  EXPECT_EQ(w.written, 0) << "no RTCP channel to send on";
  stream->destroy();  // stops only the RTP service
  EXPECT_FALSE(stream->rtp_service);
}

}  // namespace
