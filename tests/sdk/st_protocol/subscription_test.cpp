/*
 * Follows a subscription from SUBSCRIBE through its answers and NOTIFYs to unsubscribe and
 * destroy, by reading what goes out on the fake wire and feeding the server's messages back as
 * text. Subscribed logs alice in and creates the subscription, but no SUBSCRIBE is sent until a
 * test calls st_protocol_subscribe. Requests run on the service's machine, so tests call settle
 * before they look at the wire or the reports. Taking the reports also empties them, so a later
 * check sees only what came since.
 */
#include "utilities.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/signalling_fixture.h"

namespace {

using sttest::Reports;
using sttest::SignallingFixture;

// A registered login (alice at 10.0.0.5:443) and one subscription to "billing".
struct Subscribed {
  SignallingFixture f;
  // Made by the service and known to it by this pointer; the tests destroy it themselves, as there
  // is no destructor here.
  void* sub = nullptr;

  Subscribed() {
    f.reg();
    f.answer(f.last_sent(), 200);
    // Throws away the report of the login, so that the tests start with an empty list.
    f.reports.take();
    std::string event = "billing";
    st_subscribe_params params{kcl::to_pod(event), 3600};
    sub = st_protocol_create_subscription(f.handle, &params);
  }

  // Builds the server's NOTIFY. The Call-ID decides its fate: that of a live subscription is
  // answered 200, another one 481.
  sip::Message notify(const std::string& call_id, const std::string& extra = "K-Balance: 5") {
    sip::RequestSpec spec;
    spec.method = "NOTIFY";
    spec.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
    spec.from = "<sip:alice@10.0.0.5:443;transport=tcp>";
    spec.from_tag = "srv1";
    spec.to = "<sip:alice@10.0.0.5:443;transport=tcp>";
    spec.call_id = call_id;
    spec.via_host = "10.0.0.5";
    spec.via_port = 443;
    sip::Message msg = sip::make_request(spec);
    msg.set_event("billing");
    // Only the value is taken from `extra`, as the text after the first space: "K-Balance: 5"
    // gives "5".
    msg.add_header("K-Balance", extra.substr(extra.find(' ') + 1));
    return msg;
  }
};

TEST(Subscription, SubscribeCarriesTheLoginAndPackage) {
  Subscribed s;
  ASSERT_TRUE(s.sub);
  const size_t before = s.f.sent_count();
  ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
  s.f.settle();
  ASSERT_EQ(s.f.sent_count(), before + 1);
  sip::Message m = s.f.last_sent();
  const std::string uri = "sip:alice@10.0.0.5:443;transport=tcp";
  EXPECT_EQ(m.method(), "SUBSCRIBE");
  EXPECT_EQ(m.request_uri(), uri);
  // The raw text is searched because the exact form of the headers matters. To ends right after
  // the bracket, as the first request has no peer tag yet, while From must go on with its own tag.
  const std::string text = s.f.wire->snapshot().back();
  EXPECT_NE(text.find("\r\nTo: <" + uri + ">\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nContact: <" + uri + ">\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nFrom: <" + uri + ">;tag="), std::string::npos) << text;
  EXPECT_EQ(m.event(), "billing");
  EXPECT_EQ(m.expires(), 3600);
  EXPECT_EQ(m.cseq(), 1u);
  EXPECT_EQ(m.user_agent(), "Korvi Voice,2.0");
  // The fixed prefix marks a branch made by the rules of RFC 3261; a UUID in lower-case hex
  // follows it.
  EXPECT_TRUE(std::regex_match(
      m.branch(), std::regex("z9hG4bK[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << m.branch();
  // A repeated SUBSCRIBE is a new request: next CSeq, fresh branch, same dialog.
  ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
  s.f.settle();
  sip::Message again = s.f.last_sent();
  EXPECT_EQ(again.cseq(), 2u);
  EXPECT_NE(again.branch(), m.branch());
  EXPECT_EQ(again.call_id(), m.call_id());
  st_protocol_destroy_subscription(s.f.handle, s.sub);
}

TEST(Subscription, BadArgumentsGiveNothing) {
  Subscribed s;
  // An empty event name is refused at creation, with null as the result.
  st_subscribe_params empty{};
  EXPECT_EQ(st_protocol_create_subscription(s.f.handle, &empty), nullptr);
  EXPECT_FALSE(st_protocol_unsubscribe(s.f.handle, nullptr));
  const size_t before = s.f.sent_count();
  st_protocol_subscribe(s.f.handle, nullptr);
  // A valid address that is no subscription: the service must look the pointer up among its own
  // and neither send nor report anything.
  int not_ours = 0;
  st_protocol_subscribe(s.f.handle, &not_ours);
  s.f.settle();
  EXPECT_EQ(s.f.sent_count(), before);
  EXPECT_TRUE(s.f.reports.take().empty());
  st_protocol_destroy_subscription(s.f.handle, s.sub);
}

TEST(Subscription, AnswersToTheSubscribe) {
  struct Case {
    int status;
    std::vector<int> codes;
  };
  // Provisional answers (1xx) report nothing, any 2xx listed reports success, and the 4xx and 5xx
  // ones report failure.
  const std::vector<Case> cases = {
      {100, {}}, {180, {}}, {200, {st_protocol_subscribe_ok}}, {202, {st_protocol_subscribe_ok}},
      {400, {st_protocol_subscribe_fail}}, {481, {st_protocol_subscribe_fail}},
      {503, {st_protocol_subscribe_fail}},
  };
  Subscribed s;
  // One subscription serves all rows, which also shows that it can be sent again after a failure.
  for (const auto& c : cases) {
    ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
    s.f.settle();
    s.f.answer(s.f.last_sent(), c.status);
    auto reports = s.f.reports.take();
    EXPECT_EQ(Reports::codes(reports), c.codes) << c.status;
    for (const auto& r : reports) EXPECT_EQ(r.subscription, s.sub);
  }
  st_protocol_destroy_subscription(s.f.handle, s.sub);
}

TEST(Subscription, NotifyIsAnsweredBeforeItIsReportedUntilUnsubscribe) {
  Subscribed s;
  ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
  s.f.settle();
  const std::string call_id = s.f.last_sent().call_id();
  const size_t before = s.f.sent_count();
  s.f.receive(s.notify(call_id).to_string());
  ASSERT_EQ(s.f.sent_count(), before + 1);
  sip::Message ok = s.f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  // The status alone does not tell what was answered; the method in CSeq ties the 200 to the
  // NOTIFY.
  EXPECT_EQ(ok.cseq_method(), "NOTIFY");
  auto reports = s.f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_subscribe_notification}));
  EXPECT_EQ(reports[0].writes_before, before + 1);  // the 200 went out first
  EXPECT_EQ(reports[0].subscription, s.sub);
  EXPECT_EQ(reports[0].headers["K-Balance"], "5");

  // A NOTIFY of another dialog is refused.
  s.f.receive(s.notify("not-a-subscription").to_string());
  EXPECT_EQ(s.f.last_sent().status(), 481);
  EXPECT_TRUE(s.f.reports.take().empty());

  // Unsubscribe sends nothing and reports at once; later NOTIFYs get 481.
  const size_t sent = s.f.sent_count();
  ASSERT_TRUE(st_protocol_unsubscribe(s.f.handle, s.sub));
  s.f.settle();
  EXPECT_EQ(s.f.sent_count(), sent);
  reports = s.f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_unsubscribe_ok}));
  EXPECT_EQ(reports[0].subscription, s.sub);
  auto late = s.notify(call_id);
  // A CSeq of its own, so that the 481 is owed to the unsubscribe and not to a repeated request.
  late.set_cseq(2);
  s.f.receive(late.to_string());
  EXPECT_EQ(s.f.last_sent().status(), 481);
  EXPECT_TRUE(s.f.reports.take().empty());
  // Its answers are dropped too.
  ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
  s.f.settle();
  s.f.answer(s.f.last_sent(), 200);
  EXPECT_TRUE(s.f.reports.take().empty());
  st_protocol_destroy_subscription(s.f.handle, s.sub);
}

TEST(Subscription, DestroyedSubscriptionIsForgotten) {
  Subscribed s;
  ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
  s.f.settle();
  // The Call-ID is kept before the destroy, since the NOTIFY below must name a dialog that did
  // exist.
  const std::string call_id = s.f.last_sent().call_id();
  st_protocol_destroy_subscription(s.f.handle, s.sub);
  s.f.settle();
  s.f.receive(s.notify(call_id).to_string());
  EXPECT_EQ(s.f.last_sent().status(), 481);
  const size_t sent = s.f.sent_count();
  st_protocol_subscribe(s.f.handle, s.sub);  // a dangling pointer is not used
  st_protocol_destroy_subscription(s.f.handle, s.sub);
  s.f.settle();
  EXPECT_EQ(s.f.sent_count(), sent);
  EXPECT_TRUE(s.f.reports.take().empty());
}

TEST(Subscription, WithoutAStackTheSubscribeFails) {
  Subscribed s;
  // Takes the SIP stack down while the subscription stays; the closed connection is reported, and
  // taken here so that it does not mix with the next report.
  st_protocol_destroy_register(s.f.handle);
  s.f.settle();
  EXPECT_EQ(Reports::codes(s.f.reports.take()), (std::vector<int>{st_protocol_connection_closed}));
  // True only means that the request was queued. The failure comes later as a report that carries
  // the subscription.
  ASSERT_TRUE(st_protocol_subscribe(s.f.handle, s.sub));
  s.f.settle();
  auto reports = s.f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_subscribe_fail}));
  EXPECT_EQ(reports[0].subscription, s.sub);
  st_protocol_destroy_subscription(s.f.handle, s.sub);
}

}  // namespace
