// What a call asks of the SDK: starting, answering, hanging up, holding,
// dialling, video views and devices, and its reactions to the application's
// life cycle and the audio session's interruptions.
#include "calls/kmedia_call.h"

#include "base/session_logger.h"
#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "kmdm/kmdm_video_capt_device.h"
#include "kmsdk/kmsdk.h"

#include "fnd/run_loop.h"
#include "ui/system_services.h"

namespace calls {

// Does nothing, and reports nothing, when the session has been destroyed or the controller is
// gone. It suits SDK functions that take just the handle and the session.
void KMediaCall::withSession(void (*request)(tag_service_handle*, void*)) {
  auto* handle = serviceHandle();
  if (session_ && handle) request(handle, session_);
}

void KMediaCall::stopPreviewIfRunning() {
  // Asked of the controller, which knows the last preview request: this
  // call's stop reports may lag behind (and the counter with them), and a
  // preview already stopped is not stopped again.
  auto controller = controller_.lock();
  if (controller && controller->isLocalVideoRunningFor(this)) controller->stopLocalVideo();
}

void KMediaCall::startOutgoingCall() { withSession(&kmsdk_initiate_outgoing_session); }

// The delegate is told at once, without waiting for the SDK and even when there is no session to
// hang up. The status is not changed here. The extra reference keeps the call alive if the
// delegate lets go of it.
void KMediaCall::hangup() {
  const KMediaCallPtr keep = self();
  if (session_) {
    stopPreviewIfRunning();
    if (auto* handle = serviceHandle()) kmsdk_hangup(handle, session_);
  }
  if (auto d = delegate()) d->mediaCallEnded(keep);
}

void KMediaCall::processIncomingCall() { withSession(&kmsdk_incoming_ack); }

void KMediaCall::acceptCall() {
  KM_SESSION_LOG(3, "accepting ", description());
  withSession(&kmsdk_accept_incoming);
}

// Unlike hangup(), this does not tell the delegate, and without a session it does nothing at all.
void KMediaCall::declineCall() {
  if (!session_) return;
  stopPreviewIfRunning();
  if (auto* handle = serviceHandle()) kmsdk_decline_incoming(handle, session_);
}

void KMediaCall::disableRingTone() {
  auto* handle = serviceHandle();
  if (!session_ || !handle) return;
  // An empty list replaces the session's ringing information, so there is no tone left in it to
  // play.
  const kmsdk_ringing_info_list none{};
  kmsdk_set_ringing_info(handle, session_, &none);
}

void KMediaCall::mute() { withSession(&kmsdk_mute); }

void KMediaCall::unmute() { withSession(&kmsdk_unmute); }

// Tests neither session nor handle, so callers must have done so. They also call
// kmsdk_update_media() once the records are set.
void KMediaCall::sendAudioMedia(bool withDevices, bool flag) {
  kmsdk_audio_media_info audio = withDevices ? audioMediaInfo() : kmsdk_audio_media_info{};
  audio.direction = 4;
  audio.flag = flag;
  audio.service = nullptr;
  kmsdk_set_audio_media(serviceHandle(), session_, 1, &audio);
}

void KMediaCall::sendVideoMedia(ui::View* view, bool flag) {
  // A null view yields a record without devices; direction and flag are still filled in, so the
  // SDK is told explicitly that there is no video. The same preconditions hold as for
  // sendAudioMedia().
  kmsdk_video_media_info video = videoMediaInfo(view);
  video.direction = 4;
  video.flag = flag;
  video.service = nullptr;
  kmsdk_set_video_media(serviceHandle(), session_, 1, &video);
}

// The argument decides only about audio: true sends it without devices, false keeps them. In both
// cases the preview stops, a video call loses its video and the status becomes Held.
void KMediaCall::pauseMedia(bool pause) {
  auto* handle = serviceHandle();
  if (!session_ || !handle) return;
  stopPreviewIfRunning();
  sendAudioMedia(!pause, true);
  if (type_ == kTypeVideo) sendVideoMedia(nullptr, true);
  kmsdk_update_media(handle, session_);
  status_.set(kStatusHeld);
}

void KMediaCall::resumeMedia() {
  auto* handle = serviceHandle();
  if (!session_ || !handle) return;
  if (type_ == kTypeVideo) {
    const std::weak_ptr<KMediaCall> weak = self();
    // The preview comes back a second later, by which time the call may be gone or over: the weak
    // pointer covers the first case and the status test in setLocalView() the second.
    fnd::RunLoop::current().performAfter(fnd::Ms(1000), [weak] {
      if (auto call = weak.lock()) call->setLocalView(call->localView_);
    });
  }
  sendAudioMedia(true, true);
  if (type_ == kTypeVideo) sendVideoMedia(remoteView_, true);
  kmsdk_update_media(handle, session_);
  // Set directly and not through setStatus(), whose Connected branch would announce the call to
  // the delegate as newly connected.
  status_.set(kStatusConnected);
}

void KMediaCall::setRemoteView(ui::View* view) {
  // Remembered even when there is no session yet, because resumeMedia() and a change of camera
  // send video to this view again.
  remoteView_ = view;
  auto* handle = serviceHandle();
  if (!session_ || !handle) return;
  sendAudioMedia(true, true);
  sendVideoMedia(view, false);
  kmsdk_update_media(handle, session_);
}

void KMediaCall::setLocalView(ui::View* view) {
  auto controller = controller_.lock();
  if (!view) {
    if (controller) controller->stopLocalVideo();
    return;
  }
  // A call that has ended starts no preview: nothing would stop it (a
  // screen's delayed attach may come after a quick end).
  if (status() == kStatusEnded || status() == kStatusFinished) return;
  // This call's running preview is stopped before a new one starts, so calling again with the same
  // view restarts it; setCameraDeviceMirrorPreview() depends on that.
  if (controller && controller->isLocalVideoRunningFor(this)) controller->stopLocalVideo();
  localView_ = view;
  // Counts the start; localVideoStopped() takes it off again when the controller reports the stop
  // for this call.
  ++localVideoCounter_;
  if (controller) controller->startLocalVideo(view, this);
}

// Characters that are not keys are skipped, so "1-800#" sends 1, 8, 0, 0 and 11. The session is
// tested anew for each character, and dialling stops as soon as it is gone.
void KMediaCall::dial(std::string_view keys) {
  for (const char c : keys) {
    if (!session_) return;
    if (c >= '0' && c <= '9') {
      sendDigit(c - '0');
    } else if (c == '*') {
      sendDigit(10);
    } else if (c == '#') {
      sendDigit(11);
    }
  }
}

void KMediaCall::sendDigit(int key) {
  auto* handle = serviceHandle();
  // Valid keys are 0 to 9 for the digits, 10 for the star and 11 for the hash; others are dropped
  // here.
  if (!session_ || !handle || key < 0 || key > 11) return;
  kmsdk_send_dtmf(handle, session_, key);
}

void KMediaCall::setCameraDeviceMirrorPreview(const KMediaDevicePtr& device, bool mirror) {
  // The controller's default is set even for a null device; in that case the call's own device
  // list stays as it was.
  if (auto controller = controller_.lock()) controller->setDefaultVideoDevice(device);
  if (device) {
    // The call's own camera changes too: a video call under way sends from
    // the new one (the SDK restarts its capture when the camera differs).
    std::erase_if(devices_, [](const KMediaDevicePtr& d) { return d && (d->type() & KMediaDevice::kTypeVideo) != 0; });
    devices_.push_back(device);
    auto* handle = serviceHandle();
    // Media is sent again only for a connected video call that has a remote view. Otherwise the
    // new device just waits in the list for the next time the records are built.
    if (session_ && handle && type_ == kTypeVideo && remoteView_ && status() == kStatusConnected) {
      sendAudioMedia(true, true);
      sendVideoMedia(remoteView_, false);
      kmsdk_update_media(handle, session_);
    }
  }
  setMirrorPreview(mirror);
  // Comes last, so that the restarted preview picks up both the new default camera and the mirror
  // setting. With no local view stored, this stops the preview instead.
  setLocalView(localView_);
}

void KMediaCall::setMirrorPreview(bool mirror) {
  // The device is told only about changes, so mirrorPreview_ must follow each setting made, as it
  // does below.
  if (mirror == mirrorPreview_) return;
  kmdm_video_capt_device_set_mirror_preview(mirror ? 1 : 0);
  mirrorPreview_ = mirror;
}

// Acts on the capture device and not on this call's session, so it needs neither handle nor
// session. Values outside 0 to 3 are ignored.
void KMediaCall::deviceRotation(int rotation) {
  if (rotation < 0 || rotation > 3) return;
  kmdm_video_capt_device_set_rotation(rotation);
}

void KMediaCall::pauseVideo() {
  if (type_ == kTypeVideo) kmdm_video_capt_device_pause();
}

void KMediaCall::resumeVideo() {
  if (type_ == kTypeVideo) kmdm_video_capt_device_resume();
}

void KMediaCall::playAudioOnSpeaker() {
  if (ui::AudioSession::shared().overrideOutputAudioRoute(ui::AudioRouteOverride::Speaker) == 0) {
    KM_SESSION_LOG(3, "Audio Route Changed to Speaker Successfully");
  }
}

void KMediaCall::stopPlayingAudioOnSpeaker() {
  if (ui::AudioSession::shared().overrideOutputAudioRoute(ui::AudioRouteOverride::None) == 0) {
    KM_SESSION_LOG(3, "Audio Route Changed to Speaker Successfully");
  }
}

bool KMediaCall::isAudioPlayingOnSpeaker() const {
  const auto route = ui::AudioSession::shared().currentRoute();
  // False for any other route name and also when the current route is unknown.
  return route && *route == "SpeakerAndMicrophone";
}

// ---- life cycle ----

void KMediaCall::handleInterruptionBegin() {
  KM_SESSION_LOG(3, "handleInterruptionBegin");
  // Set whether or not the application is in the background. In the foreground the call goes on,
  // and handleWillResignActive() reads the flag to decide whether to ask for a hold.
  interrupted_ = true;
  if (CallEnvironment::current().isApplicationInBackground()) hangup();
}

void KMediaCall::handleWillResignActive() {
  KM_SESSION_LOG(3, "handleWillResignActive");
  if (status() == kStatusOnHold) {
    KM_SESSION_LOG(3, "handleWillResignActive call is on hold; nothing to do");
    return;
  }
  const KMediaCallPtr keep = self();
  pauseVideo();
  // A finished call has no session left to hold (and the SDK would be asked
  // about a session it no longer has).
  auto* handle = serviceHandle();
  // A hold is requested only during an interruption. When the user merely leaves the application,
  // a connected call carries on with its video paused.
  if (interruptionFlag() && session_ && handle) {
    kmsdk_hold(handle, session_);
    const auto& spin = CallEnvironment::current().spinRunLoop;
    // Waits for the hold to show in the status, at most 9 slices of 400 ms, so 3.6 seconds. The
    // run loop is spun rather than the thread put to sleep, so that work queued on it, status
    // changes included, can still run.
    for (int slice = 0; slice < 9 && status() != kStatusOnHold; ++slice) spin(fnd::Ms(400));
    if (status() == kStatusOnHold) KM_SESSION_LOG(3, "handleWillResignActive call successfully put on hold");
  }
  // Read again because the status may have changed while the loop was spinning. A call still being
  // set up, for instance Calling, is hung up here, while a connected one stays even if the hold
  // did not come through in time.
  const int s = status();
  // A finished call is not hung up again.
  if (s != kStatusConnected && s != kStatusOnHold && s != kStatusHeld && s != kStatusFinished) hangup();
}

void KMediaCall::handleDidBecomeActive() {
  KM_SESSION_LOG(3, "handleDidBecomeActive");
  if (interruptionFlag()) {
    KM_SESSION_LOG(3, "handleDidBecomeActive interrupt flag is set");
    // Cleared even if there is nothing to resume, so the next activation without an interruption
    // takes the video branch below.
    interrupted_ = false;
    auto* handle = serviceHandle();
    if (status() == kStatusOnHold && session_ && handle) {
      KM_SESSION_LOG(3, "handleDidBecomeActive resuming call");
      kmsdk_resume(handle, session_);
    }
  } else if (status() == kStatusConnected) {
    KM_SESSION_LOG(3, "handleDidBecomeActive resumeVideo");
    const std::weak_ptr<KMediaCall> weak = self();
    // Undoes the pauseVideo() of handleWillResignActive(), but from the run loop after this notice
    // has been handled; the weak pointer lets the call go away in the meantime.
    fnd::RunLoop::current().perform([weak] {
      if (auto call = weak.lock()) call->resumeVideo();
    });
  }
}

}  // namespace calls
