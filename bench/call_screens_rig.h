// The call screens benchmarks' rig: a call manager over its own media
// controller, with the phone's call screen, logged in. The login creates,
// registers with and starts the SDK's service (the real one or the recording
// stand-in, whichever the benchmark links); the rig's end shuts it down.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/kmedia_report.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/run_loop.h"
#include "kmsdk/kmsdk.h"

namespace benchscreens {

struct CallRig {
  calls::KMediaControllerPtr controller;
  std::shared_ptr<calls::VLMediaControllerDelegate> manager;

  CallRig() {
    calls::CallEnvironment environment;
    environment.isApplicationInBackground = [] { return false; };
    environment.remoteFeatureBits = [] { return 0xFFFFFFFFu; };
    calls::CallEnvironment::install(std::move(environment));
    controller = calls::KMediaController::create();
    calls::VLMediaControllerDelegateSeams seams;
    seams.controller = controller;
    seams.makeCallScreen = [this](const calls::KMediaCallPtr&, bool) -> calls::KPMediaCallScreenPtr {
      calls::VLMediaCallScreenSeams screenSeams;
      std::weak_ptr<calls::VLMediaControllerDelegate> weak = manager;
      screenSeams.activeCall = [weak] {
        auto m = weak.lock();
        return m ? m->activeCall() : nullptr;
      };
      screenSeams.flipCamera = [] {};
      screenSeams.deviceFeatures = [] { return 15; };
      return calls::VLMediaCallViewController::create(std::move(screenSeams));
    };
    seams.reportError = [](const fnd::ErrorPtr&) {};
    seams.dismissAnyModalViewControllersAndHideKeyboard = [] {};
    seams.myRawID = [] { return std::string("ann"); };
    seams.userName = [] { return std::string("ann"); };
    seams.cookies = [] { return std::optional<fnd::Dict>(fnd::Dict{{"K", "k"}, {"T", "t"}}); };
    seams.crumbHashWithChallenge = [](std::string_view) { return std::string("hash"); };
    seams.refreshCookies = [] {};
    seams.mpopResourceId = [] { return std::string("77"); };
    seams.isNetworkAvailable = [] { return true; };
    seams.deviceFeatures = [] { return 15; };
    seams.cookieDomain = ".korvi.example";
    seams.cameraSetupDelay = fnd::Ms(3'600'000);
    manager = calls::VLMediaControllerDelegate::create(std::move(seams));
    fnd::NotificationCenter::defaultCenter().post(calls::kConnectorConnectedNotification);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  ~CallRig() {
    manager->setCallViewController(nullptr);
    // The service is stopped and destroyed off the main thread; its end is
    // reported back on the main loop.
    controller->shutdown();
    fnd::RunLoop::main().runUntil([this] { return controller->nativeHandle() == nullptr; }, fnd::Ms(10000));
    manager.reset();
    controller.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    calls::CallEnvironment::reset();
  }
  CallRig(const CallRig&) = delete;
  CallRig& operator=(const CallRig&) = delete;

  tag_service_handle* service() const { return controller->nativeHandle(); }

  // Injects a session state through the callback the service reports into,
  // and serves the loop.
  void inject(void* session, int state) {
    kmsdk_event_call_status_data data{state, nullptr, nullptr};
    calls::KMediaControllerEventCallback(session, kmsdk_event_call_status, &data, service());
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
};

}  // namespace benchscreens
