/*
 * Exercises the registration calls of the C interface over a fake wire, with the test itself
 * playing the server. A test logs in, reads back what was written to the wire, feeds in an answer
 * made from that request and checks the reports that follow. Taking the reports also empties them,
 * so a check sees only what came since the last take, and a test must drain what it does not want
 * to see later. Requests made directly through the C interface need a settle before the wire or
 * the reports are read.
 */
#include "utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "sip/digest.h"
#include "support/signalling_fixture.h"

namespace {

using sttest::Login;
using sttest::Reports;
using sttest::SignallingFixture;

// The realm and nonce here come back in the digest worked out by the challenge test, and the nonce
// is also the text of the challenge report.
const char* kChallenge = "Digest realm=\"korvi\", nonce=\"abc\", qop=\"auth\", algorithm=MD5";

// Returns the first header line of that name without its line end, or an empty string if there is
// none. The leading line break in the search pins the name to the start of a line, so "To" cannot
// match inside another header; the 2 then skips that break. For "CSeq" the result is "CSeq: 1
// REGISTER". The name is matched case-sensitively.
std::string line_of(const std::string& text, const std::string& name) {
  size_t at = text.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += 2;
  return text.substr(at, text.find("\r\n", at) - at);
}

// The raw text is compared where the exact spelling of a header matters, and the parsed message
// where only the value does.
TEST(Registration, RegisterCarriesTheLoginAsTheTableSays) {
  SignallingFixture f;
  ASSERT_TRUE(f.reg({}, {{"K-User-Agent", "app/1"}}));
  ASSERT_EQ(f.sent_count(), 1u);
  const std::string text = f.wire->snapshot()[0];
  sip::Message m = f.sent(0);
  ASSERT_TRUE(m);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "REGISTER sip:10.0.0.5:443;transport=tcp SIP/2.0");
  EXPECT_EQ(line_of(text, "To"), "To: <sip:alice@10.0.0.5:443;transport=tcp>");
  // The tag differs from run to run, so only its presence is matched. Unlike To and Contact, the
  // From URI carries no transport parameter.
  EXPECT_TRUE(std::regex_match(line_of(text, "From"),
                               std::regex(R"(From: <sip:alice@10\.0\.0\.5:443>;tag=[^;\s]+)")))
      << line_of(text, "From");
  EXPECT_EQ(line_of(text, "Contact"), "Contact: <sip:alice@127.0.0.1:443;transport=tcp>");
  EXPECT_EQ(line_of(text, "CSeq"), "CSeq: 1 REGISTER");
  EXPECT_EQ(m.max_forwards(), 70);
  EXPECT_EQ(m.expires(), 3600);
  EXPECT_EQ(m.user_agent(), "Korvi Voice,2.0");
  EXPECT_EQ(m.header("K-User-Agent"), "app/1");
  EXPECT_EQ(m.call_id().size(), 36u);
  // SIP requires the z9hG4bK prefix on a branch; a UUID follows it. The Call-ID length above fits
  // the same form: 32 hex digits and 4 hyphens make 36.
  const std::regex uuid_branch("z9hG4bK-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(m.branch(), uuid_branch)) << m.branch();
  EXPECT_TRUE(std::regex_search(line_of(text, "Via"), std::regex(R"(^Via: SIP/2\.0/TCP 127\.0\.0\.1:5061;.*rport)")))
      << line_of(text, "Via");
  // Password, alias and local address never go out.
  EXPECT_EQ(text.find("secret"), std::string::npos);

  // A second login replaces the first: a new Call-ID, and answers to the old
  // one are dropped. The first was not answered: its connection is replaced.
  ASSERT_TRUE(f.reg());
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_connection_closed}));
  sip::Message second = f.sent(1);
  EXPECT_NE(second.call_id(), m.call_id());
  f.answer(m, 200);
  EXPECT_TRUE(f.reports.take().empty());
  f.answer(second, 200);
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_register_ok}));
}

// Each new stack makes a transport; a re-registration to the same server over
// a connection that answered keeps it.
TEST(Registration, ReRegistrationsOfOneServerKeepTheConnection) {
  SignallingFixture f;
  // The factory below holds its own reference to the counter, so the count stays valid however
  // long the run loop keeps the factory. It is atomic because the factory need not run on the
  // test's thread.
  auto made = std::make_shared<std::atomic<int>>(0);
  auto w = f.wire;
  // Set before the first login, so that the count starts with the first connection. Every
  // transport made here writes to the fixture's own wire, which lets last_sent() work across
  // replacements.
  f.service()->runloop()->set_transport_factory(
      [w, made](st_protocol::service*, const st_protocol::login_info&, const p2p::proxy_info&,
                std::weak_ptr<st_protocol::st_protocol_rsip_runloop>) {
        ++*made;
        return std::make_unique<sttest::FakeTransport>(w);
      });
  Login other_server;
  other_server.address = "10.0.0.6";
  Login other_user;
  other_user.user = "carol";
  struct Step {
    const char* what;
    Login login;
    bool answer;       // the server answers this REGISTER
    bool fail_after;   // the connection then fails
    int connections;   // transports made so far
  };
  // The rows build on each other and cannot be reordered. The third login still reuses connection
  // 1, because the second was answered; its own silence is what makes the fourth open connection
  // 2. The fifth reuses that one and then fails it, so the sixth opens connection 3. The last two
  // rows each log in differently from the row before, which gives 4 and 5.
  const std::vector<Step> steps = {
      {"first", {}, true, false, 1},
      {"again after an answer", {}, true, false, 1},
      {"again, left unanswered", {}, false, false, 1},
      {"after the silence", {}, true, false, 2},
      {"again, then the connection fails", {}, true, true, 2},
      {"after the failure", {}, true, false, 3},
      {"another server", other_server, true, false, 4},
      {"another user", other_user, true, false, 5},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(f.reg(step.login)) << step.what;
    // Checked before the answer is fed in: the choice between keeping and replacing the connection
    // is made by the login itself.
    EXPECT_EQ(made->load(), step.connections) << step.what;
    if (step.answer) f.answer(f.last_sent(), 200);
    // The failure is raised on the run loop's own thread, as the on_machine helper does for all
    // direct calls to it.
    if (step.fail_after) f.on_machine([&] { f.service()->runloop()->report_connection_fail(); });
    f.reports.take();
  }
}

// Every dialog goes over the one connection: a live connection the service
// closes itself (replaced for a new login, or dropped with the registration)
// is reported closed, once; a failed one was reported when it failed.
TEST(Registration, ALiveConnectionTheServiceClosesIsReportedClosed) {
  SignallingFixture f;
  Login other_server;
  other_server.address = "10.0.0.6";
  Login other_user;
  other_user.user = "carol";
  // The login is copied into the returned step, since the step runs long after the argument has
  // gone. The step returns nothing, as ASSERT_TRUE demands, and a failed assertion leaves only the
  // step, not the test.
  auto reg = [&f](const Login& l) { return [&f, l] { ASSERT_TRUE(f.reg(l)); }; };
  auto answer = [&f] { f.answer(f.last_sent(), 200); };
  auto destroy = [&f] {
    st_protocol_destroy_register(f.handle);
    f.settle();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int closed;  // code-34 reports the step gives
  };
  // The steps share one fixture, so the order matters. The second login is left unanswered, so the
  // third replaces a silent but still open connection and gives one report. After the failure
  // there is no open connection left to close, so the next login gives none. The same holds for
  // the second destroy.
  const std::vector<Step> steps = {
      {"first login", reg({}), 0},
      {"its answer", answer, 0},
      {"again on the answered connection", reg({}), 0},
      {"again after it went silent", reg({}), 1},
      {"the new connection answers", answer, 0},
      {"it fails", [&f] { f.on_machine([&f] { f.service()->runloop()->report_connection_fail(); }); }, 0},
      {"login after the failure", reg({}), 0},
      {"its answer", answer, 0},
      {"another server", reg(other_server), 1},
      {"its answer", answer, 0},
      {"another user", reg(other_user), 1},
      {"its answer", answer, 0},
      {"the registration destroyed", destroy, 1},
      {"destroyed again, no connection left", destroy, 0},
  };
  for (const Step& step : steps) {
    step.act();
    int closed = 0;
    // Other reports, such as the success after an answer or the failure in the "it fails" step,
    // are passed over here.
    for (const auto& r : f.reports.take()) closed += r.code == st_protocol_connection_closed ? 1 : 0;
    EXPECT_EQ(closed, step.closed) << step.what;
  }
}

// Follows one registration through its whole life. The Call-ID stays the same while CSeq goes 1,
// 2, 3 for the login, the answer to the challenge and the unregistration, and the requests
// compared here differ in branch because each is a new transaction.
TEST(Registration, ChallengeAnswerSuccessAndUnregister) {
  SignallingFixture f;
  ASSERT_TRUE(f.reg({}, {{"K-User-Agent", "app/1"}}));
  sip::Message first = f.sent(0);
  f.answer(first, 401, {{"WWW-Authenticate", kChallenge}});
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_register_auhenticating}));
  EXPECT_EQ(reports[0].text, "\"abc\"");

  std::string name = "K-Auth-Token", value = "t1";
  tag_st_pair pair{kcl::to_pod(name), kcl::to_pod(value)};
  st_auth_response auth;
  // The list is a count, the size of one element and a pointer to the pairs. It points at a local,
  // so `pair` and its strings are kept in scope until the request has been written.
  auth.headers = {1, sizeof(tag_st_pair), &pair};
  ASSERT_TRUE(st_protocol_register_auth_response(f.handle, &auth));
  f.settle();
  ASSERT_EQ(f.sent_count(), 2u);
  sip::Message answer = f.sent(1);
  EXPECT_EQ(answer.call_id(), first.call_id());
  EXPECT_EQ(answer.cseq(), 2u);
  EXPECT_NE(answer.branch(), first.branch());
  // Only the answer's own extension headers go with it.
  EXPECT_EQ(answer.extension_headers(), (std::vector<sip::ExtensionHeader>{{"K-Auth-Token", "t1"}}));
  // osip hands back a pointer into the message, which goes on owning it: it must not be freed, and
  // `answer` has to outlive it.
  osip_authorization_t* authz = nullptr;
  ASSERT_EQ(osip_message_get_authorization(answer.get(), 0, &authz), 0);
  ASSERT_TRUE(authz);
  // osip keeps the quotes of a parameter, so "\"alice\"" becomes "alice". An unquoted value passes
  // unchanged and a null one becomes empty, so a missing parameter fails a comparison instead of
  // crashing.
  auto unq = [](const char* s) {
    std::string v = s ? s : "";
    return v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v;
  };
  EXPECT_EQ(unq(osip_authorization_get_uri(authz)), answer.request_uri());
  EXPECT_EQ(unq(osip_authorization_get_username(authz)), "alice");
  // The client picks the cnonce, so the expected digest cannot be a constant. It is worked out
  // again from the cnonce and nonce count that were sent, together with the known login and
  // challenge.
  std::string expected = sip::digest_response("alice", "korvi", "secret", "REGISTER", answer.request_uri(), "abc",
                                              "auth", unq(osip_authorization_get_nonce_count(authz)),
                                              unq(osip_authorization_get_cnonce(authz)));
  EXPECT_EQ(unq(osip_authorization_get_response(authz)), expected);
  // The count is eight hex digits and starts at 1 for the first use of a nonce.
  EXPECT_EQ(unq(osip_authorization_get_nonce_count(authz)), "00000001");

  f.answer(answer, 200, {{"K-Ping-Expires", "1800"}, {"K-Keepalive", "min=90;max=900"}});
  reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_register_ok}));
  EXPECT_EQ(reports[0].headers["K-Ping-Expires"], "1800");
  EXPECT_EQ(reports[0].headers["K-Keepalive"], "min=90;max=900");

  // The stored REGISTER kept its headers: no Authorization, the login's
  // custom header, the CSeq after the answer plus one.
  ASSERT_TRUE(st_protocol_unregister(f.handle));
  f.settle();
  sip::Message unreg = f.last_sent();
  EXPECT_EQ(unreg.method(), "REGISTER");
  EXPECT_EQ(unreg.cseq(), 3u);
  // An Expires of 0 is how SIP asks for a binding to be removed; the method stays REGISTER.
  EXPECT_EQ(unreg.expires(), 0);
  EXPECT_EQ(unreg.header("K-User-Agent"), "app/1");
  EXPECT_EQ(unreg.call_id(), first.call_id());
  EXPECT_NE(unreg.branch(), answer.branch());
  osip_authorization_t* none = nullptr;
  // A non-zero result means the message has no Authorization header at that position.
  EXPECT_NE(osip_message_get_authorization(unreg.get(), 0, &none), 0);
  f.answer(unreg, 200);
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_unregister_ok}));
}

// Covers how a final status becomes a reason: 408 gives 1, the busy or unavailable ones 2, 403
// gives 3, and the other failures listed 4. A 401 that carries no challenge ends the login with 0
// instead of asking for credentials.
TEST(Registration, FinalStatusesGiveTheirReasons) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<int> codes;
    int32_t reason;
    int32_t retry_after;
  };
  const int fail = st_protocol_register_fail;
  const std::vector<Case> cases = {
      {408, {}, {fail}, 1, 0},  // the server's 408: the request timed out, not the connection
      {480, {}, {fail}, 2, 0},
      {486, {}, {fail}, 2, 0},
      {503, {{"Retry-After", "30"}}, {fail}, 2, 30},
      {504, {}, {fail}, 2, 0},
      {403, {}, {fail}, 3, 0},
      {404, {}, {fail}, 4, 0},
      {500, {}, {fail}, 4, 0},
      {302, {}, {fail}, 4, 0},
      {401, {}, {fail}, 0, 0},  // no challenge to answer
  };
  // One fixture serves all rows. Every REGISTER is answered before the next login, so no
  // connection_closed report joins the codes, which are compared exactly.
  SignallingFixture f;
  for (const auto& c : cases) {
    ASSERT_TRUE(f.reg());
    f.answer(f.last_sent(), c.status, c.headers);
    auto reports = f.reports.take();
    ASSERT_EQ(Reports::codes(reports), c.codes) << c.status;
    EXPECT_EQ(reports.back().reason, c.reason) << c.status;
    EXPECT_EQ(reports.back().retry_after, c.retry_after) << c.status;
  }
}

// The last answer shows that the provisional ones left the request open: a final status is still
// matched and reported.
TEST(Registration, ProvisionalAnswersReportNothing) {
  SignallingFixture f;
  ASSERT_TRUE(f.reg());
  sip::Message sent = f.last_sent();
  for (int status : {100, 180, 183}) f.answer(sent, status);
  EXPECT_TRUE(f.reports.take().empty());
  f.answer(sent, 200);
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_register_ok}));
}

// The clock is declared first, so it is destroyed after the fixture that runs on it.
TEST(Registration, StackTimeOutIsConnectionFailureThenReasonOne) {
  fnd::ManualClock clock;
  SignallingFixture f;
  ASSERT_TRUE(f.reg());
  // One pass may not be enough, since a timer on the main run loop only posts work that settle()
  // then waits for, and that work can lead to more.
  auto pump = [&f] {
    for (int i = 0; i < 20; ++i) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      f.settle();
    }
  };
  // Stops one second short of the time-out, so that 15 s of silence is shown to be harmless before
  // the 16th brings the failure.
  clock.advance(fnd::Ms(15000));
  pump();
  EXPECT_TRUE(f.reports.take().empty());
  clock.advance(fnd::Ms(1000));  // Timer F is 16 s, not the stack's default 32 s
  std::vector<sttest::Report> reports;
  for (int i = 0; i < 50 && reports.size() < 2; ++i) {
    pump();
    auto more = f.reports.take();
    reports.insert(reports.end(), more.begin(), more.end());
  }
  // The order is part of the check: the connection failure is reported before the failed login.
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_register_connection_fail, st_protocol_register_fail}));
  EXPECT_EQ(reports[1].reason, 1);
}

// Refreshes have a Call-ID and CSeq count of their own: the first INFO has CSeq 1 although the
// REGISTER already used 1, and the keep-alive continues with 2 in the same sequence.
TEST(Registration, RefreshInfoKeepsItsCallIdAndCountsUp) {
  SignallingFixture f;
  ASSERT_TRUE(f.reg());
  sip::Message reg = f.last_sent();
  f.answer(reg, 200);
  f.reports.take();
  ASSERT_TRUE(st_protocol_register_refresh(f.handle));
  ASSERT_TRUE(st_protocol_register_keepalive(f.handle));
  f.settle();
  ASSERT_EQ(f.sent_count(), 3u);
  sip::Message one = f.sent(1), two = f.sent(2);
  EXPECT_EQ(one.method(), "INFO");
  EXPECT_EQ(one.cseq(), 1u);
  EXPECT_EQ(two.cseq(), 2u);
  EXPECT_EQ(one.call_id(), two.call_id());
  EXPECT_NE(one.call_id(), reg.call_id());
  EXPECT_NE(one.branch(), two.branch());
  EXPECT_EQ(one.request_uri(), reg.request_uri());
  EXPECT_FALSE(one.expires());
  EXPECT_FALSE(one.user_agent());
  // A successful answer to an INFO gives no report at all.
  f.answer(two, 200);
  EXPECT_TRUE(f.reports.take().empty());
  // A failed refresh is a broken connection.
  ASSERT_TRUE(st_protocol_register_refresh(f.handle));
  f.settle();
  // The same 500 to a REGISTER would be a failed login with reason 4; for an INFO it counts as a
  // lost connection.
  f.answer(f.last_sent(), 500);
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_register_connection_fail}));
}

// The calls still return true, since that says only that the request was taken. The failure
// arrives as a report, with a different code for each kind of request.
TEST(Registration, WithoutAStackEveryRequestFailsLocally) {
  SignallingFixture f;
  ASSERT_TRUE(f.reg());
  f.answer(f.last_sent(), 401, {{"WWW-Authenticate", kChallenge}});
  f.reports.take();
  st_protocol_destroy_register(f.handle);
  f.settle();
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_connection_closed}));
  // Compared again at the end, to show that none of the three requests reached the wire.
  const size_t writes = f.sent_count();

  st_auth_response auth;
  ASSERT_TRUE(st_protocol_register_auth_response(f.handle, &auth));
  f.settle();
  auto reports = f.reports.take();
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_register_fail}));
  EXPECT_EQ(reports[0].reason, 4);

  ASSERT_TRUE(st_protocol_register_refresh(f.handle));
  f.settle();
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_register_connection_fail}));

  ASSERT_TRUE(st_protocol_unregister(f.handle));
  f.settle();
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_unregister_fail}));
  EXPECT_EQ(f.sent_count(), writes);
}

// The real REGISTER is kept aside and answered only after the stray input, which proves that the
// noise did not disturb the pending login.
TEST(Registration, StrayAndBrokenInputReportsNothingBeyondTheRules) {
  SignallingFixture f;
  // Requests before any login: nothing stored, nothing sent.
  ASSERT_TRUE(st_protocol_register_refresh(f.handle));
  ASSERT_TRUE(st_protocol_unregister(f.handle));
  st_auth_response auth;
  ASSERT_TRUE(st_protocol_register_auth_response(f.handle, &auth));
  f.settle();
  EXPECT_EQ(f.sent_count(), 0u);
  EXPECT_TRUE(f.reports.take().empty());

  ASSERT_TRUE(f.reg());
  sip::Message reg = f.last_sent();
  // An answer for a Call-ID nobody asked for, a request routed to the
  // utility, an unknown method and truncated bytes.
  sip::RequestSpec stray;
  stray.method = "REGISTER";
  stray.request_uri = "sip:10.0.0.5:443;transport=tcp";
  stray.from = "<sip:mallory@10.0.0.5>";
  stray.to = "<sip:mallory@10.0.0.5>";
  // This answer is built from a request the utility did not send, so no stored login matches it.
  f.answer(sip::make_request(stray), 200);
  f.receive(sip::make_request(stray).to_string());
  stray.method = "FROB";
  f.receive(sip::make_request(stray).to_string());
  EXPECT_TRUE(f.reports.take().empty());
  // The login still works afterwards.
  f.answer(reg, 200);
  EXPECT_EQ(Reports::codes(f.reports.take()), (std::vector<int>{st_protocol_register_ok}));
  // A truncated message waits for its body; garbage breaks the stream. At
  // most the run loop's connection failures come of it.
  f.receive("SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\nContent-Length: 5\r\n\r\nab");
  // The header promises 5 bytes of body and only 2 have come, so the message is incomplete and
  // nothing can be reported yet.
  EXPECT_TRUE(f.reports.take().empty());
  f.receive("\x01\x02garbage\r\n\r\n");
  auto reports = f.reports.take();
  // Passes on an empty list too: a report is allowed here, not required, but no other code may
  // appear.
  for (const auto& r : reports) EXPECT_EQ(r.code, st_protocol_register_connection_fail);
}

}  // namespace
