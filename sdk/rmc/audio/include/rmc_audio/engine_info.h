// What the video side needs from an audio service for lip sync: the voice
// engine serving it, its device choice and its channel. C++ only (the record
// holds the engine's class); the rest of the interface is rmc_audio.h.
#pragma once

#include "kcl/c_interface.h"

class VoxVoiceEngine;

namespace rmc::audio {
struct eng_info {
  VoxVoiceEngine* voice_engine = nullptr;
  int rendering_mask = 0;
  tag_service_handle* rendering_device = nullptr;
  int capture_mask = 0;
  tag_service_handle* capture_device = nullptr;
  int audio_channel = -1;
};
}  // namespace rmc::audio

// Fills `info` from the service's machine (waited; never on the service's own thread).
bool rmc_audio_get_audio_eng(tag_service_handle* handle, rmc::audio::eng_info* info);
