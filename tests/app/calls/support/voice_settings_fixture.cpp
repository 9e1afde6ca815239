// The Voice Settings tests' fixture.
#include "voice_settings_fixture.h"
#include "voice_settings_rows.h"

#include "fnd/run_loop.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/table_view.h"
#include "widgets/navigation_controller.h"

namespace calls_test {

void VoiceSettingsFixture::SetUp() {
  // The base goes first: it creates credentials_, which the account below is given, and points the
  // preferences at the double.
  VoiceAccountFixture::SetUp();
  ui::Application::shared().resetForTesting();
  ui::Device::current().setProfile(ui::DeviceProfile::phone());
  window = ui::Window::create();
  window->makeKeyAndVisible();
  driver = std::make_unique<ui::TestDriver>(window, clock);
  app = std::make_shared<SwitchableNetworkAppDelegate>();
  base::setApplicationDelegate(app);
  account = calls::KMediaAccount::create();
  account->setMediaController(credentials_);
}

void VoiceSettingsFixture::TearDown() {
  ui::AlertView::dismissAllForTesting();
  window->setRootViewController(nullptr);
  navigation.reset();
  screen.reset();
  driver.reset();
  window.reset();
  ui::Application::shared().resetForTesting();
  ui::Device::current().setProfile(ui::DeviceProfile::phone());
  // Work queued by the closed screen runs here, while the application delegate and the account
  // still exist; both are let go only after this turn.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  base::setApplicationDelegate(nullptr);
  account.reset();
  VoiceAccountFixture::TearDown();
}

// The account is read through this at each call, so a test that replaces the member changes what
// the screen gets next. The feature bits are copied and stay fixed for these seams.
calls::KVoiceAccountSeams VoiceSettingsFixture::seams(uint32_t features) {
  auto s = calls::KVoiceAccountSeams::defaultSeams();
  s.userAccount = [this] { return account; };
  s.features = [features] { return features; };
  return s;
}

std::shared_ptr<calls::KVoiceAccountTableViewController> VoiceSettingsFixture::open(uint32_t features) {
  screen = calls::KVoiceAccountTableViewController::initWithStyle(seams(features));
  navigation = widgets::NavigationController::create(screen);
  window->setRootViewController(navigation);
  driver->runUntilIdle();
  return screen;
}

std::vector<std::string> VoiceSettingsFixture::shownRows(int section) {
  return voiceSettingsShownRows(*screen, *driver, section);
}

std::vector<std::string> VoiceSettingsFixture::shownTitles() {
  auto table = screen->tableView();
  std::vector<std::string> titles;
  for (int section = 0; section < table->numberOfSections(); ++section) {
    // A section without a header gives an empty string instead of being skipped, so an index in
    // the result is the section number.
    titles.push_back(screen->titleForHeader(*table, section).value_or(""));
  }
  return titles;
}

bool VoiceSettingsFixture::waitForRows(int section, const std::vector<std::string>& rows) {
  // Each check runs the driver and scrolls the table through the section, so waiting moves the
  // scroll position. The match is exact: order, number of rows and check marks all count.
  return waitFor([&] { return shownRows(section) == rows; });
}

}  // namespace calls_test
