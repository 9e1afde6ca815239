// Bringing conversations forward: the phone's stack, swiping, and the pages of
// the tablet's container, with recording stand-ins for the screens and a
// manual clock for the tablet's 0.2 s step.
#include "messaging/vl_chat_controller.h"

#include <gtest/gtest.h>

#include "support/chat_fixture.h"

namespace messaging {
namespace {

using model::VLChatPtr;
using testing::kim;

// A screen on a stack: a conversation screen when it has a chat.
class FakeScreen : public VLChatScreen {
 public:
  FakeScreen(VLChatPtr c, int32_t m, bool isChat = true) : chat_(std::move(c)), mode(m), isChat_(isChat) {}
  model::VLChatPtr chat() const override { return chat_; }
  bool isChatScreen() const override { return isChat_; }
  void setupNetworkSelector() override { ++networkSetups; }
  void updateNetworkSelector() override { ++networkUpdates; }
  void updateChatViewForNewMessages(bool) override { ++updates; }
  void viewWillAppear(bool) override { ++willAppear; }
  void viewDidAppear(bool) override { ++didAppear; }
  void takeInputBar() override { hasInputBar = true; }
  ui::Rect viewFrame() const override { return frame; }
  void setViewFrame(ui::Rect f) override { frame = f; }
  void setViewAlpha(double a) override { alpha = a; }
  void setViewShadow(bool on) override { shadow = on; }
  void setChatDelegate(bool on) override { delegate = on; }
  void removeViewFromSuperview() override { removed = true; }

  VLChatPtr chat_;
  int32_t mode;
  bool isChat_;
  int networkSetups = 0, networkUpdates = 0, updates = 0, willAppear = 0, didAppear = 0;
  bool hasInputBar = false, shadow = false, delegate = false, removed = false;
  ui::Rect frame{0, 7, 10, 10};
  double alpha = -1;
};

class FakeNavigation : public VLChatNavigation {
 public:
  std::vector<VLChatScreenPtr> viewControllers() const override { return stack; }
  void setViewControllers(std::vector<VLChatScreenPtr> s) override { stack = std::move(s); }
  void popToViewController(const VLChatScreenPtr& screen, bool animated) override {
    auto it = std::find(stack.begin(), stack.end(), screen);
    if (it != stack.end()) stack.erase(it + 1, stack.end());
    log.push_back(std::string("popTo") + (animated ? "~" : ""));
  }
  void popToRoot(bool) override {
    stack.resize(std::min<size_t>(stack.size(), 1));
    log.emplace_back("popToRoot");
  }
  void push(const VLChatScreenPtr& screen, bool animated) override {
    stack.push_back(screen);
    log.push_back(std::string("push") + (animated ? "~" : ""));
  }
  std::vector<VLChatScreenPtr> stack;
  std::vector<std::string> log;
};

class FakeContainer : public VLChatsContainer {
 public:
  std::vector<VLChatScreenPtr>& orderedChatViews() override { return pages; }
  VLChatScreenPtr currentChatViewController() const override { return current; }
  void setCurrentChatViewController(VLChatScreenPtr s) override { current = std::move(s); }
  void setIgnoreScrollViewDelegateCallback(bool ignore) override { ignoring = ignore; }
  bool isScrolling() const override { return scrolling; }
  void setIsScrolling(bool s) override { scrolling = s; }
  void recordCurrentContentOffset() override { ++offsetsRecorded; }
  double pageWidth() const override { return 300; }
  double scrollViewHeight() const override { return 500; }
  ui::Size contentSize() const override { return content; }
  void setContentSize(ui::Size s) override { content = s; }
  ui::Rect adjustedViewFrameForChatViewFrame(ui::Rect f) const override { return {f.x() - 15, 0, 300, 500}; }
  void scrollToRectAnimated(ui::Rect r, bool animated) override { scrolls.emplace_back(r.x(), animated); }
  void reArrangeChatViews() override { ++rearranged; }
  void setShouldRearrangeChatViewsAfterPush(bool on) override { rearrangeAfterPush = on; }
  void fadeOutPlaceholder(double, std::function<void()> done) override {
    ++fades;
    done();
  }
  void animate(double, std::function<void()> changes) override {
    ++animations;
    changes();
  }
  ui::Rect viewFrame() const override { return {}; }
  void setViewFrame(ui::Rect) override {}
  void setViewAlpha(double) override {}
  void setViewShadow(bool) override {}
  void setChatDelegate(bool) override {}

  std::vector<VLChatScreenPtr> pages;
  VLChatScreenPtr current;
  bool ignoring = false, scrolling = false, rearrangeAfterPush = false;
  int offsetsRecorded = 0, rearranged = 0, fades = 0, animations = 0;
  ui::Size content{0, 500};
  std::vector<std::pair<double, bool>> scrolls;
};

class FakeScreens : public VLChatScreens {
 public:
  VLChatNavigation* mainNavigation() override { return &main; }
  VLChatNavigation* detailNavigation() override { return tablet ? &detail : nullptr; }
  VLChatScreenPtr makeChatScreen(const model::VLChatPtr& chat, int32_t mode) override {
    auto screen = std::make_shared<FakeScreen>(chat, mode);
    made.push_back(screen);
    return screen;
  }
  std::shared_ptr<VLChatsContainer> sharedContainer() override { return container; }

  bool tablet = false;
  FakeNavigation main, detail;
  std::shared_ptr<FakeContainer> container = std::make_shared<FakeContainer>();
  std::vector<std::shared_ptr<FakeScreen>> made;
};

class ChatScreensTest : public testing::ChatControllerTest {
 protected:
  void SetUp() override {
    testing::ChatControllerTest::SetUp();
    controller = VLChatController::create(seams, &screens);
    root = std::make_shared<FakeScreen>(nullptr, 0, false);
    screens.main.stack = {root};
  }
  void useTablet() {
    tablet = true;
    screens.tablet = true;
    screens.detail.stack = {std::make_shared<FakeScreen>(nullptr, 0, false)};
  }
  VLChatPtr chatWith(const char* who, bool withMessage = true) {
    VLChatPtr chat = controller->chatWithIdentity(kim(who));
    if (withMessage) controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("hi", who), chat, false, true);
    return chat;
  }
  void afterTabletDelay() {
    clock.advance(fnd::Ms(199));
    drain();
    steps199 = screens.made.size();
    clock.advance(fnd::Ms(1));
    drain();
  }

  fnd::ManualClock clock;
  FakeScreens screens;
  std::shared_ptr<FakeScreen> root;
  size_t steps199 = 0;
};

TEST_F(ChatScreensTest, PhoneBringsAChatForwardOnceAndPopsBackToIt) {
  VLChatPtr a = chatWith("bob");
  controller->bringChatToFront(a);
  ASSERT_EQ(screens.main.stack.size(), 2u);
  EXPECT_EQ(screens.made.at(0)->mode, kVLChatScreenModeNormal);
  controller->bringChatToFrontAnimated(a, false);
  EXPECT_EQ(screens.main.stack.size(), 2u);
  EXPECT_EQ(screens.made.size(), 1u);
  EXPECT_EQ(screens.made[0]->networkSetups, 1);
  EXPECT_EQ(screens.main.log, (std::vector<std::string>{"push~", "popTo"}));
}

TEST_F(ChatScreensTest, PhoneReplacesTheConversationScreensBelowANewOne) {
  auto list = std::make_shared<FakeScreen>(nullptr, 0, false);
  auto a = std::make_shared<FakeScreen>(chatWith("bob"), 2);
  auto b = std::make_shared<FakeScreen>(chatWith("cy"), 2);
  screens.main.stack = {root, list, a, b};
  controller->bringChatToFront(chatWith("dee"));
  ASSERT_EQ(screens.main.stack.size(), 3u);
  EXPECT_EQ(screens.main.stack[1], list);
  EXPECT_EQ(screens.main.stack[2]->chat(), controller->chatWithIdentity(kim("dee")));
  EXPECT_EQ(screens.main.log, (std::vector<std::string>{"popTo", "push~"}));
  // The first conversation screen right above the root: back to the root.
  screens.main.log.clear();
  screens.main.stack = {root, a};
  controller->bringChatToFront(chatWith("eve"));
  EXPECT_EQ(screens.main.log, (std::vector<std::string>{"popToRoot", "push~"}));
}

TEST_F(ChatScreensTest, DisplayingALookupUsesPictureModeAndSMSMode) {
  VLChatPtr chat = controller->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
      nullptr, {contact(kim("bob"))}, true, true, true, false, true);
  ASSERT_EQ(screens.made.size(), 1u);
  EXPECT_EQ(screens.made[0]->mode, kVLChatScreenModePicture);
  EXPECT_TRUE(chat->usingSMSMode());
  EXPECT_EQ(screens.main.log, (std::vector<std::string>{"push"}));
}

TEST_F(ChatScreensTest, SwipingFollowsTheSwipeOrder) {
  VLChatPtr older = chatWith("bob");
  VLChatPtr newer = chatWith("cy");
  VLChatPtr empty = chatWith("dee", false);
  EXPECT_EQ(controller->swipeableChatsArray(), (std::vector<VLChatPtr>{empty, newer, older}));
  // From the newest conversation (entry 1) to the older one (entry 2): pushed.
  screens.main.stack = {root, std::make_shared<FakeScreen>(newer, 2)};
  controller->switchToChatFromChat(older, newer);
  EXPECT_EQ(screens.main.stack.back()->chat(), older);
  // And back (entry 1 from entry 2): the stack entry 1 is replaced and popped to.
  screens.main.log.clear();
  controller->switchToChatFromChat(newer, older);
  EXPECT_EQ(screens.main.stack[1]->chat(), newer);
  EXPECT_EQ(screens.main.log, (std::vector<std::string>{"popTo~"}));
}

TEST_F(ChatScreensTest, TabletMakesThePageAfterTheDelayAlwaysInNormalMode) {
  useTablet();
  VLChatPtr a = chatWith("bob");
  VLChatPtr b = chatWith("cy");
  controller->bringChatToFrontForiPadUsingModeAnimated(a, kVLChatScreenModePicture, true);
  EXPECT_EQ(screens.detail.stack.back(), screens.container);  // pushed
  afterTabletDelay();
  EXPECT_EQ(steps199, 0u);
  ASSERT_EQ(screens.made.size(), 1u);
  auto page = screens.made[0];
  EXPECT_EQ(page->mode, kVLChatScreenModeNormal);
  // a is entry 1 of the swipe order (b is newer): page geometry of page 1.
  EXPECT_EQ(page->frame, (ui::Rect{300 + 15, 7, 270, 500}));
  EXPECT_TRUE(page->shadow && page->hasInputBar);
  ASSERT_EQ(screens.container->pages.size(), 2u);
  EXPECT_EQ(screens.container->pages[0], nullptr);  // an empty page before it
  EXPECT_EQ(screens.container->pages[1], page);
  EXPECT_EQ(screens.container->current, page);
  EXPECT_EQ(screens.container->content.width, 600);
  // Not the visible page yet: scrolled at once and the placeholder fades.
  EXPECT_EQ(screens.container->scrolls, (std::vector<std::pair<double, bool>>{{300, false}}));
  EXPECT_EQ(screens.container->fades, 1);
  EXPECT_EQ(page->didAppear, 1);
  EXPECT_FALSE(screens.container->ignoring);

  // Brought again: the container is found on the stack and the page reused.
  controller->bringChatToFrontForiPadUsingModeAnimated(a, kVLChatScreenModeNormal, true);
  EXPECT_TRUE(controller->isInChatContainer());
  afterTabletDelay();
  EXPECT_EQ(screens.made.size(), 1u);
  EXPECT_EQ(page->didAppear, 2);
  EXPECT_EQ(page->networkUpdates, 1);

  // b on the visible container: faded in with an animation.
  controller->bringChatToFrontForiPadUsingModeAnimated(b, kVLChatScreenModeNormal, false);
  afterTabletDelay();
  ASSERT_EQ(screens.made.size(), 2u);
  EXPECT_EQ(screens.container->animations, 1);
  EXPECT_EQ(screens.made[1]->alpha, 1);
  EXPECT_EQ(screens.container->pages[0], screens.made[1]);
}

TEST_F(ChatScreensTest, TabletIgnoresAChatInNeitherList) {
  useTablet();
  VLChatPtr stray = model::VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), contact(kim("zed")));
  controller->bringChatToFrontForiPadUsingModeAnimated(stray, kVLChatScreenModeNormal, true);
  afterTabletDelay();
  EXPECT_TRUE(screens.made.empty());
  EXPECT_TRUE(screens.container->pages.empty());
}

TEST_F(ChatScreensTest, RearrangingWaitsUntilTheContainerIsVisible) {
  useTablet();
  controller->scheduleOrRearrangeChatViews();
  EXPECT_TRUE(screens.container->rearrangeAfterPush);
  EXPECT_EQ(screens.container->rearranged, 0);
  controller->setIsInChatContainer(true);
  chatWith("bob");  // a chat moved to the front rearranges at once
  EXPECT_GE(screens.container->rearranged, 1);
}

}  // namespace
}  // namespace messaging
