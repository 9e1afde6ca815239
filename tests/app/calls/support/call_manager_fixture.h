// The call manager over its own media controller and the recording SDK:
// every SDK call recorded, reports handed to the controller on the main
// thread, a recording call screen, a manual clock, and knobs for the facts
// the manager reads (network, microphone, features, background).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "calls_fixture.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "kmsdk_recorder.h"
#include "ui/device.h"

namespace callmgrtest {

// Writes what the manager asks of it into a shared log.
class RecordingCallScreen : public calls::KPMediaCallViewControllerProtocol {
 public:
  explicit RecordingCallScreen(std::vector<std::string>& log) : log_(log) {}
  void setCall(const calls::KMediaCallPtr& call) override { log_.push_back(call ? "setCall" : "setCall(null)"); }
  void showOutgoingCall() override { log_.push_back("showOutgoingCall"); }
  void showIncomingCallInMode(bool background) override {
    log_.push_back(std::string("showIncomingCallInMode:") + (background ? "YES" : "NO"));
  }
  void startShowingActiveCall() override { log_.push_back("startShowingActiveCall"); }
  void continueIncomingCall() override { log_.push_back("continueIncomingCall"); }
  void dismiss() override { log_.push_back("dismiss"); }
  bool respondsToDidStartLocalVideoWithSize() const override { return true; }
  void didStartLocalVideoWithSize(float width, float height) override {
    log_.push_back("didStartLocalVideoWithSize:" + std::to_string(int(width)) + "x" + std::to_string(int(height)));
  }

 private:
  std::vector<std::string>& log_;
};

using calls_test::CountingLoader;

class CallManagerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static kmsdk_recorder::Recorder& sdk() { return kmsdk_recorder::Recorder::shared(); }
  // The messenger connects: the manager logs the SDK in.
  void connect();
  // One SDK report for the controller's service, on the main thread.
  void report(int code, int status, void* session = nullptr, std::string text = {});
  // An incoming call from `from` (kind 1 computer, 2 phone).
  void* incoming(const std::string& from, bool video = false, int kind = 1);
  // A placed voice call to bob, as the active call.
  calls::KMediaCallPtr placeVoiceCall();
  void runMain() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  int notifications(const char* name) const;

  fnd::ManualClock clock_;
  bool network_ = true;
  // Whether the device has a microphone (the audio session's input).
  void setMicrophone(bool present);
  bool background_ = false;
  uint32_t remoteFeatures_ = 0xFFFFFFFFu;
  // The messenger login's cookies.
  std::optional<fnd::Dict> cookies_ = fnd::Dict{{"K", "kval"}, {"T", "tval"}};
  int deviceFeatures_ = 1 | 2 | 4 | 8;
  std::vector<std::string> screen_;
  std::vector<std::string> screensMade_;
  std::vector<fnd::ErrorPtr> errors_;
  int cookieRefreshes_ = 0;
  std::shared_ptr<CountingLoader> loader_ = std::make_shared<CountingLoader>();
  calls::KMediaControllerPtr controller_;
  std::shared_ptr<calls::VLMediaControllerDelegate> manager_;
  std::vector<std::pair<std::string, int>> posted_;
  std::vector<fnd::ObserverHandle> observers_;
  ui::DeviceProfile savedProfile_;
};

}  // namespace callmgrtest
