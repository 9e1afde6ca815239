// The client's operation queue and delegate calls: one operation at a time,
// callbacks on the main thread while the operation waits, unanswered
// callbacks skipped without touching the main thread, priorities and
// dependencies, and release of the client or its delegate inside a callback.
#include <gtest/gtest.h>

#include <future>

#include "fnd/run_loop.h"
#include "support/service_fixture.h"

namespace messaging_test {
namespace {

using messenger_double::Reply;

class KMServiceQueue : public ServiceFixture {};

TEST_F(KMServiceQueue, OneOperationAtATimeWithCallbacksOnTheMainThread) {
  startSession();
  // At the k-th callback exactly k requests have reached the service: the
  // next operation has not started while this one waits for its callback.
  std::vector<size_t> requestsSeen;
  delegate_->onEvent = [&](KMService&, const Event&) { requestsSeen.push_back(double_->requestCount()); };
  client_->requestPresence();
  client_->sendKeepAlive();
  client_->requestLoginInfo();
  client_->setPresence(KMPresence::initWithState(2));
  client_->requestIgnoreList();
  ASSERT_TRUE(waitForEvents(5));
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceivePresence", "DidSendKeepAlive", "DidReceiveLoginInfo", "DidSetPresence",
                                      "DidReceiveIgnoreList"}));
  EXPECT_EQ(requestsSeen, (std::vector<size_t>{1, 2, 3, 4, 5}));
  for (const Event& event : delegate_->events()) {
    EXPECT_TRUE(event.onMainThread) << event.name;
    EXPECT_GE(event.queuePending, 1u) << event.name;  // its operation is still running
  }
}

TEST_F(KMServiceQueue, UnansweredCallbacksAreSkippedWithoutTheMainThread) {
  startSession();
  double_->queueNotification("message", {{"sender", "bob"}, {"msg", "hi"}});
  delegate_->answerNothing();
  client_->requestPresence();
  client_->sendKeepAlive();
  client_->requestNotificationsWithMaxCount(100);
  std::promise<void> drained;
  client_->queue().add([&] { drained.set_value(); });
  // The main loop is not served here: an operation waiting for it would never end.
  ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(delegate_->count(), 0u);
  EXPECT_EQ(double_->requestCount(), 3u);
  EXPECT_EQ(client_->sequence(), 2u);  // the poll's own bookkeeping still happened
  // Nor was a call left on the main loop for later: serving it now calls
  // nobody. (The amount of work on the loop is no measure of the client's:
  // other parts of the process may add to it meanwhile.)
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(delegate_->count(), 0u);

  auto partial = std::make_shared<RecordingDelegate>();
  partial->ignore(KMServiceCallback::DidReceivePresence);
  client_->setDelegate(partial);
  client_->requestPresence();
  client_->sendKeepAlive();
  ASSERT_TRUE(waitFor([&] { return partial->count() == 1 && client_->queue().pending() == 0; }));
  EXPECT_EQ(partial->names(), std::vector<std::string>{"DidSendKeepAlive"});
}

TEST_F(KMServiceQueue, ReleasedInsideItsOwnCallbackItFinishesItsWork) {
  startSession();
  std::weak_ptr<KMService> weak = client_;
  delegate_->onEvent = [&](KMService&, const Event& event) {
    if (event.name == "DidReceivePresence") client_.reset();
  };
  client_->requestPresence();
  client_->sendKeepAlive();
  client_->requestLoginInfo();
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceivePresence", "DidSendKeepAlive", "DidReceiveLoginInfo"}));
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return weak.expired(); }, fnd::Ms(10000)));
}

TEST_F(KMServiceQueue, ADelegateReleasedInACallbackHearsNoMore) {
  startSession();
  delegate_->onEvent = [&](KMService&, const Event&) { delegate_.reset(); };
  std::weak_ptr<RecordingDelegate> weak = delegate_;
  client_->requestPresence();
  client_->sendKeepAlive();
  ASSERT_TRUE(waitFor([&] { return weak.expired() && client_->queue().pending() == 0; }));
  EXPECT_EQ(double_->requestCount(), 2u);
}

TEST_F(KMServiceQueue, BulkDenialsWaitBehindLaterWork) {
  startSession();
  // The first operation holds the queue: its callback waits for the main
  // loop, which this test serves only once everything else is queued.
  client_->requestPresence();
  ASSERT_TRUE(double_->waitForRequests(1, std::chrono::seconds(10)));
  client_->denyBuddyAuthorizationForUsersFrom(
      {KMIdentity::initWithUid("x1"), KMIdentity::initWithUid("x2"), KMIdentity::initWithUid("x3")},
      KMIdentity::initWithUid("ann"));
  client_->sendMessage(KMMessage::initWithContentSourceTargetType("hi", KMIdentity::initWithUid("ann"),
                                                                  KMIdentity::initWithUid("bob"), 0));
  ASSERT_TRUE(waitForEvents(5));
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceivePresence", "DidSendMessage", "DidDenyBuddyAuthorization",
                                      "DidDenyBuddyAuthorization", "DidDenyBuddyAuthorization"}));
  auto first = delegate_->namedEvent("DidDenyBuddyAuthorization", 0).object<KMIdentity>(0);
  auto last = delegate_->namedEvent("DidDenyBuddyAuthorization", 2).object<KMIdentity>(0);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->uid(), "x1");
  EXPECT_EQ(last->uid(), "x3");
}

TEST_F(KMServiceQueue, SubscriptionWaitsForTheContactListWhateverItsOutcome) {
  startSession();
  double_->script("GET", "/v1/contacts", {503, ""}, 3);
  client_->requestBuddyListAndPresence();
  client_->sendKeepAlive();
  ASSERT_TRUE(waitForEvents(2));
  ASSERT_TRUE(waitForIdleQueue());
  std::vector<std::string> order;
  for (const auto& request : double_->requests()) order.push_back(request.method + " " + request.decodedPath());
  EXPECT_EQ(order, (std::vector<std::string>{"GET /v1/contacts", "GET /v1/contacts", "GET /v1/contacts",
                                             "PUT /v1/subscription/presence", "POST /v1/session/keepalive"}));
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"DidFailReceiveContacts", "DidSendKeepAlive"}));
}

TEST_F(KMServiceQueue, FieldsReadOnTheMainThreadWhileOperationsWriteThem) {
  // Log-ins, polls and log-outs write the crumb, session id, server and
  // sequence on the queue's thread while the main thread keeps reading them.
  startSession();
  for (int i = 0; i < 10; ++i) double_->queueNotification("logOff", {{"buddy", "bob"}});
  for (int i = 0; i < 5; ++i) {
    client_->requestNotificationsWithMaxCount(2);
    client_->loginWithPresenceContactInfoFlagsClientCapabilities(nullptr, 0, 0);
    client_->logoutWithType(0);
  }
  size_t reads = 0;
  ASSERT_TRUE(waitFor([&] {
    auto info = client_->sessionInfo();
    std::string url = client_->baseUrl() + client_->crumb() + client_->sessionId() + client_->server();
    reads += url.size() + client_->sequence() + (info ? info->size() : 0);
    return client_->queue().pending() == 0;
  }));
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(client_->sessionId(), "");
  EXPECT_EQ(client_->sequence(), 0u);
}

}  // namespace
}  // namespace messaging_test
