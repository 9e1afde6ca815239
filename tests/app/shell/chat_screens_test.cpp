// The navigation stack the chat controller brings conversations forward on:
// conversation screens stand for themselves, other screens through one
// stand-in each, so the controller's comparisons and pops reach the right
// controller; the stack's changes go to the navigation controller.
#include "shell/chat_screens.h"

#include <gtest/gtest.h>

#include "chat_screen_stand_in.h"

namespace shell {
namespace {

using messaging::VLChatScreenPtr;

using FakeConversation = testsupport::ChatScreenStandIn;

class ChatNavigationStack : public ::testing::Test {
 protected:
  std::shared_ptr<ui::ViewController> list = std::make_shared<ui::ViewController>();
  std::shared_ptr<ui::NavigationController> nc = ui::NavigationController::create(list);
  VLChatNavigationStack stack;
  ChatNavigationStack() { stack.setNavigation(nc); }
};

TEST_F(ChatNavigationStack, OtherScreensKeepOneStandInAndConversationsStandForThemselves) {
  auto conversation = std::make_shared<FakeConversation>(nullptr);
  stack.push(conversation, false);
  const auto first = stack.viewControllers();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first[0]->isChatScreen());
  EXPECT_EQ(first[0], stack.viewControllers()[0]) << "the same stand-in each time";
  EXPECT_EQ(first[1], conversation);
  EXPECT_EQ(stack.controllerFor(first[0]), list);
  EXPECT_EQ(stack.topViewController(), conversation);

  stack.popToViewController(first[0], false);
  EXPECT_EQ(nc->topViewController(), list);
  EXPECT_EQ(stack.controllerFor(nullptr), nullptr);
  EXPECT_EQ(stack.controllerFor(std::make_shared<FakeConversation>(nullptr))->navigationController(), nullptr);
}

TEST_F(ChatNavigationStack, ReplacingAnEntryAndPoppingToRootReachTheController) {
  auto a = std::make_shared<FakeConversation>(nullptr), b = std::make_shared<FakeConversation>(nullptr);
  stack.push(a, false);
  auto entries = stack.viewControllers();
  entries[1] = b;  // a swipe replaces the entry with a new screen
  entries.push_back(a);
  stack.setViewControllers(entries);
  EXPECT_EQ(nc->viewControllers(), (std::vector<std::shared_ptr<ui::ViewController>>{list, b, a}));
  stack.popToRoot(false);
  EXPECT_EQ(nc->viewControllers(), (std::vector<std::shared_ptr<ui::ViewController>>{list}));
}

TEST_F(ChatNavigationStack, ANavigationThatIsGoneAnswersEmpty) {
  VLChatNavigationStack orphan;
  {
    auto gone = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    orphan.setNavigation(gone);
  }
  EXPECT_TRUE(orphan.viewControllers().empty());
  orphan.push(std::make_shared<FakeConversation>(nullptr), false);  // nothing to push on, no crash
  orphan.popToRoot(false);
}

}  // namespace
}  // namespace shell
