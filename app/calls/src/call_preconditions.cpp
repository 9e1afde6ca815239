/*
 * Decides whether a call may start and builds the errors for a missing microphone and for disabled
 * PSTN calls. The decision functions change nothing outside themselves: their checks run in order
 * and the first that fails sets the answer.
 */
#include "calls/call_preconditions.h"

#include "fnd/bundle.h"

namespace calls {

fnd::ErrorPtr noMicrophoneError() {
  return fnd::Error::make(
      kVLMediaControllerDelegateErrorDomain, kNoMicrophoneErrorCode,
      fnd::localized("No input devices detected. Please, plugin a headset or microphone to talk on this call..."));
}

fnd::ErrorPtr pstnDisabledError() {
  return fnd::Error::make(kVLMediaControllerDelegateErrorDomain, kPstnDisabledErrorCode,
                          fnd::localized("PSTN Calls not available"));
}

// A missing microphone is reported just when nothing else stops the call: with another call active
// the answer is Ignore.
CallDecision decideUserCall(const CallConditions& conditions, std::string_view remoteID) {
  if (!conditions.networkAvailable) return CallDecision::Ignore;
  if (conditions.callActive || remoteID.empty()) return CallDecision::Ignore;
  if (!conditions.microphonePresent) return CallDecision::NoMicrophone;
  return CallDecision::Place;
}

PstnCallDecision decidePstnCall(const CallConditions& conditions, std::string_view number) {
  PstnCallDecision result;
  if (!conditions.networkAvailable || number.empty()) return result;
  // One leading plus is dropped, so "+15550100" is placed as "15550100"; a lone "+" becomes empty,
  // hence the second check.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return result;
  if ((conditions.remoteFeatures & kPstnFeatureBit) == 0) {
    result.decision = CallDecision::PstnDisabled;
    return result;
  }
  // Tested after the feature bit, so PstnDisabled is returned even while a call is active.
  if (conditions.callActive) return result;
  if (!conditions.microphonePresent) {
    result.decision = CallDecision::NoMicrophone;
    return result;
  }
  result.decision = CallDecision::Place;
  result.number = std::string(number);
  return result;
}

}  // namespace calls
