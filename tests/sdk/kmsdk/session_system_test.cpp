// The per-call system's streams and negotiation: relay tokens and their
// count, readiness, verification, the media lists and their commit.
#include <gtest/gtest.h>

#include <thread>

#include "fake_session_signalling.h"
#include "kmsdk/session_system.h"
#include "kmsdk/st_session_adapter.h"
#include "session_system_rig.h"
#include "st_session/config.h"

namespace {

using kmsdk::media_info_ptr;
using sysrig::SystemRig;
using sysrig::TestStream;

TEST(SessionSystemStreams, AllocationCountByPendingUpdate) {
  SystemRig rig;
  EXPECT_EQ(rig.sys.allocation_count(), 1) << "an empty media list still asks for one token";
  rig.sys.media = {rig.audio(), rig.video()};
  EXPECT_EQ(rig.sys.allocation_count(), 2);
  // A hold or resume keeps the lines it has, so it needs no tokens: the count is 0 and
  // request_allocation answers true at once, with nothing to wait for.
  for (const char* type : {"hold", "resume"}) {
    kcl_ext h;
    h.set_param(type, "K-Invite-Type", "");
    rig.sys.create_local_update({}, h);
    EXPECT_EQ(rig.sys.allocation_count(), 0) << type;
    EXPECT_TRUE(rig.sys.request_allocation()) << type;
  }
  // A media change allocates only the media the call does not run yet.
  rig.sys.create_local_update({}, {});
  rig.sys.new_media = {rig.audio(), rig.video(), std::make_shared<kmsdk::custom_media_info>("Chat", 100)};
  // Audio and video are already in sys.media, so of the three wanted media only "Chat" is left.
  // Counting also has a side effect: it fills pending_update->media with that remainder, which the
  // next two checks read.
  EXPECT_EQ(rig.sys.allocation_count(), 1);
  ASSERT_EQ(rig.sys.pending_update->media.size(), 1u);
  EXPECT_EQ(rig.sys.pending_update->media[0]->media_type, 3);
}

TEST(SessionSystemStreams, TokensTakenInOrderThenEmpty) {
  SystemRig rig;
  // One token has to serve three lines. The first line made takes "t1", and the later ones get an
  // empty token instead of failing.
  rig.sys.set_allocation_info({"t1"}, "x Korvi Voice,2.0", false);
  rig.sys.media = {rig.audio(), rig.video(), rig.video(), std::make_shared<kmsdk::custom_media_info>("Chat", 100)};
  rig.sys.create_pending_streams();
  ASSERT_EQ(rig.sys.streams.size(), 3u) << "the second video media is skipped";
  EXPECT_EQ(rig.made[0].token, "t1");
  EXPECT_EQ(rig.made[1].token, "");
  EXPECT_EQ(rig.made[2].token, "");
  EXPECT_EQ(rig.made[0].end_point_type, 1);
  EXPECT_FALSE(rig.sys.old_peer);
  // A user agent left empty keeps the earlier one; the phone flag follows.
  rig.sys.set_allocation_info({}, "", true);
  EXPECT_EQ(rig.sys.peer_user_agent, "x Korvi Voice,2.0");
  EXPECT_TRUE(rig.sys.pstn_peer);
}

TEST(SessionSystemStreams, ReadinessNeedsRtpAndRtcpUnlessNoRtcpService) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), std::make_shared<kmsdk::custom_media_info>("Chat", 100)};
  rig.sys.create_pending_streams();
  kmsdk::media_stream_ptr first;
  ASSERT_FALSE(rig.sys.streams_ready(&first));
  EXPECT_EQ(first, rig.sys.streams[0]);
  kmsdk::stream_connection_info info;
  info.params.set_param("1", "candidate", "");
  rig.sys.update_stream_connection_info(true, rig.sys.streams[0], info);
  ASSERT_FALSE(rig.sys.streams_ready(&first));
  EXPECT_EQ(first, rig.sys.streams[1]);
  rig.sys.update_stream_connection_info(true, rig.sys.streams[1], info);
  // Neither line has an RTCP service: the RTP info is enough.
  EXPECT_TRUE(rig.sys.streams_ready());
  // A stream of no line of this call changes nothing.
  auto stranger = rig.stream(1);
  rig.sys.update_stream_connection_info(true, stranger, info);
  EXPECT_FALSE(stranger->rtp_info);
  // During a hold the answer is true at once.
  rig.sys.streams[0]->rtp_info.reset();
  kcl_ext h;
  h.set_param("hold", "K-Invite-Type", "");
  rig.sys.create_local_update({}, h);
  EXPECT_TRUE(rig.sys.streams_ready());
}

TEST(SessionSystemStreams, VerificationDropsLinesWithoutConnection) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), rig.video()};
  rig.sys.create_pending_streams();
  kmsdk::stream_connection_info bare;  // RTP info without parameters
  rig.sys.update_stream_connection_info(true, rig.sys.streams[0], bare);
  kmsdk::stream_connection_info good;
  good.params.set_param("1", "candidate", "");
  rig.sys.update_stream_connection_info(true, rig.sys.streams[1], good);
  // The audio line has RTP info but no parameters, so it is dropped, while the video line with a
  // candidate stays and moves to index 0. The media error is posted before the stream's
  // destruction, and handlers may rely on that order.
  rig.sys.verify_stream_connection_info();
  ASSERT_EQ(rig.sys.streams.size(), 1u);
  EXPECT_EQ(rig.sys.streams[0]->allocation.media->media_type, 2);
  auto ids = rig.posted_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], kmsdk::fsm::event::media_error::id);
  EXPECT_EQ(ids[1], kmsdk::fsm::event::stream_destroyed::id);
}

TEST(SessionSystemStreams, SetMediaAndCommit) {
  SystemRig rig;
  rig.sys.media = {rig.audio()};
  rig.sys.create_pending_streams();
  rig.sys.commit_media();
  EXPECT_EQ(rig.sys.streams.size(), 1u) << "a second commit without a change does nothing";
  rig.sys.video_render_devices = {kmsdk::media_device_info{}};
  // The wanted list starts from the running audio, so adding a video gives two entries. The change
  // stays uncommitted, and the video picks up the default render device set just above.
  rig.sys.set_media(true, rig.video());
  EXPECT_FALSE(rig.sys.media_committed);
  ASSERT_EQ(rig.sys.new_media.size(), 2u);
  EXPECT_EQ(rig.sys.new_media[1]->render_devices.size(), 1u);
  EXPECT_TRUE(rig.sys.is_internal_update() == false);
  // Taking the video out again brings the wanted list back to the single audio the call already
  // runs, and the update then counts as internal.
  rig.sys.set_media(false, rig.video());
  EXPECT_TRUE(rig.sys.is_internal_update());
  // A custom media is matched by name ignoring case.
  rig.sys.set_media(true, std::make_shared<kmsdk::custom_media_info>("Chat", 100));
  rig.sys.set_media(false, std::make_shared<kmsdk::custom_media_info>("CHAT", 100));
  EXPECT_EQ(rig.sys.new_media.size(), 1u);
}

// A media the application gives without devices plays and records on the
// session's default devices of its kind (as the application set them), by
// either way of setting the call's media; devices of its own are kept.
TEST(SessionSystemStreams, MediaWithoutDevicesTakesTheDefaultsOfItsKind) {
  // Each list has its own id, so a device taken from the wrong kind or the wrong side shows up by
  // name in the checks below.
  const kmsdk::media_device_list mic = {{2, "mic", nullptr, ""}}, speaker = {{2, "speaker", nullptr, ""}},
                                 own = {{2, "own", nullptr, ""}}, screen = {{2, "screen", nullptr, ""}};
  struct Row {
    const char* name;
    int type;
    int direction;
    bool own_render;
    const char* capture;  // device ids expected, "" for none
    const char* render;
  };
  // Direction 4 needs both sides, 2 only the render side and 3 only the capture side. The video
  // row expects no capture device because this test sets no default for video capture.
  const Row rows[] = {
      {"audio both ways", 1, 4, false, "mic", "speaker"},
      {"audio receive only", 1, 2, false, "", "speaker"},
      {"audio send only", 1, 3, false, "mic", ""},
      {"audio with its own render", 1, 4, true, "mic", "own"},
      {"video both ways", 2, 4, false, "", "screen"},
  };
  // set_desired_media replaces the whole list and set_media adds one entry; both must fill in the
  // defaults alike.
  for (bool whole_list : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (whole_list ? ", whole list" : ", one media"));
      SystemRig rig;
      rig.sys.audio_capture_devices = mic;
      rig.sys.audio_render_devices = speaker;
      rig.sys.video_render_devices = screen;
      media_info_ptr m = r.type == 1 ? rig.audio() : rig.video();
      m->direction = r.direction;
      if (r.own_render) m->render_devices = own;
      if (whole_list) {
        rig.sys.set_desired_media({m});
      } else {
        rig.sys.set_media(true, m);
      }
      ASSERT_EQ(rig.sys.new_media.size(), 1u);
      const auto& got = *rig.sys.new_media[0];
      EXPECT_EQ(got.media_type, r.type);
      // The empty check comes first because indexing an empty list is undefined behaviour.
      EXPECT_EQ(got.capture_devices.empty() ? "" : got.capture_devices[0].device_id, r.capture);
      EXPECT_EQ(got.render_devices.empty() ? "" : got.render_devices[0].device_id, r.render);
      // m is still the record that was handed in. Defaults written into it would raise its render
      // count from 0 to 1, so they have to go into a separate copy.
      EXPECT_EQ(r.own_render ? 1u : 0u, m->render_devices.size()) << "the application's record is not changed";
    }
  }
}

TEST(SessionSystemStreams, CommitWithUpdateReplacesLineKeepingOrder) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), rig.video()};
  rig.sys.create_pending_streams();
  // Holding the old lines here keeps them alive after the commit drops the audio from the list, so
  // its destroyed flag can still be read.
  auto old_audio = std::static_pointer_cast<TestStream>(rig.sys.streams[0]);
  auto old_video = rig.sys.streams[1];
  rig.sys.create_local_update({}, {});
  rig.sys.set_desired_media({rig.audio(), rig.video()});
  auto fresh_audio = rig.stream(1);
  // Only the audio has a replacement in the update. The commit destroys the old audio, keeps the
  // old video and adds the new audio after it, so the order changes from audio, video to video,
  // audio.
  rig.sys.pending_update->streams.push_back(fresh_audio);
  rig.sys.pending_update->update.connections.entries = {rig.entry(0, 2), rig.entry(1, 2)};
  rig.sys.commit_media();
  ASSERT_EQ(rig.sys.streams.size(), 2u);
  EXPECT_EQ(rig.sys.streams[0], old_video);
  EXPECT_EQ(rig.sys.streams[1], fresh_audio);
  EXPECT_TRUE(old_audio->destroyed);
  ASSERT_TRUE(rig.sys.peer_media);
  EXPECT_EQ(rig.sys.peer_media->connections.entries.size(), 2u);
}

TEST(SessionSystemStreams, RemoveUnmatchedRunsOnce) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), rig.video()};
  rig.sys.create_pending_streams();
  rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>();
  rig.sys.peer_media->connections.entries = {rig.entry(0, 2)};
  rig.sys.remove_unmatched_streams();
  ASSERT_EQ(rig.sys.streams.size(), 1u);
  // With no entries left, a second comparison would find the audio unmatched too and remove it.
  // The count staying at 1 proves that the removal is done once per call.
  rig.sys.peer_media->connections.entries.clear();
  rig.sys.remove_unmatched_streams();
  EXPECT_EQ(rig.sys.streams.size(), 1u);
}

TEST(SessionSystemStreams, StartReportsAndHeldCallsStartNothing) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), rig.video()};
  rig.sys.create_pending_streams();
  // The lines are marked connected by hand, so the local hold is the only thing that keeps the
  // first start_streams from starting them.
  for (auto& s : rig.sys.streams) s->connected = true;
  rig.sys.held_locally = true;
  rig.sys.start_streams(false);
  EXPECT_TRUE(rig.infos.empty());
  rig.sys.held_locally = false;
  rig.sys.start_streams(false);
  EXPECT_EQ(rig.infos, (std::vector<int>{50, 49}));
  rig.sys.start_streams(false);
  EXPECT_EQ(rig.infos.size(), 2u) << "a started line is not started again";
}

// The silenced ringing players kept across the answer hold the sound
// devices until the call's audio line has started on them (a video line
// does not open them), or until the call stops.
TEST(SessionSystemStreams, TheRingingsDevicesGoOnceTheAudioLineStarts) {
  for (const bool audio_starts : {true, false}) {
    SCOPED_TRACE(audio_starts);
    SystemRig rig;
    rig.sys.media = {rig.audio(), rig.video()};
    rig.sys.create_pending_streams();
    auto player = std::make_shared<kmsdk::audio_player>();
    // The weak pointer watches the player without owning it. After the move below, ring_devices
    // holds the only owning reference, so expired() tells exactly when the call has let the player
    // go.
    const std::weak_ptr<kmsdk::audio_player> kept = player;
    rig.sys.ring_devices.push_back(std::move(player));
    // Only the video is connected at first, so this start reports 49 alone and must leave the
    // player in place. Connecting the audio and starting again adds 50 and frees it.
    rig.sys.streams[1]->connected = true;
    rig.sys.start_streams(false);
    EXPECT_EQ(rig.infos, (std::vector<int>{49}));
    EXPECT_FALSE(kept.expired()) << "the video line started alone";
    if (audio_starts) {
      rig.sys.streams[0]->connected = true;
      rig.sys.start_streams(false);
      EXPECT_EQ(rig.infos, (std::vector<int>{49, 50}));
    } else {
      // The audio never starts on this path, so stop() is what has to release the player.
      rig.sys.stop();
    }
    EXPECT_TRUE(kept.expired());
  }
}

TEST(SessionSystemStreams, CreateInfoOrderByDirection) {
  SystemRig rig;
  rig.info->local_user = "a";
  rig.info->remote_user = "b";
  tag_st_session_create_info out;
  // The calling side comes first: with direction 0 the remote user "b" is in slot 0 and the local
  // user "a" in slot 2, and with direction 1 the local user takes slot 0. The same struct is
  // filled twice, so the second call must overwrite the first result.
  rig.info->direction = 0;
  rig.sys.fill_st_session_create_info(out);
  EXPECT_EQ(kcl::to_view(out.party_text[0]), "b");
  EXPECT_EQ(kcl::to_view(out.party_text[2]), "a");
  EXPECT_EQ(out.direction, 0);
  rig.info->direction = 1;
  rig.sys.fill_st_session_create_info(out);
  EXPECT_EQ(kcl::to_view(out.party_text[0]), "a");
}

TEST(SessionSystemStreams, AllocationRequestCarriesTheTokenCount) {
  // Declared before the rig so that it is destroyed after it; the session made below keeps a
  // pointer to this object.
  fakes::FakeSessionSignalling signalling;
  SystemRig rig;
  tag_st_session_create_info info;
  info.own_thread = 1;
  info.protocol_handle = reinterpret_cast<tag_service_handle*>(&signalling);
  rig.sys.signalling = std::make_unique<kmsdk::st_session>(info, rig.queue, [&](const tag_st_session_create_info& i) {
    st_session::config cfg;
    cfg.protocol = &signalling;
    return st_session::create(i, cfg);
  });
  st_session_start(rig.sys.signalling->handle());
  rig.sys.media = {rig.audio(), rig.video()};
  // False means that the tokens have been asked for and the answer is still to come, unlike the
  // immediate true of a hold or resume.
  EXPECT_FALSE(rig.sys.request_allocation());
  // The request can reach the signalling double from another thread, so the test waits for it. The
  // limit on the spins turns a request that never comes into a failed test instead of a hang.
  for (int spins = 0; signalling.count("get_allocation_info") == 0 && spins < 2000000; ++spins)
    std::this_thread::yield();
  auto call = signalling.last("get_allocation_info");
  std::string need, num;
  ASSERT_TRUE(call.params.custom.headers.get_param(need, "K-Need-Token", ""));
  ASSERT_TRUE(call.params.custom.headers.get_param(num, "K-Token-Num", ""));
  EXPECT_EQ(need, "Yes");
  EXPECT_EQ(num, "2");
  rig.sys.signalling.reset();
}

// A stream's discovery gets the STUN host and port from the settings: the
// settings' port for a bare host, the named port for "host:port".
TEST(SessionSystemStreams, StunServerHostAndPort) {
  struct stun_case {
    const char* text;
    uint16_t settings_port;
    const char* host;
    uint16_t port;
  };
  // A port counts only when it is a number from 1 to 65535. An empty, non-numeric, zero or too
  // large one falls back to the settings' port, and the host still loses its ":..." part. 65536 is
  // the first value too large for uint16_t, where plain truncation would give 0. The failing rows
  // use 3479 instead of the usual STUN port 3478, so a fallback to a fixed default would be
  // noticed.
  const stun_case cases[] = {
      {"stun.example.net", 3478, "stun.example.net", 3478},
      {"127.0.0.1:45581", 3478, "127.0.0.1", 45581},
      {"stun.example.net:19302", 3478, "stun.example.net", 19302},
      {"127.0.0.1:", 3479, "127.0.0.1", 3479},
      {"127.0.0.1:abc", 3479, "127.0.0.1", 3479},
      {"127.0.0.1:0", 3479, "127.0.0.1", 3479},
      {"127.0.0.1:65536", 3479, "127.0.0.1", 3479},
      {"127.0.0.1:999999999999", 3479, "127.0.0.1", 3479},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SystemRig rig;
    rig.info->values.stun_server = c.text;
    rig.info->values.stun_port = c.settings_port;
    rig.sys.media = {rig.audio()};
    rig.sys.create_pending_streams();
    ASSERT_EQ(rig.made.size(), 1u);
    EXPECT_EQ(rig.made[0].stun, c.host);
    EXPECT_EQ(rig.made[0].stun_port, c.port);
  }
}

}  // namespace
