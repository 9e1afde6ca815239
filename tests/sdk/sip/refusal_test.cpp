// Requests answered with an error instead of being acted on: bytes that do
// not parse are answered only when their Via, From, To, Call-ID and CSeq
// lines read (whatever form those lines take); a parsed request's version
// and CSeq are checked.
#include <gtest/gtest.h>

#include "sip/refusal.h"

namespace refusal_test {

// Checks two stages of refusing a request through tables of cases, where status 0 means no
// refusal. The first table passes raw bytes to the answerer and inspects the response it builds;
// the second parses a request and asks for its fault. These shared header lines end without the
// blank line, so each case closes the header block itself and can add a header before it.
const std::string kEssentials =
    "Via: SIP/2.0/TCP 10.0.0.5:443;branch=z9hG4bK-1\r\nFrom: <sip:bob@10.0.0.5>;tag=b\r\n"
    "To: <sip:alice@10.0.0.5>\r\nCall-ID: c1\r\nCSeq: 7 INVITE\r\n";

TEST(AnswerUnparsable, AnswersOnlyARequestWhoseEssentialsRead) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // 0: no answer
  };
  // The version outranks the broken URI: SIP/3.0 gives 505, while sip/2.0 counts as the supported
  // version and leaves 400 for the URI. In the compact case the line starting with a blank
  // continues From, which is how its tag is found. An ACK gets no answer because SIP never
  // responds to one.
  const Case cases[] = {
      {"broken Request-URI", "INVITE <sip:alice@10.0.0.5> SIP/2.0\r\n" + kEssentials + "\r\n", 400},
      {"other version", "INVITE <sip:alice@10.0.0.5> SIP/3.0\r\n" + kEssentials + "\r\n", 505},
      {"version in lower case", "INVITE <sip:alice@10.0.0.5> sip/2.0\r\n" + kEssentials + "\r\n", 400},
      {"a blank after the version", "OPTIONS sip:alice@10.0.0.5 SIP/2.0 \r\n" + kEssentials + "\r\n", 400},
      {"blanks after another version", "OPTIONS sip:alice@10.0.0.5 SIP/3.0 \t\r\n" + kEssentials + "\r\n", 505},
      {"compact names, folded From, bare LF",
       "INVITE <sip:a@b> SIP/2.0\nv: SIP/2.0/TCP 10.0.0.5;branch=z9hG4bK-2\nf: <sip:bob@10.0.0.5>\n ;tag=b\n"
       "t: <sip:alice@10.0.0.5>\ni: c2\nCSeq: 1 INVITE\nbroken line\n\n",
       400},
      {"no Call-ID", "INVITE <sip:a@b> SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK-3\r\nFrom: <sip:b@h>;tag=1\r\n"
                     "To: <sip:a@h>\r\nCSeq: 1 INVITE\r\n\r\n",
       0},
      {"unreadable To", "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK-4\r\nFrom: <sip:b@h>;tag=1\r\n"
                        "To: \"open <sip:a@h>\r\nCall-ID: c4\r\nCSeq: 1 INVITE\r\n\r\n",
       0},
      {"an ACK", "ACK <sip:alice@10.0.0.5> SIP/2.0\r\n" + kEssentials + "\r\n", 0},
      {"a response", "SIP/2.0 200 OK\r\n" + kEssentials + "Retry-After: 99999999999999999999\r\n\r\n", 0},
      {"no request line", "garbage\r\n" + kEssentials + "\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = sip::answer_unparsable(c.bytes);
    if (c.status == 0) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    // Fatal, because the checks below dereference the optional.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status(), c.status);
    // No To line in the table carries a tag, so this one was added while answering.
    EXPECT_FALSE(answer->to_tag().empty());
    EXPECT_FALSE(answer->branch().empty());
    // Every answered case has tag=b in its From, so a new answered row needs it too.
    EXPECT_EQ(answer->from_tag(), "b");
    // What goes on the wire parses back.
    EXPECT_TRUE(sip::Message::parse(answer->to_string()).has_value());
  }
}

TEST(RequestFault, VersionAndCSeq) {
  struct Case {
    std::string version, cseq;
    int status;  // 0: sound
  };
  // The highest CSeq number accepted is 2147483647, or 2^31 - 1; one more gives 400. The CSeq
  // method must equal the request's own, so 1 OPTIONS on an INVITE is refused.
  const Case cases[] = {
      {"SIP/2.0", "1 INVITE", 0},         {"SIP/2.0", "2147483647 INVITE", 0}, {"SIP/2.0", "2147483648 INVITE", 400},
      {"SIP/2.0", "-1 INVITE", 400},      {"SIP/2.0", "99999999999 INVITE", 400}, {"SIP/2.0", "1 OPTIONS", 400},
      {"SIP/7.0", "1 INVITE", 505},       {"sip/2.0", "1 INVITE", 0},          {"Sip/2.0", "1 INVITE", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.cseq);
    const std::string text = "INVITE sip:alice@10.0.0.5 " + c.version +
                             "\r\nVia: SIP/2.0/TCP 10.0.0.5;branch=z9hG4bK-1\r\nFrom: <sip:b@h>;tag=1\r\n"
                             "To: <sip:a@h>\r\nCall-ID: c\r\nCSeq: " + c.cseq + "\r\nContent-Length: 0\r\n\r\n";
    auto msg = sip::Message::parse(text);
    // Even the faulty rows must parse, since judging version and CSeq is left to request_fault.
    ASSERT_TRUE(msg.has_value());
    auto fault = sip::request_fault(*msg);
    EXPECT_EQ(fault ? fault->status : 0, c.status);
  }
}

}  // namespace refusal_test
