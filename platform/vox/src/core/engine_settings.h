// Engine-wide settings: volumes and voice-quality switches.
#pragma once

namespace vox::core {

struct EngineSettings {
  unsigned micVolume = 255;
  unsigned speakerVolume = 255;
  bool nsEnabled = false;
  int nsMode = 0;
  bool agcEnabled = false;
  int agcMode = 0;
  bool ecEnabled = false;
  int ecMode = 0;
  int aesMode = 0;
  int aesAttenuation = 28;
  bool loudspeaker = true;  // the output route: loudspeaker, or an earpiece
  int version = 0;  // bumped on every change, so the tick re-applies them
};

// Level 0-255 as a linear gain (255 = unchanged).
inline float volumeGain(unsigned level) { return static_cast<float>(level) / 255.0f; }

}  // namespace vox::core
