// The conversation screen as a tablet page: the container's shared input
// bar, the header above the messages, the notification bar under it, and
// the header's network buttons; the page in view is the current screen.
#include <gtest/gtest.h>

#include "chat/kp_page_control.h"
#include "support/chat_screen_fixture.h"
#include "ui/window.h"
#include "messaging/vl_chat_controller.h"
#include "ui/device.h"

namespace chat {
namespace {

class TabletPageTest : public testing::ChatScreenTest {
 protected:
  TabletPageTest() {
    ui::Device::current().setProfile(ui::DeviceProfile::tablet());
    sharedBar = VLChatInputBar::create({0, 900, 703, 60});
  }
  ~TabletPageTest() override {
    VLChatViewController::setPageInView(nullptr);
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
  }
  std::shared_ptr<VLChatViewController> page() {
    VLChatScreenSeams s = seams();
    s.sharedInputBar = [this] { return sharedBar; };
    auto screen = VLChatViewController::initWithChatUsingMode(chat, messaging::kVLChatScreenModeNormal, s);
    // As the chat controller does: the bar first, then the view's frame.
    screen->takeInputBar();
    screen->setViewFrame({15, 0, 703, 960});
    return screen;
  }
  std::shared_ptr<VLChatInputBar> sharedBar;
};

TEST_F(TabletPageTest, ThePageTakesTheSharedBarAndShowsTheHeaderAboveTheMessages) {
  auto screen = page();
  EXPECT_EQ(screen->inputBar(), sharedBar);
  EXPECT_EQ(sharedBar->delegate(), screen.get());
  EXPECT_EQ(sharedBar->superview(), nullptr) << "the bar stays the container's";
  auto header = screen->chatHeaderViewController();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->view()->frame(), ui::Rect(0, 0, screen->view()->bounds().width(), 80));
  EXPECT_EQ(header->contact(), contact);
  EXPECT_EQ(header->chat(), chat);
  EXPECT_EQ(screen->chatView()->frame().y(), 80);
  EXPECT_EQ(screen->backgroundView()->chatHeaderView(), header->view());
  EXPECT_EQ(screen->originForNotificationBar(), ui::Point(0, 80));
  EXPECT_TRUE(screen->navigationItem()->hidesBackButton());
}

TEST_F(TabletPageTest, TheHeadersNetworkButtonsSwapTheSharedBarsNetwork) {
  auto screen = page();
  sharedBar->setActiveNetworks(kVLChatNetworkKorvi | kVLChatNetworkSMS);
  sharedBar->setSelectedNetwork(kVLChatNetworkKorvi);
  auto header = screen->chatHeaderViewController();
  screen->chatHeaderSmsButtonPressed(header->smsButton().get());
  EXPECT_EQ(sharedBar->selectedNetwork(), kVLChatNetworkSMS);
  EXPECT_TRUE(header->smsButton()->isSelected());
  // The SMS button again: no change.
  screen->chatHeaderSmsButtonPressed(header->smsButton().get());
  EXPECT_EQ(sharedBar->selectedNetwork(), kVLChatNetworkSMS);
  screen->chatHeaderMessageButtonPressed(header->messageButton().get());
  EXPECT_EQ(sharedBar->selectedNetwork(), kVLChatNetworkKorvi);
  EXPECT_TRUE(header->messageButton()->isSelected());
}

TEST_F(TabletPageTest, TheHeadersCallButtonsCallTheOtherSide) {
  auto screen = page();
  auto header = screen->chatHeaderViewController();
  screen->chatHeaderVocieButtonPressed(header->voiceButton().get());
  screen->chatHeaderVideoButtonPressed(header->videoButton().get());
  EXPECT_EQ(placedCalls, (std::vector<std::string>{"voice bob from me", "video bob from me"}));
}

TEST_F(TabletPageTest, ThePageInViewIsTheCurrentScreen) {
  auto first = page();
  auto second = page();
  EXPECT_EQ(VLChatViewController::currentController(), second);
  VLChatViewController::setPageInView(first);
  EXPECT_EQ(VLChatViewController::currentController(), first);
  // A page released does not take the current screen with it.
  second.reset();
  EXPECT_EQ(VLChatViewController::currentController(), first);
}

TEST_F(TabletPageTest, AShakeBuzzesOnlyFromThePageInView) {
  shakeOn = true;
  auto first = page();
  auto second = page();
  // Both pages have come into view once (as the container's pages do).
  first->viewWillAppear(false);
  second->viewWillAppear(false);
  VLChatViewController::setPageInView(first);
  fnd::NotificationCenter::defaultCenter().post(ui::kWindowShakeNotification, nullptr);
  EXPECT_EQ(sent, std::vector<std::string>{"im:<ding>"}) << "one buzz, from the page in view";
}

}  // namespace
}  // namespace chat
