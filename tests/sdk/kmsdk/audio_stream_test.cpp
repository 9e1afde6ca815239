// The audio line over the audio media service and loopback network
// channels: codec choice, packet times, local description, DTMF, reports,
// the input-pin slots, ring-back and local sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "audio_rig.h"
#include "held_report.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/events.h"
#include "kmsdk/settings.h"
#include "media_clock.h"

namespace {

namespace ev = kmsdk::fsm::event;

std::vector<int> base_types(const kmsdk::codec_list& list) {
  std::vector<int> out;
  for (const auto& c : list.codecs) out.push_back(c->base_payload_type());
  return out;
}

class AudioStreamTest : public rmcatest::AudioTest {
 protected:
  std::shared_ptr<kmsdk::audio_stream> make(int direction = 4, bool computer = true, bool defer_channel = false,
                                            bool standard_peer = false) {
    auto media = std::make_shared<kmsdk::audio_media_info>(direction);
    media->capture_devices.push_back({});
    media->render_devices.push_back({});
    kmsdk::stream_allocation_info a;
    a.media = media;
    a.session_settings = &settings_;
    a.local_ip = "127.0.0.1";
    a.stun = "127.0.0.1";
    a.relay = "relay.test";
    a.token = "token";
    a.end_point_type = computer ? 1 : 0;
    a.caller = true;
    a.standard_peer = standard_peer;
    return std::make_shared<kmsdk::audio_stream>(queue_, a, 1, false, defer_channel);
  }
  std::vector<int> drain_ids() {
    std::vector<int> ids;
    bool closed = false;
    while (auto h = queue_.pop(closed)) ids.push_back(h->id());
    return ids;
  }
  static kmsdk::media_connection_info peer_with(std::initializer_list<std::tuple<int, const char*, int, const char*>> codecs) {
    kmsdk::media_connection_info peer(0);
    peer.mode = 2;
    for (const auto& [pt, name, freq, fmtp] : codecs) {
      st_audio_codec_info e{};
      e.payload_type = pt;
      e.name = {static_cast<uint32_t>(strlen(name)), name};
      e.clock_rate = freq;
      if (*fmtp) e.parameters = {static_cast<uint32_t>(strlen(fmtp)), fmtp};
      peer.codecs.codecs.push_back(std::make_shared<kmsdk::audio_codec>(e, 160));
    }
    return peer;
  }

  // A peer's 183 with SDP: PCMU at 127.0.0.1:9.
  static kmsdk::session_update_info early_media() {
    kmsdk::session_update_info update;
    auto entry = std::make_shared<kmsdk::media_connection_info>(peer_with({{0, "PCMU", 8000, ""}}));
    entry->address = "127.0.0.1";
    entry->port = 9;
    update.connections.entries.push_back(entry);
    return update;
  }

  kmsdk::settings settings_;
  kcl::smx::event_queue queue_;
};

TEST_F(AudioStreamTest, ReceiveCodecOrderByPeerKindAndPeerCodecsFirst) {
  auto computer = make(4, true);
  EXPECT_EQ(base_types(computer->rcv_codecs), (std::vector<int>{18, 0, 8, 100, 97, 13, 105, 101}));
  kmsdk::codec_priority_map map;
  computer->get_codec_priority_map(map);
  EXPECT_EQ(map.at(98), 0);
  EXPECT_EQ(map.at(101), 9);

  settings_.profile = 1;
  auto phone = make(4, false);
  EXPECT_EQ(base_types(phone->rcv_codecs), (std::vector<int>{18, 97, 0, 8, 100, 13, 105, 101}));

  computer->negotiated = peer_with({{8, "PCMA", 8000, ""}, {97, "speex", 8000, ""}});
  computer->configure_rcv_codecs();
  EXPECT_EQ(base_types(computer->rcv_codecs), (std::vector<int>{8, 97, 18, 0, 100, 13, 105, 101}))
      << "the peer's codecs (speex by its rate) come first, each group in preference order";
}

TEST_F(AudioStreamTest, PacketTimesOverTcp) {
  settings_.profile = 1;
  auto phone = make(4, false);
  ASSERT_TRUE(phone->is_tcp_connection());
  EXPECT_EQ(phone->ptime, 30);
  settings_.audio_tcp_maxptime = 20;
  settings_.audio_tcp_ptime = 40;
  phone->configure_rcv_codecs();
  EXPECT_EQ(phone->ptime, 20);
  EXPECT_EQ(phone->max_ptime, 20);
  for (const auto& c : phone->rcv_codecs.codecs) {
    const auto& a = static_cast<const kmsdk::audio_codec&>(*c);
    if (a.desc.freq > 0 && a.base_payload_type() != 13 && a.base_payload_type() != 105 && a.base_payload_type() != 101) {
      EXPECT_LT(a.desc.ptime * 1000 / a.desc.freq, 20 + 1) << a.name();
    }
  }
}

TEST_F(AudioStreamTest, PacketSizeFromCapability) {
  rmc_audio_codec_capability cap{};
  std::strcpy(cap.codec.plname, "speex");
  cap.codec.plfreq = 8000;
  cap.codec.pacsize = 160;
  cap.packet_size_count = 2;
  cap.packet_sizes[0] = {0, 160, 0};
  cap.packet_sizes[1] = {0, 320, 0};
  auto size_of = [](const kmsdk::media_codec_ptr& c) { return static_cast<const kmsdk::audio_codec&>(*c).desc.ptime; };
  EXPECT_EQ(size_of(kmsdk::audio_stream::codec_from_capability(cap, 0, 97)), 320);
  EXPECT_EQ(size_of(kmsdk::audio_stream::codec_from_capability(cap, 0, 0)), 160) << "only 97 asks for 320";
  cap.packet_sizes[1] = {1, 200, 400};
  EXPECT_EQ(size_of(kmsdk::audio_stream::codec_from_capability(cap, 0, 97)), 320) << "a range holding 320";
  cap.packet_sizes[1] = {0, 480, 0};
  EXPECT_EQ(size_of(kmsdk::audio_stream::codec_from_capability(cap, 0, 97)), 160);
  cap.packet_size_count = 4;
  cap.packet_sizes[0] = {0, 80, 0};
  cap.packet_sizes[1] = {0, 160, 0};
  cap.packet_sizes[2] = {0, 240, 0};
  cap.packet_sizes[3] = {1, 1, 1000};
  EXPECT_EQ(size_of(kmsdk::audio_stream::codec_from_capability(cap, 15, 0)), 80) << "the last single size under 15 ms";
  cap.codec.plfreq = 0;
  EXPECT_EQ(size_of(kmsdk::audio_stream::codec_from_capability(cap, 15, 0)), 160) << "no clock rate: the default";
}

TEST_F(AudioStreamTest, FormatParameterTest) {
  struct row {
    const char* fmtp;
    bool enabled;
  };
  const row rows[] = {{"annexb=no", false}, {"ANNEXB=No", false},  {"annexb: no", false}, {"annexb no", false},
                      {"annexb=yes", true}, {"annexb =no", true},  {"", true},          {"mode=30", true},
                      {"annexb", true},     {"x=1 annexb=no", false}};
  for (const auto& r : rows) EXPECT_EQ(kmsdk::is_fmtp_param_enabled(r.fmtp, "annexb"), r.enabled) << r.fmtp;
}

TEST_F(AudioStreamTest, SendCodecsTakeThePeersTypesAndComfortNoiseOnlyWithVad) {
  settings_.rtp_enable_vad = 0;
  auto stream = make();
  const auto peer = peer_with({{18, "G729", 8000, "annexb=no"}, {13, "CN", 8000, ""}, {120, "SPEEX", 8000, ""}});
  stream->configure_send_codecs(peer);
  EXPECT_EQ(base_types(stream->send_codecs), (std::vector<int>{18, 97}));
  EXPECT_EQ(stream->send_codecs.codecs[1]->payload_type(), 120) << "the peer's payload type";
  settings_.rtp_enable_vad = 1;
  stream->configure_send_codecs(peer);
  EXPECT_EQ(base_types(stream->send_codecs), (std::vector<int>{18, 97, 13}));
}

// Speex narrow band goes two frames to a packet between copies of the
// program, as ever; a standard agent gets one 20 ms frame unless its ptime or
// maxptime allows 40 ms, and is then told so in this side's description.
TEST_F(AudioStreamTest, SpeexPacketTimeFollowsAStandardAgentsDescription) {
  struct Row {
    const char* name;
    bool standard;
    int ptime, max_ptime;  // the peer's
    int samples;           // in a packet sent
    int announced;         // this side's ptime (0: none)
  };
  const Row rows[] = {
      {"a copy of the program", false, 0, 0, 320, 0},
      {"a copy taking up to 20 ms", false, 0, 20, 160, 0},
      {"an agent saying nothing", true, 0, 0, 160, 0},
      {"an agent asking 40 ms", true, 40, 0, 320, 40},
      {"an agent taking up to 40 ms", true, 0, 40, 320, 40},
      {"an agent asking 20 ms, taking 40", true, 20, 40, 160, 0},
      {"an agent asking 60 ms", true, 60, 0, 320, 40},
      {"an agent asking 30 ms", true, 30, 0, 160, 0},
      {"an agent asking 40 ms, taking 20", true, 40, 20, 160, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto stream = make(4, true, false, r.standard);
    auto peer = peer_with({{97, "speex", 8000, ""}, {101, "telephone-event", 8000, "0-15"}});
    peer.ptime = r.ptime;
    peer.max_ptime = r.max_ptime;
    stream->negotiated = peer;
    stream->configure_send_codecs(peer);
    stream->configure_rcv_codecs();
    ASSERT_FALSE(stream->send_codecs.codecs.empty());
    EXPECT_EQ(static_cast<const kmsdk::audio_codec&>(*stream->send_codecs.codecs.front()).desc.ptime, r.samples);
    EXPECT_EQ(stream->get_local_connection_info()->ptime, r.announced);
  }
  // G.711 goes in 20 ms packets to an agent that says nothing, unannounced.
  auto stream = make(4, true, false, true);
  const auto pcmu = peer_with({{0, "PCMU", 8000, ""}});
  stream->configure_send_codecs(pcmu);
  ASSERT_FALSE(stream->send_codecs.codecs.empty());
  EXPECT_EQ(static_cast<const kmsdk::audio_codec&>(*stream->send_codecs.codecs.front()).desc.ptime, 160);
  EXPECT_EQ(stream->get_local_connection_info()->ptime, 0);
}

// The voice engine's DTX sends silence as comfort noise: only where the peer
// takes comfort noise at the voice's clock rate under the number the engine
// sends it with (and the settings want it); otherwise the voice codec keeps
// its packets through silence.
TEST_F(AudioStreamTest, SilenceGoesAsComfortNoiseOnlyWhereThePeerTakesIt) {
  struct Row {
    const char* name;
    kmsdk::media_connection_info peer;
    int vad;  // RtpEnableVAD
    bool noise;
  };
  const Row rows[] = {
      {"G.711 and events", peer_with({{0, "PCMU", 8000, ""}, {101, "telephone-event", 8000, "0-15"}}), 1, false},
      {"G.711 and noise", peer_with({{0, "PCMU", 8000, ""}, {13, "CN", 8000, ""}}), 1, true},
      {"G.711 and noise, VAD off", peer_with({{0, "PCMU", 8000, ""}, {13, "CN", 8000, ""}}), 0, false},
      {"G.729 with annex B", peer_with({{18, "G729", 8000, ""}}), 1, false},
      {"G.729 with annex B and noise", peer_with({{18, "G729", 8000, ""}, {13, "CN", 8000, ""}}), 1, true},
      {"G.729 without annex B, with noise", peer_with({{18, "G729", 8000, "annexb=no"}, {13, "CN", 8000, ""}}), 1,
       false},
      {"speex 8k and noise", peer_with({{97, "speex", 8000, ""}, {13, "CN", 8000, ""}}), 1, true},
      {"speex 16k and 8k noise", peer_with({{96, "speex", 16000, ""}, {13, "CN", 8000, ""}}), 1, false},
      {"speex 16k and 16k noise", peer_with({{96, "speex", 16000, ""}, {105, "CN", 16000, ""}}), 1, true},
      {"speex 16k and 16k noise under another number",
       peer_with({{96, "speex", 16000, ""}, {121, "CN", 16000, ""}}), 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    settings_.rtp_enable_vad = r.vad;
    auto stream = make(4, true, false, true);
    stream->configure_send_codecs(r.peer);
    ASSERT_FALSE(stream->send_codecs.codecs.empty());
    EXPECT_EQ(stream->silence_as_noise(), r.noise);
  }
}

// An answer to a standard agent lists only what its offer listed and keeps
// its refusal of G.729's Annex B; a copy of the program is answered with
// every codec, and an offer without a voice codec in common is answered
// whole.
TEST_F(AudioStreamTest, AnAnswerToAStandardAgentListsOnlyWhatItOffered) {
  struct Row {
    const char* name;
    bool standard;
    kmsdk::media_connection_info peer;
    std::vector<int> answered;  // base types
    const char* g729;           // the answer's G.729 format parameters
  };
  const auto g729_cn = peer_with({{18, "G729", 8000, "annexb=no"}, {13, "CN", 8000, ""},
                                  {101, "telephone-event", 8000, "0-15"}});
  const Row rows[] = {
      {"an agent: G.729 without annex B", true, g729_cn, {18, 13, 101}, "annexb=no"},
      {"an agent: G.729 saying nothing", true, peer_with({{18, "G729", 8000, ""}, {0, "PCMU", 8000, ""}}), {18, 0}, ""},
      {"an agent: speex 16k and 16k events", true,
       peer_with({{96, "speex", 16000, ""}, {105, "CN", 16000, ""}, {101, "telephone-event", 16000, ""}}),
       {100, 105, 101}, ""},
      {"a copy of the program", false, g729_cn, {18, 13, 101, 0, 8, 100, 97, 105}, ""},
      {"an agent: no voice in common", true, peer_with({{9, "G722", 8000, ""}}), {18, 0, 8, 100, 97, 13, 105, 101}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto stream = make(4, true, false, r.standard);
    stream->negotiated = r.peer;
    stream->configure_rcv_codecs();
    std::vector<int> got = base_types(stream->rcv_codecs);
    std::vector<int> want = r.answered;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    const auto g729 = kmsdk::find_codec_by_base_payload_type(stream->rcv_codecs, 18);
    if (g729 != stream->rcv_codecs.codecs.end()) {
      EXPECT_EQ((*g729)->format_parameters(), r.g729);
    }
  }
}

// Whatever a peer offers, the codec sent and the first one answered is a
// voice codec: telephone events and comfort noise only go beside one.
TEST_F(AudioStreamTest, EventsAndComfortNoiseAreNeverTheVoice) {
  struct Row {
    const char* name;
    kmsdk::media_connection_info peer;
    int first_received;  // base type answered first
    int sent;            // base type sent, -1 for nothing
    int sent_as;         // its payload type on the wire
  };
  const Row rows[] = {
      {"speex 8k and events", peer_with({{101, "telephone-event", 8000, "0-15"}, {97, "speex", 8000, ""}}), 97, 97, 97},
      {"speex 16k and events", peer_with({{101, "telephone-event", 8000, "0-15"}, {96, "speex", 16000, ""}}), 100, 100,
       96},
      {"noise and events before G.711",
       peer_with({{13, "CN", 8000, ""}, {101, "telephone-event", 8000, ""}, {0, "PCMU", 8000, ""}}), 0, 0, 0},
      {"events only", peer_with({{101, "telephone-event", 8000, "0-15"}}), 18, -1, -1},
  };
  settings_.rtp_enable_vad = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto stream = make();
    stream->negotiated = r.peer;
    stream->configure_rcv_codecs();
    ASSERT_FALSE(stream->rcv_codecs.codecs.empty());
    EXPECT_EQ(stream->rcv_codecs.codecs.front()->base_payload_type(), r.first_received);
    stream->configure_send_codecs(r.peer);
    if (r.sent == -1) {
      EXPECT_TRUE(stream->send_codecs.codecs.empty());
      continue;
    }
    ASSERT_FALSE(stream->send_codecs.codecs.empty());
    EXPECT_EQ(stream->send_codecs.codecs.front()->base_payload_type(), r.sent);
    EXPECT_EQ(stream->send_codecs.codecs.front()->payload_type(), r.sent_as);
  }
}

// A line whose audio channel waits for the discovery gets it there, with the
// codecs a line built whole chooses for the same peer.
TEST_F(AudioStreamTest, ADeferredChannelIsBuiltAsDiscoveryStarts) {
  struct Row {
    const char* name;
    std::optional<kmsdk::media_connection_info> peer;
  };
  const Row rows[] = {
      {"calling, no peer yet", std::nullopt},
      {"answering speex and events", peer_with({{101, "telephone-event", 8000, "0-15"}, {97, "speex", 8000, ""}})},
      {"answering G.711", peer_with({{8, "PCMA", 8000, ""}, {0, "PCMU", 8000, ""}})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto whole = make();
    auto deferred = make(4, true, true);
    EXPECT_EQ(deferred->channel(), nullptr);
    const kmsdk::media_connection_info* peer = r.peer ? &*r.peer : nullptr;
    whole->start_local_discovery(peer, 1000);
    deferred->start_local_discovery(peer, 1000);
    ASSERT_NE(deferred->channel(), nullptr);
    EXPECT_EQ(base_types(deferred->rcv_codecs), base_types(whole->rcv_codecs));
    EXPECT_EQ(base_types(deferred->send_codecs), base_types(whole->send_codecs));
    EXPECT_EQ(deferred->ptime, whole->ptime);
    deferred->destroy();
    whole->destroy();
  }
}

// An offer says what telephone events it takes and how its Speex goes: at
// the rate the engine sends it, constant, any mode read (RFC 5574).
TEST_F(AudioStreamTest, LocalDescriptionCarriesTelephoneEventsAndSpeexParameters) {
  auto stream = make();
  auto info = stream->get_local_connection_info();
  std::string fmtp;
  ASSERT_TRUE(info->params.get_param(fmtp, "fmtp", ""));
  EXPECT_EQ(fmtp, "101 0-15");
  std::map<int, std::string> speex;
  for (const auto& c : info->codecs.codecs) {
    if (c->name() == "speex") speex[c->payload_type()] = c->format_parameters();
  }
  EXPECT_EQ(speex, (std::map<int, std::string>{{97, "mode=\"4,any\";vbr=off"}, {100, "mode=\"6,any\";vbr=off"}}));
}

TEST_F(AudioStreamTest, DtmfAndReports) {
  auto stream = make();
  EXPECT_FALSE(stream->send_dtmf(12)) << "no such key";
  EXPECT_FALSE(stream->send_dtmf(-1));
  int error = 8082;
  stream->on_channel_event(0, &error);
  EXPECT_TRUE(drain_ids().empty()) << "8082 posts nothing";
  error = 5;
  stream->on_channel_event(0, &error);
  rmc_ed_dtmf digit;
  digit.dtmf = 7;
  stream->on_channel_event(12, &digit);
  stream->on_channel_event(16, nullptr);
  stream->on_channel_event(9, &error);
  EXPECT_EQ(drain_ids(), (std::vector<int>{ev::rmch::channel_error::id, ev::rmch::dtmf::id, ev::rmch::audio_codec::id}));
  stream->stop_media();
  EXPECT_EQ(stream->channel(), nullptr);
  EXPECT_FALSE(stream->send_dtmf(1)) << "no channel";
}

TEST_F(AudioStreamTest, InputPinSlots) {
  auto stream = make();
  stream->negotiated = peer_with({{0, "PCMU", 8000, ""}});
  stream->start_media();
  ASSERT_TRUE(stream->has_rtp_in());
  ASSERT_TRUE(stream->has_out_transport());
  tag_pin_dummy* first = stream->active_rtp_pin();
  ASSERT_NE(first, nullptr);
  const uint8_t packet[12] = {0x80, 0};
  stream->on_read_rtp_data(sizeof packet, packet);
  EXPECT_EQ(stream->active_rtp_pin(), first) << "the pin is put back after the write";

  stream->start_media();  // the pins are replaced while published
  EXPECT_NE(stream->active_rtp_pin(), nullptr) << "the new pin is published";

  stream->stop_media();
  EXPECT_EQ(stream->active_rtp_pin(), nullptr);
  EXPECT_EQ(stream->active_rtcp_pin(), nullptr);
  stream->on_read_rtp_data(sizeof packet, packet);
  stream->on_read_rtcp_data(sizeof packet, packet);
  EXPECT_TRUE(log_.contains("rtp_in pin is locked"));
  EXPECT_TRUE(log_.contains("rtcp_in pin is locked"));
  stream->stop_media();  // nothing published: returns at once
}

TEST_F(AudioStreamTest, StopWaitsOutWritesOnTheNetworkThread) {
  auto stream = make();
  stream->negotiated = peer_with({{0, "PCMU", 8000, ""}});
  for (int round = 0; round < 3; ++round) {
    stream->start_media();
    ASSERT_NE(stream->active_rtp_pin(), nullptr);
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    std::thread network([&] {
      uint8_t packet[172] = {0x80, 0};
      while (writing) {
        stream->on_read_rtp_data(sizeof packet, packet);
        ++writes;
      }
    });
    while (writes < 50) std::this_thread::yield();
    stream->stop_media();  // takes the slot between writes, never during one
    EXPECT_EQ(stream->active_rtp_pin(), nullptr);
    EXPECT_FALSE(stream->has_rtp_in());
    writing = false;
    network.join();
  }
}

TEST_F(AudioStreamTest, EarlyMediaStartsTheLine) {
  auto stream = make();
  stream->play_ringback(early_media(), "/nonexistent.wav");
  EXPECT_TRUE(stream->started);
  EXPECT_TRUE(stream->has_rtp_in());
}

// A report of the channel's thread that is under way when the owner lets go
// of the stream holds no reference of its own: the owner's release ends the
// stream on the owner's thread. Were the report's thread left with the last
// reference, the stream would be torn down inside its channel's handler,
// where the channel can be neither stopped nor released, and its engine and
// devices would outlive the call. The report is held in its post to the
// session's queue (the queue's loop wakes on it) while the owner lets go.
TEST_F(AudioStreamTest, TheOwnersReleaseEndsTheStreamWhileAReportIsUnderWay) {
  auto stream = make();
  const std::weak_ptr<kmsdk::audio_stream> watch = stream;
  {
    kmsdktest::held_report held(queue_);
    kmsdk::audio_stream* const raw = stream.get();
    ASSERT_TRUE(held.run([raw] {
      rmc_ed_dtmf digit;
      digit.dtmf = 7;
      raw->on_channel_event(rmc_pin_event_dtmf, &digit);  // a peer's key
    })) << "the report never reached the queue";
    stream.reset();
    EXPECT_TRUE(watch.expired()) << "the report kept the stream for its own thread to end";
  }
  EXPECT_EQ(drain_ids(), std::vector<int>{ev::rmch::dtmf::id});
  EXPECT_FALSE(log_.contains("refused")) << "the channel was stopped from its own thread";
}

// A running line that takes another mode (a hold, the holder's music, the
// resume, an answer that differs from the early media) changes only what it
// sends and plays: its channel (its devices and its SSRC) stays, and so does
// the input pin of a line that goes on receiving. A hold keeps the channel
// for the resume.
TEST_F(AudioStreamTest, ARunningLineChangesOnlyWhatItsModeChanges) {
  auto stream = make();
  stream->negotiated = peer_with({{0, "PCMU", 8000, ""}});
  stream->mode = 2;
  stream->start_media();
  rmc::audio::channel* const channel = stream->channel();
  ASSERT_NE(channel, nullptr);
  const int opened = vox::knobs::DeviceOpenings();
  struct step {
    int mode;
    bool receives, sends;
  };
  const step steps[] = {{1, true, false}, {2, true, true}, {0, false, true}, {2, true, true}, {3, false, false},
                        {2, true, true}};
  tag_pin_dummy* input = stream->active_rtp_pin();
  bool received = true;
  for (const auto& s : steps) {
    stream->mode = s.mode;
    stream->start_media();
    EXPECT_EQ(stream->channel(), channel) << s.mode;
    EXPECT_EQ(stream->has_rtp_in(), s.receives) << s.mode;
    EXPECT_EQ(stream->has_out_transport(), s.sends) << s.mode;
    if (received && s.receives) {
      EXPECT_EQ(stream->active_rtp_pin(), input) << s.mode << ": the peer's stream plays on";
    }
    input = stream->active_rtp_pin();
    received = s.receives;
  }

  stream->hold_media();
  EXPECT_EQ(stream->channel(), channel) << "the hold keeps the channel";
  EXPECT_FALSE(stream->has_rtp_in());
  EXPECT_FALSE(stream->has_out_transport());
  EXPECT_FALSE(stream->started);
  stream->resume_media();
  EXPECT_EQ(stream->channel(), channel);
  EXPECT_TRUE(stream->has_rtp_in());
  EXPECT_TRUE(stream->has_out_transport());
  EXPECT_EQ(vox::knobs::DeviceOpenings(), opened) << "the devices were opened again";
  stream->stop_media();
  EXPECT_EQ(stream->channel(), nullptr);
}

// The peer's early media, then its answer: the state's exit leaves the line
// running, and the answer's start changes nothing of it. A local tone keeps
// its channel for the answer's media.
TEST_F(AudioStreamTest, TheAnswerTakesTheEarlyMediaOverInPlace) {
  auto stream = make();
  const kmsdk::session_update_info update = early_media();
  stream->play_ringback(update, "/nonexistent.wav");
  ASSERT_TRUE(stream->started);
  rmc::audio::channel* const channel = stream->channel();
  tag_pin_dummy* const input = stream->active_rtp_pin();
  ASSERT_NE(input, nullptr);
  const int opened = vox::knobs::DeviceOpenings();
  stream->play_ringback(update, "/nonexistent.wav");  // a second 183
  stream->stop_ringback();
  EXPECT_TRUE(stream->started) << "the early media stopped with the early-media state";
  stream->update_media(update);
  stream->start_media();
  EXPECT_EQ(stream->channel(), channel);
  EXPECT_EQ(stream->active_rtp_pin(), input);
  EXPECT_TRUE(stream->has_out_transport());
  EXPECT_FALSE(log_.contains("send codecs changed"));
  // An answer that names another codec switches what is sent, on the same
  // stream.
  kmsdk::session_update_info other = early_media();
  other.connections.entries[0] = std::make_shared<kmsdk::media_connection_info>(peer_with({{8, "PCMA", 8000, ""}}));
  other.connections.entries[0]->address = "127.0.0.1";
  other.connections.entries[0]->port = 9;
  stream->update_media(other);
  stream->start_media();
  EXPECT_TRUE(log_.contains("send codecs changed"));
  EXPECT_EQ(base_types(stream->send_codecs).front(), 8);
  EXPECT_EQ(stream->channel(), channel);
  EXPECT_EQ(stream->active_rtp_pin(), input);
  EXPECT_EQ(vox::knobs::DeviceOpenings(), opened);

  auto tone = make();
  tone->play_ringback(kmsdk::session_update_info{}, "/nonexistent.wav");
  rmc::audio::channel* const tone_channel = tone->channel();
  ASSERT_NE(tone_channel, nullptr);
  const int tone_opened = vox::knobs::DeviceOpenings();
  tone->stop_ringback();
  EXPECT_FALSE(tone->started);
  tone->negotiated = peer_with({{0, "PCMU", 8000, ""}});
  tone->start_media();
  EXPECT_EQ(tone->channel(), tone_channel);
  EXPECT_EQ(vox::knobs::DeviceOpenings(), tone_opened);
}

TEST_F(AudioStreamTest, LocalSoundEndsInPlayDisconnectDone) {
  const auto dir = std::filesystem::temp_directory_path() / ("kmsdk_sound_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // 0.1 s of 8 kHz 16-bit mono silence.
    std::ofstream out(dir / "bye.wav", std::ios::binary);
    const uint32_t data = 1600;
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    out.write(std::string(data, '\0').data(), data);
  }
  settings_.sound_directory = dir.string();
  settings_.sounds.disconnect = "bye.wav";
  fakes::MediaClock clock;
  auto stream = make();
  stream->stop_media();
  stream->play_local_sound();
  EXPECT_NE(stream->channel(), nullptr) << "a stopped line makes its channel for the sound";
  bool done = false;
  EXPECT_TRUE(clock.runUntil(
      [&] {
        for (int id : drain_ids()) done = done || id == ev::play_disconnect_done::id;
        return done;
      },
      2000));
  stream->stop_local_sound();
  stream.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
