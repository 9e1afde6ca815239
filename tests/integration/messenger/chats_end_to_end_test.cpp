// Conversations end to end: the program's chat controller, sound set and
// backend against the messenger double. Bob's greeting opens a chat; sending,
// buzzing, failing and resending, delivery errors, offline messages, an SMS
// to bob's mobile, acknowledging and an add request; then a restart on the
// same home brings the chats, their counts, history and the request back.
#include <set>

#include "end_to_end_fixture.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_chat_delegate.h"
#include "model/vl_identity_telephone.h"

namespace {

using namespace messenger_e2e;
using messaging::VLChatController;
using model::VLChatPtr;

// The line the program reports when bob's greeting arrives. The text after "message from bob: " is
// the message itself, and the first test compares bob's chat with that same text, so the two
// literals must change together.
constexpr const char* kGreeting = "message from bob: Hi there! Good to see you online.";

// The conversation screen's place: records the errors it is handed.
struct RecordingChatScreen : model::VLChatDelegate {
  void handleError(const fnd::ErrorPtr& error) override { errors.push_back(error); }
  void didUpdateContactWithContact(const model::VLContactPtr&, const model::VLContactPtr&) override {}
  bool willUpdateContactWithContact(const model::VLContactPtr&, const model::VLContactPtr&) override { return true; }
  void didUpdateLocalIdentityTo(const model::VLIdentityPtr&) override {}
  bool willUpdateLocalIdentityTo(const model::VLIdentityPtr&) override { return true; }
  void displayDocumentForMessageFromPoint(const model::VLInstantMessagePtr&, ui::Point) override {}
  void chatDidReceiveDismissAuthorizationRequestWithStatus(model::VLChat&, const model::VLInstantMessageAuthorizationPtr&,
                                                           int32_t) override {}
  void chatDidReceiveAuthorizationRequest(model::VLChat&, const model::VLInstantMessageAuthorizationPtr&) override {}
  void chatDidReceiveFileTransferInvite(model::VLChat&, const model::VLInstantMessageDocumentPtr&) override {}
  void chatDidAddMessage(model::VLChat&, const model::VLInstantMessagePtr&) override {}

  // Kept in order of arrival, so a test can wait until the list is no longer empty and then read
  // errors[0] as the first error this screen was handed.
  std::vector<fnd::ErrorPtr> errors;
};

// The helpers look at a conversation from three sides: the chat controller's chats give what is
// shown, lines_ gives what the program reported, and the messenger double's recorded requests give
// what was sent. Helpers that touch lines_ take linesMutex_ first, and a new one must do the same.
// Chats are looked up afresh through the shared controller, so chatWith and textsOf work in a
// second run too.
class ChatsEndToEnd : public MessengerEndToEnd {
 protected:
  using Json = messenger_double::Json;

  static VLChatPtr chatWith(const std::string& rawID) {
    for (const VLChatPtr& chat : VLChatController::sharedController()->chats()) {
      // A chat without a remote IM identity is skipped instead of dereferenced. When nothing
      // matches the result is null, which lets a waitFor condition call this repeatedly until the
      // chat exists.
      if (auto remote = chat->remoteIdentityIM(); remote && remote->rawID() == rawID) return chat;
    }
    return nullptr;
  }
  // The texts of a chat's messages, oldest first (the history placeholder skipped).
  static std::vector<std::string> textsOf(const VLChatPtr& chat) {
    std::vector<std::string> texts;
    if (!chat) return texts;
    // A null chat has already returned an empty list. Null entries in the list are left out, so
    // positions in the result can differ from positions in instantMessages().
    for (const auto& message : chat->instantMessages())
      if (message) texts.push_back(message->text());
    return texts;
  }
  size_t linesStartingWith(const std::string& prefix) {
    std::lock_guard lock(linesMutex_);
    // rfind with start position 0 can match only at the beginning of the line, so this is a
    // "starts with" test that does not search the rest.
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }
  size_t linesEqual(const std::string& text) {
    std::lock_guard lock(linesMutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), text));
  }
  std::vector<std::string> soundsSaid() {
    std::lock_guard lock(linesMutex_);
    std::vector<std::string> sounds;
    // "sound: " is 7 characters long, so "sound: buzz" yields "buzz". The order of the lines is
    // kept, because the tests check which sound came first.
    for (const std::string& line : lines_)
      if (line.rfind("sound: ", 0) == 0) sounds.push_back(line.substr(7));
    return sounds;
  }
  void clearLines() {
    std::lock_guard lock(linesMutex_);
    lines_.clear();
  }
  // A message of bob's as the service sends it, with an id and a server time.
  Json bobSays(const std::string& text, const std::string& id, int64_t timeStamp) const {
    // The id travels as msgContext. Calling this twice with the same id, as the duplicate tests
    // do, describes one message delivered twice, while a new message needs an id of its own.
    return Json{{"sender", "bob"},  {"network", "korvi"},   {"receiver", "ann"},
                {"msg", text},      {"msgContext", id},     {"timeStamp", timeStamp}};
  }
  // Signs in and waits until bob's greeting has opened his chat.
  VLChatPtr signInUntilGreeted() {
    run();
    // A timeout is recorded as a failure but does not stop here, because a fatal assertion cannot
    // be used in a function that returns a value. The caller may therefore get null and has to
    // assert on the chat.
    EXPECT_TRUE(waitFor([&] { return said(kGreeting); })) << transcript();
    fnd::RunLoop::main().runFor(fnd::Ms(0));  // the summary is posted when idle
    return chatWith("bob");
  }
  size_t postsTo(const std::string& path) { return requestsTo("POST", path).size(); }
};

// The stages build on one another. Bob's unread count goes from 1 (greeting) to 2 ("Only once"),
// to 0 when the chat is read, and to 1 again ("Still there?"); the archive check at the end names
// the texts gathered on the way. A stage added in the middle has to fit these later numbers.
TEST_F(ChatsEndToEnd, ConversationsWithBobThenARestartOnTheSameHome) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Declared before the observer handle, so it is destroyed after it: the callback holds a
  // reference to this vector.
  std::vector<model::VLInstantMessagePtr> failedMessages;
  fnd::ObserverHandle failed(center, center.addObserver(messaging::kVLBackendIMKorviSendIMFailure, nullptr,
                                                        [&](const fnd::Notification& n) {
                                                          if (auto m = n.userInfo.get("message")
                                                                           .asObjectOf<model::VLInstantMessage>())
                                                            failedMessages.push_back(m);
                                                        }));

  // Bob's greeting opens a chat with one unread message, one summary and the
  // receive sound.
  VLChatPtr bob = signInUntilGreeted();
  ASSERT_TRUE(bob) << transcript();
  EXPECT_EQ(bob->numberOfUnreadMessages(), 1u);
  EXPECT_EQ(textsOf(bob), std::vector<std::string>{"Hi there! Good to see you online."});
  EXPECT_EQ(linesStartingWith("unread: "), 1u) << transcript();
  EXPECT_TRUE(said("unread: 1 in 1 chats")) << transcript();
  auto sounds = soundsSaid();
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "message received"), 1);
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "buzz"), 0);
  auto controller = VLChatController::sharedController();

  // One message delivered twice (same id, two polls) is shown once.
  messenger_->queueNotification("message", bobSays("Only once", "m-1", 1'700'000'000));
  pollOnce();
  messenger_->queueNotification("message", bobSays("Only once", "m-1", 1'700'000'000));
  pollOnce();
  // Both deliveries are reported as lines, although the chat keeps one message. Waiting for the
  // second line matters, since a check after the first would find one copy even if the repeat were
  // still to come.
  ASSERT_TRUE(waitFor([&] { return linesEqual("message from bob: Only once") == 2; })) << transcript();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  auto texts = textsOf(bob);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Only once"), 1);
  EXPECT_EQ(bob->numberOfUnreadMessages(), 2u);

  // "hi" and a buzz go to bob from his conversation screen: the buzz sound
  // before the send sound.
  auto screen = std::make_shared<RecordingChatScreen>();
  bob->setDelegate(screen);
  // Drops the greeting's sounds, so that the first three sounds read below belong to the two
  // sends.
  clearLines();
  controller->sendMessageTextForChatAsSMS("hi", bob, false);
  controller->sendMessageTextForChatAsSMS("<ding>", bob, false);
  ASSERT_TRUE(waitFor([&] { return postsTo("/v1/message/korvi/bob") == 2; }));
  auto posts = requestsTo("POST", "/v1/message/korvi/bob");
  EXPECT_NE(posts[0].body.find("\"hi\""), std::string::npos) << posts[0].body;
  EXPECT_NE(posts[1].body.find("<ding>"), std::string::npos) << posts[1].body;
  sounds = soundsSaid();
  // Fatal, because the next check forms begin() + 3, which is invalid on a shorter list. Two sends
  // make three sounds: "hi" gives "message sent", and "<ding>" gives "buzz" and then "message
  // sent".
  ASSERT_GE(sounds.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sounds.begin(), sounds.begin() + 3),
            (std::vector<std::string>{"message sent", "buzz", "message sent"}));
  texts = textsOf(bob);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), (std::vector<std::string>{"hi", "<ding>"}));

  // Three 500 answers fail the message; the resend goes once and the chat
  // keeps one copy.
  messenger_->script("POST", "/v1/message/korvi/bob", {500, "{}"}, 3);
  // Taken before the send, so the checks count from here. With the two posts above it is 2: the
  // message has failed at 5 posts, and the resend makes 6. The three scripted 500 answers are used
  // up by then, so the resend gets the double's usual answer.
  const size_t before = postsTo("/v1/message/korvi/bob");
  controller->sendMessageTextForChatAsSMS("retry me", bob, false);
  ASSERT_TRUE(waitFor([&] { return !failedMessages.empty(); })) << transcript();
  EXPECT_EQ(postsTo("/v1/message/korvi/bob"), before + 3);
  controller->resendFailedMessages({failedMessages.front()});
  ASSERT_TRUE(waitFor([&] { return postsTo("/v1/message/korvi/bob") == before + 4; }));
  // The wait above ends as soon as the fourth post is seen. Running on for 200 ms gives a surplus
  // post time to appear before the exact count is checked.
  fnd::RunLoop::main().runFor(fnd::Ms(200));
  EXPECT_EQ(postsTo("/v1/message/korvi/bob"), before + 4) << "sent once";
  EXPECT_EQ(failedMessages.size(), 1u);
  texts = textsOf(bob);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "retry me"), 1);
  // Bob's chat has no screen when error 36 arrives, and the error is looked for among the alerts.
  // The SMS chat further down does have a screen when error 16 arrives, and there the error is
  // read from the screen.
  bob->setDelegate({});

  // Error 36 on a message to bob is an alert.
  messenger_->queueNotification("message", Json{{"sender", "bob"}, {"network", "korvi"}, {"errorCode", 36}});
  pollOnce();
  ASSERT_TRUE(waitFor([&] {
    return said("alert: Message Limit Exceeded: You cannot send any more messages until your friend responds.");
  })) << transcript();

  // An SMS to bob's mobile posts to the number without "+"; SMS error 16
  // reaches the SMS chat's screen, naming the number.
  std::string mobile;
  ASSERT_TRUE(waitFor([&] {
    auto contact = model::VLContactController::sharedController()->coalescedContactWithIdentity(bob->remoteIdentityIM());
    // Until the buddy list has supplied the contact there may be none, so this counts as "not yet"
    // and the wait goes on.
    if (!contact) return false;
    for (const auto& number : contact->phoneNumbers())
      if (number->isMobile()) mobile = number->rawID();
    return !mobile.empty();
  })) << "bob's mobile number from the buddy list";
  // The last argument makes this an SMS: the text is sent from bob's IM chat but posted to his
  // number, and it belongs to a separate chat found below by the telephone identity.
  controller->sendMessageTextForChatAsSMS("text me", bob, true);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& request : messenger_->requests())
      if (request.method == "POST" && request.decodedPath().rfind("/v1/message/sms/", 0) == 0) return true;
    return false;
  })) << transcript();
  std::string smsPath;
  for (const auto& request : messenger_->requests())
    if (request.method == "POST" && request.decodedPath().rfind("/v1/message/sms/", 0) == 0) smsPath = request.decodedPath();
  EXPECT_EQ(smsPath, "/v1/message/sms/14155550100") << "bob's mobile is " << mobile;
  VLChatPtr smsChat = controller->chatWithIdentity(model::VLIdentityTelephone::identityWithIdentifier(mobile));
  ASSERT_TRUE(smsChat);
  // A fresh recorder starts with no errors, so errors[0] can only come from the SMS chat.
  screen = std::make_shared<RecordingChatScreen>();
  smsChat->setDelegate(screen);
  messenger_->queueNotification("sms", Json{{"sender", "14155550100"}, {"errorCode", 16}});
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return !screen->errors.empty(); })) << transcript();
  EXPECT_EQ(screen->errors[0]->code(), 16);
  EXPECT_NE(screen->errors[0]->localizedDescription().find("14155550100"), std::string::npos)
      << screen->errors[0]->localizedDescription();
  smsChat->setDelegate({});

  // Offline messages arrive in the order of their server times.
  messenger_->queueNotification(
      "offlineMessage",
      Json{{"messages", Json::array({Json{{"message", bobSays("second, later", "off-2", 1'700'000'200)}},
                                     Json{{"message", bobSays("first, earlier", "off-1", 1'700'000'100)}}})}});
  pollOnce();
  // The later message is queued first in the batch, so arrival order alone would put it ahead. In
  // server-time order it comes last (1,700,000,200 against 1,700,000,100), which makes its line
  // the one to wait for.
  ASSERT_TRUE(waitFor([&] { return said("message from bob: second, later"); })) << transcript();
  texts = textsOf(bob);
  auto first = std::find(texts.begin(), texts.end(), "first, earlier");
  auto second = std::find(texts.begin(), texts.end(), "second, later");
  ASSERT_TRUE(first != texts.end() && second != texts.end());
  EXPECT_LT(first - texts.begin(), second - texts.begin()) << "in server-time order";

  // Reading bob's chat acknowledges his conversation.
  const uint32_t unreadBeforeReading = bob->numberOfUnreadMessages();
  // The count has to be above zero here, or finding zero after the reading would prove nothing.
  EXPECT_GT(unreadBeforeReading, 0u);
  controller->markUnreadMessagesAsReadInChat(bob);
  ASSERT_TRUE(waitFor([&] { return postsTo("/v1/messages") >= 1; }));
  auto acks = requestsTo("POST", "/v1/messages");
  EXPECT_EQ(acks[0].queryValues("action"), std::vector<std::string>{"ack-conv"});
  EXPECT_NE(acks[0].body.find("\"bob\""), std::string::npos) << acks[0].body;
  EXPECT_EQ(bob->numberOfUnreadMessages(), 0u);

  // A message after reading, then an add request from erin.
  messenger_->queueNotification("message", bobSays("Still there?", "m-2", 1'700'000'300));
  messenger_->queueNotification("buddyAuthorize", Json{{"sender", "erin"},
                                                       {"network", "korvi"},
                                                       {"receiver", "ann"},
                                                       {"authState", 0},
                                                       {"fname", "Erin"},
                                                       {"lname", "Ek"},
                                                       {"msg", "Add me?"}});
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return chatWith("erin") && chatWith("erin")->authorizationRequest(); })) << transcript();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(controller->addBuddyRequestChats().size(), 1u);
  const std::vector<std::string> history = textsOf(bob);
  const uint32_t bobUnread = bob->numberOfUnreadMessages();
  EXPECT_EQ(bobUnread, 1u);
  const std::string lastText = history.back();
  EXPECT_EQ(lastText, "Still there?");
  // Chats are compared by unique ID because the restart makes new chat objects, and as a set
  // because their order is not part of the check.
  std::set<std::string> chatIDs;
  for (const auto& chat : controller->chats()) chatIDs.insert(chat->uniqueID());

  // A restart on the same home: the chats, their last texts, unread counts,
  // history and the one add request.
  bob.reset();
  smsChat.reset();
  controller.reset();
  failedMessages.clear();
  endRun();
  messenger_->clearRequests();
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); })) << transcript();
  controller = VLChatController::sharedController();
  std::set<std::string> reloaded;
  for (const auto& chat : controller->chats()) reloaded.insert(chat->uniqueID());
  EXPECT_EQ(reloaded, chatIDs);
  VLChatPtr again = chatWith("bob");
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->lastIncomingMessage());
  EXPECT_EQ(again->lastIncomingMessage()->text(), lastText);
  EXPECT_EQ(again->numberOfUnreadMessages(), bobUnread);
  // The limit of 100 is well above the eight texts expected, so none is cut off. "text me" is not
  // among them, since it went out as an SMS.
  auto archived = controller->archivedInstantMessagesForChatSinceDateWithMax(again, std::nullopt, 100);
  std::vector<std::string> archivedTexts;
  for (auto it = archived.rbegin(); it != archived.rend(); ++it) archivedTexts.push_back((*it)->text());
  for (const char* text : {"Hi there! Good to see you online.", "Only once", "hi", "<ding>", "retry me",
                           "first, earlier", "second, later", "Still there?"})
    EXPECT_EQ(std::count(archivedTexts.begin(), archivedTexts.end(), text), 1) << text << ::testing::PrintToString(archivedTexts);
  EXPECT_EQ(controller->addBuddyRequestChats().size(), 1u);

  // The same request sent again is still one.
  messenger_->queueNotification("buddyAuthorize", Json{{"sender", "erin"},
                                                       {"network", "korvi"},
                                                       {"receiver", "ann"},
                                                       {"authState", 0},
                                                       {"fname", "Erin"},
                                                       {"msg", "Add me?"}});
  pollOnce();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(controller->addBuddyRequestChats().size(), 1u);
  // A count is never -1, so the value 1 below can only have come from the notification. The
  // summary is posted when idle, which is why the run loop has to turn after the update is
  // requested.
  int64_t requests = -1;
  fnd::ObserverHandle summary(center, center.addObserver(messaging::kVLChatUnreadMessageSummaryNotification, nullptr,
                                                         [&](const fnd::Notification& n) {
                                                           requests = n.userInfo.get("addRequestCount").toInteger();
                                                         }));
  controller->updateUnreadMessageCount();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(requests, 1);
  again.reset();
  controller.reset();
}

// The service delivers a message (one id) to one session and again to the
// next, after a sign-out and a sign-in: the conversation shows it once and
// counts it unread once.
TEST_F(ChatsEndToEnd, OneMessageDeliveredToTwoSessionsIsShownOnce) {
  VLChatPtr bob = signInUntilGreeted();
  ASSERT_TRUE(bob) << transcript();
  messenger_->queueNotification("message", bobSays("Seen once", "two-sessions-1", 1'700'000'000));
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Seen once"); })) << transcript();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // The baseline for the last check: it already includes the greeting and the first "Seen once".
  const uint32_t unread = bob->numberOfUnreadMessages();
  bob.reset();

  messaging::VLBackendIMKorvi::sharedBackend()->signOutWithType(0);
  // The sign-out has to reach the service before the run is ended, so that the next sign-in really
  // opens another session.
  ASSERT_TRUE(waitFor([&] { return !requestsTo("DELETE", "/v1/session").empty(); })) << transcript();
  endRun();
  clearLines();
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); })) << transcript();
  // The repeat is queued ahead of the new message, so waiting for "And this" gives the repeat its
  // turn as well.
  messenger_->queueNotification("message", bobSays("Seen once", "two-sessions-1", 1'700'000'000));
  messenger_->queueNotification("message", bobSays("And this", "two-sessions-2", 1'700'000'100));
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: And this"); })) << transcript();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  bob = chatWith("bob");
  ASSERT_TRUE(bob);
  auto archived = VLChatController::sharedController()->archivedInstantMessagesForChatSinceDateWithMax(
      bob, std::nullopt, 100);
  std::vector<std::string> stored;
  for (const auto& message : archived) stored.push_back(message->text());
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "Seen once"), 1) << ::testing::PrintToString(stored);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "And this"), 1) << ::testing::PrintToString(stored);
  const auto shown = textsOf(bob);
  // At most one, not exactly one: after a restart the list in memory need not hold the older
  // message, while the archive above must hold it once.
  EXPECT_LE(std::count(shown.begin(), shown.end(), "Seen once"), 1) << ::testing::PrintToString(shown);
  // With 2 unread in the first session this expects 3; counting the repeat again would make it 4.
  EXPECT_EQ(bob->numberOfUnreadMessages(), unread + 1) << "the new message alone";
}

}  // namespace
