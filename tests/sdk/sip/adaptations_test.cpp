#include "sip/adaptations.h"

#include <gtest/gtest.h>

#include "sip/builders.h"
#include "sip/message.h"
#include "sip/transactions.h"
#include "support/sip_samples.h"

namespace {

TEST(Adaptations, MsgrParameterEncoding) {
  struct Case { const char* in; const char* out; };
  for (auto c : {
           Case{"<sip:a@b>;tag=1;msgr", "<sip:a@b>; tag=1;msgr"},
           Case{"<sip:a@b>;tag=1;MSGR", "<sip:a@b>; tag=1;MSGR"},
           Case{"<sip:a@b>;msgr", "<sip:a@b>;msgr"},
           Case{"<sip:a@b>;msgr;tag=1;expires=30;x=y", "<sip:a@b>; tag=1;expires=30;msgr;x=y"},
           Case{"<sip:a@b>;tag=1;x=y", "<sip:a@b>;tag=1;x=y"},
           Case{"<sip:a@b;msgr>;tag=1", "<sip:a@b;msgr>;tag=1"},  // inside the URI: not a header parameter
           Case{"\"x;msgr\" <sip:a@b>;tag=1", "\"x;msgr\" <sip:a@b>;tag=1"},
           Case{"<sip:a@b>", "<sip:a@b>"},
       }) {
    EXPECT_EQ(sip::encode_header_params(c.in), c.out) << c.in;
  }
}

TEST(Adaptations, MessageIsWrittenWithTheBlankOnlyWhereMsgrIs) {
  std::string raw = siptest::info_request("Contact: <sip:srv@10.0.0.9>;msgr;expires=60\r\n", "body;msgr");
  // Put msgr on the From header too.
  raw.replace(raw.find("From: <sip:srv@srv>;tag=s"), 25, "From: <sip:srv@srv>;tag=s;Msgr");
  auto msg = sip::Message::parse(raw);
  ASSERT_TRUE(msg);
  std::string text = msg->to_string();
  EXPECT_NE(text.find("From: <sip:srv@srv>; tag=s;Msgr\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<sip:srv@10.0.0.9>; expires=60;msgr"), std::string::npos) << text;
  EXPECT_NE(text.find("To: <sip:alice@srv>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nbody;msgr"), std::string::npos) << text;  // the body is untouched
}

// The header block is searched for the marker in any case, wherever it sits:
// after other m's, as the block's last bytes, or not at all (text unchanged).
TEST(Adaptations, MsgrFoundAnywhereInTheHeaderBlock) {
  struct Case { const char* in; const char* out; };
  for (auto c : {
           Case{"INFO sip:a SIP/2.0\r\nTo: <sip:m@b>;tag=1;mmsgr\r\n\r\n", nullptr},  // "mmsgr" is not "msgr"
           Case{"INFO sip:a SIP/2.0\r\nTo: <sip:m@b>;tag=1;msgr\r\n\r\nbody",
                "INFO sip:a SIP/2.0\r\nTo: <sip:m@b>; tag=1;msgr\r\n\r\nbody"},
           Case{"INFO sip:a SIP/2.0\r\nTo: <sip:b>;tag=1;mSgR", "INFO sip:a SIP/2.0\r\nTo: <sip:b>; tag=1;mSgR"},
           Case{"INFO sip:a SIP/2.0\r\nTo: <sip:b>;tag=1;Msg\r\n\r\nmsgr", nullptr},  // only in the body
           Case{"INFO sip:a SIP/2.0\r\nTo: <sip:b>;tag=1;MSG", nullptr},
           Case{"msg", nullptr},
       }) {
    EXPECT_EQ(sip::encode_msgr_headers(c.in), c.out ? c.out : c.in) << c.in;
  }
}

TEST(Adaptations, LogKeepsOnlyTransactionMachineLines) {
  siptest::LogCapture log;
  EXPECT_TRUE(sip::stack_log_line("/build/osip/src/osip2/ict_fsm.c", "ict state change"));
  EXPECT_TRUE(sip::stack_log_line("nist.c", "nist created"));
  EXPECT_FALSE(sip::stack_log_line("osip_message_parse.c", "parser chatter"));
  EXPECT_FALSE(sip::stack_log_line("port_fifo.c", "fifo chatter"));
  kcl_log_set_level(KCL_LOG_DEBUG);
  std::string text = log.text();
  EXPECT_NE(text.find("[I]"), std::string::npos);
  EXPECT_NE(text.find("message=ict state change"), std::string::npos) << text;
  EXPECT_NE(text.find("message=nist created"), std::string::npos);
  EXPECT_EQ(text.find("chatter"), std::string::npos);
}

TEST(Adaptations, StackLogInstalledOncePerProcess) {
  sip::install_stack_log();
  EXPECT_FALSE(sip::install_stack_log());
}

TEST(Adaptations, TransactionLinesOfTheRealStackReachTheLog) {
  sip::install_stack_log();
  siptest::LogCapture log;
  {
    sip::TransactionLayer layer({[](const std::string&, const sip::Message&) { return true; }, {}, {}});
    sip::RequestSpec spec;
    spec.method = "REGISTER";
    spec.request_uri = "sip:srv;transport=tcp";
    spec.from = spec.to = "<sip:alice@srv>";
    layer.send_request(sip::make_request(spec));
    // Garbage through the parser: its complaints are not transaction lines.
    (void)sip::Message::parse("INVITE sip:x SIP/2.0\r\nVia: ;;;\r\n\r\n");
  }
  std::string text = log.text();
  EXPECT_NE(text.find("message=allocating NICT context"), std::string::npos) << text;
  for (const auto& line : {std::string("osip_message_parse"), std::string("osip_via")}) {
    EXPECT_EQ(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
