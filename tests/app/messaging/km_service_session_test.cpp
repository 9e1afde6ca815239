// The session resources' behaviour: the crumb before a log-in, the log-in
// result and server switch, the existing-login check, and log-outs that end
// the session whatever the service says.
#include <gtest/gtest.h>

#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "support/service_fixture.h"

namespace messaging_test {
namespace {

// Checks what a log-in, a crumb request and a log-out do to the client's session fields, and which
// callbacks report them. The service double answers by itself unless a reply is scripted. The
// events add up over a test until the delegate is cleared, so the numbers given to waitForEvents()
// are totals and not the count of new callbacks.
class KMServiceSession : public ServiceFixture {
 protected:
  void logIn(uint32_t flags = 6) {
    client_->loginWithPresenceContactInfoFlagsClientCapabilities(nullptr, flags, 0x843e);
    // A fatal assertion here leaves only this helper; the test goes on, and its own checks have to
    // notice.
    ASSERT_TRUE(waitFor(
        [&] { return !delegate_->named("DidBeginLogin").empty() || !delegate_->named("DidFailBeginLogin").empty(); }));
  }
};

TEST_F(KMServiceSession, LogInAsksForTheCrumbFirstAndNamesTheNewServer) {
  // A second service stands in for the server named in the log-in reply, so that each one's
  // request count shows where the client sends its requests.
  messenger_double::MessengerDouble next;
  next.addBuddy(messenger_double::Buddy{"bob", "korvi", {"Friends"}});
  // Good entries are mixed with unusable ones: an empty profileLoginId, an entry without one, and
  // a 5 among the contacts. The result must keep just "ann" and bob.
  const std::string reply = R"({"server":")" + next.host() + R"(","sessionId":"S7","primaryLoginId":"ann",
      "profileLoginIds":[{"profileLoginId":"ann"},{"profileLoginId":""},{"other":1}],
      "contacts":[{"contact":{"id":"bob","groups":[{"name":"Friends"}]}},5],
      "mpopInfo":{"resourceId":"R1","totalEndpoints":2,"state":1}})";
  double_->script("POST", "/v1/session", {200, reply});
  logIn();
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"DidReceiveCrumb", "DidBeginLogin"}));
  EXPECT_EQ(delegate_->namedEvent("DidReceiveCrumb").arg(0), fnd::Value("CR"));
  auto requests = double_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "POST");

  fnd::Value result = delegate_->namedEvent("DidBeginLogin").arg(0);
  ASSERT_EQ(result[KMServiceContactsKey].size(), 1u);
  EXPECT_EQ(result[KMServiceContactsKey][0][KMServiceGroupsKey], fnd::Value(fnd::Array{"Friends"}));
  EXPECT_EQ(result[KMServiceProfileLoginIdsKey], fnd::Value(fnd::Array{"ann"}));
  EXPECT_EQ(result[KMServicePrimaryLoginIdKey], fnd::Value("ann"));
  EXPECT_EQ(result[KMServiceMpopInfoKey]["totalEndpoints"], fnd::Value(2));
  EXPECT_EQ(client_->sessionId(), "S7");
  EXPECT_EQ(client_->crumb(), "CR");

  client_->sendKeepAlive();
  ASSERT_TRUE(waitForEvents(3));
  // The keep-alive went to the new server; the old one still has only the crumb request and the
  // log-in.
  EXPECT_EQ(next.requestCount(), 1u);
  EXPECT_EQ(double_->requestCount(), 2u);
}

TEST_F(KMServiceSession, NoCrumbNoLogIn) {
  // A crumb reply without a crumb clears the one held.
  client_->setCrumb("old");
  // Scripted twice, because the log-in below finds no crumb and asks for one again.
  double_->script("GET", "/v1/session", {200, R"({"loggedIn":false})"}, 2);
  client_->requestCrumb();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(client_->crumb(), "");
  delegate_->clear();
  logIn();
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"DidReceiveCrumb", "DidFailBeginLogin"}));
  // The crumb request itself succeeded, so there is no error to pass on and the argument is null.
  EXPECT_TRUE(delegate_->namedEvent("DidFailBeginLogin").arg(0).isNull());
  EXPECT_EQ(double_->requestCount(), 2u);  // two crumb requests, no log-in

  delegate_->clear();
  double_->script("GET", "/v1/session", {503, ""}, 3);
  logIn();
  // When the crumb request fails, its error is reported as the failure of the log-in, with no
  // crumb callback before it.
  EXPECT_EQ(delegate_->names(), std::vector<std::string>{"DidFailBeginLogin"});
  auto error = delegate_->namedEvent("DidFailBeginLogin").object<fnd::Error>(0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kKMServiceErrorObjectNotFound);
}

TEST_F(KMServiceSession, ExistingLoginCheck) {
  client_->requestCrumb();
  // A successful crumb request makes two callbacks, the crumb and the check. The refused one at
  // the end makes only one, hence 2, 4 and then 5.
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->namedEvent("DidCheckForExistingLogin").arg(0), fnd::Value(false));
  startSession();
  client_->requestCrumb();
  ASSERT_TRUE(waitForEvents(4));
  EXPECT_EQ(delegate_->namedEvent("DidCheckForExistingLogin", 1).arg(0), fnd::Value(true));
  double_->script("GET", "/v1/session", {401, R"({"error":{"code":4}})"});
  client_->requestCrumb();
  ASSERT_TRUE(waitForEvents(5));
  EXPECT_EQ(delegate_->names().back(), "DidFailCheckForExistingLogin");
}

TEST_F(KMServiceSession, LogOutEndsTheSessionWhateverTheAnswer) {
  startSession(41);
  double_->script("DELETE", "/v1/session", {500, ""}, 3);
  client_->logoutWithType(0);
  ASSERT_TRUE(waitForEvents(1));
  // A callback runs while its operation is still under way, so the fields are read only once the
  // queue is idle.
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(delegate_->names(), std::vector<std::string>{"DidFailLogout"});
  EXPECT_EQ(client_->sessionId(), "");
  EXPECT_EQ(client_->sequence(), 0u);
  // The crumb outlives the log-out; the session id, the sequence and the session info do not.
  EXPECT_EQ(client_->crumb(), "CR");
  EXPECT_FALSE(client_->sessionInfo());

  // Synchronous: the request and its callback happen before the call returns.
  startSession(9);
  client_->logoutWithTypeSynchronous(2, true);
  // Nothing is waited for here: the second log-out must already be recorded when the call returns.
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"DidFailLogout", "DidLogout"}));
  EXPECT_EQ(client_->sequence(), 0u);
  EXPECT_EQ(double_->sessionId(), "");

  client_->setPresenceSyncronous(KMPresence::initWithState(3), true);
  ASSERT_GT(delegate_->count(), 0u);
  EXPECT_EQ(delegate_->names().back(), "DidSetPresence");
  EXPECT_EQ(double_->ownPresence()["presenceState"], 3);
}

}  // namespace
}  // namespace messaging_test
