// The call layer's test fixture: a media controller over the recording SDK,
// a recording delegate, recorded notifications, and reports delivered from
// the recorder's thread and then handled on the main loop.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calls/call_environment.h"
#include "calls/kmedia_call.h"
#include "calls/kmedia_controller.h"
#include "kmsdk_recorder.h"

#include "fnd/notification.h"
#include "fnd/run_loop.h"

namespace calls_test {

// Counts what the controller asks of the call-log loader.
struct CountingLoader : calls::KMediaCallRecordLoaderSlot {
  std::vector<int> limits;
  void loadCallRecordsWithLimit(int limit) override { limits.push_back(limit); }
};

// Keeps the controller's callbacks in order in events, with their arguments beside them.
// acceptCalls and answer steer what the controller gets back.
struct RecordingControllerDelegate : calls::KMediaControllerDelegate {
  std::vector<std::string> events;
  fnd::Dict lastCredentials;
  std::vector<fnd::ErrorPtr> errors;
  std::vector<calls::KMediaCallPtr> received;
  // The reply given for a received call. The call is recorded in received even when this is false.
  bool acceptCalls = true;
  // When set, the challenge is answered with these cookies and crumb hash.
  std::optional<fnd::Dict> answer;
  std::pair<float, float> videoDimensions{0, 0};

  void mediaControllerWillCompleteLoginWithCredentials(calls::KMediaController& c, const fnd::Dict& creds) override {
    events.push_back("willCompleteLogin");
    lastCredentials = creds;
    // Answers from inside the callback, so the controller is re-entered before this returns. The
    // event and the offered credentials are stored first, which keeps them ahead of anything the
    // answer sets off.
    if (answer) c.setLoginCredentials(*answer);
  }
  void mediaControllerDidCompleteLoginWithCredentials(calls::KMediaController&, const fnd::Dict& creds) override {
    events.push_back("didCompleteLogin");
    lastCredentials = creds;
  }
  bool mediaControllerDidReceiveCall(calls::KMediaController&, const calls::KMediaCallPtr& call) override {
    events.push_back("didReceiveCall");
    received.push_back(call);
    return acceptCalls;
  }
  void mediaControllerDidFailWithError(calls::KMediaController&, const fnd::ErrorPtr& error) override {
    events.push_back("didFail");
    errors.push_back(error);
  }
  void mediaControllerStartingLocalVideoWithDimensions(calls::KMediaController&, float w, float h) override {
    events.push_back("startingLocalVideo");
    videoDimensions = {w, h};
  }
};

struct RecordingCallDelegate : calls::KMediaCallDelegate {
  std::vector<std::string> events;
  std::vector<fnd::ErrorPtr> errors;
  void mediaCallWillStartRinging(const calls::KMediaCallPtr&) override { events.push_back("ringing"); }
  void mediaCallConnected(const calls::KMediaCallPtr&) override { events.push_back("connected"); }
  void mediaCallEnded(const calls::KMediaCallPtr&) override { events.push_back("ended"); }
  void mediaCallFinished(const calls::KMediaCallPtr&) override { events.push_back("finished"); }
  void mediaCallPresentError(const calls::KMediaCallPtr&, const fnd::ErrorPtr& e) override {
    events.push_back("error");
    errors.push_back(e);
  }
};

// Tests act on the controller and read the results from three places: the recorder for SDK calls,
// the delegates for callbacks, and notes for notifications. No service exists until login() or
// placeCall() is used.
class CallsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder and environment are shared by the whole process, so they are cleared before the
    // controller is created and can use them.
    rec().reset();
    calls::CallEnvironment::reset();
    controller = calls::KMediaController::create();
    delegate = std::make_shared<RecordingControllerDelegate>();
    controller->setDelegate(delegate);
    observer = fnd::ObserverHandle(
        fnd::NotificationCenter::defaultCenter(),
        fnd::NotificationCenter::defaultCenter().addObserver("", nullptr, [this](const fnd::Notification& n) {
          // rfind with position 0 tests for a prefix. Names starting with KMedia or KMMediaKit are
          // kept, as is the exact name kLocalVideoStopped; the rest are dropped.
          if (n.name.rfind("KMedia", 0) == 0 || n.name.rfind("KMMediaKit", 0) == 0 || n.name == "kLocalVideoStopped") {
            notes.push_back(n.name);
          }
        }));
  }
  void TearDown() override {
    // Queued work runs while the observer and controller are still alive, so it does not spill
    // into the next test. The recorder is reset last, which also clears any SDK calls made while
    // the controller is destroyed.
    drain();
    observer.reset();
    controller.reset();
    calls::CallEnvironment::reset();
    rec().reset();
  }

  static kmsdk_recorder::Recorder& rec() { return kmsdk_recorder::Recorder::shared(); }
  static void drain() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }

  // Creates the service with ann's credentials.
  void login() {
    controller->setLoginCredentials(
        fnd::Dict{{"username", "ann"}, {"password", "secret-pw"}, {"mpopResourceId", "res-42"}});
  }
  void* service() const { return controller->nativeHandle(); }

  // Reports from the recorder's thread, then handles what reached the main loop.
  void report(void* session, int code, void* data) {
    // The callers below pass the address of a local struct. It stays valid through both steps,
    // because the main loop is drained before this returns.
    rec().report(session, code, data);
    drain();
  }
  // For reports that belong to no call, hence the null session.
  void reportStatus(int code, int status) {
    kmsdk_event_status_data data{status};
    report(nullptr, code, &data);
  }
  // Both detail pointers default to null, so a plain state change carries neither media nor end
  // details.
  void reportState(void* session, int state, kmsdk_call_status_media* media = nullptr,
                   kmsdk_call_end_info* end = nullptr) {
    kmsdk_event_call_status_data data{state, media, end};
    report(session, 5, &data);
  }
  void reportInfo(void* session, int kind, int v1 = 0, int v2 = 0) {
    kmsdk_event_call_info_data data{kind, v1, v2};
    report(session, 6, &data);
  }

  // A placed voice call with a delegate, recorder calls cleared.
  calls::KMediaCallPtr placeCall(int type = calls::KMediaCall::kTypeVoice) {
    // Logs in on first use, so a test may place a call without any preparation.
    if (!service()) login();
    auto remote = calls::KMediaIdentity::identityWithIdentifier(std::string("bob"));
    calls::KMediaCallPtr call = type == calls::KMediaCall::kTypeVideo
                                    ? controller->startVideoCallToUserWithIdentity(remote, 0, nullptr)
                                    : type == calls::KMediaCall::kTypePhone
                                          ? controller->startPhoneCallToPhoneIdentity(remote)
                                          : controller->startPCToPCCallToUserWithIdentity(remote);
    // A new delegate for each placed call: after a second placeCall(), callDelegate holds only the
    // second call's events. The call may come back null, and is then returned without a delegate.
    callDelegate = std::make_shared<RecordingCallDelegate>();
    if (call) call->setDelegate(callDelegate);
    // Drops the SDK calls made by the login and the placing, so a test sees only what its own
    // steps cause. A test of the placing itself has to start the call on the controller directly.
    rec().clearCalls();
    return call;
  }

  calls::KMediaControllerPtr controller;
  std::shared_ptr<RecordingControllerDelegate> delegate;
  std::shared_ptr<RecordingCallDelegate> callDelegate;
  std::vector<std::string> notes;
  fnd::ObserverHandle observer;
};

}  // namespace calls_test
