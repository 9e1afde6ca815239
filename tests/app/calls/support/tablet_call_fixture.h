// The tablet call screens over the call manager and the recording SDK: a
// tablet-sized key window driven on the manual clock, an application
// delegate that presents the screens modally from a host controller, the
// recording local notifications, and caller names and pictures of our own.
#pragma once

#include <memory>
#include <string>

#include "base/application_delegate.h"
#include "call_manager_fixture.h"
#include "calls/kp_video_call_view_controller.h"
#include "calls/kp_voice_call_view_controller.h"
#include "ui/system_services.h"
#include "ui/test_driver.h"
#include "ui/window.h"

namespace tabletcalltest {

// Presents call screens modally over a host, as the launch does over the split view.
class PresentingDelegate : public base::ApplicationDelegate {
 public:
  explicit PresentingDelegate(std::shared_ptr<ui::ViewController> host) : host_(std::move(host)) {}
  void showMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) override {
    ++shown;
    host_->presentModalViewController(screen, true);
  }
  void dismissMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) override {
    ++dismissed;
    if (host_->modalViewController() == screen) host_->dismissModalViewController(true);
  }
  int shown = 0;
  int dismissed = 0;

 private:
  std::shared_ptr<ui::ViewController> host_;
};

class TabletCallTest : public callmgrtest::CallManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An incoming call from `from` as the manager's active call, its status 2.
  calls::KMediaCallPtr incomingCall(const std::string& from, bool video = false);
  // A placed call to bob as the manager's active call (type 0, 1 or 2).
  calls::KMediaCallPtr placedCall(int type);
  std::shared_ptr<calls::KPVoiceCallViewController> voiceScreen(const calls::KMediaCallPtr& call);
  std::shared_ptr<calls::KPVideoCallViewController> videoScreen(const calls::KMediaCallPtr& call);
  bool presented(ui::ViewController& screen) const;
  // The window turned to landscape: 1024 x 768 for screens shown from now on.
  void landscape();
  // Pictures: runs what is due, then compares with tests/app/calls/golden/<name>.
  bool looksLike(const std::string& name);
  void advance(double seconds) { driver->advance(seconds); }

  std::shared_ptr<ui::Window> window;
  std::unique_ptr<ui::TestDriver> driver;
  std::shared_ptr<ui::ViewController> host;
  std::shared_ptr<PresentingDelegate> appDelegate;
  std::shared_ptr<ui::RecordingLocalNotifications> localNotifications;
  int flips = 0;
};

}  // namespace tabletcalltest
