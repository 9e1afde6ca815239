// The sign-in screen in the launch's slot: without credentials it is what the
// window shows; its blocked-account and success reactions reach the delegate's
// switches (the unlock page, the tabs); after a disconnection a new screen
// comes, its controls slower.
#include <gtest/gtest.h>

#include "contacts/vl_account_settings_view_controller.h"
#include "fnd/bundle.h"
#include "fnd/notification.h"
#include "fnd/user_defaults.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "shell/app_delegate.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "ui/keyboard.h"
#include "ui_fixture.h"

namespace shell {
namespace {

// Launches a delegate that is told there are no credentials, then steers it by posting the
// credential manager's notifications and advancing the test clock. The launch happens in the
// fixture's constructor, so a test begins with the first sign-in screen already in its slot. Each
// screen comes from the loginScreen callback, which counts them and gives them all the same bare
// credential manager. Tests compare the view the delegate shows with the view of the controller
// expected there.
class NoCredentials : public messaging::VLCredentialManager {};

class SignInSlot : public ui::testing::UiFixture {
 protected:
  SignInSlot() {
    fnd::Bundle::resetOverrides();
    fnd::Bundle::setLocalized("URLs", hosts::kEOLPrefix, "http://127.0.0.1:1/");
    fnd::Bundle::setLocalized("URLs", hosts::kAnalyticsPrefix, "http://127.0.0.1:1/");
    KillSwitch::resetForTesting();
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Keyboard::shared().resetForTesting();
    seams.haveCredentials = [] { return false; };
    seams.userName = [] { return std::string("ann"); };
    seams.loginScreen = [this] {
      ++screensMade;
      return contacts::VLAccountSettingsViewController::create(manager);
    };
    // The seams must be complete by now, since the launch two lines below already asks for
    // credentials and a screen.
    delegate = VLAppDelegate::create(seams);
    VLApplication::install(delegate);
    EXPECT_TRUE(delegate->didFinishLaunchingWithOptions({}));
    driver = std::make_unique<ui::TestDriver>(delegate->window(), clock);
  }
  ~SignInSlot() override {
    // The unlock page holds its delegate until it finishes.
    if (auto page = delegate->unlockAccountViewController()) page->setDelegate(nullptr);
    // The callback captures this, so the delegate is uninstalled and released while the fixture's
    // members still exist.
    VLApplication::uninstall();
    delegate.reset();
    fnd::Reachability::forceStatus(std::nullopt);
    KillSwitch::resetForTesting();
    fnd::Bundle::resetOverrides();
    fnd::UserDefaults::standard().resetPersistentDomain();
  }
  // Null when the slot is empty or holds another kind of controller, so tests assert it before
  // using it.
  std::shared_ptr<contacts::VLAccountSettingsViewController> screen() const {
    return std::dynamic_pointer_cast<contacts::VLAccountSettingsViewController>(delegate->loginViewController());
  }
  // A null view counts as not showing; otherwise it would match a delegate that shows nothing.
  bool showing(const std::shared_ptr<ui::View>& view) const { return view && delegate->shownView() == view; }
  void post(const char* name) { fnd::NotificationCenter::defaultCenter().post(name); }

  std::shared_ptr<NoCredentials> manager = std::make_shared<NoCredentials>();
  VLAppDelegateSeams seams;
  std::shared_ptr<VLAppDelegate> delegate;
  int screensMade = 0;
};

// Once the clock has moved on, the unlock page is shown and the sign-in slot is empty, so screen()
// would give null here.
TEST_F(SignInSlot, ABlockedAccountFlipsToTheUnlockPage) {
  ASSERT_TRUE(screen());
  EXPECT_TRUE(showing(screen()->view()));
  EXPECT_FLOAT_EQ(screen()->animateControlsDelay(), 0.1);
  driver->advance(1);
  post(messaging::kVLCredentialManagerKorviAccountBlockedNotification);
  driver->advance(1.4);
  ASSERT_TRUE(delegate->unlockAccountViewController());
  EXPECT_TRUE(showing(delegate->unlockAccountViewController()->view()));
  EXPECT_FALSE(delegate->loginViewController());
}

// The new screen is in its slot as soon as the disconnection is posted, but its view is checked as
// shown after another 1.4 seconds. The count of 2 is the launch's screen plus this one.
TEST_F(SignInSlot, SuccessShowsTheTabsAndADisconnectionANewSlowerScreen) {
  driver->advance(1);
  post(messaging::kVLCredentialManagerLoginSuccess);
  driver->advance(1.4);
  EXPECT_TRUE(showing(delegate->mainView()));
  EXPECT_FALSE(delegate->loginViewController());

  post("connectorIMKorviDisconnected");
  ASSERT_TRUE(screen());
  EXPECT_EQ(screensMade, 2);
  EXPECT_FLOAT_EQ(screen()->animateControlsDelay(), 1);
  EXPECT_FLOAT_EQ(screen()->animateControlsDuration(), 2);
  driver->advance(1.4);
  EXPECT_TRUE(showing(screen()->view()));
  // The field is empty although the userName callback still answers "ann".
  EXPECT_EQ(screen()->usernameField()->text(), "");
}

}  // namespace
}  // namespace shell
