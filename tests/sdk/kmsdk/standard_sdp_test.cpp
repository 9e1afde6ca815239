// The SDP forms a standard SIP agent writes, read the way a call reads a
// peer's offer or answer: the signalling layer's SDP reader, its C records,
// then the call's connection entries. Each form must give the address, port,
// codecs, packet time and direction the call's media line then uses. And the
// answers the call's media lines give to an agent's offer, as the signalling
// layer writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "audio_rig.h"
#include "bodies.h"
#include "fake_video_devices.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/codecs.h"
#include "kmsdk/connection.h"
#include "kmsdk/settings.h"
#include "kmsdk/video_codecs.h"

namespace {

using kmsdk::media_connection_info;

struct Expected {
  int32_t media_type;  // connection numbering: 0 audio, 1 video
  std::string address;
  uint16_t port;
  std::vector<std::string> codecs;  // audio "name/rate", video "name", in the peer's order
  int32_t mode;                     // 0 sendonly, 1 recvonly, 2 sendrecv, 3 inactive
  int32_t ptime = 0;
};

struct Form {
  const char* name;
  std::string session;  // lines after s=, before t=
  std::string medias;   // the media blocks
  std::vector<Expected> expected;
  std::string session_attributes = {};  // lines after t=, before the first m=
};

const std::string kHead = "v=0\r\no=agent 4711 4711 IN IP4 127.0.0.2\r\ns=agent\r\n";
const std::string kPcm = "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                         "a=fmtp:101 0-15\r\n";

// What the call makes of an SDP body: its connection entries.
kmsdk::media_connection_list read_as_the_call_does(const std::string& text) {
  st_protocol::media_data media;
  st_protocol::extract_sdp_params(nullptr, media, text.c_str());
  st_session_media_params params{};
  media.to_media_params(params.media);
  kmsdk::media_connection_list list;
  list.assign(params);
  return list;
}

std::vector<std::string> codec_names(const media_connection_info& e) {
  std::vector<std::string> out;
  for (const auto& c : e.codecs.codecs) {
    const auto* audio = dynamic_cast<const kmsdk::audio_codec*>(c.get());
    out.push_back(audio ? c->name() + "/" + std::to_string(audio->desc.freq) : c->name());
  }
  return out;
}

TEST(StandardAgentSdp, EachFormGivesTheAddressPortCodecsAndDirectionTheCallUses) {
  const std::vector<std::string> pcm = {"PCMU/8000", "PCMA/8000", "telephone-event/8000"};
  const Form forms[] = {
      {"session c= only", "c=IN IP4 127.0.0.5\r\n",
       "m=audio 31030 RTP/AVP 0 8 101\r\n" + kPcm + "a=ptime:20\r\na=sendrecv\r\n",
       {{0, "127.0.0.5", 31030, pcm, 2, 20}}},
      {"both levels: the media's own wins", "c=IN IP4 127.0.0.5\r\n",
       "m=audio 31030 RTP/AVP 0 8 101\r\nc=IN IP4 127.0.0.6\r\n" + kPcm,
       {{0, "127.0.0.6", 31030, pcm, 2}}},
      {"media c= only", "", "m=audio 31030 RTP/AVP 0 8 101\r\nc=IN IP4 127.0.0.6\r\n" + kPcm,
       {{0, "127.0.0.6", 31030, pcm, 2}}},
      {"c= in one media of two", "c=IN IP4 127.0.0.5\r\n",
       "m=audio 31030 RTP/AVP 0\r\nc=IN IP4 127.0.0.7\r\na=rtpmap:0 PCMU/8000\r\n"
       "m=video 31032 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=0\r\n",
       {{0, "127.0.0.7", 31030, {"PCMU/8000"}, 2}, {1, "127.0.0.5", 31032, {"H264"}, 2}}},
      {"static types without rtpmap, dynamic with", "c=IN IP4 127.0.0.5\r\n",
       "m=audio 4000 RTP/AVP 18 0 97 98 101\r\na=rtpmap:97 speex/8000\r\na=rtpmap:98 speex/16000\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n",
       {{0, "127.0.0.5", 4000, {"G729/8000", "PCMU/8000", "speex/8000", "speex/16000", "telephone-event/8000"}, 2}}},
      {"ptime", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 8\r\na=ptime:30\r\n",
       {{0, "127.0.0.5", 4000, {"PCMA/8000"}, 2, 30}}},
      {"recvonly", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 1}}},
      {"sendonly", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 0}}},
      {"inactive", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\na=inactive\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 3}}},
      {"no direction at either level", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 2}}},
      // A direction at the session level is every media's unless it has its own.
      {"sendonly at the session level", "c=IN IP4 127.0.0.5\r\n",
       "m=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 0}, {1, "127.0.0.5", 4002, {"H264"}, 0}}, "a=sendonly\r\n"},
      {"recvonly at the session level", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 1}}, "a=recvonly\r\n"},
      {"inactive at the session level", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 3}}, "a=inactive\r\n"},
      {"the media's own direction over the session's", "c=IN IP4 127.0.0.5\r\n",
       "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\nm=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 2}, {1, "127.0.0.5", 4002, {"H264"}, 3}}, "a=inactive\r\n"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    const std::string text = kHead + f.session + "t=0 0\r\n" + f.session_attributes + f.medias;
    const auto list = read_as_the_call_does(text);
    ASSERT_EQ(list.entries.size(), f.expected.size()) << text;
    for (size_t i = 0; i < f.expected.size(); ++i) {
      const media_connection_info& got = *list.entries[i];
      const Expected& want = f.expected[i];
      EXPECT_EQ(got.media_type, want.media_type);
      EXPECT_EQ(got.address, want.address);
      EXPECT_EQ(got.port, want.port);
      EXPECT_EQ(codec_names(got), want.codecs);
      EXPECT_EQ(got.mode, want.mode);
      EXPECT_EQ(got.ptime, want.ptime);
      // A standard agent offers no candidates: the network reaches the peer
      // at the address and port above.
      std::string candidate;
      EXPECT_FALSE(got.params.get_param(candidate, "candidate", ""));
    }
    // The entry the call's audio line takes is the peer's audio entry.
    kmsdk::session_update_info update;
    update.connections = list;
    const auto audio = kmsdk::find_connection_info(update, media_connection_info(0));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->address, f.expected.front().address);
  }
}

// The rtpmap lines of each media of an SDP text: payload type to "name/rate".
std::vector<std::map<int, std::string>> rtpmaps(const std::string& text) {
  std::vector<std::map<int, std::string>> out;
  static const std::regex line("(m=)|a=rtpmap:(\\d+) ([^\\r\\n]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) {
      out.emplace_back();
    } else if (!out.empty()) {
      out.back()[std::stoi((*it)[2])] = (*it)[3];
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class AnswerToAnAgent : public rmcatest::AudioTest {
 protected:
  void SetUp() override {
    rmcatest::AudioTest::SetUp();
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
    rmc_video_create_info info;
    video_ = rmc_video_create(&info);
    ASSERT_NE(video_, nullptr);
    rmc_video_start(video_);
  }
  void TearDown() override {
    rmc_video_stop(video_);
    rmc_video_destroy(video_);
    rmcatest::AudioTest::TearDown();
  }

  // The SDP text the call's lines answer the offer's media with.
  std::string answer(const std::string& offer) {
    const auto peers = read_as_the_call_does(offer);
    kmsdk::media_connection_list answer;
    for (const auto& peer : peers.entries) {
      if (peer->media_type == 0) {
        auto media = std::make_shared<kmsdk::audio_media_info>(4);
        kmsdk::stream_allocation_info a;
        a.media = media;
        a.session_settings = &settings_;
        a.local_ip = "127.0.0.1";
        a.end_point_type = 0;
        auto stream = std::make_shared<kmsdk::audio_stream>(queue_, a, 1, false, false);
        stream->negotiated = *peer;
        stream->configure_rcv_codecs();
        answer.entries.push_back(stream->get_local_connection_info());
        stream->destroy();
      } else {
        auto info = std::make_shared<kmsdk::media_connection_info>(1);
        kmsdk::video_codecs::configure_rcv_codecs({settings_, false, peer->codecs, video_}, info->codecs);
        info->mode = 2;
        answer.entries.push_back(info);
      }
    }
    st_session_media_params params{};
    answer.to_st_params(params);
    st_protocol::media_data data(params.media);
    data.address = "127.0.0.1";
    return st_protocol::make_sdp(data);
  }

  fakes::FakeVideoDevices cameras_;
  tag_service_handle* video_ = nullptr;
  kmsdk::settings settings_;
  kcl::smx::event_queue queue_;
};

// RFC 3264: the answer lists a dynamic codec under the offer's number for it
// (and its rate), and never gives a number of the offer to another codec.
TEST_F(AnswerToAnAgent, DynamicTypesAreAnsweredAsOffered) {
  struct Row {
    const char* name;
    std::string medias;
    std::vector<std::string> wanted;  // "type name/rate" lines the answer must hold
    std::vector<std::string> lines = {};  // further lines it must hold (their starts)
  };
  const Row rows[] = {
      {"speex 8 kHz and events on 96 and 97",
       "m=audio 4000 RTP/AVP 96 97\r\na=rtpmap:96 speex/8000\r\na=rtpmap:97 telephone-event/8000\r\n"
       "a=fmtp:97 0-15\r\n",
       {"96 speex/8000", "97 telephone-event/8000"},
       // Speex as the program sends it (RFC 5574): 11 kbit/s constant, any mode read.
       {"a=fmtp:96 mode=\"4,any\";vbr=off", "a=fmtp:97 0-15"}},
      {"speex 16 kHz and events at 16 kHz on 96 and 97",
       "m=audio 4000 RTP/AVP 96 97\r\na=rtpmap:96 speex/16000\r\na=rtpmap:97 telephone-event/16000\r\n",
       {"96 speex/16000", "97 telephone-event/16000"},
       {"a=fmtp:96 mode=\"6,any\";vbr=off", "a=fmtp:97 0-15"}},
      {"the program's own numbers", "m=audio 4000 RTP/AVP 97 101\r\na=rtpmap:97 speex/8000\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n",
       {"97 speex/8000", "101 telephone-event/8000"},
       {"a=fmtp:97 mode=\"4,any\";vbr=off", "a=fmtp:101 0-15"}},
      {"the offer's numbers taken by codecs the answer adds",
       "m=audio 4000 RTP/AVP 0 100 97\r\na=rtpmap:100 telephone-event/8000\r\na=rtpmap:97 G7221/16000\r\n",
       {"0 PCMU/8000", "100 telephone-event/8000"}},
      {"H.264 in mode 0 on 96 and mode 1 on 97",
       "m=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 packetization-mode=0\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1\r\n",
       {"97 H264/90000"}, {"a=fmtp:97 packetization-mode=1;"}},
      // RFC 6184's mandatory mode: single NAL units, read as well.
      {"H.264 in mode 0 only", "m=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
       {"96 H264/90000"}, {"a=fmtp:96 packetization-mode=0;"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string offer = kHead + "c=IN IP4 127.0.0.5\r\nt=0 0\r\n" + r.medias;
    const std::string text = answer(offer);
    const auto offered = rtpmaps(offer);
    const auto answered = rtpmaps(text);
    ASSERT_EQ(answered.size(), offered.size()) << text;
    for (const auto& line : r.wanted) {
      const auto blank = line.find(' ');
      const int type = std::stoi(line.substr(0, blank));
      const bool held = std::any_of(answered.begin(), answered.end(), [&](const std::map<int, std::string>& m) {
        return m.count(type) && upper(m.at(type)) == upper(line.substr(blank + 1));
      });
      EXPECT_TRUE(held) << line << "\n" << text;
    }
    for (size_t i = 0; i < answered.size(); ++i) {
      for (const auto& [type, codec] : answered[i]) {
        if (type < 96) continue;
        // A number of the offer names the codec it named there; a codec of
        // the offer goes under one of its numbers.
        const auto same = offered[i].find(type);
        if (same != offered[i].end()) {
          EXPECT_EQ(upper(same->second), upper(codec)) << "the offer's " << type << "\n" << text;
        }
        bool in_offer = false, as_offered = false;
        for (const auto& [offered_type, offered_codec] : offered[i]) {
          if (upper(offered_codec) != upper(codec) || offered_type < 96) continue;
          in_offer = true;
          as_offered = as_offered || offered_type == type;
        }
        if (in_offer) {
          EXPECT_TRUE(as_offered) << codec << " under " << type << "\n" << text;
        }
      }
    }
    for (const auto& line : r.lines) EXPECT_NE(text.find("\r\n" + line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
