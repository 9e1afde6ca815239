#include "runloop.h"

#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "sip_samples.h"
#include "support/service_fixture.h"

namespace {

using sttest::request;
using sttest::ServiceFixture;

TEST(RunLoop, RoutesByMethod) {
  ServiceFixture f;
  struct Case { std::string message; const char* expected; };
  auto resp = [](const std::string& method) {
    return sip::make_response(request(method), 200).to_string();
  };
  auto req = [](const std::string& method) { return request(method).to_string(); };
  const std::vector<Case> cases = {
      {req("INVITE"), "sess:msg:INVITE"},   {req("MESSAGE"), "sess:msg:MESSAGE"},
      {resp("MESSAGE"), "sess:msg:200"},    {req("BYE"), "sess:msg:BYE"},
      {req("UPDATE"), "sess:msg:UPDATE"},   {req("OPTIONS"), "sess:msg:OPTIONS"},
      {req("NOTIFY"), "sub:msg:NOTIFY"},    {resp("SUBSCRIBE"), "sub:msg:200"},
      {resp("REGISTER"), "reg:msg:200"},    {req("INFO"), "sess:msg:INFO"},
      {resp("INFO"), "reg:msg:200"},
      // The calls answer requests of methods they do not take, too.
      {req("PRACK"), "sess:msg:PRACK"},     {req("PUBLISH"), "sess:msg:PUBLISH"},
      {req("FOO"), "sess:msg:FOO"},         {resp("PRACK"), nullptr},
  };
  for (const auto& c : cases) {
    size_t before = f.rec.journal.snapshot().size();
    auto msg = sip::Message::parse(c.message);
    ASSERT_TRUE(msg);
    auto shared = std::make_shared<sip::Message>(std::move(*msg));
    f.on_machine([&f, shared] { f.runloop().process_incoming_msg(std::move(*shared)); });
    f.on_machine([] {});  // the routed call was queued behind
    auto calls = f.rec.journal.snapshot();
    if (c.expected) {
      ASSERT_EQ(calls.size(), before + 1) << c.message;
      EXPECT_EQ(calls.back(), c.expected);
    } else {
      EXPECT_EQ(calls.size(), before) << c.message;
    }
  }
}

TEST(RunLoop, ProxyHeaderExactlyOnceOnlyWithAProxy) {
  for (int type : {0, 2}) {
    ServiceFixture f(type);
    f.start_stack();
    f.on_machine([&f] {
      sip::Message m = request("SUBSCRIBE");
      m.add_header("K-Proxy-Info", "addr=stale:1; type=https");
      f.runloop().send(m);
    });
    auto writes = f.wire->snapshot();
    ASSERT_EQ(writes.size(), 1u);
    auto sent = sip::Message::parse(writes[0]);
    ASSERT_TRUE(sent);
    auto values = sent->headers("K-Proxy-Info");
    if (type == 0) {
      EXPECT_TRUE(values.empty()) << writes[0];
    } else {
      EXPECT_EQ(values, (std::vector<std::string>{"addr=10.0.0.1:1080; type=socks_v5"})) << writes[0];
    }
  }
}

TEST(RunLoop, ForcedDestinationFromTheToUri) {
  ServiceFixture f;
  f.start_stack();
  f.on_machine([&f] { f.runloop().send(request("MESSAGE", "<sip:bob@10.2.2.2:5070;maddr=10.1.1.1>")); });
  f.on_machine([&f] { f.runloop().send(request("MESSAGE", "<sip:bob@10.2.2.2:5071>")); });
  std::lock_guard lock(f.wire->mutex);
  ASSERT_EQ(f.wire->destinations.size(), 2u);
  EXPECT_EQ(f.wire->destinations[0], (std::pair<std::string, int>{"10.1.1.1", 5070}));
  EXPECT_EQ(f.wire->destinations[1], (std::pair<std::string, int>{"10.2.2.2", 5071}));
}

TEST(RunLoop, SendWithoutStackAnswers603StackNull) {
  siptest::LogCapture log;
  ServiceFixture f;
  f.on_machine([&f] { f.runloop().send(request("SUBSCRIBE")); });
  f.on_machine([] {});
  EXPECT_EQ(f.rec.journal.snapshot(), (std::vector<std::string>{"sub:msg:603"}));
  EXPECT_TRUE(f.wire->snapshot().empty());
  EXPECT_TRUE(log.contains("Stack NULL; Dropping message"));
}

// Only the stack's own time-out is a connection failure; a 408 received to a
// request of ours is routed as any answer, and a response that matched no
// transaction is dropped, but for a 2xx to an INVITE (the call acknowledges
// a repeated one).
TEST(RunLoop, WhatTheStackDeliversIsRoutedReportedOrDropped) {
  struct Case {
    sip::Delivery how;
    std::string message;
    std::vector<int> codes;
    std::vector<std::string> routed;
  };
  auto resp = [](const std::string& method, int status) { return sip::make_response(request(method), status).to_string(); };
  const int fail = st_protocol_register_connection_fail;
  const std::vector<Case> cases = {
      {sip::Delivery::timeout, resp("REGISTER", 408), {fail}, {"reg:msg:408"}},
      {sip::Delivery::transaction, resp("REGISTER", 408), {}, {"reg:msg:408"}},
      {sip::Delivery::transaction, resp("BYE", 408), {}, {"sess:msg:408"}},
      {sip::Delivery::stray, resp("BYE", 408), {}, {}},
      {sip::Delivery::stray, resp("REGISTER", 481), {}, {}},
      {sip::Delivery::stray, resp("INVITE", 180), {}, {}},
      {sip::Delivery::stray, resp("INVITE", 200), {}, {"sess:msg:200"}},
      {sip::Delivery::stray, request("ACK").to_string(), {}, {"sess:msg:ACK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, c.message.find('\r')) + " delivered as " + std::to_string(static_cast<int>(c.how)));
    ServiceFixture f;
    auto msg = sip::Message::parse(c.message);
    ASSERT_TRUE(msg);
    auto shared = std::make_shared<sip::Message>(std::move(*msg));
    f.on_machine([&f, shared, how = c.how] { f.runloop().process_incoming_msg(std::move(*shared), how); });
    f.on_machine([] {});
    EXPECT_EQ(f.cbs.snapshot(), c.codes);
    EXPECT_EQ(f.rec.journal.snapshot(), c.routed);
    EXPECT_EQ(f.runloop().counts().responses_received + f.runloop().counts().requests_received, 1u);
  }
}

TEST(RunLoop, IdleClientTransactionTimesOutOnTheManualClock) {
  fnd::ManualClock clock;
  ServiceFixture f;
  f.start_stack();
  f.on_machine([&f] { f.runloop().send(request("REGISTER")); });
  bool armed = false;
  f.on_machine([&f, &armed] { armed = f.runloop().timer_armed(); });
  EXPECT_TRUE(armed);
  clock.advance(fnd::Ms(sip::TransactionLayer::kDefaultTimeoutMs));
  // The process timer fires on the main run loop and posts a process step.
  for (int i = 0; i < 100 && f.cbs.snapshot().empty(); ++i) {
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    f.on_machine([] {});
  }
  EXPECT_EQ(f.cbs.snapshot(), (std::vector<int>{st_protocol_register_connection_fail}));
  f.on_machine([] {});
  EXPECT_EQ(f.rec.journal.snapshot(), (std::vector<std::string>{"reg:msg:408"}));
}

TEST(RunLoop, StatisticsStoredEvery241Steps) {
  ServiceFixture f;
  f.start_stack();
  f.on_machine([&f] {
    for (int i = 0; i < 240; ++i) f.runloop().process();
  });
  f.on_machine([] {});
  std::string text;
  callstat_getstat(f.callstat, 701, text);
  EXPECT_EQ(text, "");
  f.on_machine([&f] { f.runloop().process(); });
  f.on_machine([] {});
  callstat_getstat(f.callstat, 701, text);
  EXPECT_NE(text.find("Transaction summary: reqi 0 reqo 0 rspi 0 rspo 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Retransmissions: INVx 0"), std::string::npos) << text;
}

TEST(RunLoop, ReceivedBytesAreFramedParsedAndRouted) {
  ServiceFixture f;
  f.start_stack();
  std::string bytes = siptest::info_request() + "\r\n" + siptest::info_request("", "x");
  f.on_machine([&f, bytes] {
    for (size_t at = 0; at < bytes.size(); at += 7) f.runloop().process_incoming_data(bytes.substr(at, 7));
  });
  f.on_machine([] {});
  // The second is a retransmission of the first (same branch): absorbed by its transaction.
  EXPECT_EQ(f.rec.journal.snapshot(), (std::vector<std::string>{"sess:msg:INFO"}));
  EXPECT_EQ(f.runloop().counts().requests_received, 1u);
}

// Framed garbage is that message's problem: dropped, and the stream goes
// on. A stream whose framing is lost gives code 3.
// What costs only itself (garbage, a message past the size limit whose
// length reads: its body is read past, a request answered 513) and what
// loses the framing (a header block past the limit: code 3). The INFO after
// it is delivered only while the stream is framed.
TEST(RunLoop, GarbageAndOversizedMessagesCostThemselvesAndALostFramingGivesCodeThree) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
    int answer;  // the status answered, 0: none
  };
  const std::string big(70000, 'b');
  const Case cases[] = {
      {"garbage", "NOT SIP AT ALL\r\nfoo\r\n\r\n", {}, 0},
      {"a response past the limit", "SIP/2.0 200 OK\r\nContent-Length: 70000\r\n\r\n" + big, {}, 0},
      {"a request past the limit", siptest::info_request({}, big), {}, 513},
      {"a header block past the limit", siptest::info_request("Subject: " + big + "\r\n"),
       {st_protocol_register_connection_fail}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    f.start_stack();
    const std::string bytes = c.bytes + siptest::info_request();
    f.on_machine([&f, bytes] { f.runloop().process_incoming_data(bytes); });
    f.on_machine([] {});
    EXPECT_EQ(f.cbs.snapshot(), c.codes);
    // Only a stream still framed delivers the request after it.
    EXPECT_EQ(f.rec.journal.snapshot().size(), c.codes.empty() ? 1u : 0u);
    const auto written = f.wire->snapshot();
    if (c.answer == 0) {
      EXPECT_TRUE(written.empty()) << "nothing is answered";
      continue;
    }
    ASSERT_EQ(written.size(), 1u);
    auto answer = sip::Message::parse(written[0]);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status(), c.answer);
    EXPECT_EQ(answer->cseq_method(), "INFO");
  }
}

TEST(RunLoop, StaleBytesWhileStoppedAreDropped) {
  siptest::LogCapture log;
  ServiceFixture f;
  f.on_machine([&f] { f.runloop().process_incoming_data(siptest::info_request()); });
  EXPECT_TRUE(f.rec.journal.snapshot().empty());
  EXPECT_TRUE(log.contains("stale message received"));
}

}  // namespace
