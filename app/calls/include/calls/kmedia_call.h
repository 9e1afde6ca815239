// One voice, video or phone call as the application sees it: its SDK session,
// status, timing, levels, cost and video views. User actions become calls of
// the SDK's C interface; the media controller sets the status from the SDK's
// reports. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "calls/kmedia_device.h"
#include "calls/kmedia_identity.h"
#include "kmsdk/kmsdk.h"

#include "fnd/error.h"
#include "fnd/notification.h"
#include "fnd/object.h"
#include "fnd/observable.h"

namespace ui {
class View;
}

namespace calls {

class KMediaCall;
class KMediaController;
using KMediaCallPtr = std::shared_ptr<KMediaCall>;

// A render record drawing into the whole of the view's video target
// (videoRenderTarget): a window from (0, 0) to (1, 1).
kmsdk_video_render wholeWindowVideoRender(ui::View* view);

// Posted when the SDK reports the local preview stopped.
inline constexpr const char* kLocalVideoStoppedNotification = "kLocalVideoStopped";

// The call's owner (the call manager). Held weakly.
class KMediaCallDelegate {
 public:
  virtual ~KMediaCallDelegate() = default;
  virtual void mediaCallWillStartRinging(const KMediaCallPtr& call) { (void)call; }
  virtual void mediaCallConnected(const KMediaCallPtr& call) { (void)call; }
  virtual void mediaCallEnded(const KMediaCallPtr& call) { (void)call; }
  virtual void mediaCallFinished(const KMediaCallPtr& call) { (void)call; }
  // An error about the call (release reason, connection error, hold failure).
  virtual void mediaCallPresentError(const KMediaCallPtr& call, const fnd::ErrorPtr& error) {
    (void)call;
    (void)error;
  }
};

class KMediaCall : public fnd::Object {
 public:
  // Statuses.
  static constexpr int kStatusUnknown = 0;
  static constexpr int kStatusConnecting = 1;
  static constexpr int kStatusCalling = 2;  // also the first status of an incoming call
  static constexpr int kStatusRinging = 3;
  static constexpr int kStatusConnected = 4;
  static constexpr int kStatusOnHold = 5;  // held as the SDK reports
  static constexpr int kStatusRemoteHold = 8;
  static constexpr int kStatusEnded = 9;
  static constexpr int kStatusHeld = 10;  // held by this side
  static constexpr int kStatusFinished = 11;  // the SDK session is gone
  // Types.
  static constexpr int kTypeVoice = 0;
  static constexpr int kTypePhone = 1;
  static constexpr int kTypeVideo = 2;

  // A call on an SDK session (null for none): status 0, maximum duration 0,
  // its identity the session handle. Clears the process-wide interruption
  // flag and starts observing the application's life cycle, the audio
  // session's interruptions and the local preview's end.
  static KMediaCallPtr initWithNativeHandle(void* session);
  // Without session or identity; maximum duration 10800 s.
  static KMediaCallPtr init();
  ~KMediaCall() override;

  // "<KMediaCall:0x... [~identity]:remote>".
  std::string description() const override;

  // ---- plain properties ----
  std::shared_ptr<KMediaController> mediaController() const { return controller_.lock(); }
  void setMediaController(const std::shared_ptr<KMediaController>& c) { controller_ = c; }
  std::shared_ptr<KMediaCallDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KMediaCallDelegate>& d) { delegate_ = d; }
  int status() const { return status_.get(); }
  int callType() const { return type_; }
  void setCallType(int type) { type_ = type; }
  void* nativeHandle() const { return session_; }
  bool connected() const { return connected_.get(); }
  bool isMuted() const { return muted_.get(); }
  double duration() const { return duration_.get(); }
  double maximumDuration() const { return maximumDuration_; }
  double remainingDuration() const { return maximumDuration_ - duration(); }
  const KMediaDeviceList& devices() const { return devices_; }
  void setDevices(KMediaDeviceList devices) { devices_ = std::move(devices); }
  float microphoneLevel() const { return micLevel_.get(); }
  float speakerLevel() const { return speakerLevel_.get(); }
  float chargedRate() const { return static_cast<float>(rate_.get()); }
  bool isIncoming() const { return incoming_; }
  void setIncoming(bool incoming) { incoming_ = incoming; }
  const std::string& infoString() const { return infoString_; }
  void setInfoString(std::string s) { infoString_ = std::move(s); }
  // Set once the call's sound failing to start has been shown, so that the
  // failure is shown once however often the SDK reports it.
  bool soundFailureShown() const { return soundFailureShown_; }
  void setSoundFailureShown() { soundFailureShown_ = true; }
  bool remoteHold() const { return remoteHold_.get(); }
  void setRemoteHold(bool hold) { remoteHold_.set(hold); }
  bool videoConnected() const { return videoConnected_.get(); }
  void setVideoConnected(bool connected) { videoConnected_.set(connected); }
  std::pair<float, float> remoteVideoSize() const { return remoteVideoSize_.get(); }
  void setRemoteVideoSize(float width, float height) { remoteVideoSize_.set({width, height}); }
  bool mirrorPreview() const { return mirrorPreview_; }
  const KMediaIdentityPtr& identity() const { return identity_; }
  const KMediaIdentityPtr& remoteCallerID() const { return recipient_; }
  void setRemoteCallerID(KMediaIdentityPtr id) { recipient_ = std::move(id); }
  const KMediaIdentityPtr& localID() const { return localID_; }
  void setLocalID(KMediaIdentityPtr id) { localID_ = std::move(id); }
  ui::View* localView() const { return localView_; }
  ui::View* remoteView() const { return remoteView_; }
  unsigned localVideoCounter() const { return localVideoCounter_; }

  // ---- derived values ----
  // NO for statuses 0, 9 and 11.
  bool isActive() const;
  // YES for status 10 only.
  bool onHold() const { return status() == kStatusHeld; }
  // Charged rate x duration / 60.
  double cost() const;
  std::string statusString() const;
  std::string durationString() const;

  // ---- observation ("status", "duration", "microphoneLevel", ...) ----
  // Observers run synchronously on the main thread with old and new value.
  fnd::Observable<int>& statusObservable() { return status_; }
  fnd::Observable<double>& durationObservable() { return duration_; }
  fnd::Observable<float>& microphoneLevelObservable() { return micLevel_; }
  fnd::Observable<float>& speakerLevelObservable() { return speakerLevel_; }
  fnd::Observable<bool>& mutedObservable() { return muted_; }
  fnd::Observable<bool>& connectedObservable() { return connected_; }
  fnd::Observable<bool>& remoteHoldObservable() { return remoteHold_; }
  fnd::Observable<bool>& videoConnectedObservable() { return videoConnected_; }
  fnd::Observable<double>& rateObservable() { return rate_; }
  fnd::Observable<std::pair<float, float>>& remoteVideoSizeObservable() { return remoteVideoSize_; }

  // ---- operations (those that need a session do nothing without one) ----
  void startOutgoingCall();
  // Stops running previews, hangs up; then, session or not, mediaCallEnded.
  void hangup();
  void processIncomingCall();
  void acceptCall();
  void declineCall();
  void disableRingTone();
  void mute();
  void unmute();
  void hold() { pauseMedia(true); }
  void resume() { resumeMedia(); }
  // YES: the media without devices, status 10; NO: the call's own media.
  // Either way without delegate messages.
  void pauseMedia(bool pause);
  // The call's media again, status 4 without delegate messages.
  void resumeMedia();
  // Sends 0-9, '*' (10) and '#' (11) as key presses in order; any other
  // character is skipped. Nothing without a session.
  void dial(std::string_view keys);
  // One key press (0-9, 10 for '*', 11 for '#'); other keys are ignored.
  void sendDigit(int key);
  void setLocalView(ui::View* view);
  void setRemoteView(ui::View* view);
  // Makes `device` the camera of later calls and of this one (a connected
  // video call sends from it at once), and restarts the preview mirrored or not.
  void setCameraDeviceMirrorPreview(const KMediaDevicePtr& device, bool mirror);
  void setMirrorPreview(bool mirror);
  // 0-3; other values do nothing.
  void deviceRotation(int rotation);
  void pauseVideo();
  void resumeVideo();
  // The audio session's output route: the speaker, or back to none.
  void playAudioOnSpeaker();
  void stopPlayingAudioOnSpeaker();
  // The current route can be read and is "SpeakerAndMicrophone".
  bool isAudioPlayingOnSpeaker() const;

  // ---- used by the media controller ----
  // The status rules: 1-3 from outside 1-3 rings once, 4 connects, 9 ends,
  // 11 destroys the session and finishes.
  void setStatus(int status);
  void setMuted(bool muted) { muted_.set(muted); }
  void handleError(const fnd::ErrorPtr& error);
  // Source 1 the microphone, any other the speaker.
  void updateAudioLevelForSourceWithValue(int source, float value);
  void updateDuration();
  void setConnected(bool connected);
  void setChargedRate(double rate) { rate_.set(rate); }
  void setMaximumDuration(double seconds) { maximumDuration_ = seconds; }
  // Zero-filled audio media with the devices' input and output lists; the
  // caller fills direction, flag and service. Entries point into the devices.
  kmsdk_audio_media_info audioMediaInfo() const;
  // Zero-filled video media: for a view, the capture list and one window
  // render entry on it; for none, no devices.
  kmsdk_video_media_info videoMediaInfo(ui::View* view) const;

  // The call's audio (with its devices or none) to the SDK: send and
  // receive, no service.
  void sendAudioMedia(bool withDevices, bool flag);

  // The interruption flag shared by every call.
  static bool interruptionFlag();

  // Use the factories.
  struct Key {
   private:
    Key() = default;
    friend class KMediaCall;
  };
  KMediaCall(Key, void* session, double maximumDuration);

 private:
  friend struct KMediaCallNotices;
  KMediaCallPtr self();
  tag_service_handle* serviceHandle() const;
  void observeNotifications();
  void stopPreviewIfRunning();
  // The SDK request on this call's session; nothing without one.
  void withSession(void (*request)(tag_service_handle*, void*));
  void localVideoStopped();
  void handleInterruptionBegin();
  void handleInterruptionEnd();
  void handleWillResignActive();
  void handleDidBecomeActive();
  void handleWillEnterForeground();
  // The call's video (for a view or none) to the SDK: send and receive, no
  // service.
  void sendVideoMedia(ui::View* view, bool flag);

  std::weak_ptr<KMediaController> controller_;
  std::weak_ptr<KMediaCallDelegate> delegate_;
  KMediaIdentityPtr localID_;
  KMediaIdentityPtr recipient_;
  KMediaIdentityPtr identity_;
  KMediaDeviceList devices_;
  fnd::Observable<int> status_{0};
  int type_ = kTypeVoice;
  std::string infoString_;
  double connectedDate_ = 0;  // monotonic seconds
  fnd::Observable<double> duration_{0.0};
  double maximumDuration_ = 0;
  fnd::Observable<float> micLevel_{0.0f};
  fnd::Observable<float> speakerLevel_{0.0f};
  fnd::Observable<double> rate_{0.0};
  void* session_ = nullptr;
  fnd::Observable<bool> connected_{false};
  bool incoming_ = false;
  fnd::Observable<bool> muted_{false};
  ui::View* localView_ = nullptr;
  ui::View* remoteView_ = nullptr;
  unsigned localVideoCounter_ = 0;
  bool mirrorPreview_ = false;
  fnd::Observable<std::pair<float, float>> remoteVideoSize_{{0.0f, 0.0f}};
  fnd::Observable<bool> videoConnected_{false};
  fnd::Observable<bool> remoteHold_{false};
  bool soundFailureShown_ = false;
  // Set when an audio interruption begins; cleared by every new call and
  // when the application becomes active again.
  inline static bool interrupted_ = false;
};

}  // namespace calls
