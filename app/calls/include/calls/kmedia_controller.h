// The single owner of the SDK service inside the application: creates,
// starts, logs in, stops and destroys it; places calls and configures their
// media; chooses the default devices and runs the local preview; and turns
// every SDK report (through KMediaControllerEventCallback) into updates of
// its calls, its delegate (the call manager) and named notifications.
// Main thread, except the report callback.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_notifications.h"
#include "calls/kmedia_errors.h"
#include "calls/kmedia_call.h"
#include "calls/kmedia_call_record.h"
#include "calls/kmedia_call_record_loader.h"
#include "calls/vl_call_history_controller.h"
#include "calls/kmedia_controller_slots.h"
#include "calls/kmedia_device.h"
#include "calls/kmedia_identity.h"
#include "calls/kmedia_report.h"

#include "fnd/clock.h"
#include "fnd/error.h"
#include "fnd/observable.h"
#include "fnd/value.h"

namespace ui {
class View;
}

namespace fnd {
class Thread;
}

namespace calls {

class KMediaController;
using KMediaControllerPtr = std::shared_ptr<KMediaController>;

// Authentication refused for a reason other than bad credentials.
inline constexpr long kKMediaErrorAuthenticationFailed = 3003;

// Notifications on the default centre, posted on the main thread.
// (kKMediaLoginWasSuccessfulNotification: calls/call_notifications.h)
inline constexpr const char* kKMediaLoginFailedNotification = "KMedia Login Failed";
// With the call as object.
inline constexpr const char* kKMMediaKitCallWillStartRingingNotification = "KMMediaKit Call Will Start Ringing";
inline constexpr const char* kKMMediaKitCallWillStartNotification = "KMMediaKit Call Will Start";
inline constexpr const char* kKMMediaKitCallDidStartNotification = "KMMediaKit Call Did Start";

// The call manager. Held weakly; every method has a default.
class KMediaControllerDelegate {
 public:
  virtual ~KMediaControllerDelegate() = default;
  // The SDK's challenge arrived ("challenge" is in the credentials): answer
  // with setLoginCredentials carrying "kCookie", "tCookie" and "crumbHash".
  virtual void mediaControllerWillCompleteLoginWithCredentials(KMediaController& controller,
                                                               const fnd::Dict& credentials) {
    (void)controller;
    (void)credentials;
  }
  virtual void mediaControllerDidCompleteLoginWithCredentials(KMediaController& controller,
                                                              const fnd::Dict& credentials) {
    (void)controller;
    (void)credentials;
  }
  // A new incoming call; YES acknowledges it to the SDK.
  virtual bool mediaControllerDidReceiveCall(KMediaController& controller, const KMediaCallPtr& call) {
    (void)controller;
    (void)call;
    return false;
  }
  virtual void mediaControllerDidFailWithError(KMediaController& controller, const fnd::ErrorPtr& error) {
    (void)controller;
    (void)error;
  }
  virtual void mediaControllerStartingLocalVideoWithDimensions(KMediaController& controller, float width,
                                                               float height) {
    (void)controller;
    (void)width;
    (void)height;
  }
};

class KMediaController : public fnd::Object,
                         public KMediaReportSink,
                         public KMediaCredentialsSource,
                         public KMediaCallRecordLoaderDelegate {
 public:
  struct Config {
    // Shutdown hangs up, then waits for the calls to finish in slices of
    // this length, at most shutdownWaitLimit in all.
    fnd::Ms shutdownSlice{500};
    fnd::Ms shutdownWaitLimit{10000};
    // The client's product tag at the head of the version tag.
    std::string productTag = "messenger";
  };

  // The process's controller, made on first use as below, with the Recents
  // rows following it.
  static KMediaControllerPtr sharedController();
  // A controller with a voice account and a call-log loader in its slots.
  static KMediaControllerPtr createWithVoiceAccountAndCallLog();
  // What the Recents rows follow of this controller (it must outlive them).
  VLCallHistorySource callHistorySource();
  // A controller of its own (tests; a second account).
  static KMediaControllerPtr create();
  static KMediaControllerPtr create(Config config);
  ~KMediaController() override;

  // ---- accessors ----
  std::shared_ptr<KMediaControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KMediaControllerDelegate>& d) { delegate_ = d; }
  tag_service_handle* nativeHandle() const { return handle_; }
  const std::string& callerIdNumber() const { return callerIdNumber_; }
  void setCallerIdNumber(std::string number) { callerIdNumber_ = std::move(number); }
  void setRenderView(ui::View* view) { remoteView_ = view; }
  int localVideoStatus() const { return localVideoStatus_; }
  std::vector<KMediaCallPtr> calls() const { return callList_; }
  fnd::Observable<std::vector<KMediaCallPtr>>& callsObservable() { return calls_; }
  fnd::Dict loginCredentials() const override { return credentials_; }
  // A copy of the first configuration; later ones are merged in. Only
  // "ringtonesPath" is read.
  void setConfiguration(const fnd::Dict& configuration);
  std::shared_ptr<KMediaAccountSlot> userAccount() const { return account_; }
  void setUserAccount(std::shared_ptr<KMediaAccountSlot> account) { account_ = std::move(account); }
  std::shared_ptr<KMediaCallRecordLoaderSlot> callRecordLoader() const { return loader_; }
  void setCallRecordLoader(std::shared_ptr<KMediaCallRecordLoaderSlot> loader) { loader_ = std::move(loader); }

  // ---- service and login ----
  // Takes "mpopResourceId", "username", "password" when present; creates the
  // service when a user name was given and none exists (after a running
  // shutdown has finished); answers the challenge when "kCookie", "tCookie"
  // and "crumbHash" are all present; a "token" is kept and the password
  // dropped.
  void setLoginCredentials(const fnd::Dict& credentials);
  // kmsdk_challenge_reply with the cookies, the crumb hash and "K=..; T=.."
  // in Latin-1, kind 2. Nothing without a service.
  void finishLoginWithSecureCredentials();
  void connect();
  // Stops the service, drops the credentials, invalidates the account.
  void disconnect();
  // Hangs up every call and waits (bounded) for them to finish, clears the
  // call records, then stops, unregisters and destroys the service off the
  // main thread. Returns before that has finished; a login meanwhile runs
  // once it has.
  void shutdown();
  bool isShuttingDown() const { return shuttingDown_; }
  void setLogLevel(int level);
  bool isMicrophonePresent() const;

  // ---- calls ----
  // A new call placed on a new SDK session; null (and a log line) without a
  // service. The call is not started: startOutgoingCall() does that.
  KMediaCallPtr startPCToPCCallToUserWithIdentity(const KMediaIdentityPtr& remote);
  KMediaCallPtr startPCToPCCallUsingIdentityToUserWithIdentity(const KMediaIdentityPtr& local,
                                                              const KMediaIdentityPtr& remote);
  KMediaCallPtr startPhoneCallToPhoneIdentity(const KMediaIdentityPtr& phone);
  KMediaCallPtr startVideoCallToUserWithIdentity(const KMediaIdentityPtr& remote, int mode, ui::View* renderView);
  KMediaCallPtr startVideoCallUsingIdentityToUserWithIdentity(const KMediaIdentityPtr& local,
                                                             const KMediaIdentityPtr& remote, int mode,
                                                             ui::View* renderView);
  // The first call with that identity (and active, when asked); made and
  // added when missing and creation is asked.
  KMediaCallPtr callWithIdentity(const KMediaIdentityPtr& identity, bool activeOnly = false,
                                 bool createIfNecessary = false);
  KMediaCallPtr callWithRecipient(const KMediaIdentityPtr& recipient) const;

  // ---- devices ----
  KMediaDeviceList audioInputDevices() const;
  KMediaDeviceList audioOutputDevices() const;
  KMediaDeviceList videoDevices();
  KMediaDeviceList knownDevicesOfType(uint32_t mask) const;
  KMediaDevicePtr defaultAudioInputDevice() const;
  KMediaDevicePtr defaultAudioOutputDevice() const;
  KMediaDevicePtr defaultVideoDevice() const { return defaultVideoDevice_; }
  // Input, output and video default, stopping at the first missing.
  KMediaDeviceList defaultDevices() const;
  void setDefaultVideoDevice(const KMediaDevicePtr& device, bool update = true);
  void setDefaultAudioInputDeviceAudioOutputDevice(const KMediaDevicePtr& input, const KMediaDevicePtr& output,
                                                   bool update = true);
  void setDefaultAudioInputDeviceAudioOutputDeviceAndVideoDevice(const KMediaDevicePtr& input,
                                                                 const KMediaDevicePtr& output,
                                                                 const KMediaDevicePtr& video);

  // ---- local video ----
  // The SDK handles these requests later, on its own thread, in the order
  // they were made; it reports each stop (code 22, kind 3). The frame
  // buffer of each view a start names is kept until the stop after it is
  // reported, so a start the SDK takes up after the view has gone still
  // finds the buffer (and then holds it weakly). `owner` is the call whose
  // preview this is (none for a preview outside a call); "kLocalVideoStopped"
  // is posted with the owner of the stopped preview as sender.
  bool startLocalVideo(ui::View* view, const KMediaCall* owner = nullptr);
  void stopLocalVideo();
  // Whether the last preview request was a start made for `owner`: its
  // preview is running, or will once the SDK takes the request up.
  bool isLocalVideoRunningFor(const KMediaCall* owner) const { return previewRunning_ && previewOwner_ == owner; }
  // Frame buffers kept for starts whose stop the SDK has not reported yet.
  size_t localVideoTargetsKept() const;

  // ---- call log ----
  bool loadingCallRecords() const { return loadingCallRecords_.get(); }
  void setLoadingCallRecords(bool loading) { loadingCallRecords_.set(loading); }
  std::vector<KMediaCallRecordPtr> callRecords() const { return callRecords_.get(); }
  fnd::Observable<std::vector<KMediaCallRecordPtr>>& callRecordsObservable() { return callRecords_; }
  // Asks the loader for at most 20 records.
  void refreshCallLogs(bool force = false);
  void clearCallRecords();
  // The call-log loader's delegate.
  void recordLoaderWillBeginUpdatingCallRecordsWithMethod(KMediaCallRecordLoader& loader,
                                                          const std::string& method) override;
  void recordLoaderDidUpdateCallRecords(KMediaCallRecordLoader& loader,
                                        const std::vector<KMediaCallRecordPtr>& records) override;
  void recordLoaderDidFailUpdatingCallRecordsWithError(KMediaCallRecordLoader& loader,
                                                      const fnd::ErrorPtr& error) override;
  fnd::Dict recordLoaderLoginCredentials() override { return loginCredentials(); }

  // ---- reports (main thread) ----
  // One SDK report, copied off the SDK thread by the callback.
  void handleReport(const KMediaReport& report) override;
  // The error for a release reason (none for unlisted reasons).
  static fnd::ErrorPtr errorForCallReleaseReason(int reason);
  // The error for a call this side placed that ends before it connects, in
  // words for its callee: nobody answered before the ringing timed out (1),
  // declined (5), not signed in (6), the network (7), busy (17), a number
  // out of reach for now (26). A call to a person names her by `callee`; a
  // call to a number speaks of the number. None for other calls and
  // reasons (the release table's words stand).
  static fnd::ErrorPtr errorForUnansweredCall(int reason, const KMediaCall& call, const std::string& callee);
  // What an ended call's words call its callee: her contact's name, else
  // her messenger ID, else "The person you called".
  static std::string calleeNameOfCall(const KMediaCall& call);
  // The error for a call that was connected and ended without either person
  // hanging up: its signalling connection was lost (23), or the other side
  // stopped sending anything (25). None for other calls and reasons.
  static fnd::ErrorPtr errorForInterruptedCall(int reason, const KMediaCall& call);

  void addNewCall(const KMediaCallPtr& call);
  void removeCall(const KMediaCallPtr& call);

  struct Key {
   private:
    Key() = default;
    friend class KMediaController;
  };
  KMediaController(Key, Config config);

 private:
  KMediaControllerPtr self();
  void initializeConnection();
  void finishShutdown();
  KMediaCallPtr placeNewCall(int type, const KMediaIdentityPtr& local, const KMediaIdentityPtr& remote,
                             ui::View* renderView);
  void configureCall(const KMediaCallPtr& call, const KMediaDeviceList& devices, bool video, bool capture,
                     ui::View* renderView);
  KMediaDeviceList audioDevicesOfType(int type) const;
  // The device of that direction marked default, else the first; the
  // devices after the default one are not read.
  KMediaDevicePtr defaultAudioDeviceOfType(int type) const;
  // Reads the devices of that direction in order, giving each to `each`
  // until it answers false.
  void readAudioDevicesOfType(int type, const std::function<bool(KMediaDevicePtr)>& each) const;
  // The call whose own identity is the session handle (no allocation: this
  // runs for every report).
  KMediaCallPtr callForSession(void* session) const;
  void handleSystemEvent(const KMediaReport& r);
  void handleAuthenticationChallenge(const KMediaReport& r);
  void handleAuthentication(const KMediaReport& r);
  void handleAudioEvent(const KMediaReport& r);
  void handleCallStatus(const KMediaReport& r);
  void handleCallInfo(const KMediaReport& r);
  void handleIncomingCall(const KMediaReport& r);
  void handleBilling(const KMediaReport& r);
  void handleLocalVideoUpdate(const KMediaReport& r);
  void handleError(const fnd::ErrorPtr& error);

  Config config_;
  std::weak_ptr<KMediaControllerDelegate> delegate_;
  std::shared_ptr<KMediaAccountSlot> account_;
  std::shared_ptr<KMediaCallRecordLoaderSlot> loader_;
  tag_service_handle* handle_ = nullptr;
  std::string callerIdNumber_;
  ui::View* remoteView_ = nullptr;
  fnd::Observable<bool> loadingCallRecords_{false};
  int localVideoStatus_ = 1;
  // The preview as requested of the SDK: running after a start until the
  // next stop, for the call that started it. The buffers the starts since
  // the last stop named; each stop takes them along until it is reported.
  bool previewRunning_ = false;
  const KMediaCall* previewOwner_ = nullptr;
  std::vector<std::shared_ptr<void>> previewTargets_;
  struct PreviewStop {
    const KMediaCall* owner;
    std::vector<std::shared_ptr<void>> targets;
  };
  std::deque<PreviewStop> previewStops_;
  // Forgets the preview the SDK had (its service is gone).
  void forgetLocalVideo();
  fnd::Dict configuration_;
  fnd::Dict credentials_;
  KMediaDeviceList knownDevices_;
  KMediaDevicePtr defaultVideoDevice_;
  // The calls, and the same list for observers (told of every change).
  std::vector<KMediaCallPtr> callList_;
  fnd::Observable<std::vector<KMediaCallPtr>> calls_;
  fnd::Observable<std::vector<KMediaCallRecordPtr>> callRecords_;
  bool shuttingDown_ = false;
  bool loginAfterShutdown_ = false;
  std::unique_ptr<fnd::Thread> shutdownThread_;
};

}  // namespace calls
