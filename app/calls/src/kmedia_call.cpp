// A call's status rules, its derived values and the media operations that
// become SDK requests.
#include "calls/kmedia_call.h"
#include "calls/vl_video_call_view.h"

#include <mutex>

#include "base/session_logger.h"
#include "calls/audio_session_manager.h"
#include "calls/kmedia_additions.h"
#include "calls/kmedia_controller.h"
#include "kmdm/kmdm_video_capt_device.h"
#include "kmsdk/kmsdk.h"

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"

namespace calls {

// One flag serves all calls: handleInterruptionBegin() sets it, while handleDidBecomeActive() and
// the making of a call with a native session clear it.
bool KMediaCall::interruptionFlag() { return interrupted_; }

KMediaCall::KMediaCall(Key, void* session, double maximumDuration)
    : maximumDuration_(maximumDuration), session_(session) {}

// The call joins the notices only after make_shared() has returned, since observeNotifications()
// needs self() and that needs an owning shared_ptr.
KMediaCallPtr KMediaCall::initWithNativeHandle(void* session) {
  auto call = std::make_shared<KMediaCall>(Key{}, session, 0.0);
  call->identity_ = KMediaIdentity::identityWithIdentifier(static_cast<const void*>(session));
  interrupted_ = false;
  call->observeNotifications();
  return call;
}

// With a null session the SDK requests are skipped. This call has no identity and does not join
// the application's notices either.
KMediaCallPtr KMediaCall::init() { return std::make_shared<KMediaCall>(Key{}, nullptr, 10800.0); }

KMediaCall::~KMediaCall() = default;

KMediaCallPtr KMediaCall::self() { return std::static_pointer_cast<KMediaCall>(shared_from_this()); }

// The application's and the audio session's notices reach every live call
// through one set of observers, made with the first call: a call placed
// joins a list instead of adding observers of its own. Each notice is
// handed to the calls alive when it is posted, in the order they were made,
// on the posting thread and with no lock held.
struct KMediaCallNotices {
  static KMediaCallNotices& shared() {
    // Never deleted, on purpose of lifetime: the observers capture this pointer, so the object has
    // to outlast every notice, including those posted while the process exits.
    static auto* notices = new KMediaCallNotices;
    return *notices;
  }

  void join(const KMediaCallPtr& call) {
    std::lock_guard lock(mutex_);
    // Entries of released calls are swept out here, so the list does not grow with each call
    // placed.
    std::erase_if(calls_, [](const std::weak_ptr<KMediaCall>& c) { return c.expired(); });
    calls_.push_back(call);
  }

 private:
  KMediaCallNotices() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    auto relay = [&](const char* name, void (KMediaCall::*handler)()) {
      observers_.emplace_back(center, center.addObserver(name, nullptr, [this, handler](const fnd::Notification&) {
                                for (const KMediaCallPtr& call : live()) ((*call).*handler)();
                              }));
    };
    // The controller names the call whose preview stopped: a stop of another
    // call's preview (or of none) leaves this call's count alone.
    observers_.emplace_back(center,
                            center.addObserver(kLocalVideoStoppedNotification, nullptr, [this](const fnd::Notification& n) {
                              // live() returns strong references that last for the whole loop, so
                              // a handler that drops its call cannot destroy it before the loop
                              // ends.
                              for (const KMediaCallPtr& call : live()) {
                                if (n.sender == call.get()) call->localVideoStopped();
                              }
                            }));
    relay("ApplicationWillResignActiveNotification", &KMediaCall::handleWillResignActive);
    relay("ApplicationDidBecomeActiveNotification", &KMediaCall::handleDidBecomeActive);
    relay(kAudioSessionInterruptionBegin, &KMediaCall::handleInterruptionBegin);
    relay("ApplicationWillEnterForegroundNotification", &KMediaCall::handleWillEnterForeground);
    relay(kAudioSessionInterruptionEnd, &KMediaCall::handleInterruptionEnd);
  }

  std::vector<KMediaCallPtr> live() {
    std::vector<KMediaCallPtr> calls;
    // The lock covers only the copying. Handlers run after it is released, so one that makes a new
    // call can enter join() without deadlock.
    std::lock_guard lock(mutex_);
    calls.reserve(calls_.size());
    for (const std::weak_ptr<KMediaCall>& weak : calls_) {
      if (KMediaCallPtr call = weak.lock()) calls.push_back(std::move(call));
    }
    return calls;
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<KMediaCall>> calls_;
  std::vector<fnd::ObserverHandle> observers_;
};

void KMediaCall::observeNotifications() { KMediaCallNotices::shared().join(self()); }

void KMediaCall::localVideoStopped() {
  // A stop notice without a counted start is ignored, which keeps the counter from going below
  // zero.
  if (localVideoCounter_ > 0) --localVideoCounter_;
}

void KMediaCall::handleWillEnterForeground() { KM_SESSION_LOG(4, "handleWillEnterForeground"); }
void KMediaCall::handleInterruptionEnd() { KM_SESSION_LOG(4, "handleInterruptionEnd"); }

std::string KMediaCall::description() const {
  // Made in one piece without a format: the session log asks for it on
  // every call placed.
  std::string out = "<KMediaCall:";
  fnd::appendPointerText(out, this);
  out += " [~";
  if (identity_) identity_->appendDescription(out);
  else out += "(null)";
  out += "]:";
  if (recipient_) recipient_->appendDescription(out);
  else out += "(null)";
  out.push_back('>');
  return out;
}

// Null once the controller is gone, since the call holds it weakly. Test the result before passing
// it to the SDK.
tag_service_handle* KMediaCall::serviceHandle() const {
  auto controller = controller_.lock();
  return controller ? controller->nativeHandle() : nullptr;
}

// ---- derived values ----

bool KMediaCall::isActive() const {
  const int s = status();
  return s != kStatusUnknown && s != kStatusEnded && s != kStatusFinished;
}

// The rate is per minute and the duration in seconds: a rate of 0.02 over 90 seconds gives 0.02 *
// 90 / 60 = 0.03.
double KMediaCall::cost() const { return rate_.get() * duration() / 60.0; }

std::string KMediaCall::statusString() const {
  switch (status()) {
    case kStatusConnecting: return fnd::localized("Connecting to Server");
    case kStatusCalling: {
      std::string text = fnd::localized("Calling %@");
      // The placeholder is looked up in the translated text, so a translation may put it anywhere;
      // one without it is returned unchanged. A call without a recipient puts in an empty string.
      const size_t at = text.find("%@");
      if (at != std::string::npos) text.replace(at, 2, recipient_ ? recipient_->displayID() : std::string());
      return text;
    }
    case kStatusRinging: return fnd::localized("Ringing");
    case kStatusConnected: return fnd::localized("Connected");
    case kStatusOnHold:
    case kStatusHeld: return fnd::localized("On Hold");
    case kStatusRemoteHold: return fnd::localized("On Remote Hold");
    case kStatusEnded:
    case kStatusFinished: return fnd::localized("Hung Up");
    default: return fnd::localized("Unknown Status");
  }
}

// Hours appear only when there are some: 65 seconds give "01:05" and 3725 give "1:02:05".
std::string KMediaCall::durationString() const { return stringForDuration(duration()); }

// ---- status rules ----

void KMediaCall::setStatus(int status) {
  // Setting the same status again does nothing, so the delegate hears of a change once. The new
  // value is stored before the delegate is called, which lets it read the current status.
  const int old = status_.get();
  if (status == old) return;
  status_.set(status);
  const auto isRinging = [](int s) { return s >= kStatusConnecting && s <= kStatusRinging; };
  // Hold a reference: the delegate may drop the call.
  const KMediaCallPtr keep = self();
  if (isRinging(status)) {
    // Only entry into the ringing range is announced; a step within it, such as Connecting to
    // Ringing, is not.
    if (!isRinging(old)) {
      if (auto d = delegate()) d->mediaCallWillStartRinging(keep);
    }
  } else if (status == kStatusConnected) {
    setConnected(true);
    if (auto d = delegate()) d->mediaCallConnected(keep);
  } else if (status == kStatusEnded) {
    // Fixes the duration before the delegate is told, so its handler can read the call's final
    // length and cost.
    setConnected(false);
    stopPreviewIfRunning();
    if (auto d = delegate()) d->mediaCallEnded(keep);
  } else if (status == kStatusFinished) {
    // A call that finishes without ending first (a set-up that failed, the
    // SDK gone at sign-out) lets its preview go too.
    stopPreviewIfRunning();
    // The session is destroyed and its pointer cleared before the delegate is called, so a request
    // made from mediaCallFinished() finds no session. The pointer is cleared even when the
    // controller, and with it the handle, is gone.
    if (session_) {
      if (auto* handle = serviceHandle()) kmsdk_destroy_session(handle, session_);
      session_ = nullptr;
    }
    if (auto d = delegate()) d->mediaCallFinished(keep);
    // Finished is the last thing this delegate hears; later errors or status changes no longer
    // reach it.
    delegate_.reset();
  }
}

void KMediaCall::setConnected(bool connected) {
  if (connected == connected_.get()) return;
  if (connected) {
    // The date is set before the flag, so whoever sees the call connected can already compute a
    // duration.
    connectedDate_ = fnd::Clock::secondsSince2001();
    connected_.set(true);
  } else {
    // Measured one last time before the flag drops, because the previous value dates from the last
    // audio level report.
    updateDuration();
    connected_.set(false);
  }
}

void KMediaCall::updateDuration() {
  // Zero until the call has connected once. After that it is the difference of two clock readings:
  // connected at 1000.0 and read at 1065.0 gives 65 seconds.
  const double seconds = connectedDate_ > 0 ? fnd::Clock::secondsSince2001() - connectedDate_ : 0.0;
  if (seconds != duration_.get()) duration_.set(seconds);
}

void KMediaCall::updateAudioLevelForSourceWithValue(int source, float value) {
  // The level reports also drive the duration; no timer is started here, so the displayed time
  // moves on as they arrive.
  updateDuration();
  if (source == 1) {
    micLevel_.set(value);
  } else {
    speakerLevel_.set(value);
  }
}

void KMediaCall::handleError(const fnd::ErrorPtr& error) {
  if (auto d = delegate()) d->mediaCallPresentError(self(), error);
}

// ---- media records ----

kmsdk_audio_media_info KMediaCall::audioMediaInfo() const {
  // Only the device lists are filled in; sendAudioMedia() adds direction, flag and service before
  // the record goes out.
  kmsdk_audio_media_info info{};
  info.capture_devices = audioInputDeviceInfoList(devices_);
  info.render_devices = audioOutputDeviceInfoList(devices_);
  return info;
}

// The rectangle starts at 0,0 with width and height 1, the whole view in relative units, so no
// size has to be read from the view.
kmsdk_video_render wholeWindowVideoRender(ui::View* view) {
  kmsdk_video_render render{};
  render.kind = 1;
  render.info.window.view = videoRenderTarget(view);
  render.info.window.window_param = 0;
  render.info.window.x = 0.0f;
  render.info.window.y = 0.0f;
  render.info.window.width = 1.0f;
  render.info.window.height = 1.0f;
  return render;
}

kmsdk_video_media_info KMediaCall::videoMediaInfo(ui::View* view) const {
  kmsdk_video_media_info info{};
  // Without a view the record stays zeroed, with neither camera nor render target; pauseMedia()
  // uses this to take the video out of a call.
  if (!view) return info;
  info.capture_devices = videoCaptureInfoList(devices_);
  // The single render target is the view itself, so the count must match the one entry filled in
  // below.
  info.render_devices.count = 1;
  kmsdk_media_device_info& target = info.render_devices.devices[0];
  target.type = 4;
  target.render = wholeWindowVideoRender(view);
  return info;
}

}  // namespace calls
