// The phone's call screen as the program uses it: the call manager over its
// media controller and the recording SDK makes the real screen for its
// calls; a key window holds the application's main view, which the screen
// replaces while a call shows; a manual clock and a test driver; recorded
// local notifications.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/application_delegate.h"
#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/clock.h"
#include "kmsdk_recorder.h"
#include "ui/device.h"
#include "ui/system_services.h"
#include "ui/tab_bar_controller.h"
#include "ui/test_driver.h"
#include "ui/window.h"

namespace callscreentest {

// The launch's part: the main view in the window, swapped for a call screen.
class MainViewDelegate : public base::ApplicationDelegate {
 public:
  explicit MainViewDelegate(std::shared_ptr<ui::Window> window);
  std::shared_ptr<ui::Window> window() const override { return window_; }
  std::shared_ptr<ui::View> mainView() const override { return main_; }
  void replaceMainViewWith(const std::shared_ptr<ui::View>& view,
                           const std::shared_ptr<ui::ViewController>& owner = nullptr) override;
  void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) override;
  std::shared_ptr<ui::TabBarController> tabBarController() const override { return tabs; }
  // The launch's tabs, where a test gives some.
  std::shared_ptr<ui::TabBarController> tabs;

 private:
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> main_;
};

class CallScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static kmsdk_recorder::Recorder& sdk() { return kmsdk_recorder::Recorder::shared(); }
  // The messenger connects: the manager logs the SDK in.
  void connect();
  // A call placed from the contact list or the dialpad, its screen shown.
  calls::KMediaCallPtr placeCall(int type = calls::KMediaCall::kTypeVoice, const std::string& to = "bob");
  // An incoming call from `from`.
  calls::KMediaCallPtr incoming(const std::string& from, bool video = false);
  // The call connects (status 4) / ends (9) / is gone (11).
  void connectCall();
  // A video call that connects: carol's, answered with Accept, or one
  // placed to bob.
  void connectVideoCall(bool answered);
  void endCall();
  std::shared_ptr<calls::VLMediaCallViewController> screen() const;
  // Moves the clock by whole seconds at once and runs what fell due.
  void jump(double seconds);
  bool sdkCalled(const std::string& name) const;
  bool shows(const ui::View& view) const;
  std::filesystem::path golden(const std::string& name) const;

  fnd::ManualClock clock_;
  std::shared_ptr<ui::Window> window_;
  std::unique_ptr<ui::TestDriver> driver_;
  std::shared_ptr<MainViewDelegate> appDelegate_;
  std::shared_ptr<ui::RecordingLocalNotifications> notifications_;
  bool background_ = false;
  // The manager dismisses modal screens itself (its default) instead of
  // leaving them; set before SetUp.
  bool defaultModalDismissal_ = false;
  int deviceFeatures_ = 1 | 2 | 4 | 8;
  int flips_ = 0;
  calls::KMediaControllerPtr controller_;
  std::shared_ptr<calls::VLMediaControllerDelegate> manager_;
  ui::DeviceProfile savedProfile_;
};

}  // namespace callscreentest
