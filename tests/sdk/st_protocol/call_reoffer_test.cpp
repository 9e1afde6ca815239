// Re-offers inside a call with PCMU, through the recording wire: one this
// side cannot take (nothing but T.38, only formats it lacks, a port that is
// none, an extension it lacks) is refused at once and never reported, and
// the call goes on as it was: the next re-offer is reported and answered.
// An answer lists only formats of its offer. While a re-INVITE waits for its
// final answer the peer's next one is refused (500, or 491 when it crosses
// this side's own or the answered one's ACK is still to come) and the
// pending one is answered and acknowledged alone.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;
using sttest::Reports;
using Codes = std::vector<int>;

// An incoming call from bob answered with PCMU and acknowledged; returns
// the handle and this side's tag.
void* connected_in(CallFixture& f, const std::string& call_id, std::string& tag) {
  f.receive(CallFixture::peer_request("INVITE", call_id, 1, {}, sttest::sdp_body()).to_string());
  auto reports = f.reports.take();
  if (reports.empty()) return nullptr;
  void* s = reports[0].session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  tag = f.last_sent().to_tag();
  f.receive(CallFixture::peer_request("ACK", call_id, 1, tag).to_string());
  f.reports.take();
  return s;
}

// bob's SDP with the media lines `media` (each with its own lines).
std::string sdp(const std::string& media) {
  return "v=0\r\no=bob 1 2 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n" + media;
}
const std::string kPcmu = "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// The format numbers of the first m= line of an SDP text.
std::string formats_of(const std::string& body) {
  const size_t m = body.find("m=");
  if (m == std::string::npos) return {};
  const std::string line = body.substr(m, body.find("\r\n", m) - m);
  const size_t proto = line.find("RTP/AVP");
  return proto == std::string::npos ? std::string() : line.substr(proto + 8);
}

TEST(ReOffer, OneThisSideCannotTakeIsRefusedAndTheCallGoesOn) {
  struct Row {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    int status;
  };
  const Row rows[] = {
      {"T.38 alone", sdp("m=image 6002 udptl t38\r\na=T38FaxVersion:0\r\n"), {}, 488},
      {"only a format this side lacks", sdp("m=audio 6000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"), {}, 488},
      {"only telephone events", sdp("m=audio 6000 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n"), {}, 488},
      {"PCMU on a declined line, T.38 beside it",
       sdp("m=audio 0 RTP/AVP 0\r\nm=image 6002 udptl t38\r\n"), {}, 488},
      {"a port of twenty digits", sdp("m=audio 12345678901234567890 RTP/AVP 0\r\n"), {}, 400},
      {"an extension this side lacks", sdp(kPcmu), {"Require: 100rel"}, 420},
  };
  CallFixture f;
  std::string tag;
  void* s = connected_in(f, "re-refused", tag);
  ASSERT_NE(s, nullptr);
  uint32_t cseq = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sip::Message reinvite = CallFixture::peer_request("INVITE", "re-refused", ++cseq, tag, row.body);
    for (const auto& h : row.headers) reinvite.add_header(h.substr(0, h.find(':')), h.substr(h.find(':') + 2));
    const size_t before = f.sent_count();
    f.receive(reinvite.to_string());
    EXPECT_TRUE(f.reports.take().empty()) << "the call heard of a re-offer it cannot take";
    const auto sent = f.sent_since(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status(), row.status);
    EXPECT_EQ(sent[0].cseq(), cseq);
    EXPECT_EQ(sent[0].to_tag(), tag);
    f.receive(CallFixture::peer_request("ACK", "re-refused", cseq, tag).to_string());
    EXPECT_TRUE(f.reports.take().empty()) << "the ACK of a refusal was taken for that of an answer";
  }
  // The call is as it was: a re-offer it takes is reported and answered.
  f.receive(CallFixture::peer_request("INVITE", "re-refused", ++cseq, tag, sdp(kPcmu)).to_string());
  ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, s, sttest::call_params()); });
  EXPECT_EQ(f.last_sent().status(), 200);
  EXPECT_EQ(f.last_sent().cseq(), cseq);
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    ASSERT_TRUE(f.utl()->get_call_info("re-refused", info));
    EXPECT_FALSE(info.terminated);
  });
}

// The client's own custom media, written "unknown", is a kind it takes: a
// re-offer of that line alone reaches the call.
TEST(ReOffer, OneOfTheClientsCustomMediaAloneIsTaken) {
  CallFixture f;
  f.receive(CallFixture::peer_request("INVITE", "re-custom", 1, {},
                                      sdp(kPcmu + "m=unknown 7002 RTP/AVP 100\r\na=rtpmap:100 k-data/90000\r\n"))
                .to_string());
  auto reports = f.reports.take();
  ASSERT_FALSE(reports.empty());
  void* s = reports[0].session;
  st_protocol::session_params answer = sttest::call_params();
  st_protocol::media_info custom(st_media_custom);
  custom.port = 7000;
  custom.direction = st_direction_sendrecv;
  st_protocol::custom_codec_info data;
  data.payload_type = 100;
  data.name = "k-data";
  data.clock_rate = 90000;
  custom.custom_codecs->items = {data};
  answer.media.medias.items.push_back(custom);
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, answer); });
  const std::string tag = f.last_sent().to_tag();
  f.receive(CallFixture::peer_request("ACK", "re-custom", 1, tag).to_string());
  f.reports.take();
  f.receive(CallFixture::peer_request("INVITE", "re-custom", 2, tag,
                                      sdp("m=unknown 7002 RTP/AVP 100\r\na=rtpmap:100 k-data/90000\r\n"))
                .to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
  EXPECT_EQ(f.last_sent().status(), 100);
}

// What the call answers (PCMU, with telephone events unless said) against
// what the re-offer lists.
TEST(ReOffer, TheAnswerListsOnlyFormatsOfTheOffer) {
  struct Row {
    const char* name;
    std::string offer;
    bool events;         // the call's answer adds telephone events (101)
    int status;
    std::string formats;  // of the answer
  };
  const Row rows[] = {
      {"PCMU alone", kPcmu, true, 200, "0"},
      {"PCMU and telephone events",
       "m=audio 6000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n", true, 200,
       "0 101"},
      {"PCMA first, then PCMU", "m=audio 6000 RTP/AVP 8 0\r\n", false, 200, "0"},
      {"T.38 beside PCMU", kPcmu + "m=image 6002 udptl t38\r\n", false, 200, "0"},
  };
  CallFixture f;
  std::string tag;
  void* s = connected_in(f, "re-formats", tag);
  ASSERT_NE(s, nullptr);
  uint32_t cseq = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    f.receive(CallFixture::peer_request("INVITE", "re-formats", ++cseq, tag, sdp(row.offer)).to_string());
    ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
    st_protocol::session_params answer = sttest::call_params();
    if (row.events) {
      st_protocol::audio_codec_info events;
      events.payload_type = 101;
      events.name = "telephone-event";
      events.clock_rate = 8000;
      answer.media.medias.items[0].audio_codecs->items.push_back(events);
    }
    f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, s, answer); });
    const sip::Message sent = f.last_sent();
    EXPECT_EQ(sent.status(), row.status);
    EXPECT_EQ(sent.cseq(), cseq);
    EXPECT_EQ(formats_of(sent.body()), row.formats);
    f.receive(CallFixture::peer_request("ACK", "re-formats", cseq, tag).to_string());
    f.reports.take();
  }
  // An answer with nothing of its offer is not written: the offer is refused.
  f.receive(CallFixture::peer_request("INVITE", "re-formats", ++cseq, tag, sdp(kPcmu)).to_string());
  ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
  st_protocol::session_params pcma = sttest::call_params();
  pcma.media.medias.items[0].audio_codecs = std::make_shared<st_protocol::audio_codec_list>();
  st_protocol::audio_codec_info a;
  a.payload_type = 8;
  a.name = "PCMA";
  a.clock_rate = 8000;
  pcma.media.medias.items[0].audio_codecs->items = {a};
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, s, pcma); });
  EXPECT_EQ(f.last_sent().status(), 488);
  EXPECT_EQ(f.last_sent().cseq(), cseq);
  EXPECT_TRUE(f.last_sent().body().empty());
}

// The m= lines of an SDP text, each port other than 0 written "*".
std::vector<std::string> media_lines_of(const std::string& body) {
  std::vector<std::string> out;
  for (size_t m = body.find("m="); m != std::string::npos; m = body.find("\nm=", m + 1)) {
    if (body[m] == '\n') ++m;
    std::string line = body.substr(m + 2, body.find("\r\n", m) - m - 2);
    const size_t port = line.find(' ') + 1;
    const size_t end = line.find(' ', port);
    if (line.substr(port, end - port) != "0") line.replace(port, end - port, "*");
    out.push_back(line);
  }
  return out;
}

// The answer to every offer has one line for each offered line, in the
// offer's order: a line the offer declines, one of a kind this side lacks
// or leaves out, and a second line of a kind already answered get port 0
// and the offered formats; the others only formats the offer lists. So
// for the first INVITE's answer and for a re-INVITE's.
TEST(Answer, HasOneLineForEachOfferedLineInOrder) {
  struct Row {
    const char* name;
    std::string offer;
    std::vector<std::string> answer;
  };
  const std::string video = "m=video 6004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
  const Row rows[] = {
      {"audio, video declined", kPcmu + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
       {"audio * RTP/AVP 0", "video 0 RTP/AVP 96"}},
      {"audio and video", kPcmu + video, {"audio * RTP/AVP 0", "video * RTP/AVP 96"}},
      {"two audio lines", kPcmu + "m=audio 6002 RTP/AVP 0 8\r\n", {"audio * RTP/AVP 0", "audio 0 RTP/AVP 0 8"}},
      {"a data channel after audio", kPcmu + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
       {"audio * RTP/AVP 0", "application 0 UDP/DTLS/SCTP webrtc-datachannel"}},
      {"T.38 before audio", "m=image 6002 udptl t38\r\n" + kPcmu, {"image 0 udptl t38", "audio * RTP/AVP 0"}},
      {"video only in a format this side lacks", kPcmu + "m=video 6004 RTP/AVP 100\r\na=rtpmap:100 AV1/90000\r\n",
       {"audio * RTP/AVP 0", "video 0 RTP/AVP 100"}},
  };
  // The call's answer: PCMU, and video in three formats.
  st_protocol::session_params answer = sttest::call_params();
  st_protocol::media_info v(st_media_video);
  v.port = 5006;
  v.direction = st_direction_sendrecv;
  for (const auto& [pt, name] : {std::pair{96, "H264"}, std::pair{97, "VP8"}, std::pair{98, "H263-1998"}}) {
    st_protocol::video_codec_info c;
    c.payload_type = pt;
    c.name = name;
    c.clock_rate = 90000;
    v.video_codecs->items.push_back(c);
  }
  answer.media.medias.items.push_back(v);
  for (bool reinvite : {false, true}) {
    CallFixture f;
    std::string tag;
    void* s = reinvite ? connected_in(f, "lines", tag) : nullptr;
    uint32_t cseq = 1;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (reinvite ? ", re-INVITE" : ", first INVITE"));
      const std::string call_id = reinvite ? "lines" : "lines-" + std::to_string(&row - rows);
      f.receive(CallFixture::peer_request("INVITE", call_id, reinvite ? ++cseq : 1, tag, sdp(row.offer)).to_string());
      auto reports = f.reports.take();
      ASSERT_EQ(reports.size(), 1u);
      if (reinvite) {
        f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, s, answer); });
      } else {
        void* call = reports[0].session;
        f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, call, answer); });
      }
      const sip::Message sent = f.last_sent();
      EXPECT_EQ(sent.status(), 200);
      EXPECT_EQ(media_lines_of(sent.body()), row.answer) << sent.body();
      f.receive(CallFixture::peer_request("ACK", call_id, cseq, reinvite ? tag : sent.to_tag()).to_string());
      f.reports.take();
    }
  }
}

TEST(ReOffer, WhileOneIsPendingThePeersNextIsRefusedAndThePendingOneAnsweredAlone) {
  CallFixture f;
  std::string tag;
  void* s = connected_in(f, "re-pending", tag);
  ASSERT_NE(s, nullptr);
  auto refused_alone = [&](uint32_t cseq, int status) {
    const size_t before = f.sent_count();
    f.receive(CallFixture::peer_request("INVITE", "re-pending", cseq, tag, sdp(kPcmu)).to_string());
    EXPECT_TRUE(f.reports.take().empty()) << "the call heard of a re-INVITE while one is pending";
    const auto sent = f.sent_since(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status(), status);
    EXPECT_EQ(sent[0].cseq(), cseq);
    if (status == 500) {
      const auto after = sent[0].header("Retry-After");
      ASSERT_TRUE(after.has_value());
      EXPECT_LE(std::stoi(*after), 10);
    }
  };

  // The peer's re-INVITE waits for the call's answer: its next one is refused.
  f.receive(CallFixture::peer_request("INVITE", "re-pending", 2, tag, sdp(kPcmu)).to_string());
  ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
  refused_alone(3, 500);
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, s, sttest::call_params()); });
  EXPECT_EQ(f.last_sent().status(), 200);
  EXPECT_EQ(f.last_sent().cseq(), 2u) << "the answer went to the refused re-INVITE";
  // Answered, it waits for its ACK: the next one is refused 491, and the
  // ACK that comes after it still acknowledges the answered one.
  refused_alone(4, 491);
  f.receive(CallFixture::peer_request("ACK", "re-pending", 2, tag).to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_acknowledge}));

  // This side's own re-INVITE waits for the peer's answer: a crossing one is
  // refused 491, and the own one is acknowledged as its own.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, s, sttest::call_params()); });
  const sip::Message own = f.last_of("INVITE");
  refused_alone(5, 491);
  f.respond(own, 200, {}, sdp(kPcmu), "bob-from");
  ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_ok}));
  f.op([&](st_protocol_rsip_sess_utl& u) { u.ack_session_update(f.handle, s); });
  const sip::Message ack = f.last_of("ACK");
  EXPECT_EQ(ack.cseq(), own.cseq());

  // Nothing pending: the next is the call's again.
  f.receive(CallFixture::peer_request("INVITE", "re-pending", 6, tag, sdp(kPcmu)).to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
}

// A re-INVITE of the peer's that the call leaves unanswered holds the next
// ones off for an INVITE transaction's time (32 s), no longer.
TEST(ReOffer, AnUnansweredOneIsGivenUpAfterTheTransactionsTime) {
  fnd::ManualClock clock;
  CallFixture f;
  std::string tag;
  ASSERT_NE(connected_in(f, "re-stale", tag), nullptr);
  f.receive(CallFixture::peer_request("INVITE", "re-stale", 2, tag, sdp(kPcmu)).to_string());
  ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
  clock.advance(fnd::Ms(31999));
  f.receive(CallFixture::peer_request("INVITE", "re-stale", 3, tag, sdp(kPcmu)).to_string());
  EXPECT_TRUE(f.reports.take().empty());
  EXPECT_EQ(f.last_sent().status(), 500);
  clock.advance(fnd::Ms(1));
  f.receive(CallFixture::peer_request("INVITE", "re-stale", 4, tag, sdp(kPcmu)).to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update}));
}

}  // namespace
