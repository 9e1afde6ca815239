// The process-wide audio session as the voice engines know it: the one
// session object of fnd, which the screens read and change too.
#pragma once

#include "fnd/audio_session.h"

namespace audiosvc {

using fnd::AudioSession;
using fnd::fourCharCode;
using fnd::kAudioSessionCategory_PlayAndRecord;
using fnd::kAudioSessionCategory_SoloAmbient;
using fnd::kAudioSessionProperty_AudioCategory;
using fnd::kAudioSessionProperty_AudioRouteChange;
using fnd::kAudioSessionRouteChangeReason_Override;

}  // namespace audiosvc
