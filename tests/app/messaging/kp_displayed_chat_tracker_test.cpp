// The displayed-conversation tracker: leaving a conversation closes it on the
// service only when a newer message of the other side arrived while it was
// shown.
#include "messaging/kp_displayed_chat_tracker.h"

#include <gtest/gtest.h>

#include "support/chat_fixture.h"

namespace messaging {
namespace {

using model::VLChatPtr;

class DisplayedChatTrackerTest : public testing::ChatControllerTest {
 protected:
  // A message into the chat at the given date (seconds since 2001).
  void arrive(const VLChatPtr& chat, double date, bool local = false, bool echo = false) {
    auto message = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(
        "m", local ? testing::kim("ann") : testing::kim("bob"), local ? testing::kim("bob") : testing::kim("ann"),
        local, echo, std::nullopt);
    message->setDate(fnd::Date{date});
    chat->addInstantMessage(message, false);
  }
  // A conversation with bob that only the test holds.
  VLChatPtr bobChat() {
    return model::VLChat::chatAsIdentityToRemoteIdentity(testing::kim("ann"), contact(testing::kim("bob")));
  }
  KPDisplayedChatTracker tracker{[this](const VLChatPtr& chat) { closed.push_back(chat); }};
  std::vector<VLChatPtr> closed;
};

TEST_F(DisplayedChatTrackerTest, LeavingClosesOnlyWhenTheOtherSideWroteWhileShown) {
  struct Case {
    const char* name;
    bool messageBefore;                       // bob wrote at 100 before it was shown
    std::optional<double> arrivesWhileShown;  // then something arrives at this date
    bool local, echo;
    bool closes;
  } cases[] = {
      {"nothing new", true, std::nullopt, false, false, false},
      {"bob writes again", true, 200, false, false, true},
      {"a message dated no later", true, 100, false, false, false},
      {"the user's own message is last", true, 200, true, false, false},
      {"an echo from another endpoint is last", true, 200, false, true, false},
      {"the first message ever arrives", false, 200, false, false, true},
      {"still no message", false, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed.clear();
    VLChatPtr chat = bobChat();
    if (c.messageBefore) arrive(chat, 100);
    tracker.didShowChat(chat);
    EXPECT_EQ(tracker.displayedChat(), chat);
    EXPECT_EQ(tracker.lastMessageDate().has_value(), c.messageBefore);
    if (c.arrivesWhileShown) arrive(chat, *c.arrivesWhileShown, c.local, c.echo);
    tracker.didCloseChat();
    EXPECT_EQ(closed, c.closes ? std::vector<VLChatPtr>{chat} : std::vector<VLChatPtr>{});
    EXPECT_FALSE(tracker.displayedChat());
    EXPECT_FALSE(tracker.lastMessageDate());
  }
}

TEST_F(DisplayedChatTrackerTest, NothingHeldNothingSentAndNullIsIgnored) {
  tracker.didCloseChat();
  tracker.didShowChat(nullptr);
  EXPECT_FALSE(tracker.displayedChat());
  tracker.didCloseChat();
  EXPECT_TRUE(closed.empty());

  // The conversation is not kept alive by the tracker.
  {
    VLChatPtr gone = bobChat();
    tracker.didShowChat(gone);
  }
  EXPECT_FALSE(tracker.displayedChat());
  tracker.didCloseChat();
  EXPECT_TRUE(closed.empty());
}

// The default path: the shared chat controller sends the close-conversation
// through its seam.
TEST_F(DisplayedChatTrackerTest, TheSharedControllerSendsTheClose) {
  VLChatController::setSharedSeams(seams, nullptr);
  auto shared = VLChatController::sharedController();
  VLChatPtr chat = shared->chatWithIdentity(testing::kim("bob"));
  ASSERT_TRUE(chat);
  KPDisplayedChatTracker plain;
  plain.didShowChat(chat);
  arrive(chat, 300);
  plain.didCloseChat();
  ASSERT_EQ(backend.closes.size(), 1u);
  EXPECT_EQ(backend.closes[0].first, std::vector<std::string>{"bob"});
  // Later tests of this process get the program's shared controller back.
  VLChatController::setSharedSeams(VLChatController::defaultSeams(), nullptr);
}

}  // namespace
}  // namespace messaging
