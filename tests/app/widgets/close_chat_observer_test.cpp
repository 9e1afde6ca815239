// The tablet navigation's close-chat observer: conversation screens pushed
// onto a navigation controller are tracked, and going back to the root
// closes the conversation on the service when bob wrote meanwhile.
#include "widgets/close_chat_view_observer.h"

#include <gtest/gtest.h>

#include "messaging/vl_chat_screens.h"
#include "model/vl_contact.h"
#include "model/vl_identity_contact.h"
#include "ui/device.h"
#include "ui_fixture.h"
#include "widgets/navigation_controller.h"

namespace widgets {
namespace {

using model::VLChatPtr;

// A conversation screen as the navigation stack sees it.
class FakeChatScreen : public ui::ViewController, public messaging::VLChatScreen {
 public:
  FakeChatScreen(VLChatPtr chat, bool isConversation) : chat_(std::move(chat)), isConversation_(isConversation) {}
  model::VLChatPtr chat() const override { return chat_; }
  bool isChatScreen() const override { return isConversation_; }
  ui::Rect viewFrame() const override { return {}; }
  void setViewFrame(ui::Rect) override {}
  void setViewAlpha(double) override {}
  void setViewShadow(bool) override {}
  void setChatDelegate(bool) override {}

 private:
  VLChatPtr chat_;
  bool isConversation_;
};

class CloseChatObserver : public ui::testing::UiFixture {
 protected:
  static VLChatPtr chatWith(const char* who) {
    auto identity = model::VLIdentityKIM::identityWithIdentifier(who);
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({identity});
    return model::VLChat::chatAsIdentityToRemoteIdentity(model::VLIdentityKIM::identityWithIdentifier("ann"), contact);
  }
  // bob writes at the given date (seconds since 2001).
  static void bobWrites(const VLChatPtr& chat, double date) {
    auto message = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
        "hi", model::VLIdentityKIM::identityWithIdentifier("bob"), model::VLIdentityKIM::identityWithIdentifier("ann"),
        false);
    message->setDate(fnd::Date{date});
    chat->addInstantMessage(message, false);
  }
  // A navigation controller on screen with this observer as its delegate.
  std::shared_ptr<ui::NavigationController> shownNavigation() {
    auto nc = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    nc->setDelegate(observer);
    window->addSubview(nc->view());
    return nc;
  }

  std::vector<VLChatPtr> closed;
  std::shared_ptr<KPCloseChatViewObserver> observer =
      std::make_shared<KPCloseChatViewObserver>([this](const VLChatPtr& chat) { closed.push_back(chat); });
};

TEST_F(CloseChatObserver, BackToTheRootClosesTheConversationBobWroteIn) {
  auto nc = shownNavigation();
  VLChatPtr bob = chatWith("bob");
  bobWrites(bob, 100);
  EXPECT_FALSE(observer->chatAcknowledger()) << "made on first use";
  nc->pushViewController(std::make_shared<FakeChatScreen>(bob, true), false);
  ASSERT_TRUE(observer->chatAcknowledger());
  EXPECT_EQ(observer->chatAcknowledger()->displayedChat(), bob);

  // A screen pushed above it is no root: the conversation stays tracked
  // (shown again on the way back, with the date of what it shows then).
  nc->pushViewController(std::make_shared<ui::ViewController>(), false);
  bobWrites(bob, 150);
  nc->popViewController(false);
  EXPECT_TRUE(closed.empty());
  EXPECT_EQ(observer->chatAcknowledger()->displayedChat(), bob);
  bobWrites(bob, 200);

  nc->popToRootViewController(false);
  EXPECT_EQ(closed, std::vector<VLChatPtr>{bob});
  EXPECT_FALSE(observer->chatAcknowledger()) << "dropped at the root";

  // Shown and left with nothing new: no close.
  nc->pushViewController(std::make_shared<FakeChatScreen>(bob, true), false);
  nc->popViewController(false);
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(CloseChatObserver, OnlyConversationScreensAreTracked) {
  auto nc = shownNavigation();
  VLChatPtr bob = chatWith("bob");
  // The paged container (a chat screen that is no conversation screen) and
  // a plain screen start no tracking.
  nc->pushViewController(std::make_shared<FakeChatScreen>(bob, false), false);
  nc->pushViewController(std::make_shared<ui::ViewController>(), false);
  EXPECT_FALSE(observer->chatAcknowledger());
  bobWrites(bob, 50);
  nc->popToRootViewController(false);
  EXPECT_TRUE(closed.empty());
}

TEST_F(CloseChatObserver, TheTabletNavigationHasTheObserverAsItsDelegateThePhoneNone) {
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "tablet" : "phone");
    ui::Device::current().setProfile(tablet ? ui::DeviceProfile::tablet() : ui::DeviceProfile::phone());
    auto nc = NavigationController::create(std::make_shared<ui::ViewController>());
    EXPECT_EQ(bool(nc->closeChatObserver()), tablet);
    EXPECT_EQ(nc->delegate(), std::static_pointer_cast<ui::NavigationControllerDelegate>(nc->closeChatObserver()));
  }
}

}  // namespace
}  // namespace widgets
