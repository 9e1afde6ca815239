// File-transfer negotiation: the body of each action, the relay address of
// "send", failures reported target first, and one initialisation timer per
// accepted session on the manual clock.
#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "messaging/config.h"
#include "support/service_fixture.h"
#include "support/test_common.h"

namespace messaging_test {
namespace {

using messaging::testing::kNow;
using messaging::testing::korvi;

// The crumb and session id are those given in SetUp. The last value can be a constant because the
// manual clock stands still in the test that compares the query.
const std::string kQuery = "c=CR&sid=S1&.rand=1325376000l";


// An invitation takes a list of files, so even a single one is wrapped in an array.
fnd::Value oneFile(const char* name, int64_t size) {
  fnd::Array files;
  files.push_back(fnd::Dict{{"fileName", name}, {"fileSize", size}});
  return fnd::Value(files);
}

// The session is filled in directly instead of through a log-in, which fixes the crumb and session
// id seen in the query. Each test scripts a reply with answer, calls the client and waits for the
// queue before looking at requests, timers or events.
class KMServiceFileTransfer : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    client_->setSessionInfo(fnd::Dict{{"srv", double_->host()}, {"sid", "S1"}, {"seq", 1}, {"crumb", "CR"}});
  }
  // Scripts the next reply to the relay resource.
  void answer(int status, const std::string& body) {
    double_->script("POST", "/v1/filetransfer/relay", messenger_double::Reply{status, body, "application/json"});
  }
  // The configuration is replaced as a whole: everything but the relay host returns to its
  // default.
  void useRelayHost(const std::string& host) {
    Config c;
    c.fileTransferRelayHost = host;
    setConfig(c);
  }

  // As a member it is built before SetUp runs, so the session is already set under this clock.
  // Time moves only through advance, which lets a minute-long timeout be tested without waiting.
  fnd::ManualClock clock_{1'000'000, kNow};
};

TEST_F(KMServiceFileTransfer, EachActionSendsItsBody) {
  struct Row {
    const char* name;
    std::function<void(KMService&)> call;
    const char* body;
  };
  useRelayHost("localhost:4567");
  const Row rows[] = {
      {"invite", [](KMService& c) { c.sendFileTransferInvitationToIdentityFromSessionIdFiles(korvi("bob"), korvi("ann"), "F1", oneFile("a.pdf", 1000)); },
       R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","files":[{"fileName":"a.pdf","fileSize":1000}],"action":"invite"})"},
      {"accept", [](KMService& c) { c.sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("bob"), korvi("ann"), "F1", true); },
       R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","action":"accept"})"},
      {"decline", [](KMService& c) { c.sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("bob"), korvi("ann"), "F1", false); },
       R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","action":"decline"})"},
      {"send: resolved relay keeps its port", [](KMService& c) { c.sendFileTransferToIdentityFromSessionIdFileName(korvi("bob"), korvi("ann"), "F1", "a.pdf"); },
       R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","fileName":"a.pdf","action":"send","relayIP":"127.0.0.1:4567"})"},
      {"receive", [](KMService& c) { c.receiveFileTransferFromIdentityToSessionIdFileNameToken(korvi("ann"), korvi("bob"), "F1", "a.pdf", "TOK"); },
       R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","fileName":"a.pdf","token":"TOK","action":"receive","relayIP":"0.0.0.0","transferType":3})"},
      {"cancel", [](KMService& c) { c.cancelFileTransferToIdentityFromSessionId(korvi("bob"), korvi("ann"), "F1"); },
       R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","action":"cancel"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    double_->clearRequests();
    answer(200, "{}");
    row.call(*client_);
    ASSERT_TRUE(waitForIdleQueue());
    auto request = lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/filetransfer/relay");
    EXPECT_EQ(request.query, kQuery);
    EXPECT_EQ(request.body, row.body);
  }
  EXPECT_EQ(client_->relayServerIpAddress(), "127.0.0.1:4567");
  EXPECT_EQ(delegate_->count(), 0u);  // no success callbacks
}

TEST_F(KMServiceFileTransfer, UnresolvableRelaySendsNoAddressAndAsksAgainLater) {
  useRelayHost("");
  answer(200, "{}");
  client_->sendFileTransferToIdentityFromSessionIdFileName(korvi("bob"), korvi("ann"), "F1", "a.pdf");
  ASSERT_TRUE(waitForIdleQueue());
  // The transfer is sent even though no address was found. The relayIP key is left out altogether
  // rather than sent empty.
  EXPECT_EQ(lastRequest().body, R"({"target":"bob","ftSessionId":"F1","sendAs":"ann","fileName":"a.pdf","action":"send"})");
  EXPECT_EQ(client_->relayServerIpAddress(), "");

  // A failed look-up must not be remembered. Once a usable host is configured, the next send looks
  // again and stores the address, here without a port because none was given.
  useRelayHost("127.0.0.1");
  answer(200, "{}");
  client_->sendFileTransferToIdentityFromSessionIdFileName(korvi("bob"), korvi("ann"), "F1", "a.pdf");
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(client_->relayServerIpAddress(), "127.0.0.1");
}

TEST_F(KMServiceFileTransfer, FailuresNameTheTargetFirst) {
  struct Row {
    const char* name;
    std::function<void(KMService&)> call;
    const char* callback;
    // The error is the last argument, so its index depends on what the action adds after target,
    // source and session id. "cancel" adds nothing and has it at 3, "invite" adds the files and
    // has it at 4, and "receive" adds file name and token and has it at 5.
    size_t errorAt;
  };
  const Row rows[] = {
      {"invite", [](KMService& c) { c.sendFileTransferInvitationToIdentityFromSessionIdFiles(korvi("bob"), korvi("ann"), "F1", oneFile("a.pdf", 1)); },
       "DidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError", 4},
      {"decline", [](KMService& c) { c.sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("bob"), korvi("ann"), "F1", false); },
       "DidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError", 4},
      {"send", [](KMService& c) { c.sendFileTransferToIdentityFromSessionIdFileName(korvi("bob"), korvi("ann"), "F1", "a.pdf"); },
       "DidFailSendFileTransferToIdentityFromSessionIdFileNameError", 4},
      {"receive (own identity given first)", [](KMService& c) { c.receiveFileTransferFromIdentityToSessionIdFileNameToken(korvi("ann"), korvi("bob"), "F1", "a.pdf", "TOK"); },
       "DidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError", 5},
      {"cancel", [](KMService& c) { c.cancelFileTransferToIdentityFromSessionId(korvi("bob"), korvi("ann"), "F1"); },
       "DidFailCancelFileTransferToIdentityFromSessionIdError", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    delegate_->clear();
    answer(404, "{}");
    row.call(*client_);
    ASSERT_TRUE(waitFor([&] { return delegate_->count() > 0; }));
    // Waiting for the idle queue as well gives a second, unwanted event the chance to arrive
    // before the count is checked at the end.
    ASSERT_TRUE(waitForIdleQueue());
    Event event = delegate_->event(0);
    // The callback only has to occur within the event's name; the full name is printed if it does
    // not.
    EXPECT_NE(event.name.find(row.callback), std::string::npos) << event.name;
    EXPECT_TRUE(event.onMainThread);
    auto target = event.object<KMIdentity>(0);
    auto source = event.object<KMIdentity>(1);
    ASSERT_TRUE(target && source);
    // This holds for "receive" too, where the caller passes ann first. The delegate can therefore
    // treat the arguments of all these failures alike.
    EXPECT_EQ(target->uid(), "bob");
    EXPECT_EQ(source->uid(), "ann");
    EXPECT_EQ(event.arg(2), fnd::Value("F1"));
    EXPECT_TRUE(event.object<fnd::Error>(row.errorAt));
    EXPECT_EQ(delegate_->count(), 1u);
  }
}

// Each timer runs 60000 ms from its own acceptance. F1 is accepted at 0 and is due at 60000; F2
// and F3 are accepted at 30000 and are due at 90000.
TEST_F(KMServiceFileTransfer, EachAcceptedSessionTimesOutWithItsOwnId) {
  answer(200, "");
  client_->sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("bob"), korvi("ann"), "F1", true);
  // The queue must be idle before the clock moves. Otherwise the timer for F1 could start after
  // the advance and come due together with the others.
  ASSERT_TRUE(waitForIdleQueue());
  clock_.advance(fnd::Ms(30000));
  answer(200, "");
  client_->sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("carol"), korvi("ann"), "F2", true);
  answer(200, R"({"ok":1})");  // a reply with a body is watched too
  client_->sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("dave"), korvi("ann"), "F3", true);
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 3u);

  clock_.advance(fnd::Ms(30000));
  // Advancing the clock only makes a timer due. Its event is delivered when the main run loop
  // turns, and a run of zero length is enough.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_EQ(delegate_->count(), 1u);
  EXPECT_EQ(delegate_->event(0).arg(0), fnd::Value("F1"));
  clock_.advance(fnd::Ms(30000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_EQ(delegate_->count(), 3u);
  // F2 and F3 are due at the same moment and are reported in the order in which they were
  // accepted.
  EXPECT_EQ(delegate_->event(1).arg(0), fnd::Value("F2"));
  EXPECT_EQ(delegate_->event(2).arg(0), fnd::Value("F3"));
  // Timers that have fired are no longer counted, so nothing is left behind.
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 0u);
}

TEST_F(KMServiceFileTransfer, IncomingTransferStopsTheInitialisationTimers) {
  answer(200, "");
  client_->sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("bob"), korvi("ann"), "F1", true);
  ASSERT_TRUE(waitForIdleQueue());
  // This proves that a timer was running; without it, the silence checked at the end would mean
  // nothing.
  ASSERT_EQ(client_->fileTransferInitTimerCount(), 1u);
  client_->invalidateFileTransferInitTimer();
  // Twice the 60000 ms timeout passes, so a timer that was still alive would certainly have fired.
  clock_.advance(fnd::Ms(120000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(delegate_->count(), 0u);
}

TEST_F(KMServiceFileTransfer, ASessionsOwnTimerStopsAloneWhileTheOthersRun) {
  for (const char* session : {"F1", "F2"}) {
    answer(200, "");
    client_->sendFileTransferResponseToIdentityFromSessionIdAccept(korvi("bob"), korvi("ann"), session, true);
  }
  ASSERT_TRUE(waitForIdleQueue());
  ASSERT_EQ(client_->fileTransferInitTimerCount(), 2u);
  client_->invalidateFileTransferInitTimer("F1");
  // An id without a timer is ignored, and F2 keeps running: the count falls from 2 to 1, not to 0.
  client_->invalidateFileTransferInitTimer("unknown");
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 1u);
  // Both sessions were accepted at time 0, so this is the moment both would have been due. Only F2
  // reports, which shows that F1 was really stopped and not merely delayed.
  clock_.advance(fnd::Ms(60000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_EQ(delegate_->count(), 1u);
  EXPECT_EQ(delegate_->event(0).arg(0), fnd::Value("F2"));
}

}  // namespace
}  // namespace messaging_test
