// The main-thread handling of the SDK's reports: login, call status and
// information, incoming calls, account information, billing, local video.
#include "calls/kmedia_controller.h"

#include "calls/kp_media_call_view_controller.h"

#include "base/session_logger.h"
#include "kmsdk/kmsdk.h"

#include "fnd/bundle.h"
#include "fnd/notification.h"
#include "toolkit/xml.h"

namespace calls {

namespace {

// Turns the SDK's reports into changes of calls, credentials and account, and into notifications
// and delegate calls. handleReport drops reports of any service but the current one and hands the
// rest to a handler by code; reports about a call find it through its session pointer. When a call
// ends, its release reason is turned into a user-readable error by three functions asked in a
// fixed order. Errors of a call go to the call itself, those of the login to the delegate.
constexpr const char* kKMediaFailureReasonKey = toolkit::kLocalizedFailureReasonKey;
constexpr const char* kKMediaRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";

// The texts serve as localization keys. A null reason or suggestion leaves its key out, so readers
// can tell it was not given.
fnd::ErrorPtr kmediaError(long code, const char* description, const char* reason, const char* suggestion) {
  fnd::Dict info;
  info.set(fnd::kLocalizedDescriptionKey, fnd::localized(description));
  if (reason) info.set(kKMediaFailureReasonKey, fnd::localized(reason));
  if (suggestion) info.set(kKMediaRecoverySuggestionKey, fnd::localized(suggestion));
  return fnd::Error::make(kKMediaErrorDomain, code, std::move(info));
}

// The call travels in the last argument as a shared pointer. The second argument, where the
// stopped-preview notification puts its raw owner, stays null.
void kmediaPost(const char* name, const fnd::ObjectPtr& object = nullptr) {
  fnd::NotificationCenter::defaultCenter().post(name, nullptr, {}, object);
}

// Log lines of the information kinds that only log.
const char* kmediaInfoLogText(int kind) {
  // Kinds that handleCallInfo acts on are left out, since they never get here. An unlisted kind
  // such as 18 falls to the default text.
  switch (kind) {
    case 4: return "Unable To Find Audio";
    case 5: return "Unable To Acquire Audio";
    case 6: return "Voice Not Detected";
    case 8: return "Video Error";
    case 9: return "Custom Error";
    case 10: return "No Audio Packets";
    case 11: return "No Video Packets";
    case 12: return "Poor Audio Quality";
    case 13: return "Good Audio Quality";
    case 14: return "Poor Video Quality";
    case 15: return "Good Video Quality";
    case 16: return "Mic Mute Error";
    case 17: return "Mic UnMute Error";
    case 20: return "Set Speaker Volume Error";
    case 21: return "Get Speaker Volume Error";
    case 22: return "Media Error";
    case 23: return "No Media";
    case 26: return "Custom Connection Error";
    case 27: return "Audio Receive Codec Not Found";
    case 28: return "Video Receive Codec Not Found";
    case 29: return "Audio Negotiation Failed";
    case 30: return "Video Negotiation Failed";
    case 31: return "High CPU Use";
    case 32: return "Music Streaming Started";
    case 33: return "Music Streaming Ended";
    case 34: return "Music Streaming Error";
    case 35: return "Zidedeze mode Active, Call Answered";
    case 39: return "Speaker Muted";
    case 40: return "Speaker UnMuted";
    case 41: return "Ringer Muted";
    case 42: return "Ringer UnMuted";
    case 43: return "Destroy Failed";
    case 45: return "Media Update Failed";
    case 46: return "Media Update Rejected";
    case 47: return "Resume failed";
    case 50: return "Audio Connected";
    default: return "Unknown/No Error";
  }
}

}  // namespace

// The general table of release reasons, asked after the two more specific functions below have
// declined. The error code is usually the reason itself, but 12, 18 and 19 become 3000, 3002 and
// 3001. Null means the call ends without an error.
fnd::ErrorPtr KMediaController::errorForCallReleaseReason(int reason) {
  static constexpr const char* kNoCredit = "You do not have enough Korvi! Phone Call credit to make this call.";
  static constexpr const char* kAddCredit = "You can add credit by visiting your Korvi! Voice account page.";
  switch (reason) {
    case 17: return kmediaError(reason, "The phone number you called is busy. Please try your call again later.", nullptr, nullptr);
    case 2:
    case 9:
    case 22:
    case 23:
    case 24:
      // Reasons sharing this sentence keep their own codes, so 22 stays distinguishable from 24.
      return kmediaError(reason, "We're very sorry. The Korvi! Voice service could not make this call right now.",
                         nullptr, "Please try again a little bit later.");
    case 8: return kmediaError(8, "The call has ended because it reached the maximum time allowed.", nullptr, nullptr);
    case 12: return kmediaError(3000, kNoCredit, nullptr, kAddCredit);
    case 13:
    case 14:
    case 16: return kmediaError(reason, "You cannot call this number using Korvi! Voice.", nullptr, nullptr);
    case 15: return kmediaError(15, "The phone number you called is no longer in service.", nullptr, nullptr);
    case 18: return kmediaError(3002, kNoCredit, nullptr, kAddCredit);
    case 19: return kmediaError(3001, "To make this call, you need to sign up for Korvi! Callvane.", nullptr, nullptr);
    case 20: return kmediaError(20, "This call ended because you failed to verify your credit card.", nullptr, nullptr);
    default: return nullptr;
  }
}

// Tries the contact's display name, then the messenger ID, then a general phrase when the call has
// no usable remote party. The result is never shown as an empty name unless the localized phrase
// is empty.
std::string KMediaController::calleeNameOfCall(const KMediaCall& call) {
  const std::string id = call.remoteCallerID() ? messengerIDOfParty(call.remoteCallerID()->stringIdentifier()) : "";
  if (id.empty()) return fnd::localized("The person you called");
  const KPCallScreenSeams seams = tabletCallScreenSeams();
  // The lookup function may be unset; the name then stays empty and the ID is used.
  std::string name = seams.callerLook ? seams.callerLook(id).name : std::string();
  return name.empty() ? id : name;
}

// Speaks only for calls this side placed that never connected. A null result lets the caller go on
// to the release table.
fnd::ErrorPtr KMediaController::errorForUnansweredCall(int reason, const KMediaCall& call, const std::string& callee) {
  if (call.isIncoming() || call.connected()) return nullptr;
  const bool number = call.callType() == KMediaCall::kTypePhone;
  static constexpr const char* kLater = "Please try your call again later.";
  const char* text = nullptr;
  const char* suggestion = nullptr;
  switch (reason) {
    // It rang until this side gave up (or the network did): nobody answered.
    case 1: text = number ? "The phone number you called did not answer." : "%@ did not answer."; break;
    case 5: text = number ? "The phone number you called declined the call." : "%@ declined the call."; break;
    case 6:
      // The release table has no entry for 6 either, so a phone number's call ends here without an
      // error.
      if (number) return nullptr;
      text = "%@ is not signed in and cannot take calls right now.";
      break;
    // Returned directly, because this sentence names no callee and needs no filling in.
    case 7: return kmediaError(7, "The call could not be made.", nullptr, "Please check your internet connections and try again.");
    // A number's busy answer keeps the release table's sentence.
    case 17:
      // With null the table's entry for 17 is used, which is worded for phone numbers.
      if (number) return nullptr;
      text = "%@ is busy. Please try your call again later.";
      break;
    case 26:
      text = number ? "The phone number you called cannot be reached right now."
                    : "%@ is not signed in and cannot take calls right now.";
      if (number) suggestion = kLater;
      break;
    default: return nullptr;
  }
  // Translated first and filled in afterwards, so each language can place the name where it
  // belongs. "%@ is busy." with "Ann" becomes "Ann is busy."; the sentences for numbers have no
  // placeholder and stay whole.
  std::string description = fnd::localized(text);
  const size_t at = description.find("%@");
  if (at != std::string::npos) description.replace(at, 2, callee);
  fnd::Dict info;
  // The description already holds the callee's name, so it is stored as it is; kmediaError would
  // use it as a localization key.
  info.set(fnd::kLocalizedDescriptionKey, description);
  if (suggestion) info.set(kKMediaRecoverySuggestionKey, fnd::localized(suggestion));
  return fnd::Error::make(kKMediaErrorDomain, reason, std::move(info));
}

// Covers calls that had connected. Reason 23 appears in the release table too, but there it says
// that the call could not be made, which would be wrong after a conversation. Reason 25 is known
// only here.
fnd::ErrorPtr KMediaController::errorForInterruptedCall(int reason, const KMediaCall& call) {
  if (!call.connected()) return nullptr;
  static constexpr const char* kCheck = "Please check your internet connections and try again.";
  switch (reason) {
    case 23: return kmediaError(23, "The call ended because the connection was lost.", nullptr, kCheck);
    case 25: return kmediaError(25, "The call ended because the other side stopped answering.", nullptr, kCheck);
    default: return nullptr;
  }
}

KMediaCallPtr KMediaController::callForSession(void* session) const {
  // Without this a report carrying no session could match a call whose identity holds a null
  // handle.
  if (!session) return nullptr;
  for (const auto& call : callList_) {
    if (call->identity() && call->identity()->handleIdentifier() == session) return call;
  }
  return nullptr;
}

// Without a delegate the error goes nowhere else.
void KMediaController::handleError(const fnd::ErrorPtr& error) {
  if (auto d = delegate()) d->mediaControllerDidFailWithError(*this, error);
}

void KMediaController::handleReport(const KMediaReport& r) {
  // Reports of a service taken down (or of another one) are not ours.
  // The report queue holds this controller while it handles the report.
  if (!handle_ || r.service != handle_) return;
  switch (r.code) {
    case 1: handleSystemEvent(r); break;
    case 2: handleAuthenticationChallenge(r); break;
    case 3: handleAuthentication(r); break;
    case 4: handleAudioEvent(r); break;
    case 5: handleCallStatus(r); break;
    case 6: handleCallInfo(r); break;
    case 7: handleIncomingCall(r); break;
    // These codes are only logged; the status is added for 18 alone.
    case 8:
    case 9:
    case 18:
      KM_SESSION_LOG(4, "report ", r.code, ": ", r.text, r.code == 18 ? " status " : "",
                     r.code == 18 ? std::to_string(r.status) : "");
      break;
    case 11:
      KM_SESSION_LOG(4, r.text);
      if (account_) account_->updateWithAccountInformation(r.text);
      break;
    case 12: handleBilling(r); break;
    case 22: handleLocalVideoUpdate(r); break;
    default: break;
  }
}

void KMediaController::handleSystemEvent(const KMediaReport& r) {
  if (r.status == 1) {
    KM_SESSION_LOG(3, "Media System Up");
  } else if (r.status == 2) {
    KM_SESSION_LOG(3, "Media System Logged In");
    // A copy is passed, so the stored credentials can change during the call without altering what
    // the delegate reads.
    if (auto d = delegate()) d->mediaControllerDidCompleteLoginWithCredentials(*this, fnd::Dict(credentials_));
  }
}

void KMediaController::handleAuthenticationChallenge(const KMediaReport& r) {
  // The challenge is stored before the delegate is told, so it is among the credentials passed.
  // The reply is sent when setLoginCredentials later receives the two cookies and the crumb.
  credentials_.set("challenge", r.text);
  if (auto d = delegate()) d->mediaControllerWillCompleteLoginWithCredentials(*this, credentials_);
}

void KMediaController::handleAuthentication(const KMediaReport& r) {
  // The password is forgotten whatever the outcome; another attempt has to supply it again.
  credentials_.remove("password");
  if (r.status == 0) {
    KM_SESSION_LOG(3, "Media SDK Authentication Succesful");
    kmediaPost(kKMediaLoginWasSuccessfulNotification);
    // The call log is first asked for here, once the service has accepted the login.
    refreshCallLogs(false);
  } else if (r.status == 1) {
    KM_SESSION_LOG(2, "Media SDK Authentication Failed");
    kmediaPost(kKMediaLoginFailedNotification);
  } else if (r.status == 2) {
    // This outcome reaches the delegate as an error, where the two above post notifications.
    handleError(fnd::Error::make(kKMediaErrorDomain, kKMediaErrorAuthenticationFailed, fnd::Dict{}));
  }
}

void KMediaController::handleAudioEvent(const KMediaReport& r) {
  // A digit the peer sent is logged and goes no further (0-9, 10 "*", 11 "#").
  if (r.status == 4) {
    KM_SESSION_LOG(2, "DTMF digit received ", r.values[0]);
    return;
  }
  // Statuses 1 and 2 are passed on as the number of the level's source, with the level itself in
  // values[0].
  if (r.status != 1 && r.status != 2) return;
  if (auto call = callForSession(r.session)) {
    call->updateAudioLevelForSourceWithValue(r.status, static_cast<float>(r.values[0]));
  }
}

// Moves the call through its states. The shared pointer held here keeps the call alive even when
// the last case takes it off the list.
void KMediaController::handleCallStatus(const KMediaReport& r) {
  const KMediaCallPtr call = callForSession(r.session);
  KM_SESSION_LOG(4, "handle call status for ", call ? call->description() : "(null)");
  if (!call) return;
  switch (r.status) {
    case 1:
      KM_SESSION_LOG(3, "Connecting To Voice Server");
      call->setStatus(KMediaCall::kStatusConnecting);
      break;
    case 2:
      KM_SESSION_LOG(3, "Calling");
      // Posted before the status changes, so observers still see the call's previous state.
      kmediaPost(kKMMediaKitCallWillStartRingingNotification, call);
      call->setStatus(KMediaCall::kStatusCalling);
      break;
    case 3:
      KM_SESSION_LOG(3, "Incoming Phone Call Ring");
      call->setStatus(KMediaCall::kStatusRinging);
      break;
    case 4:
      KM_SESSION_LOG(3, "Call Proceeding");
      // Statuses 3 and 4 differ only in their log line; the call is ringing in both.
      call->setStatus(KMediaCall::kStatusRinging);
      break;
    case 5:
      KM_SESSION_LOG(3, "Request Connection Acknowledgement");
      // The SDK waits for this acknowledgement, so it goes out before observers run. The status
      // stays as it is until the call is established.
      if (call->nativeHandle()) kmsdk_connect_ack(handle_, call->nativeHandle(), 1);
      kmediaPost(kKMMediaKitCallWillStartNotification, call);
      break;
    case 6:
      KM_SESSION_LOG(3, "Call Established");
      // A call can only be raised to video here, never lowered. The type is set before the
      // notifications, so observers see the final one.
      if (r.isVideoCall && call->callType() != KMediaCall::kTypeVideo) call->setCallType(KMediaCall::kTypeVideo);
      kmediaPost(kKMMediaKitCallWillStartNotification, call);
      // Set between the two notifications: observers of the first meet the call before it is
      // connected, those of the second afterwards. The first may come twice, since status 5 posts
      // it too.
      call->setStatus(KMediaCall::kStatusConnected);
      kmediaPost(kKMMediaKitCallDidStartNotification, call);
      break;
    case 7:
      KM_SESSION_LOG(3, "SDK Hold");
      call->setStatus(KMediaCall::kStatusOnHold);
      break;
    case 10:
      KM_SESSION_LOG(3, "Call Ended (", r.reason, ")");
      // A call this side placed that never connected says what became of
      // it in words for its callee (a person or a number); the release
      // table speaks for the rest.
      if (auto interrupted = errorForInterruptedCall(r.reason, *call)) {
        // The order of the three decides the wording. With reason 23, a connected call reports a
        // lost connection; one that never connected is passed over by the first two and gets the
        // table's sentence about the service.
        call->handleError(interrupted);
      } else if (auto unanswered = errorForUnansweredCall(r.reason, *call, calleeNameOfCall(*call))) {
        call->handleError(unanswered);
      } else if (auto error = errorForCallReleaseReason(r.reason)) {
        call->handleError(error);
      }
      // Set after the error is delivered, so whoever reacts to the ended status can already know
      // the cause. The call stays in the list until the finished report.
      call->setStatus(KMediaCall::kStatusEnded);
      break;
    case 11:
      KM_SESSION_LOG(3, "SDK Finished");
      call->setStatus(KMediaCall::kStatusFinished);
      // Shutdown waits for the list to become empty, so this removal is what lets it go on early.
      removeCall(call);
      break;
    default: break;
  }
}

// The call may be null here: the line is still logged, and only the change to the call is left
// out.
void KMediaController::handleCallInfo(const KMediaReport& r) {
  const KMediaCallPtr call = callForSession(r.session);
  switch (r.status) {
    case 1:
      KM_SESSION_LOG(3, "Remote HOLD");
      if (call) call->setRemoteHold(true);
      break;
    case 2:
      KM_SESSION_LOG(3, "Remote RESUME");
      if (call) call->setRemoteHold(false);
      break;
    case 3:
      KM_SESSION_LOG(3, "Other Call Active");
      // Shares the status of a hold reported by the SDK itself, so screens treat both alike.
      if (call) call->setStatus(KMediaCall::kStatusOnHold);
      break;
    case 7:
      // The call's sound did not start (its sound engine failed, most often
      // because no microphone or speaker could be opened): the call goes on
      // without sound, and its screen says so once.
      KM_SESSION_LOG(2, "Audio Error");
      if (call && !call->soundFailureShown()) {
        // Marked before the error is raised, so a repeated report, even one arriving while the
        // error is being handled, shows nothing more.
        call->setSoundFailureShown();
        call->handleError(kmediaError(7, "The sound of this call could not be started.",
                                      "Your microphone or speaker could not be opened.",
                                      "Please check your sound devices and call again."));
      }
      break;
    case 24:
      KM_SESSION_LOG(2, "Audio Connection Error");
      if (call) {
        // Unlike the sound failure above, this is raised again for every report, as is the video
        // error below.
        call->handleError(kmediaError(24, "Audio Connection Error", "Your network connection seems unstable.",
                                      "Please check your internet connections and try again."));
      }
      break;
    case 25:
      KM_SESSION_LOG(2, "Video Connection Error");
      if (call) {
        call->handleError(kmediaError(25, "Video Connection Error", "Your video connection seems unstable.",
                                      "Please check your internet connections and try again."));
      }
      break;
    case 36:
      KM_SESSION_LOG(2, "Hold Failed");
      if (call) call->handleError(kmediaError(36, "Hold Failed", "Call could not be put on hold, try again", nullptr));
      break;
    case 37:
      KM_SESSION_LOG(3, "Mic Muted");
      // The muted state follows the SDK's report, so it reflects what has actually taken effect.
      if (call) call->setMuted(true);
      break;
    case 38:
      KM_SESSION_LOG(3, "Mic UnMuted");
      if (call) call->setMuted(false);
      break;
    // Known and deliberately silent; otherwise it would be logged as unknown.
    case 48: break;
    case 49:
      if (call) call->setVideoConnected(true);
      KM_SESSION_LOG(3, "Video Connected");
      break;
    case 55: {
      // Kind 55 carries the height first, then the width.
      const int32_t width = r.values[1];
      // Values 480 and 640 therefore describe a picture 640 wide and 480 high.
      const int32_t height = r.values[0];
      KM_SESSION_LOG(3, "Incoming frame size ", width, "x", height);
      if (call) call->setRemoteVideoSize(static_cast<float>(width), static_cast<float>(height));
      break;
    }
    default: KM_SESSION_LOG(4, kmediaInfoLogText(r.status)); break;
  }
}

void KMediaController::handleIncomingCall(const KMediaReport& r) {
  auto d = delegate();
  // Without a delegate nobody could take the call, so it is neither listed nor acknowledged.
  if (!d || !handle_ || !r.incomingSession) return;
  // A call already known for the session is set up again; a new one joins
  // the list only once it is set up.
  auto call = callWithIdentity(KMediaIdentity::identityWithIdentifier(static_cast<const void*>(r.incomingSession)),
                               false, false);
  // The search above was told not to create, because a call made there would join the list, and
  // reach its observers, before it is set up.
  if (!call) call = KMediaCall::initWithNativeHandle(r.incomingSession);
  call->setDevices(defaultDevices());
  call->setStatus(KMediaCall::kStatusCalling);
  call->setRemoteCallerID(KMediaIdentity::identityWithIdentifier(r.text));
  call->setMediaController(self());
  call->setIncoming(true);
  KM_SESSION_LOG(3, "Handle incoming call ", call->description());
  // Kind 2 wins over an offer of video: such a call is a phone call even when offeredVideo is set.
  const int type = r.kind == 2 ? KMediaCall::kTypePhone : r.offeredVideo ? KMediaCall::kTypeVideo : KMediaCall::kTypeVoice;
  call->setCallType(type);
  if (type != KMediaCall::kTypeVideo) {
    // A video call gets its media when its screen shows the remote view.
    call->sendAudioMedia(true, true);
    // Applies the audio chosen in the line before, as configureCall does for placed calls.
    kmsdk_update_media(handle_, call->nativeHandle());
  }
  // For a call already listed this does nothing. It comes before the notification, so observers
  // can find the call in the list.
  addNewCall(call);
  kmediaPost(kKMMediaKitCallWillStartRingingNotification, call);
  // The session is acknowledged only when the delegate takes the call. handle_ is tested again
  // because the code run by the notification or the delegate may have ended the service.
  if (d->mediaControllerDidReceiveCall(*this, call) && handle_) kmsdk_incoming_ack(handle_, r.incomingSession);
}

void KMediaController::handleBilling(const KMediaReport& r) {
  KM_SESSION_LOG(3, "Billing Update > Remaining Minutes: ", r.values[0], ", charging call: ", r.values[1],
                 ", session limit: ", r.values[2], ", charge rate: ", r.values[3]);
  if (auto call = callForSession(r.session)) {
    // The rate comes in thousandths: 25 becomes 0.025.
    call->setChargedRate(r.values[3] / 1000.0);
    // Remaining minutes become seconds, so 12 allows the call 720.
    call->setMaximumDuration(r.values[0] * 60.0);
  }
}

void KMediaController::handleLocalVideoUpdate(const KMediaReport& r) {
  if (r.status == 3) {
    // Only a stop still awaited becomes stopped. If a new preview was started meanwhile the status
    // is 0, and this late report must not change it.
    if (localVideoStatus_ == 2) localVideoStatus_ = 1;
    // Stops are reported in the order they were asked: this one's buffers
    // are no longer needed by the SDK.
    const KMediaCall* owner = nullptr;
    // An empty queue is possible when the SDK reports a stop nobody asked for; the notification
    // then carries a null owner.
    if (!previewStops_.empty()) {
      owner = previewStops_.front().owner;
      // Dropping the entry releases the targets it kept. It is done before the notification, so an
      // observer that starts or stops a preview finds the queue up to date.
      previewStops_.pop_front();
    }
    // The owner serves to identify whose preview stopped and is not dereferenced here, as the call
    // may be gone by now.
    fnd::NotificationCenter::defaultCenter().post(kLocalVideoStoppedNotification, owner);
  } else if (r.status == 5) {
    if (auto d = delegate()) {
      d->mediaControllerStartingLocalVideoWithDimensions(*this, static_cast<float>(r.values[2]),
                                                         static_cast<float>(r.values[1]));
    }
  }
}

}  // namespace calls
