// The SDP forms a standard SIP agent writes, read the way a call reads a
// peer's offer or answer: the signalling layer's SDP reader, its C records,
// then the call's connection entries. Each form must give the address, port,
// codecs, packet time and direction the call's media line then uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bodies.h"
#include "kmsdk/codecs.h"
#include "kmsdk/connection.h"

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
      {"direction at the session level", "c=IN IP4 127.0.0.5\r\n", "m=audio 4000 RTP/AVP 0\r\n",
       {{0, "127.0.0.5", 4000, {"PCMU/8000"}, 2}}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    const std::string text = kHead + f.session + "t=0 0\r\n" + f.medias;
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

}  // namespace
