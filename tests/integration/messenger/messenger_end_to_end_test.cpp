// The messenger program's core end to end against both doubles on loopback,
// the messenger double playing its demo script: sign-in, the buddy list in
// the group and the store, a message to bob and his answer, carol's presence
// change, sign-out; and two runs on one home, which resume the saved session
// or log in again with the stored token.
#include <sstream>
#include <string>

#include "end_to_end_fixture.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_identity_telephone.h"

namespace {

using namespace messenger_e2e;

TEST_F(MessengerEndToEnd, DemoSessionFromSignInToSignOut) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); })) << transcript();
  EXPECT_EQ(loginRequests("/config/pwtoken_get"), 1u);

  // The buddy list: on the terminal, in the group and, after the group's
  // write pass, in the store. The log-in reply carries no presence; the
  // first poll brings it, and the list (shown with the presence known when
  // it was taken in, which that poll may have brought already) never undoes it.
  auto listed = [&](const std::string& entry) { return transcript().find("\n  " + entry + ": ") != std::string::npos; };
  ASSERT_TRUE(waitFor([&] { return listed("bob in Friends"); })) << transcript();
  EXPECT_TRUE(listed("dave in Co workers"));
  ASSERT_TRUE(waitFor([&] { return said("presence: bob is available \"Around today\""); })) << transcript();
  auto group = model::VLGroupController::korviMessengerGroup();
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Co workers", "Friends"}));
  advance(fnd::Ms(3001));
  group->waitForWritePass();
  auto store = model::VLDataCacheContacts::defaultCache();
  EXPECT_EQ(store->numberOfBuddies(), 3);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(model::VLIdentityKIM::identityWithIdentifier("bob")),
            (std::set<std::string>{"Friends"}));
  auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
  // The connector learns of the list on the list's own thread, once the
  // list is in the group and announced: it may come after the announcement.
  EXPECT_TRUE(waitFor([&] { return connector->numberOfUniqueIdentities() == 3; }))
      << connector->numberOfUniqueIdentities() << " identities";

  // Bob's greeting comes with the first poll.
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));

  // A message to bob through the connector, and his scripted answer.
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  connector->sendInstantMessage(
      model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("Hello Bob", connector->me(), bob, true));
  ASSERT_TRUE(waitFor([&] { return requestsTo("POST", "/v1/message/korvi/bob").size() == 1; }));
  EXPECT_NE(requestsTo("POST", "/v1/message/korvi/bob")[0].body.find("\"Hello Bob\""), std::string::npos);
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Sounds good to me."); }));

  // A minute of the double's clock: carol's presence changes.
  messenger_->advanceClock(std::chrono::seconds(60));
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("presence: carol is busy \"In a meeting\""); })) << transcript();

  // Sign-out from this endpoint.
  connector->signoutFromCurrentEndpointSync(false);
  EXPECT_TRUE(said(messenger::kSaidSignedOut));
  ASSERT_TRUE(waitFor([&] { return requestsTo("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requestsTo("DELETE", "/v1/session")[0].body, R"({"logoffType":0})");
  EXPECT_FALSE(connector->isConnected());
}

// A picture change without a picture is said for a messenger buddy only: a
// phone number (a call's other side) or an address-book entry has none to
// lose, and its line would tell the person nothing.
TEST_F(MessengerEndToEnd, APictureNoneIsSaidOnlyForABuddy) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); })) << transcript();
  auto& center = fnd::NotificationCenter::defaultCenter();
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, {},
              model::VLIdentityTelephone::identityWithIdentifier("15550100"));
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, {},
              model::VLIdentityKIM::identityWithIdentifier("dave"));
  EXPECT_TRUE(said("picture of dave: none")) << transcript();
  std::istringstream lines(transcript());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("picture of ", 0) == 0 && line.size() > 6 && line.compare(line.size() - 6, 6, ": none") == 0) {
      EXPECT_EQ(line, "picture of dave: none");
    }
  }
}

TEST_F(MessengerEndToEnd, ADoubleOffTheNetworkChangesNothingAndItsQueueArrivesOnceAfter) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  const std::string seq = savedSeq();
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();

  messenger_->suspend();
  messenger_->advanceClock(std::chrono::seconds(60));  // carol changes while the double is away
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
    advance(fnd::Ms(33'000));
    // The refused poll fails and the next one is scheduled; nothing is lost.
    ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
    EXPECT_TRUE(backend->isConnected());
    EXPECT_EQ(savedSeq(), seq);
  }
  EXPECT_FALSE(said("presence: carol is busy \"In a meeting\""));

  ASSERT_TRUE(messenger_->resume());
  messenger_->clearRequests();
  pollOnce();
  auto polls = requestsTo("GET", "/v1/notifications");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].queryValues("seq"), std::vector<std::string>{seq}) << "the same sequence is asked again";
  ASSERT_TRUE(waitFor([&] { return said("presence: carol is busy \"In a meeting\""); }));
  pollOnce();
  std::lock_guard lock(linesMutex_);
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "presence: carol is busy \"In a meeting\""), 1) << "once";
}

TEST_F(MessengerEndToEnd, RestartWithFourteenDayCookiesResumesTheSavedSession) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  model::VLGroupController::korviMessengerGroup()->waitForWritePass();
  const std::string sid = messenger_->sessionId();
  const std::string seq = savedSeq();
  ASSERT_FALSE(seq.empty());
  endRun();

  messenger_->clearRequests();
  login_->clearRequests();
  advance(fnd::Ms(60'000));
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  EXPECT_EQ(login_->requestCount(), 0u) << "no token request";
  EXPECT_TRUE(requestsTo("POST", "/v1/session").empty()) << "no new log-in";
  auto polls = requestsTo("GET", "/v1/notifications");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].queryValues("sid"), std::vector<std::string>{sid});
  EXPECT_EQ(polls[0].queryValues("seq"), std::vector<std::string>{seq});
  // The buddy list had reached the store: it is not asked again.
  pollOnce();
  EXPECT_TRUE(requestsTo("GET", "/v1/contacts").empty());
}

// make run's next start: a new service on another port. The session saved
// against the old one is not resumed there; the stored sign-in logs in
// afresh and the chat with bob and its unread count are still there.
TEST_F(MessengerEndToEnd, ARestartAgainstAServiceElsewhereLogsInAfreshAndKeepsTheChats) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("unread: 1 in 1 chats") || said("unread: 2 in 1 chats"); }));
  endRun();

  messenger_ = std::make_unique<MessengerDouble>();
  messenger_->playDemo();
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); })) << transcript();
  EXPECT_FALSE(requestsTo("POST", "/v1/session").empty()) << "a new log-in";
  ASSERT_TRUE(waitFor([&] {
    auto chats = messaging::VLChatController::sharedController();
    for (const auto& chat : chats->chats())
      if (auto remote = chat->remoteIdentity(); remote && remote->rawID() == "bob") return chat->numberOfUnreadMessages() >= 2;
    return false;
  })) << transcript();
}

TEST_F(MessengerEndToEnd, ABuddyListNotYetStoredAtTheEndIsAskedWholeAtTheNextStart) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("  bob in Friends: offline"); }));
  // Ended before the group's write-behind delay passed.
  ASSERT_TRUE(model::VLGroupController::korviMessengerGroup()->hasPendingWrites());
  endRun();
  EXPECT_FALSE(base::VLAppPreferences::sharedPreferences()->contactSyncStatus());

  messenger_->clearRequests();
  run();
  ASSERT_TRUE(waitFor([&] { return !requestsTo("GET", "/v1/contacts").empty(); }));
  EXPECT_TRUE(requestsTo("POST", "/v1/session").empty()) << "the session resumed";
  auto fields = requestsTo("GET", "/v1/contacts")[0].queryValues("fields");
  for (const char* field : {"+groups", "+addressbook", "+presence", "+clientcap"})
    EXPECT_NE(std::find(fields.begin(), fields.end(), field), fields.end()) << field;
}

TEST_F(MessengerEndToEnd, RestartWithOneDayCookiesLogsInWithTheStoredToken) {
  startLoginDouble(kDay);
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  const std::string seq = savedSeq();
  endRun();

  messenger_->clearRequests();
  login_->clearRequests();
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  EXPECT_EQ(loginRequests("/config/pwtoken_get"), 0u) << "no password sent again";
  EXPECT_EQ(loginRequests("/config/pwtoken_login"), 1u) << "the stored token logs in";
  auto sessions = requestsTo("GET", "/v1/session");
  ASSERT_FALSE(sessions.empty());
  EXPECT_TRUE(sessions[0].queryValues("c").empty()) << "the crumb check asks without a crumb";
  EXPECT_TRUE(requestsTo("POST", "/v1/session").empty());
  auto polls = requestsTo("GET", "/v1/notifications");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].queryValues("seq"), std::vector<std::string>{seq});
}

TEST_F(MessengerEndToEnd, StopWhileTheBuddyListIsConvertedEndsClean) {
  for (int i = 0; i < 2000; ++i) {
    messenger_double::Buddy buddy;
    buddy.id = "buddy" + std::to_string(i);
    buddy.groups = {"Group" + std::to_string(i % 7)};
    messenger_->addBuddy(buddy);
  }
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  // The conversion thread has started with the log-in reply; the program
  // stops and its process-wide objects go while it may still run.
  std::weak_ptr<messaging::VLConnectorIMKorvi> connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
  endRun();
  // The thread finishes on what it holds (nothing it used is freed under it)
  // and then lets go of the connector.
  EXPECT_TRUE(waitFor([&] { return connector.expired(); }));
}

}  // namespace
