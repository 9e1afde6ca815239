// The Calls tab in the program: the launch puts it into tab slot 2 of the
// tabs, and its tab image follows the feature manager's switch.
#include <gtest/gtest.h>

#include "calls/vl_call_history_controller.h"
#include "calls/vl_call_view_controller.h"
#include "calls/vl_calls_navigation_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "end_to_end_fixture.h"
#include "shell/features_manager.h"
#include "ui/navigation_item.h"
#include "ui/tab_bar_controller.h"

namespace {

using CallsTabComposition = messenger_e2e::ProgramEndToEnd;

TEST_F(CallsTabComposition, TheLaunchPutsTheCallsTabIntoSlotTwoOverTheFeatureSwitch) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("screen: tabs") && contactListTaken(); }));
  advance(fnd::Ms(1400));
  ASSERT_TRUE(waitFor([&] { return launch_->showingTabs(); }));
  auto tab = calls::VLCallsNavigationController::sharedController();
  EXPECT_EQ(launch_->delegate()->seams().tabScreen(2), tab);
  auto tabs = launch_->delegate()->tabBarController();
  ASSERT_TRUE(tabs);
  ASSERT_GE(tabs->viewControllers().size(), 3u);
  EXPECT_EQ(tabs->viewControllers()[2], tab);
  EXPECT_EQ(tab->title(), "Calls");

  auto& features = shell::VLFeaturesManager::sharedManager()->featuresProperty();
  EXPECT_EQ(calls::VLCallsTabSeams::shared().features, &features);
  EXPECT_TRUE(calls::VLCallsTabSeams::shared().account);
  EXPECT_TRUE(calls::VLCallsTabSeams::shared().makePstnCallFor);
  EXPECT_TRUE(calls::VLCallsTabSeams::shared().makeVoiceCallForUsingIdentity);
  EXPECT_TRUE(calls::VLCallsTabSeams::shared().makeVideoCallForUsingIdentity);
  EXPECT_TRUE(calls::VLCallsTabSeams::shared().selectedTabScreen);
  EXPECT_EQ(calls::VLCallsTabSeams::shared().selectedTabScreen(), tabs->selectedViewController());
  const uint32_t before = features.get();
  features.set(before | 1u);
  EXPECT_EQ(tab->tabImageName(), "toolbar_call.png");
  features.set(before & ~1u);
  EXPECT_EQ(tab->tabImageName(), "calls-default.png");
  // Without the feature the call screen shows Recents alone.
  auto screen = calls::VLCallViewController::sharedController();
  screen->view();
  EXPECT_FALSE(screen->supportDialPad());
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItem(), nullptr);
  features.set(before);
}

// The Calls tab's screens and the call history they show belong to one
// launch: a second launch in the same process makes its own, and nothing of
// the first is left to follow the second's notifications.
TEST_F(CallsTabComposition, TheCallsTabEndsWithItsLaunch) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("screen: tabs") && contactListTaken(); }));
  advance(fnd::Ms(1400));
  ASSERT_TRUE(waitFor([&] { return launch_->showingTabs(); }));
  std::weak_ptr<calls::VLCallsNavigationController> tab = calls::VLCallsNavigationController::sharedController();
  std::weak_ptr<calls::VLCallViewController> screen = calls::VLCallViewController::sharedController();
  screen.lock()->view();
  std::weak_ptr<calls::VLCallHistoryController> history = calls::VLCallHistoryController::sharedController();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  endRun();
  EXPECT_TRUE(tab.expired());
  EXPECT_TRUE(screen.expired());
  EXPECT_TRUE(history.expired());

  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  EXPECT_EQ(launch_->delegate()->seams().tabScreen(2), calls::VLCallsNavigationController::sharedController());
}

}  // namespace
