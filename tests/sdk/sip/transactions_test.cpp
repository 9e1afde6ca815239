#include "sip/transactions.h"

#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "sip/builders.h"
#include "sip/framer.h"
#include "support/sip_samples.h"

namespace {

// A transaction layer wired to a byte sink and a delivery list.
struct Fixture {
  std::vector<std::string> sent;
  std::vector<std::string> delivered;  // "<status>" or method
  std::vector<sip::Delivery> how;      // the origin of each
  int transport_errors = 0;
  bool send_ok = true;
  sip::TransactionLayer layer{{
      [this](const std::string& bytes, const sip::Message&) {
        sent.push_back(bytes);
        return send_ok;
      },
      [this](const sip::Message& m, sip::Delivery d) {
        delivered.push_back(m.is_request() ? m.method() : std::to_string(m.status()));
        how.push_back(d);
      },
      [this] { ++transport_errors; },
  }};

  void feed(const std::string& bytes, size_t chunk) {
    sip::StreamFramer framer([this](std::string_view one) {
      auto msg = sip::Message::parse(one);
      ASSERT_TRUE(msg);
      layer.receive(std::move(*msg));
    });
    for (size_t at = 0; at < bytes.size(); at += chunk) framer.feed(std::string_view(bytes).substr(at, chunk));
  }
};

sip::Message make_register() {
  sip::RequestSpec s;
  s.method = "REGISTER";
  s.request_uri = "sip:srv:5060;transport=tcp";
  s.from = s.to = "<sip:alice@srv>";
  s.call_id = "c1";
  return sip::make_request(s);
}

std::string answer(const sip::Message& req, int status) { return sip::make_response(req, status).to_string(); }

TEST(Transactions, ClientTransactionDeliversProvisionalChallengeAndFinal) {
  Fixture f;
  sip::Message reg = make_register();
  sip::Message copy = reg.clone();
  ASSERT_TRUE(f.layer.send_request(std::move(reg), 16000));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].rfind("REGISTER sip:srv:5060;transport=tcp SIP/2.0\r\n", 0), 0u);
  f.feed(answer(copy, 100) + answer(copy, 401), 7);
  EXPECT_EQ(f.delivered, (std::vector<std::string>{"100", "401"}));
  copy.new_branch();
  copy.bump_cseq();
  sip::Message second = copy.clone();
  ASSERT_TRUE(f.layer.send_request(std::move(copy), 16000));
  f.feed(answer(second, 200), 1);
  f.layer.process();
  EXPECT_EQ(f.delivered.back(), "200");
  EXPECT_EQ(f.layer.counters().requests_sent.at("REGISTER"), 2u);
  EXPECT_EQ(f.layer.counters().responses_received.at(200), 1u);
  EXPECT_EQ(f.how, std::vector<sip::Delivery>(f.delivered.size(), sip::Delivery::transaction));
  // Final answers end the client transactions over a reliable transport.
  f.layer.process();
  EXPECT_EQ(f.layer.transaction_count(), 0u);
}

TEST(Transactions, IdleClientTransactionTimesOutAsLocal408OnTheManualClock) {
  fnd::ManualClock clock;
  Fixture f;
  ASSERT_TRUE(f.layer.send_request(make_register(), 16000));
  EXPECT_GT(f.layer.next_timer_ms(), 15000);
  clock.advance(fnd::Ms(15999));
  f.layer.process();
  EXPECT_TRUE(f.delivered.empty());
  clock.advance(fnd::Ms(1));
  EXPECT_LE(f.layer.next_timer_ms(), 0);  // due now: the owner runs it at once
  f.layer.process();
  EXPECT_EQ(f.delivered, (std::vector<std::string>{"408"}));
  EXPECT_EQ(f.how, (std::vector<sip::Delivery>{sip::Delivery::timeout}));
  EXPECT_EQ(f.layer.counters().timeouts, 1u);
  EXPECT_EQ(f.layer.transaction_count(), 0u);
}

TEST(Transactions, ServerTransactionAnswersAndStraysGoByCallId) {
  Fixture f;
  f.feed(siptest::info_request(), 4096);
  ASSERT_EQ(f.delivered, (std::vector<std::string>{"INFO"}));
  auto req = sip::Message::parse(siptest::info_request());
  ASSERT_TRUE(f.layer.send_response(sip::make_response(*req, 200)));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  // A response that belongs to no transaction is delivered as it is, marked a stray.
  f.feed(siptest::register_200("late"), 4096);
  EXPECT_EQ(f.delivered.back(), "200");
  EXPECT_EQ(f.how, (std::vector<sip::Delivery>{sip::Delivery::transaction, sip::Delivery::stray}));
  EXPECT_EQ(f.layer.counters().strays, 1u);
}

// An answered non-INVITE server transaction ends in the same turn over a
// reliable transport, leaving no timer for the owner's loop to run; over UDP
// it stays to absorb retransmissions of the request, answering each again.
TEST(Transactions, AnsweredServerTransactionEndsAtOnceOnlyOverReliableTransport) {
  struct Case {
    const char* transport;
    size_t open_after_answer;
  };
  for (const Case c : {Case{"TCP", 0}, Case{"TLS", 0}, Case{"UDP", 1}}) {
    SCOPED_TRACE(c.transport);
    Fixture f;
    std::string text = siptest::info_request();
    text.replace(text.find("SIP/2.0/TCP"), 11, std::string("SIP/2.0/") + c.transport);
    f.feed(text, 4096);
    ASSERT_EQ(f.delivered, (std::vector<std::string>{"INFO"}));
    auto req = sip::Message::parse(text);
    ASSERT_TRUE(f.layer.send_response(sip::make_response(*req, 200)));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.layer.transaction_count(), c.open_after_answer);
    if (c.open_after_answer == 0) {
      EXPECT_EQ(f.layer.next_timer_ms(), -1);
      continue;
    }
    EXPECT_GT(f.layer.next_timer_ms(), 0);
    f.feed(text, 4096);
    EXPECT_EQ(f.delivered.size(), 1u);  // absorbed by its transaction
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[1], f.sent[0]);
  }
}

// The owner may keep a received request past its transaction: answered over
// TCP the transaction ends at once and the kept request still reads whole.
// Over UDP the transaction stays and absorbs a retransmission of the request,
// whether or not its branch has the magic cookie (without it the stack
// matches the retransmission against the request the transaction holds).
TEST(Transactions, DeliveredRequestsOutliveTheirTransactions) {
  struct Case {
    const char* transport;
    const char* branch;
    size_t open_after_answer;
  };
  for (const Case c : {Case{"TCP", "z9hG4bK-kept", 0}, Case{"TCP", "old-style-1", 0}, Case{"UDP", "z9hG4bK-kept", 1},
                       Case{"UDP", "old-style-1", 1}}) {
    SCOPED_TRACE(std::string(c.transport) + " " + c.branch);
    std::vector<sip::Message> kept;
    size_t sent = 0;
    sip::TransactionLayer layer{{
        [&](const std::string&, const sip::Message&) {
          ++sent;
          return true;
        },
        [&](sip::Message m, sip::Delivery) { kept.push_back(std::move(m)); },
        [] {},
    }};
    std::string text = siptest::info_request();
    text.replace(text.find("SIP/2.0/TCP"), 11, std::string("SIP/2.0/") + c.transport);
    text.replace(text.find("z9hG4bK-srv1"), 12, c.branch);
    auto receive = [&] {
      auto msg = sip::Message::parse(text);
      ASSERT_TRUE(msg);
      layer.receive(std::move(*msg));
    };
    receive();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(layer.send_response(sip::make_response(kept[0], 200)));
    layer.process();
    EXPECT_EQ(layer.transaction_count(), c.open_after_answer);
    if (c.open_after_answer != 0) {
      receive();
      EXPECT_EQ(kept.size(), 1u);  // absorbed by its transaction
      EXPECT_EQ(sent, 2u);         // and answered again
    }
    EXPECT_EQ(kept[0].method(), "INFO");
    EXPECT_EQ(kept[0].branch(), c.branch);
    EXPECT_EQ(kept[0].call_id(), "in-1");
    EXPECT_EQ(kept[0].to_string(), sip::Message::parse(text)->to_string());
  }
}

// Answered server transactions end at the next turn over a reliable
// transport: a long call's in-dialog requests must not pile up (every
// received message is matched against the live ones).
TEST(Transactions, AnsweredServerTransactionsEnd) {
  Fixture f;
  for (const char* method : {"INFO", "UPDATE", "MESSAGE", "BYE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    sip::RequestSpec s;
    s.method = method;
    s.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
    s.from = "<sip:bob@10.0.0.5>";
    s.from_tag = "bob";
    s.to = "<sip:alice@10.0.0.5>";
    s.to_tag = "alice";
    s.call_id = std::string("call-") + method;
    sip::Message request = sip::make_request(s);
    f.feed(request.to_string(), 4096);
    ASSERT_EQ(f.delivered.back(), method);
    ASSERT_TRUE(f.layer.send_response(sip::make_response(request, 200)));
    f.layer.process();
    EXPECT_EQ(f.layer.transaction_count(), 0u);
  }
}

// Open server transactions are told apart by method, branch and sent-by:
// each retransmission is absorbed by its own transaction and each answer goes
// out through its own, in whatever order they come.
TEST(Transactions, OpenServerTransactionsMatchByMethodBranchAndSentBy) {
  Fixture f;
  struct Case {
    const char* method;
    const char* branch;
    const char* via_host;
  };
  const Case cases[] = {
      {"INFO", "z9hG4bK-one", "10.0.0.5"},
      {"INFO", "z9hG4bK-one", "10.0.0.6"},     // same branch, other sender
      {"MESSAGE", "z9hG4bK-one", "10.0.0.5"},  // same branch, other method
      {"INFO", "z9hG4bK-two", "10.0.0.5"},
  };
  std::vector<sip::Message> requests;
  for (const Case& c : cases) {
    sip::RequestSpec s;
    s.method = c.method;
    s.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
    s.from = "<sip:bob@10.0.0.5>";
    s.from_tag = "bob";
    s.to = "<sip:alice@10.0.0.5>";
    s.to_tag = "alice";
    s.call_id = "open-transactions";
    s.via_host = c.via_host;
    s.branch = c.branch;
    requests.push_back(sip::make_request(s));
    f.feed(requests.back().to_string(), 4096);
  }
  ASSERT_EQ(f.delivered.size(), 4u);
  EXPECT_EQ(f.layer.transaction_count(), 4u);
  std::vector<size_t> open = {0, 1, 2, 3};
  for (const size_t i : {3u, 1u, 0u, 2u}) {
    SCOPED_TRACE(i);
    for (const size_t j : open) f.feed(requests[j].to_string(), 4096);
    EXPECT_EQ(f.delivered.size(), 4u);  // every retransmission absorbed
    const size_t sent_before = f.sent.size();
    ASSERT_TRUE(f.layer.send_response(sip::make_response(requests[i], 200)));
    ASSERT_EQ(f.sent.size(), sent_before + 1);
    EXPECT_NE(f.sent.back().find(std::string(cases[i].via_host) + ":"), std::string::npos);
    f.layer.process();
    std::erase(open, i);
    EXPECT_EQ(f.layer.transaction_count(), open.size());
  }
}

// bob's INVITE to alice over `transport`, numbered `cseq`, in the call `call_id`.
sip::Message invite_to_alice(const char* transport, uint32_t cseq = 1, const std::string& call_id = "answered") {
  sip::RequestSpec s;
  s.method = "INVITE";
  s.request_uri = "sip:alice@127.0.0.1:5061";
  s.from = "<sip:bob@10.0.0.5>";
  s.from_tag = "bob";
  s.to = "<sip:alice@10.0.0.5>";
  s.call_id = call_id;
  s.cseq = cseq;
  s.transport = transport;
  s.branch = "z9hG4bK-" + call_id + "-" + std::to_string(cseq);
  return sip::make_request(s);
}

// A refused INVITE keeps its server transaction until the ACK comes, with
// Timer H running; the ACK ends it at the next turn.
TEST(Transactions, RefusedInviteWaitsForItsAckWithTimerHRunning) {
  Fixture f;
  sip::Message invite = invite_to_alice("TCP", 1, "refused");
  f.feed(invite.to_string(), 4096);
  ASSERT_EQ(f.delivered, (std::vector<std::string>{"INVITE"}));
  sip::Message busy = sip::make_response(invite, 486);
  ASSERT_TRUE(f.layer.send_response(busy.clone()));
  f.layer.process();
  EXPECT_EQ(f.layer.transaction_count(), 1u);
  const int64_t next = f.layer.next_timer_ms();
  EXPECT_GT(next, 0);
  EXPECT_LE(next, sip::TransactionLayer::kDefaultTimeoutMs);
  f.feed(sip::make_ack(invite, busy).to_string(), 4096);
  EXPECT_EQ(f.delivered.size(), 1u);  // absorbed by its transaction
  f.layer.process();
  f.layer.process();
  EXPECT_EQ(f.layer.transaction_count(), 0u);
  EXPECT_EQ(f.layer.next_timer_ms(), -1);
}

TEST(Transactions, InviteFailureIsAcknowledgedByTheStack) {
  Fixture f;
  sip::RequestSpec s;
  s.method = "INVITE";
  s.request_uri = "sip:bob@srv:5060;transport=tcp";
  s.from = "<sip:alice@srv>";
  s.to = "<sip:bob@srv>";
  sip::Message invite = sip::make_request(s);
  sip::Message copy = invite.clone();
  ASSERT_TRUE(f.layer.send_request(std::move(invite), 16000));
  f.feed(answer(copy, 486), 4096);
  EXPECT_EQ(f.delivered, (std::vector<std::string>{"486"}));
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1].rfind("ACK ", 0), 0u);
}

// A ringing INVITE is past Timer B: only a long silence after its latest
// provisional answer times it out, so its owner decides how long it rings.
// A REGISTER keeps its time-out whatever it hears meanwhile.
TEST(Transactions, ProvisionalAnswersMoveOnlyAnInvitesDeadline) {
  fnd::ManualClock clock;
  Fixture f;
  sip::RequestSpec s;
  s.method = "INVITE";
  s.request_uri = "sip:bob@srv:5060;transport=tcp";
  s.from = "<sip:alice@srv>";
  s.to = "<sip:bob@srv>";
  s.call_id = "ringing";
  sip::Message invite = sip::make_request(s);
  sip::Message copy = invite.clone();
  sip::Message reg = make_register();
  sip::Message reg_copy = reg.clone();
  ASSERT_TRUE(f.layer.send_request(std::move(invite), 16000));
  ASSERT_TRUE(f.layer.send_request(std::move(reg), 16000));
  clock.advance(fnd::Ms(1000));
  f.feed(answer(copy, 180) + answer(reg_copy, 100), 4096);
  clock.advance(fnd::Ms(30000));
  f.layer.process();
  EXPECT_EQ(f.delivered, (std::vector<std::string>{"180", "100", "408"}));  // the REGISTER's
  clock.advance(fnd::Ms(60000));
  f.feed(answer(copy, 180), 4096);  // rings again: the wait starts over
  clock.advance(fnd::Ms(sip::TransactionLayer::kProceedingTimeoutMs - 1));
  f.layer.process();
  EXPECT_EQ(f.delivered.size(), 4u);
  clock.advance(fnd::Ms(1));
  f.layer.process();
  EXPECT_EQ(f.delivered.back(), "408");
  EXPECT_EQ(f.layer.counters().timeouts, 2u);
}

// bob's INVITE received by the layer of `f` and answered 200; returns the 200.
sip::Message answered_invite(Fixture& f, const char* transport) {
  sip::Message invite = invite_to_alice(transport, 2);
  f.feed(invite.to_string(), 4096);
  sip::Message ok = sip::make_response(invite, 200, {}, "alice");
  EXPECT_TRUE(f.layer.send_response(ok.clone()));
  return ok;
}

// Runs the layer's timers on the manual clock for `until_ms`, noting when
// (after the start) each message went out.
std::vector<int64_t> run_timers(fnd::ManualClock& clock, Fixture& f, int64_t until_ms) {
  std::vector<int64_t> sent_at;
  int64_t at = 0;
  while (at < until_ms) {
    const int64_t next = f.layer.next_timer_ms();
    if (next < 0) break;
    const int64_t step = std::min(next, until_ms - at);
    clock.advance(fnd::Ms(step));
    at += step;
    const size_t before = f.sent.size();
    f.layer.process();
    for (size_t i = before; i < f.sent.size(); ++i) sent_at.push_back(at);
  }
  clock.advance(fnd::Ms(until_ms - at));
  f.layer.process();
  return sent_at;
}

}  // namespace

// The 2xx to an INVITE goes out again at T1, doubling to T2, over any
// transport, until its ACK; one never acknowledged is handed back 64*T1
// after it first went out.
TEST(Transactions, AnswerToAnInviteIsSentAgainUntilItsAck) {
  for (const char* transport : {"TCP", "UDP"}) {
    SCOPED_TRACE(transport);
    fnd::ManualClock clock;
    Fixture f;
    answered_invite(f, transport);
    ASSERT_EQ(f.sent.size(), 1u);
    const std::vector<int64_t> copies = run_timers(clock, f, 32000);
    EXPECT_EQ(copies, (std::vector<int64_t>{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    for (size_t i = 1; i < f.sent.size(); ++i) EXPECT_EQ(f.sent[i], f.sent[0]);
    EXPECT_EQ(f.delivered, (std::vector<std::string>{"INVITE", "200"}));
    EXPECT_EQ(f.how.back(), sip::Delivery::unacknowledged);
    EXPECT_EQ(f.layer.unacknowledged_count(), 0u);
    EXPECT_EQ(f.layer.counters().retransmissions_sent, 10u);
  }
  // The ACK after the second copy ends them; an ACK of an earlier INVITE of
  // the dialog, or of another dialog, does not.
  for (const char* transport : {"TCP", "UDP"}) {
    SCOPED_TRACE(transport);
    fnd::ManualClock clock;
    Fixture f;
    const sip::Message ok = answered_invite(f, transport);
    EXPECT_EQ(run_timers(clock, f, 1500), (std::vector<int64_t>{500, 1500}));
    sip::Message other_dialog = ok.clone();
    other_dialog.set_to_tag("somebody");
    f.feed(sip::make_ack(invite_to_alice(transport, 2), other_dialog).to_string(), 4096);
    f.feed(sip::make_ack(invite_to_alice(transport, 1), ok).to_string(), 4096);
    EXPECT_EQ(f.layer.unacknowledged_count(), 1u);
    f.feed(sip::make_ack(invite_to_alice(transport, 2), ok).to_string(), 4096);
    EXPECT_EQ(f.layer.unacknowledged_count(), 0u);
    EXPECT_TRUE(run_timers(clock, f, 40000).empty());
    EXPECT_EQ(f.delivered, (std::vector<std::string>{"INVITE", "ACK", "ACK", "ACK"}));
  }
}
