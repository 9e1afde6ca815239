/*
 * Checks the rules that allow or refuse a call, as plain functions of the conditions and the id or
 * number, without a manager or an SDK. decideUserCall judges messenger calls; decidePstnCall
 * judges phone calls and also returns the number to dial. Rows with several failed conditions fix
 * which check wins. The last test holds the errors for the refusals that the user is told about.
 */
#include "calls/call_preconditions.h"

#include <gtest/gtest.h>

namespace {

using calls::CallDecision;

// The defaults let a call through. Rows that differ list network, active call, microphone and
// remote features, in that order.
calls::CallConditions fine() { return {}; }

TEST(UserCallPreconditions, CheckNetworkThenActiveCallAndIdThenMicrophone) {
  struct Case {
    const char* what;
    calls::CallConditions conditions;
    const char* id;
    CallDecision decision;
  };
  // With neither network nor microphone the call is ignored, so the microphone is reported only
  // when nothing else stands in the way.
  const Case cases[] = {
      {"fine", fine(), "bob", CallDecision::Place},
      {"no network", {false, false, true}, "bob", CallDecision::Ignore},
      {"no network, no microphone", {false, false, false}, "bob", CallDecision::Ignore},
      {"active call", {true, true, true}, "bob", CallDecision::Ignore},
      {"active call, no microphone", {true, true, false}, "bob", CallDecision::Ignore},
      {"empty id", fine(), "", CallDecision::Ignore},
      {"no microphone", {true, false, false}, "bob", CallDecision::NoMicrophone},
      // Phone calls switched off do not concern messenger calls.
      {"no phone calls", {true, false, true, 0}, "bob", CallDecision::Place},
  };
  for (const auto& c : cases) EXPECT_EQ(calls::decideUserCall(c.conditions, c.id), c.decision) << c.what;
}

TEST(PstnCallPreconditions, StripThePlusAndCheckTheFeatureBeforeTheCall) {
  struct Case {
    const char* what;
    calls::CallConditions conditions;
    const char* number;
    CallDecision decision;
    const char* called;
  };
  // An empty number wins over the feature bit: "+" with features 0 is ignored. The bit wins over
  // an active call: features 2 has the lowest bit clear and gives PstnDisabled. Just one plus is
  // removed, so "++1" dials "+1".
  const Case cases[] = {
      {"plus removed", fine(), "+14085551212", CallDecision::Place, "14085551212"},
      {"no plus", fine(), "4085551212", CallDecision::Place, "4085551212"},
      {"only the first plus", fine(), "++1", CallDecision::Place, "+1"},
      {"lone plus", fine(), "+", CallDecision::Ignore, ""},
      {"empty", fine(), "", CallDecision::Ignore, ""},
      {"no network", {false, false, true}, "+1408", CallDecision::Ignore, ""},
      {"bit 1 clear", {true, false, true, 0xFFFFFFFEu}, "+1408", CallDecision::PstnDisabled, ""},
      {"bit 1 clear while a call is active", {true, true, true, 2}, "1408", CallDecision::PstnDisabled, ""},
      {"bit 1 clear, lone plus", {true, false, true, 0}, "+", CallDecision::Ignore, ""},
      {"active call", {true, true, true}, "1408", CallDecision::Ignore, ""},
      {"no microphone", {true, false, false}, "1408", CallDecision::NoMicrophone, ""},
  };
  for (const auto& c : cases) {
    const auto d = calls::decidePstnCall(c.conditions, c.number);
    EXPECT_EQ(d.decision, c.decision) << c.what;
    // The number is returned only with Place; a refused call gives an empty one, even if the
    // number was usable.
    EXPECT_EQ(d.number, c.called) << c.what;
  }
}

TEST(CallManagerErrors, CarryTheManagersDomainCodesAndTexts) {
  const auto mic = calls::noMicrophoneError();
  EXPECT_EQ(mic->domain(), "VLMediaControllerDelegateErrorDomain");
  // Zero is a real code here, so it cannot be read as "no error".
  EXPECT_EQ(mic->code(), 0);
  EXPECT_EQ(mic->localizedDescription(),
            "No input devices detected. Please, plugin a headset or microphone to talk on this call...");
  const auto pstn = calls::pstnDisabledError();
  EXPECT_EQ(pstn->domain(), "VLMediaControllerDelegateErrorDomain");
  EXPECT_EQ(pstn->code(), 1);
  EXPECT_EQ(pstn->localizedDescription(), "PSTN Calls not available");
}

}  // namespace
