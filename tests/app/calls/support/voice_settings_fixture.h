// The Voice Settings tests' fixture: the voice account fixture (the double,
// the credentials, LANG) with an account made over it, a phone-sized key
// window driven by the UI test driver on a manual clock, and an application
// delegate whose network can be switched off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/application_delegate.h"
#include "calls/kvoice_account_table_view_controller.h"
#include "fnd/clock.h"
#include "ui/navigation_controller.h"
#include "ui/test_driver.h"
#include "ui/window.h"
#include "voice_account_fixture.h"

namespace calls_test {

class SwitchableNetworkAppDelegate : public base::ApplicationDelegate {
 public:
  bool network = true;
  bool isNetworkAvailable() override { return network; }
};

class VoiceSettingsFixture : public VoiceAccountFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The screen on the seams the program would give it, with these feature
  // bits, shown in a navigation controller in the window.
  std::shared_ptr<calls::KVoiceAccountTableViewController> open(uint32_t features);
  calls::KVoiceAccountSeams seams(uint32_t features);
  // The rows the table shows in a section: the text, with "✓ " in front of a
  // checked row; "?" for a row without a cell.
  std::vector<std::string> shownRows(int section);
  std::vector<std::string> shownTitles();
  // Serves the loop until the section shows these rows (10 s at most).
  bool waitForRows(int section, const std::vector<std::string>& rows);

  fnd::ManualClock clock;
  std::shared_ptr<ui::Window> window;
  std::unique_ptr<ui::TestDriver> driver;
  std::shared_ptr<SwitchableNetworkAppDelegate> app;
  std::shared_ptr<calls::KMediaAccount> account;
  std::shared_ptr<ui::NavigationController> navigation;
  std::shared_ptr<calls::KVoiceAccountTableViewController> screen;
};

}  // namespace calls_test
