// The called side through the recording wire: a new INVITE reported by code
// 7 and answered 100, ringing, answering and rejecting it, its ACK, a
// caller's CANCEL before and after the answer, and the out-of-band INVITE.
#include <gtest/gtest.h>

#include "call_addresses.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;
using sttest::Report;
using sttest::Reports;
using Codes = std::vector<int>;

// Receives an INVITE from bob and returns the code-7 report.
Report ring(CallFixture& f, const std::string& call_id, const std::vector<std::pair<std::string, std::string>>& extra = {},
            uint32_t cseq = 1, const std::string& sdp = sttest::sdp_body()) {
  sip::Message inv = CallFixture::peer_request("INVITE", call_id, cseq, {}, sdp);
  for (const auto& [name, value] : extra) inv.add_header(name, value);
  f.receive(inv.to_string());
  auto reports = f.reports.take();
  if (reports.size() != 1 || reports[0].code != st_protocol_register_incoming_session) return {};
  return reports[0];
}

TEST(IncomingCall, NewInviteIsReportedThenTried) {
  CallFixture f;
  const size_t before = f.sent_count();
  Report r = ring(f, "in-1", {{"Session-Expires", "1800"}, {"K-Caller", "x"}});
  ASSERT_NE(r.session, nullptr);
  EXPECT_EQ(r.users, (std::vector<std::string>{"alice", "Alice", "bob", "Bob B"}));
  EXPECT_EQ(r.medias, 1u);
  EXPECT_EQ(r.session_timer, 900);
  EXPECT_EQ(r.headers["K-Caller"], "x");
  // The 100 goes out after the report.
  EXPECT_EQ(r.writes_before, before);
  sip::Message trying = f.last_sent();
  EXPECT_EQ(trying.status(), 100);
  // Every method the calls take, MESSAGE and OPTIONS among them.
  EXPECT_EQ(trying.allow(),
            (std::vector<std::string>{"INVITE", "ACK", "CANCEL", "INFO", "UPDATE", "BYE", "MESSAGE", "OPTIONS"}));
  EXPECT_TRUE(trying.to_tag().empty());
}

TEST(IncomingCall, RefusedWithoutCallbackOrWithTooShortSessionTimer) {
  {
    CallFixture f(false);
    f.receive(CallFixture::peer_request("INVITE", "in-2").to_string());
    EXPECT_EQ(f.last_sent().status(), 480);
    EXPECT_TRUE(f.reports.take().empty());
  }
  CallFixture f;
  struct Case {
    int expires;
    int answer;
  };
  for (const Case& c : {Case{CallFixture::kMinSessionTimer - 1, 422}, Case{CallFixture::kMinSessionTimer, 100}}) {
    sip::Message inv = CallFixture::peer_request("INVITE", "in-3-" + std::to_string(c.expires));
    inv.set_session_expires({c.expires, ""});
    f.receive(inv.to_string());
    sip::Message answer = f.last_sent();
    EXPECT_EQ(answer.status(), c.answer) << c.expires;
    if (c.answer == 422) {
      EXPECT_EQ(answer.min_se(), CallFixture::kMinSessionTimer);
      EXPECT_TRUE(f.reports.take().empty());
    } else {
      EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_register_incoming_session}));
    }
  }
}

// The notification owner goes away (its registration service is destroyed):
// calls are refused until a new owner attaches, and then reported to it.
TEST(IncomingCall, AfterTheOwnerLetsGoANewOwnerTakesTheCalls) {
  CallFixture f;
  EXPECT_EQ(ring(f, "in-owner-1").code, st_protocol_register_incoming_session);
  ASSERT_TRUE(st_protocol_set_notification_callback(f.handle, nullptr, &f.reports));
  f.receive(CallFixture::peer_request("INVITE", "in-owner-2").to_string());
  EXPECT_EQ(f.last_sent().status(), 480);
  EXPECT_TRUE(f.reports.take().empty());
  ASSERT_TRUE(st_protocol_set_notification_callback(f.handle, &Reports::callback, &f.reports));
  EXPECT_EQ(ring(f, "in-owner-3").code, st_protocol_register_incoming_session);
  EXPECT_EQ(f.last_sent().status(), 100);
}

// An INVITE whose SDP ends with a media line without formats (which the SDP
// parser would read past) is still reported, with no media read from it.
TEST(IncomingCall, AnSdpWithAMediaLineWithoutFormatsIsReadAsNoMedia) {
  const std::string unreadable[] = {
      "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nt=0 0\nm=audio 0 RTP/AVP\n",
      "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nt=0 0\r\nm=audio 0 RTP/AVP\r\n",
      "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP\r\n",
  };
  CallFixture f;
  int n = 0;
  for (const auto& body : unreadable) {
    SCOPED_TRACE(body);
    siptest::LogCapture log;
    Report r = ring(f, "in-sdp-" + std::to_string(n++), {}, 1, body);
    ASSERT_NE(r.session, nullptr);
    EXPECT_EQ(r.medias, 0u);
    EXPECT_TRUE(log.contains("No Media Descriptor"));
    EXPECT_EQ(f.last_sent().status(), 100);
  }
}

TEST(IncomingCall, RingingAndAnswerShareOneTagAndTheAckConnects) {
  CallFixture f;
  Report r = ring(f, "in-4", {{"Session-Expires", "600;refresher=uac"}});
  void* s = r.session;
  const auto p = sttest::call_params();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, p, true); });
  sip::Message progress = f.last_sent();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, p, false); });
  sip::Message ringing = f.last_sent();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, p); });
  sip::Message ok = f.last_sent();
  EXPECT_EQ(progress.status(), 183);
  EXPECT_EQ(ringing.status(), 180);
  EXPECT_EQ(ok.status(), 200);
  for (const auto* m : {&progress, &ringing, &ok}) {
    EXPECT_EQ(m->content_type(), "application/sdp") << m->status();
    EXPECT_EQ(m->to_tag().size(), 36u);
    EXPECT_EQ(m->to_tag(), ok.to_tag());
    EXPECT_EQ(m->allow().size(), 8u);
  }
  EXPECT_EQ(ok.session_expires(), (sip::Message::SessionExpires{600, "uac"}));
  EXPECT_EQ(ok.min_se(), CallFixture::kMinSessionTimer);
  EXPECT_EQ(ok.supported(), std::vector<std::string>{"timer"});
  EXPECT_FALSE(ringing.session_expires().has_value());
  EXPECT_TRUE(f.reports.take().empty());

  f.receive(CallFixture::peer_request("ACK", "in-4", 1, ok.to_tag()).to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_acknowledge}));
  EXPECT_EQ(reports[0].session, s);
  // Nothing rings after the answer.
  const size_t before = f.sent_count();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, p, false); });
  EXPECT_EQ(f.sent_count(), before);
}

TEST(IncomingCall, RejectionEndsTheCallOnce) {
  CallFixture f;
  void* s = ring(f, "in-5").session;
  ASSERT_TRUE(st_protocol_reject_incoming_session(f.handle, s, 486));
  f.settle();
  EXPECT_EQ(f.last_sent().status(), 486);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
  // terminate after the rejection only confirms: the INVITE got its one final answer.
  const size_t before = f.sent_count();
  st_protocol_terminate_session(f.handle, s, false);
  f.settle();
  EXPECT_EQ(f.sent_count(), before);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
}

TEST(IncomingCall, TerminateWhileRingingAnswers486AfterTheAnswerSaysBye) {
  CallFixture f;
  void* s = ring(f, "in-6").session;
  st_protocol_terminate_session(f.handle, s, true);
  f.settle();
  EXPECT_EQ(f.last_sent().status(), 486);
  EXPECT_EQ(f.last_sent().cseq_method(), "INVITE");
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));

  // Answered but not yet acknowledged: the INVITE has its final answer, so
  // the call ends by BYE to the caller.
  void* answered = ring(f, "in-6b").session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, answered, sttest::call_params()); });
  const std::string tag = f.last_sent().to_tag();
  st_protocol_terminate_session(f.handle, answered, false);
  f.settle();
  sip::Message bye = f.last_sent();
  EXPECT_EQ(bye.method(), "BYE");
  EXPECT_EQ(bye.request_uri(), "sip:bob@10.0.0.5:443;transport=tcp");
  EXPECT_EQ(bye.from_tag(), tag);
  EXPECT_EQ(bye.to_tag(), "bob-from");
  EXPECT_EQ(bye.cseq(), 2u);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
}

TEST(IncomingCall, CancelBeforeTheAnswerEndsTheCallAfterItChangesNothing) {
  CallFixture f;
  void* s = ring(f, "in-7").session;
  size_t before = f.sent_count();
  f.receive(CallFixture::peer_request("CANCEL", "in-7").to_string());
  auto sent = f.sent_since(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].status(), 200);
  EXPECT_EQ(sent[0].cseq_method(), "CANCEL");
  EXPECT_EQ(sent[1].status(), 487);
  EXPECT_EQ(sent[1].cseq_method(), "INVITE");
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_cancel}));
  EXPECT_EQ(reports[0].session, s);

  // A CANCEL crossing the 200: answered 200, the call stays up.
  void* answered = ring(f, "in-8").session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, answered, sttest::call_params()); });
  before = f.sent_count();
  f.receive(CallFixture::peer_request("CANCEL", "in-8").to_string());
  sent = f.sent_since(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status(), 200);
  EXPECT_TRUE(f.reports.take().empty());
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    ASSERT_TRUE(f.utl()->get_call_info("in-8", info));
    EXPECT_FALSE(info.terminated);
  });
}

TEST(IncomingCall, OutOfBandInviteIsAnsweredWithTheKeptAnswer) {
  CallFixture f;
  void* s = ring(f, "oob-1", {}, 0).session;
  ASSERT_NE(s, nullptr);
  sip::Message real = CallFixture::peer_request("INVITE", "real-1", 1, {}, sttest::sdp_body());
  real.add_header("K-Call-Id", "oob-1");
  // Before the owner accepted, the real INVITE gets no answer; a second
  // INVITE of the announcing call, which has no dialog to update, is
  // refused as a loop.
  size_t before = f.sent_count();
  f.receive(real.to_string());
  EXPECT_EQ(f.sent_count(), before);
  f.receive(CallFixture::peer_request("INVITE", "oob-1", 2).to_string());
  ASSERT_EQ(f.sent_count(), before + 1);
  EXPECT_EQ(f.last_sent().status(), 482);
  EXPECT_TRUE(f.reports.take().empty());
  before = f.sent_count();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  EXPECT_EQ(f.sent_count(), before);

  sip::Message again = CallFixture::peer_request("INVITE", "real-2", 1, {}, sttest::sdp_body());
  again.add_header("K-Call-Id", "oob-1");
  f.receive(again.to_string());
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.call_id(), "real-2");
  EXPECT_EQ(ok.content_type(), "application/sdp");
  EXPECT_TRUE(f.reports.take().empty());
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    EXPECT_FALSE(f.utl()->get_call_info("oob-1", info));
    ASSERT_TRUE(f.utl()->get_call_info("real-2", info));
    EXPECT_EQ(info.inv, s);
    EXPECT_EQ(info.seq, 1u);
  });
}

}  // namespace

namespace {

// The INVITE's text without the header lines that start with `name`.
std::string without_header(const std::string& text, const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    end = end == std::string::npos ? text.size() : end + 2;
    const std::string line = text.substr(start, end - start);
    if (line.compare(0, name.size() + 1, name + ":") != 0) out += line;
    start = end;
  }
  return out;
}

TEST(IncomingCall, InvitesMissingAHeaderDoNotUpsetTheService) {
  CallFixture f;
  for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq", "Contact", "Max-Forwards"}) {
    f.receive(without_header(CallFixture::peer_request("INVITE", std::string("broken-") + name).to_string(), name));
    for (const Report& r : f.reports.take()) {
      // Only a complete enough INVITE is a call; none ends the connection.
      EXPECT_EQ(r.code, st_protocol_register_incoming_session) << name;
    }
  }
  // The service still takes calls; an INVITE outside the dialog that reuses
  // a call's Call-ID is no update of it, and is refused as a loop.
  f.receive(CallFixture::peer_request("INVITE", "after-broken").to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_register_incoming_session}));
  const size_t before = f.sent_count();
  f.receive(CallFixture::peer_request("INVITE", "after-broken", 2).to_string());
  EXPECT_TRUE(f.reports.take().empty());
  ASSERT_EQ(f.sent_count(), before + 1);
  EXPECT_EQ(f.last_sent().status(), 482);
}

// A call that rings (180 sent, so the caller knows this side's tag) takes
// requests only from its early dialog: anyone else's get 481 and change
// nothing; of the caller's, a BYE ends the call (200, the INVITE answered
// 487, reported), a MESSAGE is taken and reported, a new offer meeting the
// INVITE's unanswered one is refused 500 with a time to try again, and the
// rest get their final answer; the call is then answered as usual.
TEST(IncomingCall, WhileItRingsTakesRequestsOnlyFromItsEarlyDialog) {
  struct Case {
    const char* method;
    bool sdp;
    const char* from_tag;  // empty: none
    bool own_tag;          // To names this side's tag (else a stranger's)
    int status;
    Codes codes;
    bool ends;
  };
  const char* peer = CallFixture::kPeerTag;
  const Case cases[] = {
      {"BYE", false, "eve", true, 481, {}, false},
      {"BYE", false, "", true, 481, {}, false},
      {"BYE", false, peer, false, 481, {}, false},
      {"MESSAGE", false, "eve", true, 481, {}, false},
      {"MESSAGE", false, peer, false, 481, {}, false},
      {"UPDATE", true, "eve", true, 481, {}, false},
      {"INFO", false, "", true, 481, {}, false},
      {"OPTIONS", false, "eve", true, 481, {}, false},
      {"MESSAGE", false, peer, true, 200, {st_protocol_session_custom_msg}, false},
      {"UPDATE", false, peer, true, 200, {}, false},
      {"UPDATE", true, peer, true, 500, {}, false},
      {"INVITE", true, peer, true, 500, {}, false},
      {"INFO", false, peer, true, 200, {}, false},
      {"OPTIONS", false, peer, true, 200, {}, false},
      {"BYE", false, peer, true, 200, {st_protocol_session_terminate}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.method) + " from [" + c.from_tag + "]" + (c.own_tag ? "" : " to a stranger");
    CallFixture f;
    const std::string call_id = "early-in-" + std::to_string(++n);
    void* s = ring(f, call_id).session;
    ASSERT_NE(s, nullptr);
    f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, sttest::call_params(), false); });
    const std::string tag = f.last_sent().to_tag();
    ASSERT_EQ(f.last_sent().status(), 180);
    sip::Message request = CallFixture::peer_request(c.method, call_id, 2, c.own_tag ? tag : "stranger",
                                                     c.sdp ? sttest::sdp_body(7000) : "");
    st_protocol::calls::set_from(request, std::string("\"Bob%20B\" <sip:bob@10.0.0.5:443;transport=tcp>") +
                                              (*c.from_tag ? std::string(";tag=") + c.from_tag : ""));
    const size_t before = f.sent_count();
    f.receive(request.to_string());
    auto sent = f.sent_since(before);
    ASSERT_FALSE(sent.empty()) << label;
    EXPECT_EQ(sent[0].status(), c.status) << label;
    EXPECT_EQ(sent[0].cseq_method(), c.method) << label;
    EXPECT_EQ(sent[0].header("Retry-After").has_value(), c.status == 500) << label;
    EXPECT_EQ(Reports::codes(f.reports.take()), c.codes) << label;
    if (c.ends) {
      ASSERT_EQ(sent.size(), 2u) << label;
      EXPECT_EQ(sent[1].status(), 487);
      EXPECT_EQ(sent[1].cseq_method(), "INVITE");
      EXPECT_EQ(sent[1].to_tag(), tag);
      // The call is over: a later terminate only confirms it.
      const size_t after = f.sent_count();
      st_protocol_terminate_session(f.handle, s, true);
      f.settle();
      EXPECT_EQ(f.sent_count(), after);
      EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
      continue;
    }
    EXPECT_EQ(sent.size(), 1u) << label;
    f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
    EXPECT_EQ(f.last_sent().status(), 200) << label;
    EXPECT_EQ(f.last_sent().cseq_method(), "INVITE") << label;
    f.receive(CallFixture::peer_request("ACK", call_id, 1, tag).to_string());
    EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_acknowledge})) << label;
  }
}

// A 200 that no ACK follows is sent again, T1 (500 ms) after it and then at
// doubling intervals up to 4 s; 64*T1 after it the call ends with a BYE and
// is reported ended. So for the first answer and for a re-INVITE's; an ACK
// after the second copy ends the copies, and the call goes on.
TEST(IncomingCall, AnAnswerWithoutItsAckIsSentAgainAndTheCallEndsWithBye) {
  struct Row {
    const char* name;
    bool reinvite;
    bool ack_after_second_copy;
  };
  for (const Row row : {Row{"first answer", false, false}, Row{"re-INVITE's answer", true, false},
                        Row{"first answer, acknowledged late", false, true},
                        Row{"re-INVITE's answer, acknowledged late", true, true}}) {
    SCOPED_TRACE(row.name);
    fnd::ManualClock clock;
    CallFixture f;
    const std::string call_id = std::string("in-noack-") + (row.reinvite ? "re" : "first");
    void* s = ring(f, call_id).session;
    ASSERT_NE(s, nullptr);
    f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
    const std::string tag = f.last_sent().to_tag();
    uint32_t cseq = 1;
    if (row.reinvite) {
      f.receive(CallFixture::peer_request("ACK", call_id, 1, tag).to_string());
      cseq = 2;
      f.receive(CallFixture::peer_request("INVITE", call_id, cseq, tag, sttest::sdp_body()).to_string());
      f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, s, sttest::call_params()); });
    }
    const size_t answered = f.sent_count() - 1;
    const sip::Message ok = f.sent(answered);
    ASSERT_EQ(ok.status(), 200);
    ASSERT_EQ(ok.cseq(), cseq);
    f.reports.take();
    auto run_for = [&](int64_t ms) {
      for (int64_t at = 0; at < ms; at += 250) {
        clock.advance(fnd::Ms(std::min<int64_t>(250, ms - at)));
        for (int i = 0; i < 3; ++i) {
          fnd::RunLoop::main().runFor(fnd::Ms(0));
          f.settle();
        }
      }
    };
    run_for(1500);
    std::vector<sip::Message> sent = f.sent_since(answered + 1);
    ASSERT_EQ(sent.size(), 2u) << "two copies in the first 1.5 s";
    for (const auto& copy : sent) EXPECT_EQ(copy.to_string(), ok.to_string());
    if (row.ack_after_second_copy) {
      f.receive(CallFixture::peer_request("ACK", call_id, cseq, tag).to_string());
      EXPECT_EQ(Reports::codes(f.reports.take()),
                (Codes{row.reinvite ? st_protocol_session_update_acknowledge : st_protocol_session_acknowledge}));
      run_for(40000);
      EXPECT_EQ(f.sent_since(answered + 1).size(), 2u) << "a copy after the ACK";
      EXPECT_TRUE(f.reports.take().empty());
      continue;
    }
    run_for(32000 - 1500 - 250);
    EXPECT_TRUE(f.reports.take().empty()) << "the call ended before 64*T1";
    run_for(500);
    sent = f.sent_since(answered + 1);
    ASSERT_EQ(sent.size(), 11u);  // ten copies, then the BYE
    EXPECT_EQ(sent.back().method(), "BYE");
    EXPECT_EQ(sent.back().from_tag(), tag);
    auto reports = f.reports.take();
    ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_terminate}));
    EXPECT_EQ(reports[0].session, s);
  }
}

}  // namespace
