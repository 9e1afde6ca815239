// Where a sign-in leaves a person, end to end as the program composes it
// against the messenger double's demo: the first sign-in opens Contacts, a
// sign-in after a sign-out and a restart open the tab the person left, and
// neither plays the message sound again for what was already received
// (bob's greeting, erin's add request).
#include <gtest/gtest.h>

#include "end_to_end_fixture.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"

namespace {

class ReturnEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  // The tabs shown, and the index of the one selected then.
  int tabWhenShown() {
    if (!waitOn([&] { return launch_->showingTabs(); })) return -1;
    return launch_->delegate()->selectedTabIndex();
  }
  size_t messageSounds() {
    std::lock_guard lock(linesMutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), "sound: message received"));
  }
  // Waits until the program has polled twice more, the clock moving on: by
  // then the reply to the first of those polls, which carries what the
  // service sends after a log-in, has been handled.
  bool twoMorePolls() {
    const size_t before = requestsTo("GET", "/v1/notifications").size();
    return waitOn([&] {
      advance(fnd::Ms(1000));
      return requestsTo("GET", "/v1/notifications").size() >= before + 2;
    });
  }
  size_t addRequestsListed() { return messaging::VLChatController::sharedController()->addBuddyRequestChats().size(); }
  // Lets the program settle: polls served, summaries and their sounds out.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      advance(fnd::Ms(1000));
      driver_->advance(0.05);
    }
  }
};

TEST_F(ReturnEndToEnd, ASignInOpensTheTabLeftAndPlaysNoSoundForWhatWasReceived) {
  messenger_double::DemoScript script;
  script.addRequest = messenger_double::DemoScript::erinsRequest();
  messenger_->playDemo(script);
  run();
  EXPECT_EQ(tabWhenShown(), 0) << "a first sign-in opens Contacts";
  ASSERT_TRUE(waitOn([&] { return said("message from bob: Hi there! Good to see you online."); })) << saidStartingWith("");
  settle();
  ASSERT_GE(messageSounds(), 1u) << "bob's greeting and erin's request sound as they arrive";

  // Messages left, Sign Out, Sign In: Messages again, and no sound.
  launch_->delegate()->selectTabIndex(1);
  driver_->advance(0.5);
  clearLines();
  messaging::VLBackendIMKorvi::sharedBackend()->signOutWithType(0);
  signInOnTheScreen();
  EXPECT_EQ(tabWhenShown(), 1) << "the tab left at the sign-out";
  ASSERT_TRUE(waitOn([&] { return said(messenger::kSaidSignedIn); })) << saidStartingWith("");
  // The sign-out cleared the stored add requests: the service tells of erin's
  // again, and only then is it stored for the start below.
  ASSERT_TRUE(twoMorePolls()) << saidStartingWith("");
  ASSERT_TRUE(waitOn([&] { return addRequestsListed() == 1; })) << "erin's request, sent again";
  settle();
  EXPECT_EQ(messageSounds(), 0u) << saidStartingWith("sound: ");

  // Settings left at the quit: the next start opens it, again without a sound.
  launch_->delegate()->selectTabIndex(3);
  driver_->advance(0.5);
  endRun();
  runAsMakeRun();  // the kept session signs in again by itself
  EXPECT_EQ(tabWhenShown(), 3) << "the tab left at the quit";
  ASSERT_TRUE(waitOn([&] { return said(messenger::kSaidSignedIn); })) << saidStartingWith("");
  ASSERT_TRUE(twoMorePolls()) << saidStartingWith("");
  settle();
  EXPECT_EQ(messageSounds(), 0u) << saidStartingWith("sound: ");

  // A message that arrives now still sounds.
  messenger_->queueNotification("message", messenger_double::Json{{"sender", "bob"},
                                                                  {"network", "korvi"},
                                                                  {"receiver", "ann"},
                                                                  {"msg", "New one"},
                                                                  {"msgContext", "return-new-1"},
                                                                  {"timeStamp", 1'700'000'000}});
  ASSERT_TRUE(waitOn([&] {
    advance(fnd::Ms(1000));
    return said("message from bob: New one");
  })) << saidStartingWith("");
  settle();
  EXPECT_EQ(messageSounds(), 1u) << saidStartingWith("sound: ");
}

// erin's add request heard, her conversation opened and the request left
// unanswered: the service sends it again after a sign-out and a sign-in, and
// no sound plays for it.
TEST_F(ReturnEndToEnd, AnAddRequestReadButNotAnsweredPlaysNoSoundAfterASignIn) {
  messenger_double::DemoScript script;
  script.addRequest = messenger_double::DemoScript::erinsRequest();
  messenger_->playDemo(script);
  run();
  ASSERT_TRUE(waitOn([&] { return addRequestsListed() == 1; })) << saidStartingWith("");
  settle();
  ASSERT_GE(messageSounds(), 1u) << "erin's request sounds as it arrives";
  auto chats = messaging::VLChatController::sharedController();
  auto erin = chats->addBuddyRequestChats().front();
  chats->markUnreadMessagesAsReadInChat(erin);  // opened and read, not answered
  chats->updateUnreadMessageCount();
  erin.reset();
  chats.reset();
  settle();

  clearLines();
  messaging::VLBackendIMKorvi::sharedBackend()->signOutWithType(0);
  signInOnTheScreen();
  ASSERT_TRUE(waitOn([&] { return said(messenger::kSaidSignedIn); })) << saidStartingWith("");
  ASSERT_TRUE(twoMorePolls()) << saidStartingWith("");
  ASSERT_TRUE(waitOn([&] { return addRequestsListed() == 1; })) << "erin's request, sent again";
  settle();
  EXPECT_EQ(messageSounds(), 0u) << saidStartingWith("sound: ");
}

}  // namespace
