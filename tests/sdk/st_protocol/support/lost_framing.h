// Messages whose framing is lost: where the next message on the stream
// starts cannot be told from them, so the receiver has to close the
// connection. Each is an INVITE from bob to alice at 127.0.0.1 over TCP with
// an audio offer, the same three for every layer that reads the stream.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sttest {

struct LostFraming {
  const char* name;  // a test name's suffix
  std::string text;
};
inline void PrintTo(const LostFraming& m, std::ostream* os) { *os << m.name; }

// Bob's INVITE under Call-ID `id` with `extra` header lines; a Content-Length
// of the offer is added unless `extra` names one.
inline std::string lost_framing_invite(const std::string& id, const std::vector<std::string>& extra) {
  const std::string body =
      "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 7300 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  std::string out = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + id + "\r\n"
                    "From: \"Bob\" <sip:bob@127.0.0.1>;tag=bob-" + id + "\r\n"
                    "To: <sip:alice@127.0.0.1>\r\n"
                    "Call-ID: " + id + "\r\n"
                    "CSeq: 1 INVITE\r\n"
                    "Max-Forwards: 70\r\n"
                    "Contact: <sip:bob@127.0.0.1:5070;transport=tcp>\r\n"
                    "Content-Type: application/sdp\r\n";
  bool has_length = false;
  for (const auto& line : extra) {
    out += line + "\r\n";
    has_length |= line.rfind("Content-Length", 0) == 0;
  }
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

inline std::vector<LostFraming> lost_framing_messages() {
  return {
      {"HeaderBlockPastTheSizeLimit", lost_framing_invite("f-long", {"Subject: " + std::string(70 * 1024, 'a')})},
      {"NegativeContentLength", lost_framing_invite("f-negative", {"Content-Length: -999"})},
      {"TwoContentLengths", lost_framing_invite("f-two", {"Content-Length: 3", "Content-Length: 2"})},
  };
}

}  // namespace sttest
