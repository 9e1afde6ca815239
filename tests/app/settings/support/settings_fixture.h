// A fixture for the settings screens: a scratch home with a signed-in user
// "ann", an application delegate that answers the selected tab, the network
// and the window, and seams that record every call as a line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "base/user_name_source.h"
#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_contact.h"
#include "model/vl_identity_im_networks.h"
#include "settings/vl_settings_seams.h"
#include "ui/action_sheet.h"
#include "ui/device.h"
#include "ui/navigation_controller.h"
#include "ui/popover_controller.h"
#include "ui_fixture.h"

namespace settings::testing {

// Answers from plain public fields, so a test can change the network or the popover between two
// steps and the screens see the new value at their next question. `resets` counts only calls that
// reach the delegate; a reset through the seams is recorded in `calls` instead.
class SettingsAppDelegate : public base::ApplicationDelegate {
 public:
  int selectedTab = 3;
  bool network = true;
  std::shared_ptr<ui::Window> shownWindow;
  std::shared_ptr<ui::PopoverController> settingsPopover;
  int resets = 0;
  int selectedTabIndex() const override { return selectedTab; }
  bool isNetworkAvailable() override { return network; }
  std::shared_ptr<ui::Window> window() const override { return shownWindow; }
  std::shared_ptr<ui::PopoverController> settingsPopoverController() const override { return settingsPopover; }
  void resetAllDataAndSettings() override { ++resets; }
};

class SettingsFixture : public ui::testing::UiFixture {
 protected:
  SettingsFixture() {
    previousHome_ = fnd::Paths::home();
    // A folder of its own for each test: the preference store of a folder
    // lives as long as the process, so a folder used again would bring back
    // what an earlier test stored there.
    static int tests = 0;
    // Set before the user and the screens, so that whatever they read or store goes to the scratch
    // folder.
    fnd::Paths::setHome(previousHome_ / ("settings-screens-" + std::to_string(++tests)));
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
    app = std::make_shared<SettingsAppDelegate>();
    app->shownWindow = window;
    base::setApplicationDelegate(app);
    // The own contact carries the same name as the signed-in user set above.
    own = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    own->setIdentities({model::VLIdentityKIM::identityWithIdentifier("ann")});
  }
  // The order matters: sheets and popovers go first, then the screens, and the run loop turns once
  // while the delegate, the preferences and the user name are still there for any work that was
  // queued. Only then are those process-wide settings put back for the next test.
  ~SettingsFixture() override {
    ui::ActionSheet::dismissAllForTesting();
    ui::PopoverController::dismissAllForTesting();
    window->setRootViewController(nullptr);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    base::setApplicationDelegate(nullptr);
    fnd::Bundle::resetOverrides();
    base::VLAppPreferences::dispose();
    base::setUserNameSource(nullptr);
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
    std::error_code ec;
    // Must come before the old home is restored, because home() still names the scratch folder
    // here; one line later it would name the real one. The error code keeps a failed removal from
    // throwing out of a destructor.
    std::filesystem::remove_all(fnd::Paths::home(), ec);
    fnd::Paths::setHome(previousHome_);
  }

  // Seams that record their calls in `calls` and answer from the fields.
  VLSettingsSeams seams() {
    // The functions capture the fixture and not its values, so a field changed after a screen was
    // built is seen at the next call. The returned set must not be used after the fixture is gone.
    // A test may replace single members before handing it to a screen.
    VLSettingsSeams s;
    // Reads the same flag as the delegate, so a screen gets one answer whichever way it asks.
    s.isNetworkAvailable = [this] { return app->network; };
    s.allowChatLandscape = [] { return false; };
    s.resetAllDataAndSettings = [this] { calls.push_back("reset"); };
    s.ownContact = [this] { return own; };
    s.pictureForContact = [this](const model::VLContactPtr&) { return ownPicture; };
    s.contactDetails = [this](const model::VLContactPtr&) {
      calls.push_back("details");
      auto screen = std::make_shared<ui::ViewController>();
      screen->setTitle("Details");
      return screen;
    };
    s.selfAvailabilityState = [this] { return availability; };
    s.selfStatusFullText = [this] { return status; };
    // The message is quoted so that an empty one still shows: state 2 without text is recorded as
    // "presence 2 ''".
    s.setPresenceWithMessage = [this](int32_t a, const std::string& m) {
      calls.push_back("presence " + std::to_string(a) + " '" + m + "'");
    };
    s.updateSelfAvailabilityStateOrMessage = [this] { calls.push_back("announce"); };
    s.updateFilterNonBuddyIMsPreference = [this] { calls.push_back("filter preference"); };
    s.numberOfEndpoints = [this] { return endpoints; };
    s.signoutFromCurrentEndpoint = [this] { calls.push_back("sign out here"); };
    s.signoutFromAllEndpoints = [this] { calls.push_back("sign out everywhere"); };
    s.disposeCredentials = [this] { calls.push_back("dispose credentials"); };
    // The problem report's Cookie header is built from these two, and its tests expect "K=k1;
    // T=t1".
    s.loginCookies = [] { return std::optional<fnd::Dict>(fnd::Dict{{"K", std::string("k1")}, {"T", std::string("t1")}}); };
    s.setCallLayerLogLevel = [this](int level) { calls.push_back("call layer " + std::to_string(level)); };
    return s;
  }
  // The value is set before the notification is posted, since an observer that reads the state in
  // answer must find the new one.
  void changeAvailability(int32_t value) {
    availability = value;
    fnd::NotificationCenter::defaultCenter().post(messaging::kSelfStatusDidChangeNotification);
  }
  static std::shared_ptr<base::VLAppPreferences> preferences() { return base::VLAppPreferences::sharedPreferences(); }
  // Puts the screen into a new navigation controller each time, replacing whatever was shown
  // before, and returns once the screen has settled.
  void show(const std::shared_ptr<ui::ViewController>& root) {
    navigation = ui::NavigationController::create(root);
    window->setRootViewController(navigation);
    driver->runUntilIdle();
  }

  // The very object registered as the application delegate, so changes made here reach all code
  // that asks the delegate.
  std::shared_ptr<SettingsAppDelegate> app;
  model::VLContactPtr own;
  ui::Image ownPicture;
  int32_t availability = 1;
  std::optional<std::string> status = "Out for lunch";
  long endpoints = 1;
  // Kept in call order, so comparing the whole vector also checks which call came first. Tests
  // that act several times clear it between steps.
  std::vector<std::string> calls;
  std::shared_ptr<ui::NavigationController> navigation;
  std::filesystem::path previousHome_;
};

}  // namespace settings::testing
