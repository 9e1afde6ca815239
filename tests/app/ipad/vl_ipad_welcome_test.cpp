// The tablet's welcome screen: the first page for a user without buddies,
// never the same page twice, the fades, the notification bar only in
// portrait, the status editing overlay, and its navigation delegate's work
// for the chats container.
#include "ipad/vl_ipad_welcome_view_controller.h"

#include <gtest/gtest.h>

#include "ipad/kp_chats_container_view_controller.h"
#include "model/vl_contact.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "ui/device.h"
#include "ui/label.h"
#include "ui_fixture.h"

namespace ipad {
namespace {

// Puts each test on a tablet with a 768x1024 portrait window and feeds the controller through
// seams that read buddies, draws and mode. A test sets those members, calls show(), and may go on
// changing them while the screen is up.
class WelcomeTest : public ui::testing::UiFixture {
 protected:
  WelcomeTest() {
    ui::Device::current().setProfile(ui::DeviceProfile::tablet());
    window->setFrame({0, 0, 768, 1024});
  }
  // The shared container, its seams and the device profile are process-wide, so they are put back
  // here for the next test. The container test installs seams that refer to its own local
  // variables, and those must not stay in use after it.
  ~WelcomeTest() override {
    KPChatsContainerViewController::uninitializeSharedController();
    KPChatsContainerViewController::setSharedSeams(KPChatsContainerSeams::defaults());
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
  }
  // The lambdas read the fixture's members at each call rather than copying them, so a change made
  // after show() still takes effect.
  VLiPadWelcomeSeams seams() {
    VLiPadWelcomeSeams s;
    s.numberOfBuddies = [this] { return buddies; };
    s.random = [this] {
      // Draws are handed out from the front, one per call. Once the script is used up every call
      // gives 1, so a test that scripts nothing still gets a defined page.
      const unsigned r = draws.empty() ? 1u : draws.front();
      if (!draws.empty()) draws.erase(draws.begin());
      return r;
    };
    s.availabilityBarMode = [this](const fnd::Notification&) { return mode; };
    return s;
  }
  // Running the driver until idle lets the appearance work finish, so the first page is already up
  // on return. The nav member keeps the hierarchy alive for the rest of the test.
  std::shared_ptr<VLiPadWelcomeViewController> show() {
    auto welcome = std::make_shared<VLiPadWelcomeViewController>(seams());
    nav = ui::NavigationController::create(welcome);
    window->setRootViewController(nav);
    driver->runUntilIdle();
    return welcome;
  }
  // The texts the shown page holds.
  static std::vector<std::string> texts(VLiPadWelcomeViewController& welcome) {
    // Looks exactly two levels down: labels inside the direct subviews of the root view. The
    // result follows subview order, which the expected lists depend on.
    std::vector<std::string> out;
    for (const auto& holder : welcome.view()->subviews())
      for (const auto& view : holder->subviews())
        if (auto label = std::dynamic_pointer_cast<ui::Label>(view)) out.push_back(label->text());
    return out;
  }
  int64_t buddies = 0;
  std::vector<unsigned> draws;
  int mode = 0;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(WelcomeTest, WithoutBuddiesTheFirstPageIsTheEmoticonsOneFadingInQuickly) {
  // With no buddies the scripted 2 must not decide the first page: index 0 is expected all the
  // same.
  draws = {2};
  auto welcome = show();
  EXPECT_EQ(welcome->currentWelcomeMessageIndex(), 0u);
  EXPECT_DOUBLE_EQ(welcome->lastFadeDuration(), 0.3);
  EXPECT_EQ(texts(*welcome),
            (std::vector<std::string>{"Welcome to Korvi! Zevavorad", "Lighten up your conversations with emoticons"}));
  // One second is well past the 0.3 second fade, so the snapshot shows the settled page.
  driver->advance(1.0);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("welcome_page.png"),
                                      testsupport::sourcePath("tests/app/ipad/golden/welcome_page.png")));
}

TEST_F(WelcomeTest, NeverTheSamePageTwiceAndLaterPagesFadeSlowly) {
  buddies = 3;
  // Draws equal to the page shown are drawn again.
  draws = {0, 0, 2, 2, 2, 7};
  auto welcome = show();
  // Both zeros were passed over and the first 2 was taken. The next call passes over the two
  // further 2s and takes 7, which gives index 3, as 7 modulo 4 does.
  EXPECT_EQ(welcome->currentWelcomeMessageIndex(), 2u);
  EXPECT_DOUBLE_EQ(welcome->lastFadeDuration(), 0.3);
  welcome->displayWelcomeMessage();
  EXPECT_EQ(welcome->currentWelcomeMessageIndex(), 3u);
  EXPECT_DOUBLE_EQ(welcome->lastFadeDuration(), 2.0);
  // One page on screen at a time, under the overlay.
  EXPECT_EQ(welcome->view()->subviews().size(), 2u);
  EXPECT_EQ(welcome->view()->subviews().back(), welcome->overlayView());
}

TEST_F(WelcomeTest, TheNotificationBarOnlyInPortraitAtTheTopLeft) {
  auto welcome = show();
  EXPECT_TRUE(welcome->shouldDisplayNotificationBarForChat(nullptr));
  EXPECT_EQ(welcome->originForNotificationBar(), ui::Point(0, 0));
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::LandscapeLeft);
  EXPECT_FALSE(welcome->shouldDisplayNotificationBarForChat(nullptr));
  // The orientation belongs to the shared application and the fixture's destructor does not reset
  // it, so portrait is put back here.
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
  EXPECT_TRUE(welcome->chatNotificationBarController());
}

TEST_F(WelcomeTest, EditingTheStatusDimsTheScreen) {
  auto welcome = show();
  // The mode must be set before the post, because the notification itself carries no value and the
  // seam supplies it.
  mode = 6;
  fnd::NotificationCenter::defaultCenter().post("VLAvailabilityBarModeChanged", nullptr);
  EXPECT_FALSE(welcome->overlayView()->isHidden());
  EXPECT_DOUBLE_EQ(welcome->overlayView()->alpha(), 0.8);
  EXPECT_EQ(welcome->navigationItem()->rightBarButtonItem(), nullptr);
  mode = 1;
  fnd::NotificationCenter::defaultCenter().post("VLAvailabilityBarModeChanged", nullptr);
  EXPECT_TRUE(welcome->overlayView()->isHidden());
}

TEST_F(WelcomeTest, TheContainerLaysOutWhenShownAndIsReleasedOnTheWayBack) {
  std::vector<model::VLChatPtr> chats;
  // Starts at -1 so that a seam that was not called can be told from one called with false (0) or
  // true (1).
  int inContainer = -1;
  KPChatsContainerSeams containerSeams;
  containerSeams.allChats = [&chats] { return chats; };
  containerSeams.setIsInChatContainer = [&inContainer](bool in) { inContainer = in; };
  KPChatsContainerViewController::setSharedSeams(containerSeams);
  auto welcome = show();
  EXPECT_EQ(nav->delegate().get(), welcome.get());
  auto container = KPChatsContainerViewController::sharedController();
  // Raised by hand so that finding it lowered after the push proves the navigation delegate acted
  // on it.
  container->setShouldRearrangeChatViewsAfterPush(true);
  nav->pushViewController(container, false);
  driver->runUntilIdle();
  EXPECT_FALSE(container->shouldRearrangeChatViewsAfterPush());
  EXPECT_EQ(inContainer, 1);
  nav->popViewController(false);
  driver->runUntilIdle();
  EXPECT_FALSE(KPChatsContainerViewController::hasSharedController());
  EXPECT_EQ(inContainer, 0);
  // The local variable still owns the container here, so its release can only be seen by dropping
  // that reference and checking a weak one. A leftover owner, such as the navigation stack, would
  // keep it from expiring.
  std::weak_ptr<KPChatsContainerViewController> gone = container;
  container.reset();
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace ipad
