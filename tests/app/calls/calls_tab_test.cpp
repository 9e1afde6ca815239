// The Calls tab: its title and tab image by the remote feature bit, the call
// screen that shows Recents alone without the dialpad feature, the flip
// between the dialpad and Recents, and the dialpad dropped when the feature
// goes away while it shows.
#include <gtest/gtest.h>

#include "calls/vl_call_history_view_controller.h"
#include "calls/vl_call_view_controller.h"
#include "calls/vl_calls_navigation_controller.h"
#include "calls/vl_dialpad_view_controller.h"
#include "support/calls_tab_fixture.h"
#include "ui/animation.h"
#include "ui/navigation_item.h"

namespace calls {
namespace {

class CallsTabTest : public calls_test::CallsTabFixture {
 protected:
  // Puts the call screen inside its navigation controller and makes that the window's root. A test
  // that wants the dialpad as the first child must set the feature bit before calling this;
  // setting it afterwards only offers the flip button.
  std::shared_ptr<VLCallsNavigationController> showTab() {
    screen = VLCallViewController::create(seams());
    auto tab = VLCallsNavigationController::create(screen, seams());
    window->setRootViewController(tab);
    driver->runUntilIdle();
    return tab;
  }
  // Kept by the fixture so that a test can look into the call screen while showTab() returns the
  // tab around it. It is null until showTab() has run.
  std::shared_ptr<VLCallViewController> screen;
};

TEST_F(CallsTabTest, WithoutThePhoneFeatureTheTabShowsRecentsAloneWithoutAFlipButton) {
  auto tab = showTab();
  EXPECT_EQ(tab->title(), "Calls");
  EXPECT_EQ(tab->tabImageName(), "calls-default.png");
  EXPECT_FALSE(tab->tabBarItem().image().isNull());
  EXPECT_FALSE(screen->supportDialPad());
  EXPECT_EQ(screen->currentViewController(), screen->historyViewController());
  EXPECT_FALSE(screen->hasDialpad());
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItem(), nullptr);
  EXPECT_EQ(screen->navigationItem()->leftBarButtonItem(), nullptr);
  EXPECT_EQ(screen->callView()->containedView(), screen->historyViewController()->view());
  EXPECT_TRUE(screen->historyViewController()->view()->superview() == screen->callView().get());

  // The feature arriving later changes the tab image and offers the flip.
  features.set(1);
  // The driver is not run between the change and the checks, so the tab image and the bar button
  // must follow the feature bit within the set() call itself.
  EXPECT_EQ(tab->tabImageName(), "toolbar_call.png");
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItem(), screen->flipButton());
  EXPECT_EQ(screen->flipButton()->title(), "Dialpad");
  features.set(0);
  EXPECT_EQ(tab->tabImageName(), "calls-default.png");
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItem(), nullptr);
}

TEST_F(CallsTabTest, TheFlipExchangesTheChildrenInTheExchangeViewsAnimation) {
  features.set(1);
  auto tab = showTab();
  auto dialpad = screen->dialpadViewController();
  ASSERT_EQ(screen->currentViewController(), dialpad);
  // The button names the screen it leads to, not the one that shows: "Recents" over the dialpad,
  // "Dialpad" over Recents.
  EXPECT_EQ(screen->flipButton()->title(), "Recents");
  EXPECT_EQ(screen->callView()->containedView(), dialpad->view());

  ASSERT_TRUE(screen->flipButton()->sendAction());
  auto history = screen->historyViewController();
  EXPECT_EQ(screen->currentViewController(), history);
  EXPECT_EQ(screen->lastFlipTransition(), VLFlipTransition::FromLeft);
  EXPECT_EQ(screen->flipButton()->title(), "Dialpad");
  // The view hierarchy and the current controller change as soon as the button acts, while
  // containedView() still gives the old view until the animation stops. Code that asks for the
  // shown child in between gets different answers from the two.
  EXPECT_EQ(dialpad->view()->superview(), nullptr);
  EXPECT_EQ(history->view()->superview(), screen->callView().get());
  EXPECT_EQ(history->view()->frame(), ui::Rect(0, 0, screen->callView()->bounds().width(),
                                               screen->callView()->bounds().height()));
  auto running = ui::Animation::running();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, kExchangeViewsAnimation);
  EXPECT_DOUBLE_EQ(running[0].duration, 0.5);
  // The contained view follows once the animation stops.
  EXPECT_EQ(screen->callView()->containedView(), dialpad->view());
  // This matches the animation's duration of 0.5 seconds, so the stop step that updates the
  // contained view has run by the next line.
  driver->advance(0.5);
  EXPECT_EQ(screen->callView()->containedView(), history->view());

  ASSERT_TRUE(screen->flipButton()->sendAction());
  EXPECT_EQ(screen->currentViewController(), dialpad);
  // The direction depends on the target: Recents comes in from the left, the dialpad from the
  // right.
  EXPECT_EQ(screen->lastFlipTransition(), VLFlipTransition::FromRight);
  EXPECT_EQ(screen->flipButton()->title(), "Recents");
  driver->advance(0.5);
  EXPECT_EQ(screen->callView()->containedView(), dialpad->view());
}

TEST_F(CallsTabTest, TheFeatureWithdrawnWhileTheDialpadShowsFlipsToRecentsAndDropsTheDialpad) {
  features.set(1);
  auto tab = showTab();
  // Only a weak pointer is held, because a shared one in the test would keep the dialpad alive and
  // expired() could not become true.
  std::weak_ptr<VLDialpadViewController> dialpad = screen->dialpadViewController();
  ASSERT_EQ(screen->currentViewController(), dialpad.lock());
  features.set(0);
  // Withdrawing the feature does the flip without a button press. The current child, hasDialpad()
  // and the bar button have changed by the time set() returns; the release of the dialpad is
  // checked only after the animation, until which the contained view is still the old one.
  EXPECT_EQ(screen->currentViewController(), screen->historyViewController());
  EXPECT_FALSE(screen->hasDialpad());
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItem(), nullptr);
  driver->advance(0.5);
  EXPECT_TRUE(dialpad.expired());
  EXPECT_EQ(screen->callView()->containedView(), screen->historyViewController()->view());

  // Offered again, the flip brings a new dialpad.
  features.set(1);
  ASSERT_TRUE(screen->flipButton()->sendAction());
  EXPECT_TRUE(screen->hasDialpad());
  EXPECT_EQ(screen->currentViewController(), screen->dialpadViewController());
  EXPECT_EQ(screen->dialpadViewController()->phoneNumber(), "+1");
}

TEST_F(CallsTabTest, AppearanceAndRotationReachTheShownChild) {
  features.set(1);
  auto tab = showTab();
  EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));
  EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft));
  bool landscape = true;
  auto s = seams();
  // The callback refers to the local variable, which must outlive the objects that may call it. It
  // is declared before s and other, so it is destroyed after them.
  s.allowChatLandscape = [&landscape] { return landscape; };
  auto other = VLCallViewController::create(s);
  EXPECT_TRUE(other->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeRight));
  // Allowing landscape does not open up every orientation: upside-down portrait is still refused.
  EXPECT_FALSE(other->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::PortraitUpsideDown));

  // Unloading drops both children and the feature observation.
  screen->unloadView();
  EXPECT_EQ(screen->currentViewController(), nullptr);
  EXPECT_FALSE(screen->hasDialpad());
  features.set(0);
  // The bit is now 0, yet the answer is still true: it keeps the value from before the unload,
  // since nothing passes on the change any more.
  EXPECT_TRUE(screen->supportDialPad());
}

}  // namespace
}  // namespace calls
