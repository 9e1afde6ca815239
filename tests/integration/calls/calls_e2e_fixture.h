// The call layer's end-to-end fixture: ann's call manager and media
// controller logged in through kamailio, bob a second SDK service in the
// same process driven through the C interface, the network on the rig's
// manual clock.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../../sdk/kmsdk/system_e2e/two_parties_rig.h"
#include "base/session_logger.h"
#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_c_party.h"
#include "messaging/crumb_hash.h"
#include "stun_double.h"

namespace calls_e2e {

using calls::KMediaCall;
using calls::KMediaCallPtr;
using Strings = std::vector<std::string>;

inline std::string readSessionLog(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The call screen as a person uses it: a placed call starts at the next turn
// of the run loop; an incoming call is answered when the test says so.
class E2eCallScreen : public calls::KPMediaCallViewControllerProtocol {
 public:
  explicit E2eCallScreen(Strings& log) : log_(log) {}
  void setCall(const KMediaCallPtr& call) override {
    call_ = call;
    log_.push_back("setCall");
  }
  void showOutgoingCall() override {
    log_.push_back("showOutgoingCall");
    std::weak_ptr<KMediaCall> weak = call_;
    fnd::RunLoop::main().perform([weak] {
      if (auto call = weak.lock()) call->startOutgoingCall();
    });
  }
  void showIncomingCallInMode(bool background) override {
    // The status the call shows up with (the SDK moves it on soon after).
    auto call = call_.lock();
    log_.push_back(std::string("showIncomingCallInMode:") + (background ? "YES" : "NO") + " status " +
                   std::to_string(call ? call->status() : -1));
  }
  void startShowingActiveCall() override { log_.push_back("startShowingActiveCall"); }
  void continueIncomingCall() override { log_.push_back("continueIncomingCall"); }
  void dismiss() override { log_.push_back("dismiss"); }

 private:
  Strings& log_;
  std::weak_ptr<KMediaCall> call_;
};

class CallLayerEndToEnd : public e2erig::SystemTwoParties {
 protected:
  void SetUp() override {
    // The SDK's STUN server: the double on loopback.
    stun_server = stun_.serverText();
    SystemTwoParties::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The rig's own services stand down: ann is the call layer, bob the C
    // interface.
    alice.svc.reset();
    bob.svc.reset();

    calls::CallEnvironment environment;
    environment.isApplicationInBackground = [] { return false; };
    environment.remoteFeatureBits = [] { return 0xFFFFFFFFu; };
    // Waiting for the SDK turns the rig's clock.
    environment.spinRunLoop = [this](fnd::Ms slice) {
      for (int64_t t = 0; t < slice.count(); t += 10) turn();
    };
    calls::CallEnvironment::install(std::move(environment));
    // The call information ann's controller receives is logged at level 4.
    base::KMSessionLogger::sharedLogger()->setLogLevel(4);
    logStart_ = readSessionLog(base::KMSessionLogger::sharedLogger()->sessionLogFileName()).size();

    controller_ = makeController();
    calls::VLMediaControllerDelegateSeams seams;
    seams.controller = controller_;
    seams.makeCallScreen = [this](const KMediaCallPtr& call, bool) { return makeCallScreen(call); };
    seams.reportError = [this](const fnd::ErrorPtr& error) { errors_.push_back(error); };
    seams.dismissAnyModalViewControllersAndHideKeyboard = [] {};
    seams.myRawID = [] { return std::string("ann"); };
    seams.userName = [] { return std::string("ann"); };
    // The messenger login's cookies and crumb.
    seams.cookies = [] { return std::optional<fnd::Dict>(fnd::Dict{{"K", "v=1&n=ann"}, {"T", "z=t0"}}); };
    seams.crumbHashWithChallenge = [](std::string_view challenge) {
      return messaging::kcrMD5k64("c9f" + std::string(challenge));
    };
    seams.refreshCookies = [] {};
    seams.mpopResourceId = [] { return std::string("r1"); };
    seams.isNetworkAvailable = [] { return true; };
    seams.deviceFeatures = [this] { return deviceFeatures_; };
    seams.cookieDomain = ".korvi.example";
    manager_ = calls::VLMediaControllerDelegate::create(std::move(seams));
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const char* name : {calls::kKMediaLoginWasSuccessfulNotification, calls::kKMediaLoginFailedNotification}) {
      observers_.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
                                annNotes_.push_back(n.name);
                              }));
    }
  }
  // The media controller ann's call manager drives.
  virtual calls::KMediaControllerPtr makeController() { return calls::KMediaController::create(); }
  // The screen ann's call manager shows a call on.
  virtual calls::KPMediaCallScreenPtr makeCallScreen(const KMediaCallPtr&) {
    return std::make_shared<E2eCallScreen>(screen_);
  }
  // The screen the program shows a call on a phone, for a test whose
  // makeCallScreen() gives it, and that screen while a call is shown.
  calls::KPMediaCallScreenPtr phoneCallScreen() {
    calls::VLMediaCallScreenSeams seams;
    seams.activeCall = [this] { return manager_->activeCall(); };
    seams.flipCamera = [] {};
    seams.deviceFeatures = [this] { return deviceFeatures_; };
    return calls::VLMediaCallViewController::create(std::move(seams));
  }
  std::shared_ptr<calls::VLMediaCallViewController> phoneScreen() {
    return std::dynamic_pointer_cast<calls::VLMediaCallViewController>(manager_->callViewController());
  }
  void TearDown() override {
    if (controller_ && controller_->nativeHandle()) signOut();
    if (bob_) {
      stopBob();
      kmsdk_unregister_callback(bob_, &e2erig::CallApp::on_report, &bob.app);
      kmsdk_destroy(bob_);
    }
    observers_.clear();
    manager_.reset();
    controller_.reset();
    calls::CallEnvironment::reset();
    base::KMSessionLogger::sharedLogger()->setLogLevel(base::KMSessionLogger::kDefaultLogLevel);
    SystemTwoParties::TearDown();
  }

  // The messenger connects: ann's call layer logs in by itself.
  void annLogsIn() {
    const size_t before = annNotes_.size();
    fnd::NotificationCenter::defaultCenter().post(calls::kConnectorConnectedNotification);
    ASSERT_NE(controller_->nativeHandle(), nullptr);
    ASSERT_TRUE(until([&] { return annNotes_.size() > before; })) << proxy.log();
    ASSERT_EQ(annNotes_.back(), calls::kKMediaLoginWasSuccessfulNotification) << proxy.log();
  }
  void bobLogsIn() {
    // bob signs in without a resource: his calls come from "bob".
    bob_ = kmsdkc::create("bob", "bob");
    ASSERT_NE(bob_, nullptr);
    kmsdk_register_callback(bob_, &e2erig::CallApp::on_report, &bob.app);
    kmsdk_start(bob_);
    ASSERT_TRUE(reports_reach(bob, 2)) << proxy.log();
    kmsdkc::answer_challenge(bob_, "bob");
    ASSERT_TRUE(reports_reach(bob, 4)) << proxy.log();
  }
  void stopBob() {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      kmsdk_stop(bob_);
      done = true;
    });
    until([&] { return done.load(); });
    stopper.join();
  }
  // The messenger disconnects: the call layer takes the SDK down off the
  // main thread while the test turns the clock.
  void signOut() {
    fnd::NotificationCenter::defaultCenter().post(calls::kConnectorDisconnectedNotification);
    ASSERT_TRUE(until([&] { return controller_->nativeHandle() == nullptr; })) << proxy.log();
  }
  // What ann's session log gained since the test began.
  std::string annsLogSinceStart() const {
    const std::string all = readSessionLog(base::KMSessionLogger::sharedLogger()->sessionLogFileName());
    return all.size() > logStart_ ? all.substr(logStart_) : std::string();
  }
  // bob places a voice call to ann: his session, started (null: none made).
  void* bobCallsAnn() {
    kmsdk_session_create_info info{};
    info.kind = 1;
    const std::string remote = "ann";
    info.remote_identity = kmsdkc::text(remote);
    void* const session = kmsdk_create_session(bob_, &info);
    if (session) kmsdk_initiate_outgoing_session(bob_, session);
    return session;
  }
  // Bob's newest incoming session.
  void* bobsIncoming() {
    void* session = nullptr;
    for (const auto& r : bob.app.seen())
      if (r.code == 7) session = r.session;
    return session;
  }
  // How many calls have reached bob. A new call is told by this count, not
  // by its session's address: a session destroyed before it may have left
  // it the very same address.
  size_t bobIncomingCount() {
    size_t n = 0;
    for (const auto& r : bob.app.seen()) n += r.code == 7 ? 1 : 0;
    return n;
  }
  // Whether bob's session `b` reported the state `state` after the first
  // `from` of all his reports (before them, the address may have been
  // another session's).
  bool bobReportedSince(size_t from, void* b, int state) {
    const auto seen = bob.app.seen();
    for (size_t i = from; i < seen.size(); ++i)
      if (seen[i].session == b && seen[i].code == 5 && seen[i].value == state) return true;
    return false;
  }
  void followStatuses(const KMediaCallPtr& call) {
    call->statusObservable().subscribe(
        [this](const int&, const int& now) { statuses_.push_back(std::to_string(now)); });
  }

  fakes::StunDouble stun_;
  // What ann's device can do (widgets::DeviceFeature bits): voice calls.
  int deviceFeatures_ = 1;
  size_t logStart_ = 0;
  calls::KMediaControllerPtr controller_;
  std::shared_ptr<calls::VLMediaControllerDelegate> manager_;
  tag_service_handle* bob_ = nullptr;
  Strings screen_;
  Strings statuses_;
  Strings annNotes_;
  std::vector<fnd::ErrorPtr> errors_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace calls_e2e
