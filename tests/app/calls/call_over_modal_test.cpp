// An incoming call over a modal screen: whoever of the tabs presents it (the
// tab bar, the selected tab's navigation as the conversation presents its
// picker, or the screen on top of that navigation), the screen goes and the
// call is answered from the call screen.
#include <gtest/gtest.h>

#include "calls/vl_media_call_view_controller.h"
#include "support/call_screen_fixture.h"
#include "ui/media_services.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"

namespace callscreentest {
namespace {

using calls::VLMediaCallViewController;

class CallOverModal : public CallScreenTest {
 protected:
  CallOverModal() { defaultModalDismissal_ = true; }
};

TEST_F(CallOverModal, AnIncomingCallTakesAwayAModalScreenAndIsAnsweredFromItsScreen) {
  enum class Presenter { Tabs, Navigation, TopScreen };
  struct Case {
    const char* name;
    Presenter presenter;
  };
  const Case cases[] = {{"the tab bar", Presenter::Tabs},
                        {"the selected navigation", Presenter::Navigation},
                        {"the screen on top", Presenter::TopScreen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto top = std::make_shared<ui::ViewController>();
    auto navigation = ui::NavigationController::create(top);
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({navigation});
    appDelegate_->tabs = tabs;
    auto picker = std::make_shared<ui::ImagePickerController>();
    picker->setSourceType(ui::ImagePickerSource::Camera);
    std::shared_ptr<ui::ViewController> presenter = c.presenter == Presenter::Tabs         ? tabs
                                                    : c.presenter == Presenter::Navigation ? navigation
                                                                                           : top;
    presenter->presentModalViewController(picker, true);
    driver_->runUntilIdle();
    ASSERT_TRUE(picker->view()->window());

    incoming("carol");
    driver_->runUntilIdle();
    EXPECT_FALSE(picker->view()->window());
    EXPECT_FALSE(presenter->modalViewController());
    auto footer = VLMediaCallViewController::incomingCallFooter();
    ASSERT_TRUE(shows(*footer->acceptButton()));
    sdk().clearCalls();
    ASSERT_TRUE(driver_->tap(*footer->acceptButton()));
    EXPECT_TRUE(sdkCalled("kmsdk_accept_incoming"));
    endCall();
    appDelegate_->tabs.reset();
  }
}

}  // namespace
}  // namespace callscreentest
