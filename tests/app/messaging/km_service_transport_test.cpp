// The client's transport against the double: requests, tries while the server
// fails, the error mapping, reply parsing, time-outs, the URL forms and the
// request log.
#include <gtest/gtest.h>

#include <chrono>

#include "fnd/bundle.h"
#include "fnd/http.h"
#include "messaging/config.h"
#include "messaging/km_service_errors.h"
#include "base/session_logger.h"
#include "support/service_fixture.h"

namespace messaging_test {
namespace {

using messenger_double::Reply;

// Adds nothing to ServiceFixture; the derived name gives these tests a suite of their own. The
// fixture supplies the double, the client under test and the delegate that records its callbacks.
class KMServiceTransport : public ServiceFixture {};

TEST_F(KMServiceTransport, TriesAndErrorMapping) {
  // Columns: the replies the double scripts (in order), how many tries reach
  // it, and the error that comes out (domain "" for none) with its text.
  struct Row {
    const char* name;
    // Each pair is a reply and how often the double gives it, in sequence. In the first row code
    // 18 comes twice and code 17 once, and 17 is the error expected: the last reply decides what
    // the caller sees.
    std::vector<std::pair<Reply, int>> replies;
    size_t tries;
    const char* domain;
    long code;
    const char* text;
  };
  // Replies of 500 and 503 are tried again, up to three tries in all; the 4xx rows and an unusable
  // 200 end after one. In each row the times add up to the tries, so a row scripts just as many
  // replies as the client should fetch.
  const Row rows[] = {
      {"503 three times",
       {{{503, R"({"code":18})"}, 2}, {{503, R"({"code":17})"}, 1}},
       3,
       kKMServiceErrorDomain,
       17,
       "SMS system down"},
      {"500 then 200", {{{500, ""}, 1}, {{200, R"({"ok":1})"}, 1}}, 2, "", 0, ""},
      {"404 without body", {{{404, ""}, 1}}, 1, kKMServiceErrorDomain, -2, "object not found"},
      {"500 not JSON", {{{500, "<html>oops</html>", "text/html"}, 3}}, 3, kKMServiceErrorDomain, -3, "http failure"},
      {"400 with a bare code", {{{400, R"({"code":4})"}, 1}}, 1, kKMServiceErrorDomain, 4, "invalid cookies"},
      {"401 with a body", {{{401, R"({"error":{"code":28}})"}, 1}}, 1, kKMServiceErrorDomain, 28, "session expired"},
      {"403 without a code", {{{403, R"({"error":{"code":0}})"}, 1}}, 1, kKMServiceErrorDomain, -3, "http failure"},
      {"400 with an unknown code", {{{400, R"({"code":77})"}, 1}}, 1, kKMServiceErrorDomain, 77, ""},
      {"200 empty", {{{200, ""}, 1}}, 1, kKMServiceErrorDomain, -1, "unexpected object type"},
      {"200 list", {{{200, "[1,2]"}, 1}}, 1, kKMServiceErrorDomain, -1, "unexpected object type"},
      {"200 not JSON", {{{200, "not json"}, 1}}, 1, "NSCocoaErrorDomain", 3840, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the count below would include the requests of earlier rows.
    double_->clearRequests();
    for (const auto& [reply, times] : row.replies) double_->script("GET", "/v1/presence", reply, times);
    // The fetch blocks and hands back object and error together, so no waiting is needed. The base
    // URL already ends in /v1, which is why "/presence" here meets the script for "/v1/presence".
    KMServiceReply reply =
        client_->fetchDictionaryForRequest(client_->requestForUrlString(double_->baseUrl() + "/presence"));
    EXPECT_EQ(double_->requestCount(), row.tries);
    // An empty domain marks a row that should succeed. The row ends here, because the checks
    // further down dereference an error that a success does not have.
    if (std::string(row.domain).empty()) {
      EXPECT_FALSE(reply.error);
      EXPECT_EQ(reply.object["ok"], fnd::Value(1));
      continue;
    }
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->domain(), row.domain);
    EXPECT_EQ(reply.error->code(), row.code);
    // The text column has three cases: a real text must match the description, "" (code 77, for
    // which there is no text) means the error carries no user info at all, and nullptr (the JSON
    // parser's own error) leaves the wording unchecked.
    if (row.text && *row.text) {
      EXPECT_EQ(reply.error->localizedDescription(), row.text);
    } else if (row.text) {
      EXPECT_TRUE(reply.error->userInfo().empty());
    }
  }
}

TEST_F(KMServiceTransport, EmptyReplyIsNothingButNoError) {
  // The same empty 200 is an error, code -1, when a dictionary is asked for, as the table above
  // shows. Asking for any object accepts it and yields null.
  double_->script("GET", "/v1/presence", {200, ""});
  KMServiceReply reply = client_->fetchObjectForRequest(client_->requestForUrlString(double_->baseUrl() + "/presence"));
  EXPECT_FALSE(reply.error);
  EXPECT_TRUE(reply.object.isNull());

  // The body is a proper dictionary but lacks the key "b", so the failure is about the key and not
  // about the type. This error has a code only, without a text.
  double_->script("GET", "/v1/presence", {200, R"({"a":1})"});
  reply =
      client_->fetchDictionaryObjectForKeyRequest("b", client_->requestForUrlString(double_->baseUrl() + "/presence"));
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->code(), kKMServiceErrorObjectNotFound);
  EXPECT_TRUE(reply.error->userInfo().empty());
}

TEST_F(KMServiceTransport, ExecuteKeepsTheUnderlyingTransportError) {
  // A refused connection: one try, the platform's error as it came.
  std::string url = "http://" + double_->host() + "/v1/session/keepalive";
  // The URL has to be built before this line, since double_ is empty afterwards. With the double
  // gone nothing accepts connections at its address.
  double_.reset();
  auto [error, data] = client_->executeUrlWithData(client_->requestForUrlStringMethodBody(url, "POST", {}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), fnd::kURLErrorDomain);
  EXPECT_EQ(error->code(), fnd::kURLErrorCannotConnectToHost);
}

TEST_F(KMServiceTransport, TransportFailureReachesTheDelegateUnchanged) {
  startSession();
  // Set after startSession, so that the session's own server does not replace the dead address
  // before the request is sent.
  client_->setServer("127.0.0.1:1");  // nothing listens there
  client_->requestPresence();
  // Requests run on a queue and report through the delegate, so event 0 may only be read once it
  // has arrived.
  ASSERT_TRUE(waitForEvents(1));
  Event failed = delegate_->event(0);
  EXPECT_EQ(failed.name, "DidFailReceivePresence");
  auto error = failed.object<fnd::Error>(0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), fnd::kURLErrorDomain);
}

TEST_F(KMServiceTransport, TimeOutIsConfiguredAndTriedOnce) {
  EXPECT_EQ(client_->timeout(), kDefaultRequestTimeout);
  EXPECT_EQ(client_->retryCount(), 3u);
  // The request carries the time-out in fnd::Ms, while the client takes fractional values such as
  // the 0.25 used below.
  EXPECT_EQ(client_->requestForUrlString("http://x/").timeout, fnd::Ms(30000));
  // Zero and negative values are ignored, not taken as "no limit": the time-out stays what it was.
  client_->setTimeout(0);
  client_->setTimeout(-5);
  EXPECT_EQ(client_->timeout(), kDefaultRequestTimeout);

  messaging::Config config;
  // A new client takes its time-out from the configuration, so the configuration must be in place
  // before initWithCookies runs.
  config.requestTimeout = 0.25;
  messaging::setConfig(config);
  auto quick = KMService::initWithCookies({});
  EXPECT_EQ(quick->timeout(), 0.25);

  startSession();
  // Long enough that a loaded machine still delivers the request before
  // the client gives up on the answer.
  client_->setTimeout(1.0);
  // The answer is held back for 60 seconds, far beyond the client's limit, so the time-out is
  // certain to come first.
  double_->delay("GET", "/v1/presence", fnd::Ms(60000));
  client_->requestPresence();
  ASSERT_TRUE(waitForEvents(1));
  Event failed = delegate_->event(0);
  EXPECT_EQ(failed.name, "DidFailReceivePresence");
  auto error = failed.object<fnd::Error>(0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), fnd::kURLErrorDomain);
  EXPECT_EQ(error->code(), fnd::kURLErrorTimedOut);
  // Tried once: a timed-out request is not sent again.
  EXPECT_TRUE(waitFor([&] { return double_->requestCount() >= 1u; }));
  EXPECT_EQ(double_->requestCount(), 1u);
}

TEST_F(KMServiceTransport, HeadersOfEveryRequest) {
  startSession();
  client_->setUserAgent("Messenger/1.0 (test)");
  client_->setPresence(KMPresence::initWithState(2));
  ASSERT_TRUE(waitForEvents(1));  // operations read the fields when they run
  client_->setUserAgent("");
  client_->requestPresence();
  ASSERT_TRUE(waitForEvents(2));
  auto requests = double_->requests();
  // The double records requests in order of arrival: [0] is the presence update with a body and a
  // user agent, [1] the read with neither. An empty user agent means no header at all, not a
  // header with an empty value.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Cookie"), "K=kv; T=tv");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].header("User-Agent"), "Messenger/1.0 (test)");
  EXPECT_EQ(requests[1].header("Cookie"), "K=kv; T=tv");
  EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
  EXPECT_FALSE(requests[1].hasHeader("User-Agent"));

  // The cookies are given with T first, yet the string has K first: the order of the initialiser
  // does not reach the header.
  fnd::Dict cookies{{"T", "t2"}, {"K", "k2"}};
  client_->setCookies(cookies);
  EXPECT_EQ(client_->cookiesString(), "K=k2; T=t2");
}

TEST_F(KMServiceTransport, NotificationKindBecomesTheTypeKey) {
  // An object in "responses" gets its key repeated as "type", so {"message":...} gains
  // "type":"message". The number 7 has no key and stays as it is, and the empty object must not
  // make the parse fail.
  KMServiceReply reply = KMService::objectForReturnedData(R"({"responses":[{"message":{"sequence":5}},7,{}]})");
  ASSERT_FALSE(reply.error);
  const fnd::Value& first = reply.object["responses"][0];
  EXPECT_EQ(fnd::toJson(first), R"({"message":{"sequence":5},"type":"message"})");
  EXPECT_EQ(reply.object["responses"][1], fnd::Value(7));
  EXPECT_EQ(KMService::objectForReturnedData("42").object, fnd::Value(42));  // bare scalars are allowed
}

TEST_F(KMServiceTransport, CrumbAndSessionAreFormEncoded) {
  // Both values hold characters that mean something in a query. The blank becomes "+", "/" becomes
  // %2F, and the real "+" of the sid becomes %2B, so that it is not read back as a blank.
  fnd::Dict info{{"srv", double_->host()}, {"sid", "s+1"}, {"seq", 0}, {"crumb", "a b/c"}};
  client_->setSessionInfo(info);
  client_->requestPresence();
  ASSERT_TRUE(waitForEvents(1));
  // The 21 characters end with the dot that opens the time field. What follows depends on the
  // clock, which this fixture does not hold still, so it is left out.
  EXPECT_EQ(lastRequest().query.substr(0, 21), "c=a+b%2Fc&sid=s%2B1&.");
}

TEST_F(KMServiceTransport, ServerChangesMoveTheBaseUrl) {
  std::string base = client_->baseUrl();
  EXPECT_EQ(base, "http://" + double_->host() + "/v1");
  client_->setServer(double_->host());
  EXPECT_EQ(client_->baseUrl(), base);

  // A second double on an address of its own shows that the requests really move, not just the URL
  // text. Waiting for the event keeps it alive until the request has been answered.
  messenger_double::MessengerDouble other;
  client_->setServer(other.host());
  EXPECT_EQ(client_->baseUrl(), "http://" + other.host() + "/v1");
  client_->requestPresence();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(other.requestCount(), 1u);
  EXPECT_EQ(double_->requestCount(), 0u);
}

TEST_F(KMServiceTransport, RequestLogShowsBodiesButNoCrumbOrSession) {
  startSession();
  client_->setPresence(KMPresence::initWithStateMessage(2, "lunch"));
  client_->requestPresence();
  ASSERT_TRUE(waitForEvents(2));
  std::string log = readFile(base::KMSessionLogger::sharedLogger()->sessionLogFileName().string());
  // Crumb and session id are masked in the logged URL. The search stops at ".rand=" because the
  // value after it changes from run to run.
  EXPECT_NE(log.find(" : 200 : POST http://" + double_->host() + "/v1/presence?_method=put&c=***&sid=***&.rand="),
            std::string::npos);
  EXPECT_NE(log.find("==> {\"presenceState\":2,\"presenceMessage\":\"lunch\"}\n"), std::string::npos);
  EXPECT_NE(log.find("<== {\"presenceState\":2,\"presenceMessage\":\"lunch\"}\n"), std::string::npos);
  // The masked line alone would not prove enough: the crumb must not stand in clear anywhere else
  // in the log either.
  EXPECT_EQ(log.find("c=CR"), std::string::npos);
}

TEST_F(KMServiceTransport, ProblemReportGoesOutWholeButIsNotLogged) {
  startSession();
  // The upload address is looked up in the "URLs" table with the configured address as key, so
  // overriding that entry sends the report to the double.
  fnd::Bundle::setLocalized("URLs", messaging::config()->problemReportUploadAddress,
                            "http://" + double_->host() + "/upload");
  const std::string report = "earlier session lines: REPORT-BODY-7Q\n";
  client_->reportProblemComment(report, "my private comment");
  // The test waits for the request itself and not for a delegate event. The idle queue comes next,
  // so that whatever the operation logs is written before the log is read.
  ASSERT_TRUE(double_->waitForRequests(1, std::chrono::milliseconds(10000)));
  ASSERT_TRUE(waitForIdleQueue());
  auto sent = lastRequest();
  EXPECT_EQ(sent.body, report);
  EXPECT_EQ(sent.queryValues("r"), std::vector<std::string>{"my private comment"});
  std::string log = readFile(base::KMSessionLogger::sharedLogger()->sessionLogFileName().string());
  // Three separate searches, because the body, the comment in the query and the URL could each
  // reach the log on their own.
  EXPECT_EQ(log.find("REPORT-BODY-7Q"), std::string::npos);
  EXPECT_EQ(log.find("private"), std::string::npos);
  EXPECT_EQ(log.find("/upload"), std::string::npos);
}

TEST_F(KMServiceTransport, SessionDictionary) {
  EXPECT_FALSE(client_->sessionInfo());
  client_->setSessionId("S9");
  EXPECT_FALSE(client_->sessionInfo());  // no crumb yet
  // One dictionary sets the server, session id, sequence and crumb together, so the base URL and
  // the sequence change with it, and sessionInfo gives the same four entries back.
  client_->setSessionInfo(fnd::Dict{{"srv", "127.0.0.1:9"}, {"sid", "S9"}, {"seq", 41}, {"crumb", "CR"}});
  EXPECT_EQ(client_->baseUrl(), "http://127.0.0.1:9/v1");
  EXPECT_EQ(client_->sequence(), 41u);
  auto info = client_->sessionInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (fnd::Dict{{"srv", "127.0.0.1:9"}, {"sid", "S9"}, {"seq", 41}, {"crumb", "CR"}}));
  // A dictionary without "seq" resets the sequence to 0; the 41 from before is not kept.
  client_->setSessionInfo(fnd::Dict{{"srv", "127.0.0.1:9"}, {"sid", "S9"}, {"crumb", "CR"}});
  EXPECT_EQ(client_->sequence(), 0u);
}

TEST_F(KMServiceTransport, CookieCheckAndHostLookup) {
  startSession();
  EXPECT_TRUE(client_->areCookiesValid());
  double_->script("GET", "/v1/session", {401, R"({"error":{"code":4}})"});
  EXPECT_FALSE(client_->areCookiesValid());
  // The check answers through its return value only. Neither the good nor the refused attempt may
  // leave an event with the delegate.
  EXPECT_EQ(delegate_->count(), 0u);
  EXPECT_EQ(KMService::ipAddressForHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(KMService::endpointStateForMpopState(fnd::Value(3)), 1);
  EXPECT_EQ(KMService::endpointStateForMpopState(fnd::Value()), 0);
}

}  // namespace
}  // namespace messaging_test
