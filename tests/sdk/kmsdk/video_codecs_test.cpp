// The video line's codec choice over the video media service's engine.
#include <gtest/gtest.h>

#include "fake_video_devices.h"
#include "kcl/exception.h"
#include "kmsdk/video_codecs.h"
#include "log_capture.h"

namespace {

namespace vc = kmsdk::video_codecs;

std::vector<int> video_types(const kmsdk::codec_list& list) {
  std::vector<int> out;
  for (const auto& c : list.codecs) out.push_back(c->base_payload_type());
  return out;
}

// The order a preference row gives the engine's codecs: listed ones first,
// in the row's order, then the others in engine order.
std::vector<int> ordered(const std::vector<int>& engine, const std::vector<int>& row) {
  std::vector<int> out;
  for (int pt : row) {
    if (std::find(engine.begin(), engine.end(), pt) != engine.end()) out.push_back(pt);
  }
  for (int pt : engine) {
    if (std::find(row.begin(), row.end(), pt) == row.end()) out.push_back(pt);
  }
  return out;
}

class VideoCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
    rmc_video_create_info info;
    service_ = rmc_video_create(&info);
    ASSERT_NE(service_, nullptr);
    rmc_video_start(service_);
    for (int i = 0; i < rmc_video_count_codecs(service_); ++i) {
      rmc_video_codec_info c{};
      if (!rmc_video_get_codec_info(service_, i, &c)) continue;
      const int pt = kmsdk::video_codec_payload_type(settings_, c.plname);
      if (pt != -1) engine_.push_back(pt);
    }
    ASSERT_FALSE(engine_.empty());
  }
  void TearDown() override {
    rmc_video_stop(service_);
    rmc_video_destroy(service_);
  }
  vc::line line_for(bool computer) { return vc::line{settings_, computer, negotiated_, service_}; }

  fakes::FakeVideoDevices cameras_;
  tag_service_handle* service_ = nullptr;
  kmsdk::settings settings_;
  kmsdk::codec_list negotiated_{1};
  std::vector<int> engine_;  // the engine's codecs with known payload types, in engine order
};

// An offer's order: H.264 (126) comes twice, in mode 1 and then in mode 0.
std::vector<int> offered(std::vector<int> types) {
  const auto h264 = std::find(types.begin(), types.end(), 126);
  if (h264 != types.end()) types.insert(h264 + 1, 126);
  return types;
}

TEST_F(VideoCodecs, TablesByEngineTypeAndPeerKind) {
  kmsdk::codec_list rcv(1);
  vc::configure_rcv_codecs(line_for(true), rcv);
  EXPECT_EQ(video_types(rcv), offered(ordered(engine_, {123, 34, 126})));
  vc::configure_rcv_codecs(line_for(false), rcv);
  EXPECT_EQ(video_types(rcv), offered(ordered(engine_, {123, 127, 126, 34, 130})));
  settings_.video_engine_type = 1;
  vc::configure_rcv_codecs(line_for(true), rcv);
  EXPECT_EQ(video_types(rcv), offered(ordered(engine_, {126, 34, 130})));
  // H.264 names the packetization mode (a standard agent reading none takes
  // mode 0; the offer's first entry is mode 1, the second mode 0) and its
  // profile and level.
  int h264_entries = 0;
  for (const auto& c : rcv.codecs) {
    const auto& v = static_cast<const kmsdk::video_codec&>(*c);
    const std::string mode = c->name() != "H264" ? "" : h264_entries++ == 0 ? "1" : "0";
    EXPECT_EQ(c->format_parameters(), (mode.empty() ? "" : "packetization-mode=" + mode + ";profile-level-id=42e01f;") +
                                          "frame_rate=" + std::to_string(v.desc.frameRate) +
                                          ";width=" + std::to_string(v.desc.width) +
                                          ";height=" + std::to_string(v.desc.height) + ";");
  }
  EXPECT_EQ(h264_entries, 2);
}

// The offer's mode 0 entry has a dynamic number no other codec of the offer
// has. Answering, one H.264 entry is left: an offer of both modes (another
// copy's) is answered in mode 1 under its number, one of mode 0 alone in mode 0.
TEST_F(VideoCodecs, AnOfferListsH264InMode1AndMode0AnAnswerOneMode) {
  settings_.video_engine_type = 1;  // H.264 first
  kmsdk::codec_list rcv(1);
  vc::configure_rcv_codecs(line_for(true), rcv);
  ASSERT_GE(rcv.codecs.size(), 2u);
  ASSERT_EQ(rcv.codecs[0]->name(), "H264");
  ASSERT_EQ(rcv.codecs[1]->name(), "H264");
  const int mode_1_type = rcv.codecs[0]->payload_type();
  const int mode_0_type = rcv.codecs[1]->payload_type();
  EXPECT_GE(mode_0_type, 96);
  EXPECT_LE(mode_0_type, 127);
  for (size_t i = 0; i < rcv.codecs.size(); ++i) {
    if (i != 1) {
      EXPECT_NE(rcv.codecs[i]->payload_type(), mode_0_type) << rcv.codecs[i]->name();
    }
  }

  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> offer;  // payload type, fmtp
    int answered;
    const char* mode;
  };
  const Case cases[] = {
      {"our own offer", {{mode_1_type, rcv.codecs[0]->format_parameters()}, {mode_0_type, rcv.codecs[1]->format_parameters()}},
       mode_1_type, "packetization-mode=1"},
      {"mode 0 alone", {{96, "packetization-mode=0;profile-level-id=42e01f"}}, 96, "packetization-mode=0"},
  };
  const std::string name = "H264";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    negotiated_.codecs.clear();
    for (const auto& [pt, fmtp] : c.offer) {
      st_video_codec_info e{};
      e.payload_type = pt;
      e.name = kcl::to_pod(name);
      e.parameters = kcl::to_pod(fmtp);
      negotiated_.codecs.push_back(std::make_shared<kmsdk::video_codec>(e));
    }
    kmsdk::codec_list answer(1);
    vc::configure_rcv_codecs(line_for(true), answer);
    std::vector<kmsdk::media_codec_ptr> h264;
    for (const auto& a : answer.codecs)
      if (a->name() == "H264") h264.push_back(a);
    ASSERT_EQ(h264.size(), 1u);
    EXPECT_EQ(h264[0]->payload_type(), c.answered);
    EXPECT_EQ(h264[0]->format_parameters().rfind(c.mode, 0), 0u) << h264[0]->format_parameters();
  }
}

// A standard agent offers H.264 once per packetization mode, under payload
// types of its own; mode 1 is sent where the peer reads it. To a peer in
// mode 0 only, the send codec's configuration text tells the engine so (it
// then sends single NAL units), and that text is what the video service gets.
TEST_F(VideoCodecs, OfH264InSeveralPacketizationModesMode1IsSentElseMode0) {
  settings_.video_engine_type = 1;  // H.264 first
  kmsdk::codec_list supported(1);
  vc::get_supported_codecs(line_for(true), supported);
  ASSERT_FALSE(supported.codecs.empty());
  ASSERT_EQ(supported.codecs.front()->name(), "H264");
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> peer;  // payload type, fmtp
    int sent;
    std::string config;  // the send codec's configuration text
  };
  const Case cases[] = {
      {"mode 0 listed first", {{96, "packetization-mode=0;profile-level-id=42e01f"}, {97, "packetization-mode=1;profile-level-id=42e01f"}}, 97, ""},
      {"mode 1 listed first", {{97, "profile-level-id=42e01f;packetization-mode=1"}, {96, ""}}, 97, ""},
      {"only the default mode", {{96, "profile-level-id=42e01f"}, {98, "packetization-mode=0"}}, 96,
       "packetization-mode=0"},
      {"mode 0 named", {{98, "packetization-mode=0;profile-level-id=42e01f"}}, 98, "packetization-mode=0"},
  };
  const std::string h264 = "H264";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kmsdk::media_connection_info peer(1);
    for (const auto& [pt, fmtp] : c.peer) {
      st_video_codec_info e{};
      e.payload_type = pt;
      e.name = kcl::to_pod(h264);
      e.parameters = kcl::to_pod(fmtp);
      peer.codecs.codecs.push_back(std::make_shared<kmsdk::video_codec>(e));
    }
    kmsdk::codec_list send(1);
    vc::configure_send_codecs(line_for(true), peer, send);
    ASSERT_EQ(send.codecs.size(), 1u);
    EXPECT_EQ(send.codecs[0]->name(), "H264");
    EXPECT_EQ(send.codecs[0]->payload_type(), c.sent);
    rmc_video_codec_list list{};
    send.to_rmc_video_codec_list(list);
    ASSERT_EQ(list.numCodecs, 1);
    const rmc_video_codec_info& e = list.codecs[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.configParameters), e.configParameterSize), c.config);
  }
}

TEST_F(VideoCodecs, SwitchedOffCodecsAreNeverOffered) {
  settings_.disabled_video_codecs.push_back(std::make_shared<kmsdk::video_codec>("LSVX", 123));
  kmsdk::codec_list rcv(1);
  vc::configure_rcv_codecs(line_for(true), rcv);
  for (int pt : video_types(rcv)) EXPECT_NE(pt, 123);
}

TEST_F(VideoCodecs, ThePeersFormatParametersCapTheOneSendCodec) {
  kmsdk::codec_list supported(1);
  vc::get_supported_codecs(line_for(true), supported);
  ASSERT_FALSE(supported.codecs.empty());
  const auto& first = static_cast<const kmsdk::video_codec&>(*supported.codecs.front());
  kmsdk::media_connection_info peer(1);
  st_video_codec_info e{};
  e.payload_type = 99;
  e.name = kcl::to_pod(first.name());
  const std::string fmtp = "frame_rate=10;width=176;height=144;";
  e.parameters = kcl::to_pod(fmtp);
  auto peer_codec = std::make_shared<kmsdk::video_codec>(e);
  if (first.base_payload_type() <= 96) peer_codec->set_payload_type(first.base_payload_type());
  peer.codecs.codecs.push_back(peer_codec);
  kmsdk::codec_list send(1);
  vc::configure_send_codecs(line_for(true), peer, send);
  ASSERT_EQ(send.codecs.size(), 1u);
  const auto& s = static_cast<const kmsdk::video_codec&>(*send.codecs[0]);
  EXPECT_EQ(s.desc.frameRate, std::min(10, first.desc.frameRate));
  EXPECT_EQ(s.desc.width, std::min(176, first.desc.width));
  EXPECT_EQ(s.desc.height, std::min(144, first.desc.height));
  EXPECT_EQ(s.format_parameters(), fmtp);
}

TEST_F(VideoCodecs, RecordingCodec) {
  kcltest::ScopedPrefs prefs({{"UseVideoCodecForRecording", fnd::Value("H264")}});
  kmsdk::codec_list rcv(1);
  rmc_video_codec_info info{};
  try {
    vc::get_recording_codec(rcv, info);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("there no receive video codec in the list"), std::string::npos);
  }
  rcv.codecs.push_back(std::make_shared<kmsdk::video_codec>("I420", 130));
  try {
    vc::get_recording_codec(rcv, info);
    ADD_FAILURE() << "H264 is not a recording format: LSVX is asked for";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("could not find recording codec format"), std::string::npos);
  }
  rcv.codecs.push_back(std::make_shared<kmsdk::video_codec>("LSVX", 123));
  vc::get_recording_codec(rcv, info);
  EXPECT_STREQ(info.plname, "LSVX");
}

}  // namespace
