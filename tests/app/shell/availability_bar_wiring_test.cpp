// The availability bar's controller as the launch wires it: made before any
// screen with a bar, so a custom-status URL opens its editor at once, and its
// mode read back by the delegate (mode 6, editing, locks the tab bar).
#include <gtest/gtest.h>

#include "base/application_delegate.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "launch_fixture.h"
#include "messaging/vl_connector_im_korvi.h"

namespace shell {
namespace {

using widgets::VLAvailabilityBarController;

class BarWiring : public Launch {
 protected:
  BarWiring() {
    VLAvailabilityBarController::resetShared();
    base::setStatusMessageTextReceiver(nullptr);
    const VLAppDelegateSeams wired = VLAppDelegate::defaultSeams();
    seams.startAvailabilityBar = wired.startAvailabilityBar;
    seams.availabilityBarMode = wired.availabilityBarMode;
  }
  ~BarWiring() override {
    VLAvailabilityBarController::resetShared();
    base::setStatusMessageTextReceiver(nullptr);
    contacts::VLContactsNavigationController::resetShared();
    messaging::VLConnectorIMKorvi::resetForTesting();
  }
  bool tabBarEnabled() const { return delegate->tabBarController()->tabBar()->isUserInteractionEnabled(); }
};

TEST_F(BarWiring, TheDelegateReadsTheSharedControllersMode) {
  const VLAppDelegateSeams wired = VLAppDelegate::defaultSeams();
  auto controller = VLAvailabilityBarController::sharedController();
  for (int mode : {1, 2, 3, 4, 6}) {
    controller->setMode(mode);
    EXPECT_EQ(wired.availabilityBarMode(), mode);
  }
}

// Signed out: the sign-in screen shows and no contact list has loaded, yet
// the URL reaches the controller, whose edit the next bar takes over.
TEST_F(BarWiring, ACustomStatusURLReachesTheControllerBeforeAnyListLoads) {
  credentials = false;
  launch();
  EXPECT_EQ(shownTitle(), "sign-in");
  auto list = contacts::VLContactsTableViewController::sharedController();
  EXPECT_FALSE(list && list->isViewLoaded());
  EXPECT_TRUE(delegate->handleOpenURL("kmsgr:customstatus?At%20work"));
  driver->advance(0.1);
  EXPECT_EQ(VLAvailabilityBarController::sharedController()->mode(), widgets::kVLAvailabilityBarModeEditing);
}

TEST_F(BarWiring, EditingFromAURLLocksTheTabBarAndCancellingFreesIt) {
  launch();
  ASSERT_TRUE(delegate->tabBarController());
  EXPECT_TRUE(tabBarEnabled());
  EXPECT_TRUE(delegate->handleOpenURL("kmsgr:customstatus?Busy"));
  driver->advance(0.1);
  EXPECT_FALSE(tabBarEnabled());
  VLAvailabilityBarController::sharedController()->cancelSetStatusMessage();
  EXPECT_TRUE(tabBarEnabled());
}

// Without the early start the URL has nobody to reach: the wiring is what
// makes it work, not a screen loaded by chance.
TEST_F(BarWiring, WithoutTheEarlyStartTheURLIsLost) {
  seams.startAvailabilityBar = nullptr;
  credentials = false;
  launch();
  EXPECT_TRUE(delegate->handleOpenURL("kmsgr:customstatus?At%20work"));
  driver->advance(0.1);
  EXPECT_NE(VLAvailabilityBarController::sharedController()->mode(), widgets::kVLAvailabilityBarModeEditing);
}

}  // namespace
}  // namespace shell
