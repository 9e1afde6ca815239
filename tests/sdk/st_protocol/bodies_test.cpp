/*
 * Checks how session and custom records become SIP message bodies and how bodies become records
 * again. The writing tests compare SDP text line by line or whole, so the order of lines is part
 * of what they fix. The reading tests feed raw text or a message to the same extraction call, and
 * several first serialise and parse the message so that the reader sees what a receiver would.
 * Small helpers supply a request without a body, a standard audio media and a line splitter. The
 * later tests cover multipart bodies, custom parts and headers, and size limits.
 */
#include "bodies.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "call_addresses.h"
#include "fnd/clock.h"
#include "kcl/types.h"
#include "sip/builders.h"
#include "sip_samples.h"

namespace {

using st_protocol::media_info;
using st_protocol::session_params;

// The request has no body and no extension headers, so whatever a test finds there was put in by
// the call it checks.
sip::Message invite() {
  sip::RequestSpec s;
  s.method = "INVITE";
  s.request_uri = "sip:bob@srv:5060;transport=tcp";
  s.from = "<sip:alice@srv>";
  s.to = "<sip:bob@srv>";
  return sip::make_request(s);
}

media_info audio(uint16_t port, uint32_t bandwidth) {
  media_info m(st_media_audio);
  m.port = port;
  m.direction = st_direction_sendrecv;
  m.bandwidth = bandwidth;
  m.ptime = 20;
  m.address = "10.0.0.2";
  st_protocol::audio_codec_info pcmu;
  pcmu.payload_type = 0;
  pcmu.name = "PCMU";
  pcmu.clock_rate = 8000;
  st_protocol::audio_codec_info dtmf;
  dtmf.payload_type = 101;
  dtmf.name = "telephone-event";
  dtmf.clock_rate = 8000;
  dtmf.parameters = "0-15";
  m.audio_codecs->items = {pcmu, dtmf};
  return m;
}

// Splits at CRLF alone; a bare CR or LF stays within its line. Empty lines are kept, but a closing
// CRLF adds no extra entry. For "a\r\n\r\nb" start goes 0, 3, 5 and then 8, past the size of 6,
// giving "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST(Sdp, OneAudioMediaLineByLine) {
  session_params p;
  p.media.address = "10.0.0.1";
  p.media.bandwidth = 64;
  p.media.medias.items.push_back(audio(5004, 64));
  sip::Message msg = invite();
  ASSERT_TRUE(st_protocol::add_session_params(msg, p));
  EXPECT_EQ(msg.content_type(), "application/sdp");
  auto l = lines(msg.body());
  // An assertion that ends the test, because the indexes below would read past the vector if lines
  // were missing. Six lines belong to the session and six to the media.
  ASSERT_EQ(l.size(), 12u) << msg.body();
  EXPECT_EQ(l[0], "v=0");
  // o=- <id> <id> IN IP4 10.0.0.1 with id == version
  std::istringstream origin(l[1].substr(2));
  std::string user, id, version, net, addrtype, addr;
  origin >> user >> id >> version >> net >> addrtype >> addr;
  EXPECT_EQ(user, "-");
  // This test sets no clock, so the stamp itself is not known beforehand and the two fields are
  // compared with each other.
  EXPECT_EQ(id, version);
  EXPECT_EQ(net + " " + addrtype + " " + addr, "IN IP4 10.0.0.1");
  EXPECT_EQ(l[2], "s=Korvi Voice,2.0");
  EXPECT_EQ(l[3], "c=IN IP4 10.0.0.1");
  EXPECT_EQ(l[4], "b=AS:64");  // one b=AS, though media and session both say 64
  EXPECT_EQ(l[5], "t=0 0");
  EXPECT_EQ(l[6], "m=audio 5004 RTP/AVP 0 101");
  EXPECT_EQ(l[7], "a=rtpmap:0 PCMU/8000");
  EXPECT_EQ(l[8], "a=rtpmap:101 telephone-event/8000");
  EXPECT_EQ(l[9], "a=fmtp:101 0-15");
  EXPECT_EQ(l[10], "a=sendrecv");
  EXPECT_EQ(l[11], "a=ptime:20");
}

// The whole text of a two-media offer, byte for byte: what far ends have
// always been sent (the form libosip2's SDP writer gives these fields).
TEST(Sdp, TwoMediaOfferText) {
  // The stamp is 1,700,000,000,000 ms cut to 32 bits: taking away 395 times 4,294,967,296, which
  // is 1,696,512,081,920, leaves 3,487,918,080.
  fnd::ManualClock clock;  // 1'700'000'000 s: the origin's stamp is 3487918080 (ms, 32 bits)
  st_protocol::media_data d;
  d.address = "10.0.0.1";
  media_info a = audio(4000, 64);
  // The value comes first and the name second. In the text these attributes stand between the
  // direction and the ptime line.
  a.attributes.set_param(std::string("1 1 UDP 2130706431 10.0.0.2 4000 typ host"), "candidate", "");
  a.attributes.set_param(std::string(""), "rtcp-mux", "");  // no value: no colon
  d.medias.items.push_back(a);
  // Neither an address nor a bandwidth is set, so this media gets no c= or b= line and the
  // session's address applies to it.
  media_info video(st_media_video);
  video.port = 4002;
  video.direction = st_direction_recvonly;
  video.max_ptime = 60;
  st_protocol::video_codec_info vp8;
  vp8.payload_type = 96;
  vp8.name = "LSVX";
  vp8.clock_rate = 90000;
  video.video_codecs->items = {vp8};
  d.medias.items.push_back(video);
  // A type that is neither audio nor video is written as "unknown". With no codecs the m= line
  // ends right after RTP/AVP, with no trailing space.
  media_info custom(3);
  custom.port = 0;
  custom.direction = st_direction_inactive;
  d.medias.items.push_back(custom);
  EXPECT_EQ(st_protocol::make_sdp(d),
            "v=0\r\n"
            "o=- 3487918080 3487918080 IN IP4 10.0.0.1\r\n"
            "s=Korvi Voice,2.0\r\n"
            "c=IN IP4 10.0.0.1\r\n"
            "t=0 0\r\n"
            "m=audio 4000 RTP/AVP 0 101\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "b=AS:64\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "a=rtpmap:101 telephone-event/8000\r\n"
            "a=fmtp:101 0-15\r\n"
            "a=sendrecv\r\n"
            "a=candidate:1 1 UDP 2130706431 10.0.0.2 4000 typ host\r\n"
            "a=rtcp-mux\r\n"
            "a=ptime:20\r\n"
            "m=video 4002 RTP/AVP 96\r\n"
            "a=rtpmap:96 LSVX/90000\r\n"
            "a=recvonly\r\n"
            "a=maxptime:60\r\n"
            "m=unknown 0 RTP/AVP\r\n"
            "a=inactive\r\n");
}

TEST(Sdp, SessionBandwidthAloneOrFromTheOneMedia) {
  struct Case { uint32_t session; uint32_t media; int lines_with_as; const char* value; };
  // The session's value wins when it is set: 48 against the media's 32 gives 48. When it is 0 the
  // one media's value is used, so 0 and 32 give 32. With both at 0 there is no b= line.
  for (auto c : {Case{64, 64, 1, "b=AS:64"}, Case{0, 32, 1, "b=AS:32"}, Case{48, 32, 1, "b=AS:48"}, Case{0, 0, 0, ""}}) {
    st_protocol::media_data d;
    d.address = "10.0.0.1";
    d.bandwidth = c.session;
    d.medias.items.push_back(audio(4000, c.media));
    std::string text = st_protocol::make_sdp(d);
    int count = 0;
    // Here rfind with position 0 tests whether the line starts with "b=". Lines are counted
    // because a search for the text alone would not notice a second one.
    for (const auto& line : lines(text)) count += line.rfind("b=", 0) == 0 ? 1 : 0;
    EXPECT_EQ(count, c.lines_with_as) << text;
    if (c.lines_with_as) {
      EXPECT_NE(text.find(std::string(c.value) + "\r\n"), std::string::npos) << text;
    }
  }
}

TEST(Sdp, TwoMediaHaveTheirOwnConnectionAndBandwidth) {
  st_protocol::media_data d;
  d.address = "10.0.0.1";
  d.medias.items.push_back(audio(4000, 64));
  media_info video(st_media_video);
  video.port = 4002;
  video.address = "10.0.0.3";
  video.bandwidth = 256;
  // An undefined direction writes no direction line and leaves a warning in the log.
  video.direction = st_direction_undefined;
  video.max_ptime = 60;
  st_protocol::video_codec_info vp8;
  vp8.payload_type = 96;
  vp8.name = "LSVX";
  vp8.clock_rate = 90000;
  video.video_codecs->items = {vp8};
  d.medias.items.push_back(video);
  siptest::LogCapture log;
  std::string text = st_protocol::make_sdp(d);
  auto l = lines(text);
  // A line that is not found gives l.size(), so "a before b" proves that a is present but not b.
  // Comparing the last line of a chain with l.size() closes that gap, as is done for b=AS:256.
  auto at = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) - l.begin(); };
  EXPECT_LT(at("m=audio 4000 RTP/AVP 0 101"), at("c=IN IP4 10.0.0.2"));
  EXPECT_LT(at("c=IN IP4 10.0.0.2"), at("b=AS:64"));
  EXPECT_LT(at("m=video 4002 RTP/AVP 96"), at("c=IN IP4 10.0.0.3"));
  EXPECT_LT(at("c=IN IP4 10.0.0.3"), at("b=AS:256"));
  EXPECT_LT(at("b=AS:256"), static_cast<long>(l.size()));
  EXPECT_LT(at("a=maxptime:60"), static_cast<long>(l.size()));
  EXPECT_LT(at("m=audio 4000 RTP/AVP 0 101"), at("b=AS:64"));  // no session b= line
  // The search starts at the video's m= line because the audio media above it has an a=sendrecv of
  // its own.
  EXPECT_EQ(text.find("a=sendrecv", text.find("m=video")), std::string::npos);
  EXPECT_TRUE(log.contains("Undefined connection mode"));
}

// Whatever is offered can be read back: a media without its own address
// takes the session's (no empty c= line), and media without a session
// address are not offered at all.
TEST(Sdp, WhatIsWrittenIsReadable) {
  st_protocol::media_data d;
  d.address = "10.0.0.1";
  d.medias.items.push_back(audio(4000, 0));
  d.medias.items.push_back(audio(4002, 0));
  d.medias.items[1].address.clear();
  const std::string text = st_protocol::make_sdp(d);
  EXPECT_EQ(text.find("c=IN IP4 \r\n"), std::string::npos) << text;
  const auto l = lines(text);
  EXPECT_EQ(std::count(l.begin(), l.end(), "c=IN IP4 10.0.0.2"), 1);
  st_protocol::media_data back;
  // With a null message the text in the last argument is read. Other tests pass the message and a
  // null text.
  st_protocol::extract_sdp_params(nullptr, back, text.c_str());
  ASSERT_EQ(back.medias.items.size(), 2u) << text;
  EXPECT_EQ(back.medias.items[0].address, "10.0.0.2");
  EXPECT_EQ(back.medias.items[1].address, "10.0.0.1") << "the session's address";
  EXPECT_EQ(back.address, "10.0.0.1");

  // The media does have an address here, but the session has none, and that alone makes the call
  // return false and leave the body empty.
  session_params p;
  p.media.medias.items.push_back(audio(4000, 0));
  p.custom.headers.set_param(std::string("abc"), "K-Call-Id", "");
  sip::Message msg = invite();
  siptest::LogCapture log;
  EXPECT_FALSE(st_protocol::add_session_params(msg, p));
  EXPECT_TRUE(msg.body().empty());
  EXPECT_TRUE(log.contains("no session address, no offer"));
}

TEST(Sdp, WrittenThenReadGivesTheRecordsBack) {
  session_params p;
  p.media.address = "10.0.0.1";
  media_info m = audio(5004, 0);
  // Three attributes share one name. The comparison of attributes further down holds only if
  // repeated names are kept and none replaces another.
  m.attributes.set_param(std::string("1 1 UDP 2130706431 10.0.0.2 5004 typ host"), "candidate", "");
  m.attributes.set_param(std::string("2 1 UDP 1694498815 1.2.3.4 6000 typ srflx"), "candidate", "");
  m.attributes.set_param(std::string("3 1 TCP 1 5.6.7.8 443 typ relay"), "candidate", "");
  m.attributes.set_param(std::string("abc123"), "sid1", "");
  m.max_ptime = 60;
  p.media.medias.items.push_back(m);
  // A custom part next to the SDP makes the body multipart. Without it the body would be plain
  // application/sdp, as in the first test.
  p.custom.contents.set_param(std::string("<x/>"), "k-custom-data", "");
  p.custom.headers.set_param(std::string("abc"), "K-Call-Id", "");
  sip::Message msg = invite();
  ASSERT_TRUE(st_protocol::add_session_params(msg, p));
  // Reading starts from the serialised text, so header and body formatting are tested along with
  // the records.
  auto wire = sip::Message::parse(msg.to_string());
  ASSERT_TRUE(wire) << msg.to_string();
  EXPECT_EQ(wire->content_type(), "multipart/mixed");
  auto parts = sip::body_parts(*wire);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts.back().content_type, "application/sdp");  // SDP last

  st_protocol::media_data back;
  st_protocol::extract_sdp_params(&*wire, back, nullptr);
  EXPECT_EQ(back.address, "10.0.0.1");
  ASSERT_EQ(back.medias.items.size(), 1u);
  const auto& r = back.medias.items[0];
  EXPECT_EQ(r.type, st_media_audio);
  EXPECT_EQ(r.port, 5004);
  EXPECT_EQ(r.direction, st_direction_sendrecv);
  EXPECT_EQ(r.ptime, 20u);
  EXPECT_EQ(r.max_ptime, 60u);
  EXPECT_EQ(r.address, "10.0.0.1");  // one media: no media c= line, the session's address
  ASSERT_EQ(r.audio_codecs->items.size(), 2u);
  EXPECT_EQ(r.audio_codecs->items[1].name, "telephone-event");
  EXPECT_EQ(r.audio_codecs->items[1].parameters, "0-15");
  EXPECT_EQ(r.audio_codecs->items[0].from_sdp, 1);
  // Equality also shows that lines with a field of their own, such as rtpmap, fmtp, ptime and the
  // direction, are not listed again among the attributes.
  EXPECT_EQ(r.attributes.headers(), m.attributes.headers());

  rmp::custom_params custom;
  st_protocol::extract_custom_params(*wire, custom);
  // Equality here means that the SDP part is not reported as custom content. The line below
  // likewise means that standard headers such as From and To are not reported as custom ones.
  EXPECT_EQ(custom.contents.headers(), p.custom.contents.headers());
  EXPECT_EQ(custom.headers.headers(), p.custom.headers.headers());
  EXPECT_NE(msg.to_string().find("K-Call-Id: abc\r\n"), std::string::npos);
}

// The first direction line wins, so sendonly followed by recvonly reads as sendonly, and no
// direction line means sendrecv. Payload types 0, 8 and 18 get their codec names without an rtpmap
// line. A media that is neither audio nor video reads as unknown but keeps its codec.
TEST(Sdp, ReadingRules) {
  struct Case { std::string media_lines; int32_t type; int32_t direction; const char* codec; int rate; };
  const std::vector<Case> cases = {
      {"m=audio 4000 RTP/AVP 8\r\na=sendonly\r\na=recvonly\r\n", st_media_audio, st_direction_sendonly, "PCMA", 8000},
      {"m=audio 4000 RTP/AVP 18\r\n", st_media_audio, st_direction_sendrecv, "G729", 8000},
      {"m=audio 4000 RTP/AVP 0\r\na=inactive\r\n", st_media_audio, st_direction_inactive, "PCMU", 8000},
      {"m=application 4000 RTP/AVP 100\r\na=rtpmap:100 k-data/8000\r\na=recvonly\r\n", st_media_unknown,
       st_direction_recvonly, "k-data", 8000},
      {"m=video 4000 RTP/AVP 96\r\na=rtpmap:96 LSVX/90000\r\n", st_media_video, st_direction_sendrecv, "LSVX", 90000},
  };
  for (const auto& c : cases) {
    std::string text = "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nt=0 0\r\n" + c.media_lines;
    st_protocol::media_data d;
    st_protocol::extract_sdp_params(nullptr, d, text.c_str());
    ASSERT_EQ(d.medias.items.size(), 1u) << text;
    const auto& m = d.medias.items[0];
    EXPECT_EQ(d.address, "");  // no session c= line
    EXPECT_EQ(m.type, c.type) << text;
    EXPECT_EQ(m.direction, c.direction) << text;
    ASSERT_EQ(m.codec_count(), 1u);
    // Which codec list exists depends on the media type, so each is tested for null before its
    // first entry is read.
    std::string name = m.audio_codecs   ? m.audio_codecs->items[0].name
                       : m.video_codecs ? m.video_codecs->items[0].name
                                        : m.custom_codecs->items[0].name;
    EXPECT_EQ(name, c.codec) << text;
  }
  st_protocol::media_data none;
  st_protocol::extract_sdp_params(nullptr, none, "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nt=0 0\r\n");
  EXPECT_TRUE(none.medias.items.empty());
  // With neither a message nor a text there is nothing to read, and the record stays empty.
  st_protocol::extract_sdp_params(nullptr, none, nullptr);
  EXPECT_TRUE(none.medias.items.empty());
}

// Bodies found by fuzzing on which the SDP parser read past the end of the
// text: a media line with too few fields ended by a bare CR, or a line that
// is no "<type>=<value>" before one.
TEST(Sdp, BodiesTheParserWouldReadPastAreRefused) {
  const std::string bodies[] = {
      "v=0\ro=- 2 2 I P .\nt=N 4\nm=a 6V 0\r",
      "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nt=0 0\r\nm=audio 0 RTP/AVP\r",
      "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r",
      // A line that is no "<type>=<value>" running into a media line.
      "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nt=0 0\n" + std::string(85, '\xff') + "m=audio 0 RTP/AVP\n",
      "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nt=0 0\r\nmedia\r\nm=audio 0 RTP/AVP\r\n",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    // An exact-size heap copy, so that reading one byte past it is caught.
    auto text = std::make_unique<char[]>(body.size() + 1);
    // The size plus one takes the closing NUL along, so the copy is a valid C string that ends
    // exactly where its allocation does.
    std::memcpy(text.get(), body.c_str(), body.size() + 1);
    st_protocol::media_data d;
    st_protocol::extract_sdp_params(nullptr, d, text.get());
    // The number of media may be 0 or 1. What matters here is that parsing stays inside the
    // buffer.
    EXPECT_LE(d.medias.items.size(), 1u);
    // The same as an INVITE's body, the NUL the fuzzer ended it with kept.
    sip::Message msg = invite();
    msg.set_body("application/sdp", body + std::string(1, '\0'));
    st_protocol::media_data from_message;
    st_protocol::extract_sdp_params(&msg, from_message, nullptr);
    EXPECT_LE(from_message.medias.items.size(), 1u);
  }
}

// How the sender names itself comes with its description, among the
// report's headers under the header's own name: a request's User-Agent, a
// response's Server (or its User-Agent when it has no Server); nothing when
// it names nothing.
TEST(Sdp, TheSendersOwnNameComesWithItsDescription) {
  // A null user_agent or server means that the message goes without that header.
  struct row {
    bool request;
    const char* user_agent;
    const char* server;
    const char* header;  // where the name goes ("" for nowhere)
    const char* agent;
  };
  const row rows[] = {{true, "PlainPhone/1.0", nullptr, "User-Agent", "PlainPhone/1.0"},
                      {true, nullptr, "Box/2", "", ""},
                      {true, nullptr, nullptr, "", ""},
                      {false, "Phone/3", "Box/2", "Server", "Box/2"},
                      {false, "Phone/3", nullptr, "User-Agent", "Phone/3"},
                      {false, nullptr, nullptr, "", ""}};
  for (const auto& r : rows) {
    // The same header fields are tried on both kinds of message because the choice depends on the
    // kind: Server counts in a response, while a request that has only Server names nothing.
    sip::Message msg = r.request ? invite() : sip::make_response(invite(), 200);
    if (r.user_agent) msg.set_header("User-Agent", r.user_agent);
    if (r.server) msg.set_header("Server", r.server);
    msg.set_body("application/sdp",
                 "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nc=IN IP4 1.1.1.1\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n");
    auto wire = sip::Message::parse(msg.to_string());
    ASSERT_TRUE(wire);
    SCOPED_TRACE(std::string(r.request ? "request" : "response") + " " + (r.user_agent ? r.user_agent : "-") +
                 " " + (r.server ? r.server : "-"));
    st_protocol::calls::message_params params(*wire);
    ASSERT_EQ(params.media.medias.items.size(), 1u);
    st_session_report report{};
    params.to_report(report);
    std::vector<std::pair<std::string, std::string>> headers;
    const tag_st_pair* entries = report.custom.headers.entries;
    // The entries are copied into strings so that the whole list can be compared. The comparison
    // is exact, so any further header, such as From or To, would fail it.
    for (uint32_t i = 0; i < report.custom.headers.count; ++i)
      headers.emplace_back(kcl::to_view(entries[i].name), kcl::to_view(entries[i].value));
    decltype(headers) expected;
    if (*r.header) expected.emplace_back(r.header, r.agent);
    EXPECT_EQ(headers, expected);
  }
}

TEST(Sdp, SdpFoundInTheSecondPartOfAMultipartBody) {
  siptest::LogCapture log;
  sip::Message msg = invite();
  // The billing part stands first, so the reader has to go past a part that is not SDP. The log
  // shows that it looked at both.
  sip::set_multipart_body(msg, {{"application/billing+xml", "<b/>"},
                                {"application/sdp", "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\nc=IN IP4 1.1.1.1\r\n"
                                                    "t=0 0\r\nm=audio 9 RTP/AVP 0\r\n"}});
  auto wire = sip::Message::parse(msg.to_string());
  ASSERT_TRUE(wire);
  st_protocol::media_data d;
  st_protocol::extract_sdp_params(&*wire, d, nullptr);
  ASSERT_EQ(d.medias.items.size(), 1u);
  EXPECT_EQ(d.address, "1.1.1.1");
  EXPECT_TRUE(log.contains("content type  application/billing+xml found"));
  EXPECT_TRUE(log.contains("content type  application/sdp found"));
}

TEST(CustomBodies, PartsByTypeNameAndAlwaysMultipart) {
  rmp::custom_params p;
  // The names go in as b, then a, and the parts come out as a, then b: the order follows the name,
  // not the order of insertion. Each name becomes the subtype after "application/".
  p.contents.set_param(std::string("B"), "b", "");
  p.contents.set_param(std::string("A"), "a", "");
  sip::Message msg = invite();
  st_protocol::add_custom_params(msg, p);
  auto parts = sip::body_parts(msg);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (sip::BodyPart{"application/a", "A"}));
  EXPECT_EQ(parts[1], (sip::BodyPart{"application/b", "B"}));
  rmp::custom_params one;
  one.contents.set_param(std::string("x"), "k-custom-data", "");
  sip::Message single = invite();
  st_protocol::add_custom_params(single, one);
  EXPECT_EQ(single.content_type(), "multipart/mixed");
  sip::Message bare = invite();
  // Empty parameters must leave the message untouched, with no empty multipart body and no
  // extension header.
  st_protocol::add_custom_params(bare, rmp::custom_params());
  EXPECT_EQ(bare.body_count(), 0u);
  EXPECT_EQ(bare.extension_headers().size(), 0u);
}

TEST(CustomBodies, ReadingPartsHeadersAndLengths) {
  siptest::LogCapture log;
  sip::Message msg = invite();
  // Three parts give two entries, because the SDP part is left out. The others are filed under the
  // subtype alone, so "text/plain" is found as "plain".
  sip::set_multipart_body(msg, {{"application/sdp", "v=0\r\n"},
                                {"application/billing+xml", std::string(4096, 'b')},
                                {"text/plain", "hello"}});
  msg.add_extension_header("K-Dup", "1");
  msg.add_extension_header("K-Dup", "2");
  auto wire = sip::Message::parse(msg.to_string());
  ASSERT_TRUE(wire);
  rmp::custom_params c;
  st_protocol::extract_custom_params(*wire, c);
  ASSERT_EQ(c.contents.size(), 2u);
  EXPECT_EQ(c.contents.headers().find("billing+xml")->second.size(), 4096u);  // kept past 4095
  EXPECT_EQ(c.contents.headers().find("plain")->second, "hello");
  EXPECT_EQ(c.headers.headers().count("K-Dup"), 2u);

  // Here entries is the expected number of parts and length the size of the first one's value.
  struct Case { std::string type; std::string body; size_t entries; size_t length; };
  for (const auto& k : {Case{"application/sdp", "v=0\r\n", 0, 0},
                        Case{"application/billing+xml", std::string(4095, 'x'), 1, 4095},
                        Case{"application/billing+xml", std::string(st_protocol::kMaxCustomBody + 1, 'x'), 1, 0}}) {
    sip::Message m = invite();
    m.set_body(k.type, k.body);
    rmp::custom_params got;
    st_protocol::extract_custom_params(m, got);
    ASSERT_EQ(got.contents.size(), k.entries) << k.type;
    // The SDP case yields no entries, and begin() of an empty list must not be read.
    if (k.entries) {
      EXPECT_EQ(got.contents.headers().begin()->second.size(), k.length);
    }
  }
  EXPECT_TRUE(log.contains("content length invalid"));
}

TEST(CustomBodies, UuidsAreFreshAndWellFormed) {
  std::string a = st_protocol::generate_uuid();
  std::string b = st_protocol::generate_uuid();
  // The 36 characters are 32 hexadecimal digits and 4 hyphens in groups of 8, 4, 4, 4 and 12. That
  // puts the first hyphen at index 8 and the last at 23, the two places checked below.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[23], '-');
}

}  // namespace
