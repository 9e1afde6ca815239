// The caller's side through the recording wire: the INVITE as it goes out,
// the answers to it, the repeat with credentials, the 422 negotiation, the
// allocation INVITE, the ACK, the CANCEL and the handle's end.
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

TEST(OutgoingCall, InviteCarriesTheCallAsBuilt) {
  CallFixture f;
  // The spaces in these names are deliberate: the checks below expect each one as %20, in the
  // display names as well as in the user part of the URI.
  f.call(sttest::call_params("b ob", "Bob B", "Al ice"));
  sip::Message inv = f.last_of("INVITE");
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv.request_uri(), "sip:b%20ob@10.0.0.5:443;transport=tcp");
  EXPECT_EQ(st_protocol::calls::to_text(inv), "\"Bob%20B\" <sip:b%20ob@10.0.0.5:443;transport=tcp>");
  const std::string from = st_protocol::calls::from_text(inv);
  // The tag's value is not known beforehand, so rfind with position 0 is used as a starts-with
  // test on the text up to and including ";tag=".
  EXPECT_EQ(from.rfind("\"Al%20ice\" <sip:alice@10.0.0.5:443;transport=tcp>;tag=", 0), 0u) << from;
  EXPECT_NE(inv.to_string().find("Contact: <sip:alice@127.0.0.1:443;transport=tcp>"), std::string::npos);
  EXPECT_EQ(inv.call_id().size(), 36u);
  EXPECT_EQ(inv.cseq(), 1u);
  EXPECT_EQ(inv.branch().rfind("z9hG4bK", 0), 0u);
  // A branch is the 7 characters of the cookie z9hG4bK, which SIP requires at its start, and then
  // 36 more, the same length as the Call-ID.
  EXPECT_EQ(inv.branch().size(), 7u + 36u);
  EXPECT_EQ(inv.to_string().find("rport"), std::string::npos);
  EXPECT_EQ(inv.user_agent(), "Korvi Voice,2.0");
  EXPECT_EQ(inv.session_expires(), (sip::Message::SessionExpires{CallFixture::kSessionTimer, "uac"}));
  EXPECT_EQ(inv.min_se(), CallFixture::kMinSessionTimer);
  EXPECT_EQ(inv.supported(), std::vector<std::string>{"timer"});
  EXPECT_EQ(inv.allow(), (std::vector<std::string>{"INVITE", "ACK", "CANCEL", "INFO", "UPDATE", "BYE", "MESSAGE", "OPTIONS"}));
  EXPECT_EQ(inv.content_type(), "application/sdp");
  // Sending an INVITE reports nothing by itself; the owner's reports begin with the peer's
  // answers.
  EXPECT_TRUE(f.reports.take().empty());
}

TEST(OutgoingCall, AnswersGiveTheirCodes) {
  struct Case {
    int status;
    Codes codes;
    // With 0 the status, kind and headers of the report are not checked, which is so for the
    // provisional answers and for the rows that report nothing.
    int32_t reported_status;
  };
  // 180 and 181 share the ringing code, while 182 and 199 are passed over in silence. 487, the
  // answer a cancelled INVITE gets, is silent too, unlike the other final refusals here.
  const Case cases[] = {
      {100, {st_protocol_session_trying}, 0},
      {180, {st_protocol_session_ringing}, 0},
      {181, {st_protocol_session_ringing}, 0},
      {183, {st_protocol_session_progress}, 0},
      {182, {}, 0},
      {199, {}, 0},
      {407, {st_protocol_session_connect_fail}, 407},
      {486, {st_protocol_session_connect_fail}, 486},
      {603, {st_protocol_session_connect_fail}, 603},
      {487, {}, 0},
  };
  CallFixture f;
  // The rows share one fixture, so each makes a new call and answers the newest INVITE; comparing
  // the session then shows that the report names this row's call and not an earlier one.
  for (const Case& c : cases) {
    void* s = f.call();
    f.respond(f.last_of("INVITE"), c.status, {{"K-Reason", "why"}}, c.status == 183 ? sttest::sdp_body() : "");
    auto reports = f.reports.take();
    ASSERT_EQ(Reports::codes(reports), c.codes) << c.status;
    // The codes matched, so an empty list was expected here; going on would index a report that
    // does not exist.
    if (reports.empty()) continue;
    EXPECT_EQ(reports[0].session, s) << c.status;
    if (c.status == 183) {
      EXPECT_EQ(reports[0].medias, 1u);
    }
    if (c.reported_status) {
      EXPECT_EQ(reports[0].status, c.reported_status);
      EXPECT_EQ(reports[0].kind, 4);
      EXPECT_EQ(reports[0].headers["K-Reason"], "why");
    }
  }
}

TEST(OutgoingCall, TwoHundredReportedOnceAndAcknowledgedOnABranchOfItsOwn) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  f.respond(inv, 180);
  f.respond(inv, 200, {{"Session-Expires", "600;refresher=uac"}}, sttest::sdp_body());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_ringing, st_protocol_session_connected}));
  // The reported timer is half the interval agreed in the 200: 600 / 2 = 300, as the called side
  // turns 1800 into 900.
  EXPECT_EQ(reports[1].session_timer, 300);
  EXPECT_EQ(reports[1].refresher, 1);
  EXPECT_EQ(reports[1].medias, 1u);
  // A peer repeats its 200 until the ACK reaches it, so the copy must not be reported as a second
  // connection.
  f.respond(inv, 200);  // retransmission before the ACK
  EXPECT_TRUE(f.reports.take().empty());

  EXPECT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));
  f.settle();
  sip::Message ack = f.last_of("ACK");
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack.request_uri(), inv.request_uri());
  EXPECT_NE(ack.branch(), inv.branch());  // a transaction of its own
  // The ACK has a new branch but keeps the INVITE's CSeq number, by which the peer matches it to
  // the 200 it sent.
  EXPECT_EQ(ack.cseq(), 1u);
  EXPECT_EQ(ack.to_tag(), CallFixture::kPeerTag);
  EXPECT_EQ(ack.body_count(), 0u);
  f.respond(inv, 200);  // and after it: now a re-INVITE answer already reported
  EXPECT_TRUE(f.reports.take().empty());
}

TEST(OutgoingCall, ChallengeIsAnsweredWithCredentialsOnANewTransaction) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  f.respond(inv, 401, {{"WWW-Authenticate", "Digest realm=\"example.com\", nonce=\"n1\""}, {"K-Cookie", "c1"}});
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_authenticating}));
  EXPECT_EQ(reports[0].headers["K-Cookie"], "c1");

  auto p = sttest::call_params();
  // The value is passed before the name: this sets K-Answer to v2, as the check of the extension
  // headers below shows.
  p.custom.headers.set_param(std::string("v2"), "K-Answer", "");
  // The repeat stays in the same call by its Call-ID, but takes CSeq 2 and a new branch, since the
  // 401 has ended the first transaction.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_invite_auth(f.handle, s, p); });
  sip::Message again = f.last_of("INVITE");
  EXPECT_EQ(again.call_id(), inv.call_id());
  EXPECT_EQ(again.cseq(), 2u);
  EXPECT_NE(again.branch(), inv.branch());
  const std::string text = again.to_string();
  EXPECT_NE(text.find("Authorization: Digest"), std::string::npos) << text;
  // The digest is computed over this uri, so it has to be the request URI exactly, port and
  // transport included.
  EXPECT_NE(text.find("uri=\"" + inv.request_uri() + "\""), std::string::npos) << text;
  EXPECT_EQ(again.extension_headers(), (std::vector<sip::ExtensionHeader>{{"K-Answer", "v2"}}));
  EXPECT_TRUE(again.session_expires().has_value());
  // Without a challenge kept there is nothing to answer.
  void* other = f.call();
  const size_t before = f.sent_count();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_invite_auth(f.handle, other, p); });
  EXPECT_EQ(f.sent_count(), before);
}

TEST(OutgoingCall, SessionIntervalTooSmallIsAskedAgain) {
  struct Case {
    int min_se;
    bool keeps_timer;
  };
  // A Min-SE of 3600 is adopted, and the repeat carries it as both Session-Expires and Min-SE. One
  // of kMinSessionTimer or 60 makes the repeat give up the session timer instead, dropping
  // Session-Expires, Min-SE and Supported together.
  for (const Case& c : {Case{CallFixture::kMinSessionTimer, false}, Case{60, false}, Case{3600, true}}) {
    CallFixture f;
    f.call();
    sip::Message inv = f.last_of("INVITE");
    f.respond(inv, 422, {{"Min-SE", std::to_string(c.min_se)}});
    sip::Message again = f.last_of("INVITE");
    EXPECT_EQ(again.cseq(), 2u) << c.min_se;
    EXPECT_NE(again.branch(), inv.branch()) << c.min_se;
    EXPECT_EQ(again.allow().size(), 8u);
    if (c.keeps_timer) {
      EXPECT_EQ(again.session_expires(), (sip::Message::SessionExpires{c.min_se, "uac"}));
      EXPECT_EQ(again.min_se(), c.min_se);
    } else {
      EXPECT_FALSE(again.session_expires().has_value()) << c.min_se;
      EXPECT_FALSE(again.min_se().has_value()) << c.min_se;
      EXPECT_TRUE(again.supported().empty()) << c.min_se;
    }
    // The 422 is settled without the owner: answering it is enough to send the repeat, whereas a
    // 401 is reported and the owner supplies the credentials.
    EXPECT_TRUE(f.reports.take().empty());
  }
}

TEST(OutgoingCall, AllocationInviteSucceedsOnlyBy401) {
  CallFixture f;
  void* s = f.new_session();
  // Each use sends a new allocation INVITE on the same handle, which works because the previous
  // allocation has ended by then.
  auto send_allocation = [&] {
    f.op([&](st_protocol_rsip_sess_utl& u) { u.send_allocation_invite(f.handle, s, sttest::call_params()); });
    return f.last_of("INVITE");
  };
  sip::Message alloc = send_allocation();
  ASSERT_TRUE(alloc);
  EXPECT_FALSE(alloc.session_expires().has_value());
  EXPECT_FALSE(alloc.min_se().has_value());
  EXPECT_TRUE(alloc.supported().empty());
  EXPECT_TRUE(alloc.allow().empty());
  // Ringing neither completes nor fails an allocation, so the 401 that follows still finds it
  // open.
  f.respond(alloc, 180);
  EXPECT_TRUE(f.reports.take().empty());
  // The answer is built by hand because it needs a multipart body, whose part comes back in the
  // report under its subtype, k-relay.
  sip::Message challenge = sip::make_response(alloc, 401, {}, "relay");
  sip::set_multipart_body(challenge, {{"application/k-relay", "relay=10.9.9.9:3478"}});
  f.receive(challenge.to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_allocation_ok}));
  EXPECT_EQ(reports[0].session, s);
  EXPECT_EQ(reports[0].contents["k-relay"], "relay=10.9.9.9:3478");
  // The allocation is over: a late answer belongs to no call.
  f.respond(alloc, 401);
  EXPECT_TRUE(f.reports.take().empty());

  // Even a 200 fails an allocation, as only the 401 brings what it asks for. 182 fails it too,
  // although it is provisional and 180 was ignored above.
  for (int status : {182, 200, 403}) {
    f.respond(send_allocation(), status);
    reports = f.reports.take();
    ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_allocation_fail})) << status;
    EXPECT_EQ(reports[0].status, status);
  }
}

TEST(OutgoingCall, TerminateBeforeTheAnswerCancels) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  // SIP allows a CANCEL only after a provisional answer, so the call has to ring before it is
  // terminated.
  f.respond(inv, 180);
  f.reports.take();
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, true));
  f.settle();
  sip::Message cancel = f.last_of("CANCEL");
  ASSERT_TRUE(cancel);
  // The peer finds the INVITE to cancel by its branch, so the CANCEL must repeat the branch, the
  // CSeq number and the request URI.
  EXPECT_EQ(cancel.branch(), inv.branch());
  EXPECT_EQ(cancel.cseq(), 1u);
  EXPECT_EQ(cancel.request_uri(), inv.request_uri());
  EXPECT_EQ(cancel.supported(), std::vector<std::string>{"timer"});
  EXPECT_EQ(cancel.allow().size(), 8u);
  EXPECT_EQ(cancel.to_string().find("Authorization"), std::string::npos);
  // The end is confirmed at once, before the peer has answered; the 200 to the CANCEL and the 487
  // to the INVITE then add no report.
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
  f.respond(cancel, 200);
  f.respond(inv, 487);
  EXPECT_TRUE(f.reports.take().empty());
  // Only the first terminate sends anything.
  const size_t before = f.sent_count();
  st_protocol_terminate_session(f.handle, s, false);
  f.settle();
  EXPECT_EQ(f.sent_count(), before);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
}

// A refused INVITE's transaction is over: ending the call sends no CANCEL,
// which would match nothing, get no answer and time out as a lost connection.
TEST(OutgoingCall, TerminateAfterARefusalSendsNothing) {
  for (int status : {404, 480, 486, 603}) {
    CallFixture f;
    void* s = f.call();
    sip::Message inv = f.last_of("INVITE");
    f.respond(inv, 180);
    f.respond(inv, status);
    ASSERT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_ringing, st_protocol_session_connect_fail}))
        << status;
    const size_t before = f.sent_count();
    ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, true));
    f.settle();
    for (const sip::Message& m : f.sent_since(before)) EXPECT_NE(m.method(), "CANCEL") << status;
    EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok})) << status;
  }
}

TEST(OutgoingCall, AnswerCrossingTheCancelIsAcknowledgedAndEnded) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  f.respond(inv, 180);
  st_protocol_terminate_session(f.handle, s, false);
  f.settle();
  f.reports.take();
  // Counted after the CANCEL went out, so that `sent` holds just what the late 200 sets off.
  const size_t before = f.sent_count();
  f.respond(inv, 200);
  auto sent = f.sent_since(before);
  // The peer took the call before the CANCEL reached it, so the call exists there: the ACK stops
  // its repeats of the 200, and the BYE, with the tag from that 200, ends the dialog.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method(), "ACK");
  EXPECT_EQ(sent[1].method(), "BYE");
  EXPECT_EQ(sent[1].to_tag(), CallFixture::kPeerTag);
  // The owner was told of the end when it terminated the call, so the crossing answer must not
  // show up as a connection.
  EXPECT_TRUE(f.reports.take().empty());
}

TEST(OutgoingCall, TerminateAfterAnUnacknowledgedAnswerAcknowledgesAndSaysBye) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  f.respond(inv, 200);
  f.reports.take();
  const size_t before = f.sent_count();
  // The owner never acknowledged the 200, so terminating has to send the missing ACK itself before
  // the BYE.
  st_protocol_terminate_session(f.handle, s, false);
  f.settle();
  auto sent = f.sent_since(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method(), "ACK");
  EXPECT_EQ(sent[1].method(), "BYE");
  EXPECT_EQ(sent[1].to_tag(), CallFixture::kPeerTag);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
}

TEST(OutgoingCall, DestroyedHandleLeavesNothingBehind) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  st_protocol_destroy_session_handle(f.handle, s);
  f.settle();
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    // The call is looked up both by Call-ID and by handle, since an entry left under either would
    // let the late 200 below find it.
    EXPECT_FALSE(f.utl()->get_call_info(inv.call_id(), info));
    EXPECT_FALSE(f.utl()->live_session(s));
  });
  f.respond(inv, 200);
  EXPECT_TRUE(f.reports.take().empty());
  // Operations on the gone handle (or on one never made) send nothing.
  int stranger = 0;
  const size_t before = f.sent_count();
  // The three handles are one already destroyed, the address of a local that never was a session,
  // and null; each operation has to turn all of them away.
  for (void* h : {s, static_cast<void*>(&stranger), static_cast<void*>(nullptr)}) {
    st_protocol_terminate_session(f.handle, h, false);
    st_protocol_acknowledge_outgoing_session(f.handle, h);
    st_protocol_destroy_session_handle(f.handle, h);
  }
  f.settle();
  EXPECT_EQ(f.sent_count(), before);
  EXPECT_TRUE(f.reports.take().empty());
  // A handle that never sent an INVITE is destroyed all the same.
  void* unused = f.new_session();
  st_protocol_destroy_session_handle(f.handle, unused);
  f.settle();
  f.on_machine([&] { EXPECT_FALSE(f.utl()->live_session(unused)); });
}

TEST(OutgoingCall, UnansweredInviteEndsWithTimerBOnTheManualClock) {
  fnd::ManualClock clock;
  CallFixture f;
  void* s = f.call();
  // Advancing the clock does not by itself run what has fallen due. Each pass turns the main loop
  // without waiting and lets the stack settle, and the passes repeat because one step may queue
  // work for the next.
  auto pump = [&f] {
    for (int i = 0; i < 20; ++i) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      f.settle();
    }
  };
  // The INVITE may stay unanswered for 15 s without a report; the further second brings the total
  // to 16 s, by which time it must have failed.
  clock.advance(fnd::Ms(15000));
  pump();
  EXPECT_TRUE(f.reports.take().empty());
  clock.advance(fnd::Ms(1000));
  std::vector<Report> reports;
  // Taking the reports empties the store and the two may arrive in different rounds, so they are
  // gathered here; the limit of 50 rounds keeps a missing report from hanging the test.
  for (int i = 0; i < 50 && reports.size() < 2; ++i) {
    pump();
    auto more = f.reports.take();
    reports.insert(reports.end(), more.begin(), more.end());
  }
  // The order matters: the unanswered INVITE counts first as a lost connection, then as this
  // call's failure. No peer sent the 408; it is produced on this side for the timeout.
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_connection_fail, st_protocol_session_connect_fail}));
  EXPECT_EQ(reports[1].session, s);
  EXPECT_EQ(reports[1].status, 408);
}

}  // namespace
