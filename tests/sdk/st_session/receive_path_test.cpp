// The SIP receive path over the client's own connection: alice logs in
// through the registration service at a stand-in server on loopback, which
// calls her (the test answers as the session layer does) and then sends
// one message per row over that connection. A message that does not parse,
// a request that breaks the rules, or a message past the size limit whose
// length reads, is that message's problem: it is answered (400, 505, 420,
// 415, 513) or dropped, and the call, the registration and the connection go
// on, with no second login. Only a stream whose framing is lost is closed,
// and the call on it ends; logging in again after that is the SDK's part
// (tests/sdk/kmsdk/system/system_lost_framing_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include "lost_framing.h"
#include "signed_in_client.h"
#include "st_protocol/st_protocol.h"
#include "stand_in_server.h"

namespace receive_path {

using sttest::StandInServer;

// A request of bob's as text: the start line, the header lines, the body
// with its length (unless the lines name one).
std::string request(const std::string& start, const std::vector<std::string>& lines, const std::string& body = {}) {
  std::string out = start + "\r\n";
  bool has_length = false;
  for (const auto& line : lines) {
    out += line + "\r\n";
    has_length |= line.rfind("Content-Length", 0) == 0;
  }
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

std::string sdp(const std::string& port = "7300") {
  return "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + port +
         " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// The usual headers of bob's new request `method` under Call-ID `id`, with
// `from` as From (its tag added) and `cseq` as CSeq.
std::vector<std::string> headers(const std::string& id, const std::string& method, std::string cseq = {},
                                 const std::string& from = "\"Bob\" <sip:bob@127.0.0.1>") {
  if (cseq.empty()) cseq = "1 " + method;
  return {"Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + id,
          "From: " + from + ";tag=bob-" + id,
          "To: <sip:alice@127.0.0.1>",
          "Call-ID: " + id,
          "CSeq: " + cseq,
          "Max-Forwards: 70",
          "Contact: <sip:bob@127.0.0.1:5070;transport=tcp>"};
}

std::vector<std::string> with(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

std::string invite(const std::vector<std::string>& lines, const std::string& body = sdp(),
                   const std::string& version = "SIP/2.0") {
  return request("INVITE sip:alice@127.0.0.1 " + version, with(lines, {"Content-Type: application/sdp"}), body);
}

// An INVITE of exactly `size` bytes, its SDP padded with attribute lines.
std::string invite_of_size(size_t size) {
  const std::string id = "r-size";
  std::string body = sdp();
  const size_t bare = invite(headers(id, "INVITE"), body).size();
  // Each pad line "a=x-pad:...\r\n" is at least 10 bytes; the Content-Length
  // grows from 3 to 5 digits.
  std::string pad = "a=x-pad:" + std::string(size - bare - 2 - 10, 'p') + "\r\n";
  body += pad;
  std::string text = invite(headers(id, "INVITE"), body);
  EXPECT_EQ(text.size(), size);
  return text;
}

class ReceivePath : public sesstest::SignedInClient {
 protected:
  void SetUp() override { start_client(server.port()); }

  bool call_ended() const {
    for (const auto& r : owner.call) {
      if (r.code == st_session_released) return true;
    }
    return false;
  }
  bool lost_network() const {
    return std::find(owner.reg_codes.begin(), owner.reg_codes.end(), st_reg_network_error_code) !=
           owner.reg_codes.end();
  }

  // The responses to Call-ID `id` once there are `n`.
  std::vector<sip::Message> answers(const std::string& id, size_t n = 1) {
    pump([&] { return server.responses(id).size() >= n; });
    return server.responses(id);
  }

  // Bob calls; alice answers and bob acknowledges.
  void call_up() {
    server.send(invite(headers("call-1", "INVITE")));
    ASSERT_TRUE(pump([&] { return !owner.incoming.empty(); }));
    session = answer_incoming();
    ASSERT_NE(session, nullptr);
    st_session_start(session);
    sesstest::Offer answer(7310);
    ASSERT_TRUE(st_session_ring_incoming(session, &answer.record));
    ASSERT_TRUE(st_session_accept_incoming(session, &answer.record));
    ASSERT_TRUE(pump([&] {
      for (const auto& m : server.responses("call-1")) {
        if (m.status() == 200) return true;
      }
      return false;
    }));
    const std::string tag = server.responses("call-1").back().to_tag();
    server.send(request("ACK sip:alice@127.0.0.1 SIP/2.0",
                        {"Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-ack-1",
                         "From: \"Bob\" <sip:bob@127.0.0.1>;tag=bob-call-1", "To: <sip:alice@127.0.0.1>;tag=" + tag,
                         "Call-ID: call-1", "CSeq: 1 ACK", "Max-Forwards: 70"}));
    ASSERT_TRUE(pump([&] { return !owner.call.empty() && owner.call.back().code == st_session_acknowledged; }));
  }

  StandInServer server;
};

enum class Outcome { answered, dropped, reported };

struct Row {
  const char* name;
  std::string text;
  Outcome outcome;
  int status = 0;                 // answered: the status
  std::string header, value;      // answered: a header the answer carries
  std::string caller_user, caller_name;  // reported: the caller as shown
};

const std::string kNul(1, '\0');

std::vector<Row> rows() {
  const std::string multipart =
      "--bnd\r\nContent-Type: text/plain\r\n\r\nno end in sight\r\n";
  return {
      // Sound messages, each handled as the routing says.
      {"unknown method with escaped characters in a quoted string",
       request("NEWMETHOD sip:alice@127.0.0.1 SIP/2.0",
               headers("r-intmeth", "NEWMETHOD", {}, "\"BEL:\\\x07 NUL:\\" + kNul + " DEL:\\\x7f\" <sip:bob@127.0.0.1>")),
       Outcome::dropped},
      {"stray response with overlarge values",
       "SIP/2.0 503 Service Unavailable\r\nVia: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bK-gone\r\n"
       "From: <sip:alice@127.0.0.1>;tag=a-gone\r\nTo: <sip:bob@127.0.0.1>;tag=b-gone\r\nCall-ID: r-scalar\r\n"
       "CSeq: 9292394834772304023312 OPTIONS\r\nRetry-After: 949302838503028349304023988\r\n"
       "Warning: 1812 overture \"In Progress\"\r\nContent-Length: 0\r\n\r\n",
       Outcome::dropped},
      {"a caller's display name with quoted pairs",
       invite(headers("r-name", "INVITE", {}, "\"J Rosenberg \\\\\\\"\" <sip:jdrosen@127.0.0.1>")),
       Outcome::reported, 0, {}, {}, "jdrosen", "J Rosenberg \\\""},
      {"a caller's user part and display name with an escaped NUL",
       invite(headers("r-escnull", "INVITE", {}, "null-%00-null <sip:null-%00-null@127.0.0.1>")),
       Outcome::reported, 0, {}, {}, "null-%00-null", "null-%00-null"},
      {"OPTIONS", request("OPTIONS sip:alice@127.0.0.1 SIP/2.0", headers("r-options", "OPTIONS")),
       Outcome::answered, 481},
      {"OPTIONS with its version in lower case",
       request("OPTIONS sip:alice@127.0.0.1 sip/2.0", headers("r-lower", "OPTIONS")), Outcome::answered, 481},
      // Messages past the size limit whose length reads: only they are lost.
      {"MESSAGE with a 70,000-byte body",
       request("MESSAGE sip:alice@127.0.0.1 SIP/2.0", with(headers("r-big", "MESSAGE"), {"Content-Type: text/plain"}),
               std::string(70000, 'm')),
       Outcome::answered, 513},
      {"MESSAGE with a 1 MB body",
       request("MESSAGE sip:alice@127.0.0.1 SIP/2.0", with(headers("r-huge", "MESSAGE"), {"Content-Type: text/plain"}),
               std::string(1 << 20, 'm')),
       Outcome::answered, 513},
      {"INVITE of 65,537 bytes", invite_of_size(65537), Outcome::answered, 513},
      {"response past the size limit",
       "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bK-big\r\n"
       "From: <sip:alice@127.0.0.1>;tag=a-big\r\nTo: <sip:bob@127.0.0.1>;tag=b-big\r\nCall-ID: r-big-response\r\n"
       "CSeq: 1 MESSAGE\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'r'),
       Outcome::dropped},
      // Messages a proxy passes unchanged.
      {"multipart body without its closing delimiter",
       request("MESSAGE sip:alice@127.0.0.1 SIP/2.0",
               with(headers("r-multipart", "MESSAGE"), {"Content-Type: multipart/mixed;boundary=\"bnd\""}), multipart),
       Outcome::answered, 400},
      {"Contact with an unterminated quoted string",
       invite(with(headers("r-contact", "INVITE"), {"Contact: \"Bob <sip:bob@127.0.0.1:5070>"})),
       Outcome::answered, 400},
      // Malformed requests.
      {"To with an unterminated quoted string",
       invite({"Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-quotbal",
                            "From: <sip:bob@127.0.0.1>;tag=bob-quotbal", "To: \"Mr. J. User <sip:alice@127.0.0.1>",
                            "Call-ID: r-quotbal", "CSeq: 1 INVITE", "Max-Forwards: 70"}),
       Outcome::dropped},
      {"Request-URI in angle brackets",
       request("INVITE <sip:alice@127.0.0.1> SIP/2.0", with(headers("r-ltgt", "INVITE"), {"Content-Type: application/sdp"}),
               sdp()),
       Outcome::answered, 400},
      {"header without a colon", invite(with(headers("r-nocolon", "INVITE"), {"Expires 3600"})),
       Outcome::answered, 400},
      {"negative CSeq", invite(headers("r-cseq-neg", "INVITE", "-1 INVITE")), Outcome::answered, 400},
      {"CSeq beyond 2^31", invite(headers("r-cseq-big", "INVITE", "2147483648 INVITE")),
       Outcome::answered, 400},
      {"CSeq method other than the request's", invite(headers("r-cseq-method", "INVITE", "1 OPTIONS")),
       Outcome::answered, 400},
      {"version SIP/7.0", invite(headers("r-version", "INVITE"), sdp(), "SIP/7.0"), Outcome::answered, 505},
      {"a blank after the version",
       request("OPTIONS sip:alice@127.0.0.1 SIP/2.0 ", headers("r-trws", "OPTIONS")), Outcome::answered, 400},
      {"SDP port of twenty digits", invite(headers("r-port", "INVITE"), sdp("12345678901234567890")),
       Outcome::answered, 400},
      {"extension required that the client lacks",
       invite(with(headers("r-require", "INVITE"), {"Require: nothingSupportsThis, timer, nor-this"})),
       Outcome::answered, 420, "Unsupported", "nothingSupportsThis, nor-this"},
      {"body of a type the client does not read",
       request("INVITE sip:alice@127.0.0.1 SIP/2.0",
               with(headers("r-type", "INVITE"), {"Content-Type: application/unknownformat"}), "<mumble/>"),
       Outcome::answered, 415, "Accept", "application/sdp, multipart/mixed"},
  };
}

// A call asking for a session timer below the least alice takes, answered
// 422 at once: its answer tells that everything sent before it has been
// handled.
std::string probe(int n) {
  const std::string id = "probe-" + std::to_string(n);
  return invite(with(headers(id, "INVITE"), {"Session-Expires: 10"}));
}

// The values of every `name` line of a message's text, joined by ", ".
std::string header_tokens(const std::string& text, const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.size() <= name.size() + 1 || line.compare(0, name.size() + 1, name + ":") != 0) continue;
    const size_t value = line.find_first_not_of(' ', name.size() + 1);
    if (value == std::string::npos) continue;
    if (!out.empty()) out += ", ";
    out += line.substr(value);
  }
  return out;
}

std::string call_id_of(const std::string& text) {
  const size_t at = text.find("Call-ID: ");
  return at == std::string::npos ? std::string() : text.substr(at + 9, text.find("\r\n", at) - at - 9);
}

TEST_F(ReceivePath, EachMessageIsHandledAloneAndTheCallStays) {
  ASSERT_NO_FATAL_FAILURE(call_up());
  const size_t registers = server.registers();
  int n = 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const size_t callers = owner.callers.size();
    server.send(row.text);
    server.send(probe(++n));
    const auto probed = answers("probe-" + std::to_string(n));
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].status(), 422);

    const std::string id = call_id_of(row.text);
    const auto answered = server.responses(id);
    switch (row.outcome) {
      case Outcome::answered:
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].status(), row.status);
        EXPECT_FALSE(answered[0].to_tag().empty());
        if (!row.header.empty()) {
          EXPECT_EQ(header_tokens(answered[0].to_string(), row.header), row.value);
        }
        EXPECT_EQ(owner.callers.size(), callers);
        break;
      case Outcome::dropped:
        EXPECT_TRUE(answered.empty());
        EXPECT_EQ(owner.callers.size(), callers);
        break;
      case Outcome::reported: {
        ASSERT_EQ(owner.callers.size(), callers + 1);
        EXPECT_EQ(owner.callers.back().first, row.caller_user);
        EXPECT_EQ(owner.callers.back().second, row.caller_name);
        ASSERT_TRUE(st_protocol_reject_incoming_session(protocol, owner.incoming.back().session, 486));
        const auto rejected = answers(id, 2);
        ASSERT_EQ(rejected.size(), 2u);
        EXPECT_EQ(rejected[0].status(), 100);
        EXPECT_EQ(rejected[1].status(), 486);
        break;
      }
    }
    EXPECT_FALSE(call_ended());
    EXPECT_FALSE(lost_network());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(server.open());
    EXPECT_EQ(server.registers(), registers) << "alice logged in again";
  }
}

// Framing lost: where the next message starts is unknown, so the
// connection closes, the registration service reports a network error and
// the call on the connection ends. The registration service does not log in
// again by itself: that is its owner's part.
class ReceivePathLostFraming : public ReceivePath, public ::testing::WithParamInterface<sttest::LostFraming> {};

TEST_P(ReceivePathLostFraming, TheConnectionClosesAndTheCallOnItEnds) {
  ASSERT_NO_FATAL_FAILURE(call_up());
  const size_t registers = server.registers();
  server.send(GetParam().text);
  ASSERT_TRUE(pump([&] { return lost_network(); }));
  EXPECT_TRUE(pump([&] { return !server.open(); }));
  EXPECT_TRUE(pump([&] { return call_ended(); })) << ::testing::PrintToString(owner.call_codes());
  // A second of the clock later, still no new connection and no REGISTER.
  pump([] { return false; }, true, 100);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.registers(), registers);
}

INSTANTIATE_TEST_SUITE_P(Messages, ReceivePathLostFraming, ::testing::ValuesIn(sttest::lost_framing_messages()),
                         [](const ::testing::TestParamInfo<sttest::LostFraming>& row) { return row.param.name; });

}  // namespace receive_path
