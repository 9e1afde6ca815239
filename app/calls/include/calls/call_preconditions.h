// What the call manager decides before it places a call the user asked for:
// place it, do nothing, or show one of its own errors. Pure decisions over
// the facts of the moment; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fnd/error.h"

namespace calls {

inline constexpr const char* kVLMediaControllerDelegateErrorDomain = "VLMediaControllerDelegateErrorDomain";
inline constexpr long kNoMicrophoneErrorCode = 0;
inline constexpr long kPstnDisabledErrorCode = 1;
// Bit of the remote feature switch that allows calls to phone numbers.
inline constexpr uint32_t kPstnFeatureBit = 1;

// Error 0 ("No input devices detected. ...") and error 1 ("PSTN Calls not
// available") of the manager's own domain, descriptions localised.
fnd::ErrorPtr noMicrophoneError();
fnd::ErrorPtr pstnDisabledError();

struct CallConditions {
  bool networkAvailable = true;
  bool callActive = false;
  bool microphonePresent = true;
  uint32_t remoteFeatures = 0xFFFFFFFFu;
};

enum class CallDecision {
  Place,         // place the call
  Ignore,        // nothing happens, nothing is shown
  NoMicrophone,  // show error 0
  PstnDisabled,  // show error 1
};

// A voice or video call to a messenger id: no network, an active call or an
// empty id ignore it; then a missing microphone is reported.
CallDecision decideUserCall(const CallConditions& conditions, std::string_view remoteID);

struct PstnCallDecision {
  CallDecision decision = CallDecision::Ignore;
  std::string number;  // the number to call, its leading '+' removed
};

// A call to a phone number: no network or an empty number ignore it; a
// leading '+' is removed and a lone '+' ignored; phone calls switched off by
// the remote features are reported; then an active call ignores it and a
// missing microphone is reported.
PstnCallDecision decidePstnCall(const CallConditions& conditions, std::string_view number);

}  // namespace calls
