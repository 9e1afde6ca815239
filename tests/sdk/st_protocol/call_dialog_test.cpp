// Inside a call, through the recording wire: re-INVITE, UPDATE and MESSAGE
// each way, and the end of the call by BYE from either side; offers this
// side makes in its 200 (to a re-INVITE or INVITE without SDP) and offers
// that come by UPDATE.
#include <gtest/gtest.h>

#include <sstream>

#include "call_addresses.h"
#include "kcl/callstat.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;
using sttest::connected_out;
using sttest::OutCall;
using sttest::Report;
using sttest::Reports;
using Codes = std::vector<int>;

// An incoming call from bob, answered and acknowledged; returns the handle.
void* connected_in(CallFixture& f, const std::string& call_id, std::string* our_tag = nullptr) {
  // The fourth argument becomes the To tag. It is empty here because the INVITE opens the dialog
  // and this side has not chosen its tag yet.
  sip::Message inv = CallFixture::peer_request("INVITE", call_id, 1, {}, sttest::sdp_body());
  inv.set_session_expires({1800, ""});
  f.receive(inv.to_string());
  auto reports = f.reports.take();
  // A null handle means the INVITE was not reported. Returning it here avoids indexing an empty
  // list.
  if (reports.empty()) return nullptr;
  void* s = reports[0].session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  // On an incoming call this side is the To party, so its tag is read from the To of its own 200.
  // The peer's later requests must carry it as their To tag to belong to this dialog.
  const std::string tag = f.last_sent().to_tag();
  if (our_tag) *our_tag = tag;
  f.receive(CallFixture::peer_request("ACK", call_id, 1, tag).to_string());
  // The reports of the set-up are dropped, so a test that starts from here sees just what its own
  // steps cause.
  f.reports.take();
  return s;
}

// Two re-INVITEs run over one connected call, the first answered 200 and the second 488. The call
// has to outlive both, which the call info at the end shows.
TEST(InCall, OwnReInviteIgnoresProvisionalAnswersAndReportsTheFinalOnce) {
  CallFixture f;
  OutCall c = connected_out(f);
  auto p = sttest::call_params();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, c.session, p); });
  sip::Message reinvite = f.last_of("INVITE");
  // The call's INVITE took number 1, so the next request of this side in the dialog is 2.
  EXPECT_EQ(reinvite.cseq(), 2u);
  EXPECT_EQ(reinvite.request_uri(), c.invite.request_uri());
  // Both tags and the request URI stay those of the dialog, while the branch must be new: a
  // re-INVITE is a new transaction, and its answers are matched by that branch.
  EXPECT_EQ(reinvite.to_tag(), CallFixture::kPeerTag);
  EXPECT_EQ(reinvite.from_tag(), c.invite.from_tag());
  EXPECT_NE(reinvite.branch(), c.invite.branch());
  EXPECT_EQ(reinvite.session_expires(), (sip::Message::SessionExpires{1800, "uac"}));
  EXPECT_EQ(reinvite.content_type(), "application/sdp");
  // A 180 is no result: the 200 that follows it is.
  f.respond(reinvite, 180);
  EXPECT_TRUE(f.reports.take().empty());
  f.respond(reinvite, 200, {}, sttest::sdp_body());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_update_ok}));
  EXPECT_EQ(reports[0].medias, 1u);
  // A second 200 arrives before the owner has acknowledged the first. It must not be reported
  // again, or the owner would take it for the result of another update.
  f.respond(reinvite, 200);
  EXPECT_TRUE(f.reports.take().empty());
  // The ACK is left to the owner: it goes out on this call and not on the arrival of the 200.
  // settle() comes before the look at the wire.
  st_protocol_acknowledge_session_update(f.handle, c.session);
  f.settle();
  sip::Message ack = f.last_of("ACK");
  // An ACK repeats the number of the INVITE it acknowledges, so it carries 2 and uses up no number
  // of its own.
  EXPECT_EQ(ack.cseq(), 2u);
  EXPECT_NE(ack.branch(), reinvite.branch());  // a transaction of its own
  EXPECT_EQ(ack.request_uri(), reinvite.request_uri());

  f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, c.session, p); });
  f.respond(f.last_of("INVITE"), 488, {{"K-Why", "codec"}});
  reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_update_fail}));
  // The kind goes with the request that failed: 5 for a re-INVITE here, 3 for a failed refresh and
  // 4 for a failed MESSAGE in the tests below.
  EXPECT_EQ(reports[0].kind, 5);
  EXPECT_EQ(reports[0].status, 488);
  EXPECT_EQ(reports[0].headers["K-Why"], "codec");
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    // An ASSERT inside the lambda returns from the lambda alone; the test function itself would go
    // on after a failure here.
    ASSERT_TRUE(f.utl()->get_call_info(c.invite.call_id(), info));
    const std::string text = st_protocol_rsip_sess_utl::call_info_text(info);
    // seq=3 counts the INVITE (1) and the two re-INVITEs (2 and 3); the ACK between them added
    // nothing. The refused update leaves the call connected and not terminated.
    EXPECT_NE(text.find(";connected=1;seq=3;terminated=0;caller=1"), std::string::npos) << text;
  });
}

TEST(InCall, ReceivedReInviteIsReportedAcceptedAndAcknowledged) {
  CallFixture f;
  std::string tag;
  void* s = connected_in(f, "in-re", &tag);
  ASSERT_NE(s, nullptr);
  // The peer numbers its requests apart from this side's: its INVITE was 1, so its re-INVITE is 2
  // whatever this side has sent.
  sip::Message reinvite = CallFixture::peer_request("INVITE", "in-re", 2, tag, sttest::sdp_body(7000));
  f.receive(reinvite.to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_update}));
  EXPECT_EQ(reports[0].medias, 1u);
  EXPECT_EQ(f.last_sent().status(), 100);
  // writes_before is the count of messages written when the report was made. One fewer than now
  // means that the call was told first and the 100 was written after.
  EXPECT_EQ(reports[0].writes_before + 1, f.sent_count());
  // No parameters are passed, and the re-INVITE is still answered 200.
  st_protocol_accept_session_update(f.handle, s, nullptr);
  f.settle();
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.cseq(), 2u);
  EXPECT_EQ(ok.to_tag(), tag);
  // The peer's ACK repeats number 2, which ties it to the re-INVITE just accepted and brings the
  // final report of the exchange.
  f.receive(CallFixture::peer_request("ACK", "in-re", 2, tag).to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_acknowledge}));

  // The incoming side's own re-INVITE names itself the refresher's peer, and
  // goes to the caller's address.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, s, sttest::call_params()); });
  sip::Message own = f.last_of("INVITE");
  EXPECT_EQ(own.session_expires()->refresher, "uas");
  EXPECT_EQ(own.request_uri(), "sip:bob@10.0.0.5:443;transport=tcp");
  // The tags change places in a request from this side: the one it put in the To of its answers is
  // now its From tag, and the peer's From tag becomes the To tag.
  EXPECT_EQ(own.from_tag(), tag);
  EXPECT_EQ(own.to_tag(), "bob-from");
  // Answered, it leaves the next re-INVITE to the call.
  f.respond(own, 200, {}, sttest::sdp_body());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_ok}));

  sip::Message third = CallFixture::peer_request("INVITE", "in-re", 3, tag, sttest::sdp_body(7000));
  f.receive(third.to_string());
  f.reports.take();
  // The status given by the call is the one that goes out, under the number of the re-INVITE it
  // refuses.
  st_protocol_reject_session_update(f.handle, s, 488);
  f.settle();
  EXPECT_EQ(f.last_sent().status(), 488);
  EXPECT_EQ(f.last_sent().cseq(), 3u);
}

TEST(InCall, RefreshesGoAsOneUpdateWithRisingNumbersAndNewBranches) {
  CallFixture f;
  OutCall c = connected_out(f);
  f.op([&](st_protocol_rsip_sess_utl& u) { u.refresh_session(f.handle, c.session); });
  sip::Message first = f.last_of("UPDATE");
  // The second refresh is sent while the first has no answer yet. Each still takes a number and a
  // branch of its own, so their answers can be told apart.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.refresh_session(f.handle, c.session); });
  sip::Message second = f.last_of("UPDATE");
  EXPECT_EQ(first.cseq(), 2u);
  EXPECT_EQ(second.cseq(), 3u);
  EXPECT_NE(first.branch(), second.branch());
  EXPECT_EQ(second.session_expires(), (sip::Message::SessionExpires{1800, "uac"}));
  EXPECT_EQ(second.min_se(), CallFixture::kMinSessionTimer);
  EXPECT_EQ(second.allow().size(), 8u);
  struct Case {
    int status;
    Codes codes;
  };
  // A 100 brings no report because it is provisional; a final answer brings one, ok for 200 and
  // fail for 500.
  for (const Case& k :
       {Case{100, {}}, Case{200, {st_protocol_session_timer_ok}}, Case{500, {st_protocol_session_timer_fail}}}) {
    f.op([&](st_protocol_rsip_sess_utl& u) { u.refresh_session(f.handle, c.session); });
    f.respond(f.last_of("UPDATE"), k.status);
    auto reports = f.reports.take();
    // This has to be an ASSERT: reports[0] is read below, and a missing report would make that an
    // access past the end.
    ASSERT_EQ(Reports::codes(reports), k.codes) << k.status;
    if (k.status == 500) {
      EXPECT_EQ(reports[0].kind, 3);
      EXPECT_EQ(reports[0].status, 500);
    }
  }

  // A received UPDATE is answered 200 with the session timer and reported.
  f.receive(CallFixture::peer_request("UPDATE", c.invite.call_id(), 9, c.invite.from_tag()).to_string());
  // The call takes no part in this answer: an UPDATE without SDP has nothing to negotiate, so the
  // 200 is already sent when receive() returns.
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.session_expires(), (sip::Message::SessionExpires{1800, "uac"}));
  EXPECT_EQ(ok.supported(), std::vector<std::string>{"timer"});
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_timer}));
}

TEST(InCall, MessagesTakeTheirOwnNumbersAndReportWithTheirContexts) {
  CallFixture f;
  OutCall c = connected_out(f);
  // Only the addresses of these two are used, as marks that must come back with the matching
  // report; their values play no part.
  int ctx_a = 0, ctx_b = 0;
  rmp::custom_params custom;
  custom.contents.set_param(std::string("hello"), "k-chat", "");
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, c.session, custom, &ctx_a); });
  sip::Message first = f.last_of("MESSAGE");
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, c.session, custom, &ctx_b); });
  sip::Message second = f.last_of("MESSAGE");
  // Each in-dialog request has its own, rising number: INVITE 1, MESSAGE 2 and 3, BYE 4.
  EXPECT_EQ(first.cseq(), 2u);
  EXPECT_EQ(second.cseq(), 3u);
  EXPECT_EQ(first.request_uri(), c.invite.request_uri());
  EXPECT_TRUE(first.allow().empty());
  EXPECT_EQ(sip::body_parts(first).at(0).body, "hello");

  // The answers come in the reverse order of the requests, with a 100 in between that reports
  // nothing. The reports must follow the answers, first ctx_b failed and then ctx_a ok, which
  // shows that an answer is matched to its own request and not to the oldest one waiting.
  f.respond(second, 100);
  f.respond(second, 488);
  f.respond(first, 200);
  f.respond(CallFixture::peer_request("MESSAGE", c.invite.call_id(), 77), 200);  // no such context
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_custom_msg_fail, st_protocol_session_custom_msg_ok}));
  EXPECT_EQ(reports[0].context, &ctx_b);
  EXPECT_EQ(reports[0].kind, 4);
  EXPECT_EQ(reports[0].status, 488);
  EXPECT_EQ(reports[1].context, &ctx_a);

  st_protocol_terminate_session(f.handle, c.session, false);
  f.settle();
  EXPECT_EQ(f.last_of("BYE").cseq(), 4u);

  // A received MESSAGE is answered 200 and reported with its bodies.
  CallFixture g;
  std::string tag;
  // The handle is not needed here, just this side's tag, which the peer's MESSAGE must carry to
  // reach the call.
  connected_in(g, "in-msg", &tag);
  sip::Message msg = CallFixture::peer_request("MESSAGE", "in-msg", 2, tag);
  // The part is sent as application/k-chat and reported under the key k-chat, without the
  // application/ prefix.
  sip::set_multipart_body(msg, {{"application/k-chat", "hi"}});
  msg.add_header("K-Seq", "1");
  g.receive(msg.to_string());
  EXPECT_EQ(g.last_sent().status(), 200);
  reports = g.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_custom_msg}));
  EXPECT_EQ(reports[0].contents["k-chat"], "hi");
  EXPECT_EQ(reports[0].headers["K-Seq"], "1");
}

TEST(InCall, ByeEachWayCarriesTheCallStatistics) {
  CallFixture f;
  // The test owns the store and lends it to two calls, one ended by each side. It must stay alive
  // until both have written their statistics, so it is destroyed at the very end.
  tag_service_handle* store = callstat_create();
  callstat_replacestats(store, 559, "rtp=1");
  kcl::string summary;
  callstat_get_summary(store, summary);
  const std::string expected = summary.c_str();
  // The sections are checked first, so that the comparisons with the headers below are made
  // against a summary that has content.
  for (const char* section :
       {"AUDIO: [", "AUDIO LEVEL: [", "DECODING: [", "ENCODING: [", "LOCAL RTCP: [", "REMOTE RTCP: [", "NETWORK: ["}) {
    EXPECT_NE(expected.find(section), std::string::npos) << section;
  }

  OutCall c = connected_out(f);
  // The store has to be attached before terminate, because the BYE takes its statistics from it.
  st_protocol_set_callstat_handle(f.handle, c.session, store);
  st_protocol_terminate_session(f.handle, c.session, false);
  f.settle();
  sip::Message bye = f.last_of("BYE");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye.header("K-Call-Stats"), expected);
  EXPECT_EQ(bye.cseq(), 2u);
  EXPECT_NE(bye.branch(), c.invite.branch());
  EXPECT_EQ(bye.supported(), std::vector<std::string>{"timer"});
  // The end is reported as soon as the BYE is sent, without waiting for the peer's answer; the 200
  // that comes later adds no report.
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
  const size_t before = f.sent_count();
  // Ending a call twice sends no second BYE but still reports ok, so an owner that repeats the
  // request gets a result for it.
  st_protocol_terminate_session(f.handle, c.session, false);
  f.settle();
  EXPECT_EQ(f.sent_count(), before);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate_ok}));
  f.respond(bye, 200);
  EXPECT_TRUE(f.reports.take().empty());

  std::string tag;
  void* s = connected_in(f, "in-bye", &tag);
  st_protocol_set_callstat_handle(f.handle, s, store);
  f.settle();
  sip::Message their_bye = CallFixture::peer_request("BYE", "in-bye", 2, tag);
  their_bye.add_header("K-Reason", "done");
  f.receive(their_bye.to_string());
  // When the peer hangs up this side sends no BYE, so its statistics travel in the 200 that
  // answers the peer's.
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.header("K-Call-Stats"), expected);
  EXPECT_TRUE(ok.allow().empty());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_terminate}));
  EXPECT_EQ(reports[0].headers["K-Reason"], "done");
  // After the peer's BYE, terminate sends nothing.
  const size_t after = f.sent_count();
  st_protocol_terminate_session(f.handle, s, false);
  f.settle();
  EXPECT_EQ(f.sent_count(), after);
  callstat_destroy(store);
}

// The o= line of the SDP in a message, as (session id, version).
std::pair<std::string, uint64_t> origin_of(const sip::Message& m) {
  const std::string body = m.body();
  // The leading line break ties the match to the start of a line, so the same characters inside
  // another line are not taken for the origin.
  const size_t start = body.find("\r\no=- ");
  // A message without an o= line gives an empty id and version 0. Two such messages would compare
  // equal, so an expected origin is worth checking for an id first.
  if (start == std::string::npos) return {};
  std::istringstream line(body.substr(start + 7, body.find("\r\n", start + 2) - start - 7));
  std::string id;
  uint64_t version = 0;
  line >> id >> version;
  return {id, version};
}

// This side's SDP keeps one session id for the call; its version rises by
// one with each description that changed and stays with one that did not
// (a repeat with credentials, a refresh, a 200 after a 183 with the same).
TEST(InCall, SdpOriginKeepsItsIdAndRisesByOneOnlyWithAChange) {
  // This side's media port in each description, and the version expected
  // above the first.
  struct Step {
    uint16_t port;
    uint64_t version;
  };
  // Only the port of the first media line changes, so two descriptions made here differ exactly
  // when their ports do. The parameters must hold at least one media line.
  auto params_on = [](uint16_t port) {
    auto p = sttest::call_params();
    p.media.medias.items[0].port = port;
    return p;
  };
  CallFixture f;
  void* s = f.call();
  const sip::Message inv = f.last_of("INVITE");
  const auto first = origin_of(inv);
  ASSERT_FALSE(first.first.empty());
  // The challenge makes the call send its INVITE again with credentials. The SDP is the same, so
  // neither the id nor the version may move.
  f.respond(inv, 401, {{"WWW-Authenticate", "Digest realm=\"example.com\", nonce=\"n1\""}});
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_invite_auth(f.handle, s, sttest::call_params()); });
  EXPECT_EQ(origin_of(f.last_of("INVITE")), first);
  f.respond(f.last_of("INVITE"), 200, {}, sttest::sdp_body());
  st_protocol_acknowledge_outgoing_session(f.handle, s);
  f.settle();
  // Port 5004 repeats the description of the INVITE and stays at +0, 5011 gives +1 and 5012 gives
  // +2. The second 5012 changes nothing against the description before it and stays at +2.
  for (const Step& step : {Step{5004, 0}, Step{5011, 1}, Step{5012, 2}, Step{5012, 2}}) {
    const auto p = params_on(step.port);
    f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, s, p); });
    const sip::Message reinvite = f.last_of("INVITE");
    EXPECT_EQ(origin_of(reinvite), std::make_pair(first.first, first.second + step.version)) << step.version;
    f.respond(reinvite, 200, {}, sttest::sdp_body());
    // Every round is answered and acknowledged before the next update begins, so no two re-INVITEs
    // overlap.
    st_protocol_acknowledge_session_update(f.handle, s);
    f.settle();
  }

  // The called side: 183 and 200 with the same answer, then the peer's
  // refreshes answered the same, and a changed answer one higher.
  f.reports.take();
  f.receive(CallFixture::peer_request("INVITE", "in-origin", 1, {}, sttest::sdp_body()).to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(reports.size(), 1u);
  void* in = reports[0].session;
  // With true the provisional answer carries SDP, whose origin is read next; the late-offer test
  // below passes false and gets a 180 without a body.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, in, sttest::call_params(), true); });
  const auto early = origin_of(f.last_sent());
  ASSERT_FALSE(early.first.empty());
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, in, sttest::call_params()); });
  EXPECT_EQ(origin_of(f.last_sent()), early);
  const std::string tag = f.last_sent().to_tag();
  f.receive(CallFixture::peer_request("ACK", "in-origin", 1, tag).to_string());
  // The peer's INVITE used 1. Each round takes one number for the re-INVITE and its ACK together,
  // so the four rounds run from 2 to 5.
  uint32_t cseq = 2;
  // The same port is answered twice at each value. The second 5010 stays at +1, which shows that
  // the comparison is with the last description sent and not with the first.
  for (const Step& step : {Step{5004, 0}, Step{5004, 0}, Step{5010, 1}, Step{5010, 1}}) {
    f.receive(CallFixture::peer_request("INVITE", "in-origin", cseq, tag, sttest::sdp_body()).to_string());
    f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_session_update(f.handle, in, params_on(step.port)); });
    EXPECT_EQ(f.last_sent().status(), 200);
    EXPECT_EQ(origin_of(f.last_sent()), std::make_pair(early.first, early.second + step.version)) << cseq;
    f.receive(CallFixture::peer_request("ACK", "in-origin", cseq, tag).to_string());
    ++cseq;
  }
  f.reports.take();
}

TEST(InCall, BrokenAndStrayInputChangesNothing) {
  CallFixture f;
  OutCall c = connected_out(f);
  const std::string call_id = c.invite.call_id();
  // Some of the strays may well be answered, so the total is not compared later. The count marks
  // where to start looking for a BYE this side should not have sent.
  const size_t before = f.sent_count();
  // Well-formed strays: a response to nothing sent, methods the calls do
  // not handle, an ACK of no re-INVITE.
  const std::string strays[] = {
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bKnone\r\nFrom: <sip:a@b>;tag=1\r\n"
      "To: <sip:a@b>;tag=2\r\nCall-ID: " +
          call_id + "\r\nCSeq: 5 BYE\r\nContent-Length: 0\r\n\r\n",
      CallFixture::peer_request("OPTIONS", call_id, 5, c.invite.from_tag()).to_string(),
      CallFixture::peer_request("FOO", call_id, 6, c.invite.from_tag()).to_string(),
      CallFixture::peer_request("ACK", call_id, 6, c.invite.from_tag()).to_string(),
  };
  for (const auto& bytes : strays) f.receive(bytes);
  EXPECT_TRUE(f.reports.take().empty());
  // A truncated message waits for the rest.
  std::string bye = CallFixture::peer_request("BYE", call_id, 7).to_string();
  // The second half never comes, so no part of this BYE may take effect: there is no report, and
  // the call info below still shows the call as not terminated.
  f.receive(bye.substr(0, bye.size() / 2));
  EXPECT_TRUE(f.reports.take().empty());
  for (size_t i = before; i < f.sent_count(); ++i) EXPECT_NE(f.sent(i).method(), "BYE");
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    ASSERT_TRUE(f.utl()->get_call_info(call_id, info));
    EXPECT_FALSE(info.terminated);
  });
}

TEST(OfferInAnswer, AReInviteWithoutSdpGetsTheLastDescriptionAndTheAcksAnswerGoesToTheCall) {
  CallFixture f;
  std::string tag;
  void* s = connected_in(f, "in-offer", &tag);
  ASSERT_NE(s, nullptr);
  // This side has sent no INVITE in this call, so the true asks for its answer to one: the 200
  // from connected_in, which holds the description to compare with.
  const auto first = origin_of(f.last_of("INVITE", true));
  // Without SDP in the re-INVITE the roles turn round: this side's 200 makes the offer and the
  // peer's ACK brings the answer. It is sent without asking the call, from the description already
  // in use.
  f.receive(CallFixture::peer_request("INVITE", "in-offer", 2, tag).to_string());
  EXPECT_TRUE(f.reports.take().empty()) << "the call is told of the answer, not of the request";
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.content_type(), "application/sdp");
  EXPECT_EQ(origin_of(ok), first) << "the same description under another origin";
  f.receive(CallFixture::peer_request("ACK", "in-offer", 2, tag, sttest::sdp_body(7000)).to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_update}));
  EXPECT_EQ(reports[0].medias, 1u);
  // The call's acceptance closes the exchange without another answer.
  const size_t sent = f.sent_count();
  st_protocol_accept_session_update(f.handle, s, nullptr);
  f.settle();
  EXPECT_EQ(f.sent_count(), sent);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_acknowledge}));
}

TEST(OfferInAnswer, AnAckWithoutAUsableAnswerEndsTheCallWithABye) {
  st_protocol::media_data pcma;
  pcma.address = "10.0.0.9";
  pcma.medias.items.push_back(sttest::audio_media(7000));
  // The offer had PCMU, so an answer with PCMA under payload type 8 names a codec that was not
  // offered.
  pcma.medias.items[0].audio_codecs->items[0].payload_type = 8;
  pcma.medias.items[0].audio_codecs->items[0].name = "PCMA";
  st_protocol::media_data two;
  two.address = "10.0.0.9";
  two.medias.items = {sttest::audio_media(7000), sttest::audio_media(7002)};
  // The three answers are unusable in different ways: no SDP at all, a codec outside the offer,
  // and two media lines where the offer had one, although an answer must match the offer line by
  // line.
  const std::pair<const char*, std::string> acks[] = {
      {"none", ""}, {"PCMA for PCMU", st_protocol::make_sdp(pcma)}, {"two lines for one", st_protocol::make_sdp(two)}};
  for (const auto& [name, sdp] : acks) {
    SCOPED_TRACE(name);
    // Each case ends its call, so it gets a fixture of its own, and the same Call-ID can be used
    // again.
    CallFixture f;
    std::string tag;
    void* s = connected_in(f, "in-bad", &tag);
    ASSERT_NE(s, nullptr);
    f.receive(CallFixture::peer_request("INVITE", "in-bad", 2, tag).to_string());
    f.receive(CallFixture::peer_request("ACK", "in-bad", 2, tag, sdp).to_string());
    // The owner did not ask for this end, so it is told with the same code as for a BYE from the
    // peer and not with terminate_ok.
    EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate}));
    EXPECT_EQ(f.last_sent().method(), "BYE");
  }
}

TEST(OfferInAnswer, AnUpdateWithSdpIsAnsweredByTheCall) {
  CallFixture f;
  std::string tag;
  void* s = connected_in(f, "in-update", &tag);
  ASSERT_NE(s, nullptr);
  f.receive(CallFixture::peer_request("UPDATE", "in-update", 2, tag, sttest::sdp_body(7000)).to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_update}));
  EXPECT_EQ(reports[0].medias, 1u);
  // Unlike a re-INVITE, which gets a 100 at once, an UPDATE with an offer leaves the wire silent
  // until the call decides.
  EXPECT_EQ(reports[0].writes_before, f.sent_count()) << "nothing is sent before the call answers";
  st_protocol_accept_session_update(f.handle, s, nullptr);
  f.settle();
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  // The method in the CSeq shows which request the 200 belongs to, since a 200 looks alike for an
  // INVITE and an UPDATE.
  EXPECT_EQ(ok.cseq_method(), "UPDATE");
  // No ACK follows an UPDATE's answer; it refreshes the session.
  EXPECT_EQ(Reports::codes(f.reports.take()),
            (Codes{st_protocol_session_update_acknowledge, st_protocol_session_timer}));

  // Refused by the call, it gets the call's status.
  f.receive(CallFixture::peer_request("UPDATE", "in-update", 3, tag, sttest::sdp_body(7000)).to_string());
  f.reports.take();
  st_protocol_reject_session_update(f.handle, s, 488);
  f.settle();
  EXPECT_EQ(f.last_sent().status(), 488);
  // The exchange is closed for the call by a refusal too, but there is no session_timer report
  // this time: a refused UPDATE does not refresh the session.
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_acknowledge}));
}

TEST(OfferInAnswer, AnInviteWithoutSdpRingsAndOffersInItsAnswer) {
  CallFixture f;
  f.receive(CallFixture::peer_request("INVITE", "in-late", 1).to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_incoming_session}));
  EXPECT_EQ(reports[0].medias, 1u) << "the call is offered a stand-in to answer";
  void* s = reports[0].session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, sttest::call_params(), false); });
  EXPECT_EQ(f.last_sent().status(), 180);
  EXPECT_EQ(f.last_sent().body_count(), 0u) << "the offer waits for the 200";
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  sip::Message ok = f.last_sent();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.content_type(), "application/sdp");
  // The ACK takes its To tag from the 200 and brings the peer's answer to the offer made there.
  // That gives two reports in order, first that the call is acknowledged and then the peer's
  // description as an update to accept.
  f.receive(CallFixture::peer_request("ACK", "in-late", 1, ok.to_tag(), sttest::sdp_body(7000)).to_string());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_acknowledge, st_protocol_session_update}));
  st_protocol_accept_session_update(f.handle, s, nullptr);
  f.settle();
  EXPECT_EQ(f.last_sent().status(), 200) << "nothing more was sent";
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_acknowledge}));
}

}  // namespace
