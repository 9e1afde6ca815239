// The conversation screen's answers to an add request: who is accepted,
// denied or blocked, the contact made for a stranger and the group chosen.
#include <gtest/gtest.h>

#include "chat/vl_chat_view.h"
#include "model/vl_instant_message_authorization.h"
#include "support/chat_screen_fixture.h"

namespace chat {
namespace {

using testing::ChatScreenTest;

std::string textIn(const fnd::Dict& info, const char* key) {
  const auto* value = info.find(key);
  const auto* text = value ? value->asString() : nullptr;
  return text ? *text : std::string("<none>");
}

class AddRequestAnswerTest : public ChatScreenTest {
 protected:
  void request(const std::string& first, const std::string& last) {
    chat->setAuthorizationRequest(nullptr);  // a conversation keeps its first request
    chat->setAuthorizationRequest(
        model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName("hi", bob, me, first,
                                                                                                  last));
  }
};

TEST_F(AddRequestAnswerTest, AcceptingAStrangerMakesAContactNamedByTheRequest) {
  struct Case {
    const char* first;
    const char* last;
    const char* displayName;
    const char* firstKey;
    const char* lastKey;
  };
  for (const Case c : {Case{"Ann", "Lee", "Ann Lee", "Ann", "Lee"}, Case{"Ann", "", "Ann", "Ann", "<none>"},
                       Case{"", "Lee", "Lee", "<none>", "Lee"}, Case{"", "", "bob", "<none>", "<none>"}}) {
    SCOPED_TRACE(c.displayName);
    createdContacts.clear();
    addedBuddies.clear();
    requestLog.clear();
    buddy = false;
    request(c.first, c.last);
    auto screen = show();
    screen->userWasAccepted();
    // Stops the test before the element at index 0 is read from an empty vector.
    ASSERT_EQ(createdContacts.size(), 1u);
    EXPECT_EQ(createdContacts[0].first, "bob");
    EXPECT_EQ(textIn(createdContacts[0].second, "vlci_displayName"), c.displayName);
    EXPECT_EQ(textIn(createdContacts[0].second, "vlci_firstName"), c.firstKey);
    EXPECT_EQ(textIn(createdContacts[0].second, "vlci_lastName"), c.lastKey);
    ASSERT_EQ(addedBuddies.size(), 1u);
    EXPECT_EQ(textIn(addedBuddies[0].second, "KMServiceFirstNameKey"), c.firstKey);
    EXPECT_EQ(textIn(addedBuddies[0].second, "KMServiceLastNameKey"), c.lastKey);
    // The log is compared as a whole, so the accept has to come before the removal and neither may
    // happen twice.
    EXPECT_EQ(requestLog, (std::vector<std::string>{"accept bob as me", "remove bob"}));
  }
}

TEST_F(AddRequestAnswerTest, TheAddContactBarFollowsTheAnswerBeforeTheBuddyListDoes) {
  // The buddy list has yet to bring the requester in either case.
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "declined");
    buddy = false;
    request("Bob", "");
    auto screen = show();
    if (accept)
      screen->userWasAccepted();
    else
      screen->userWasDeclined();
    // The answered request leaves the conversation, as the chat controller does.
    chat->setAuthorizationRequest(nullptr);
    // Gives work the screen does later a second to run before the bar is looked up.
    driver->advance(1);
    const bool bar = screen->chatView()->viewWithTag(VLChatView::kActionsViewTag) != nullptr;
    // After an accept the bar stays away although bob is not on the buddy list yet; after a
    // decline he is still a stranger, so it is there.
    EXPECT_EQ(bar, !accept);
  }
}

TEST_F(AddRequestAnswerTest, AcceptingPutsTheRequesterInFriendsOrTheFirstGroup) {
  struct Case {
    const char* name;
    // The set iterates in sorted order, so the first group is the alphabetical one: Work, Family
    // and Zoo give "Family".
    std::set<std::string> groups;
    const char* expected;
  };
  for (const Case& c : {Case{"no groups", {}, "bob to Friends"},
                        Case{"Friends among others", {"Work", "Friends", "Family"}, "bob to Friends"},
                        Case{"no Friends", {"Work", "Family", "Zoo"}, "bob to Family"}}) {
    SCOPED_TRACE(c.name);
    addedBuddies.clear();
    groupNames = c.groups;
    buddy = false;
    request("Ann", "Lee");
    auto screen = show();
    screen->userWasAccepted();
    ASSERT_EQ(addedBuddies.size(), 1u);
    EXPECT_EQ(addedBuddies[0].first, c.expected);
  }
}

TEST_F(AddRequestAnswerTest, AcceptingAKnownBuddyOnlyAccepts) {
  // With both flags set there is no contact or buddy left to make, yet the request itself is still
  // accepted and removed.
  knownContact = true;
  buddy = true;
  request("Ann", "Lee");
  auto screen = show();
  screen->userWasAccepted();
  EXPECT_TRUE(createdContacts.empty());
  EXPECT_TRUE(addedBuddies.empty());
  EXPECT_EQ(requestLog, (std::vector<std::string>{"accept bob as me", "remove bob"}));
}

TEST_F(AddRequestAnswerTest, DecliningAndBlockingDenyTheRequest) {
  struct Case {
    const char* name;
    bool withRequest;
    bool block;
    std::vector<std::string> log;
  };
  // The deny comes before the block and the removal is last. Without a request the deny and the
  // block both drop out.
  for (const Case& c : {Case{"decline", true, false, {"deny bob as me", "remove bob"}},
                        Case{"block", true, true, {"deny bob as me", "block bob", "remove bob"}},
                        Case{"decline without request", false, false, {"remove bob"}},
                        Case{"block without request", false, true, {"remove bob"}}}) {
    SCOPED_TRACE(c.name);
    requestLog.clear();
    chat->setAuthorizationRequest(nullptr);
    if (c.withRequest) request("", "");
    auto screen = show();
    if (c.block)
      screen->userWasBlocked();
    else
      screen->userWasDeclined();
    EXPECT_EQ(requestLog, c.log);
    // A contact created with a short delay would show up by now, so the check below covers late
    // work too.
    driver->advance(0.1);
    EXPECT_TRUE(createdContacts.empty());
  }
}

TEST_F(AddRequestAnswerTest, AcceptingWithoutARequestOnlyRemovesIt) {
  auto screen = show();
  screen->userWasAccepted();
  EXPECT_EQ(requestLog, std::vector<std::string>{"remove bob"});
  EXPECT_TRUE(addedBuddies.empty());
}

}  // namespace
}  // namespace chat
