// Conference membership of a service's call channel. The owner joins it
// through rmc_audio_add_to_conference; every running broadcast joins it too,
// so that its sound reaches the call. The channel leaves the engine's
// conference only when nobody holds it any more, and while the owner holds
// it the owner's CSRC and voice-level flags stay as the owner set them.
#pragma once

#include <mutex>

#include "rmc_audio/rmc_audio.h"

namespace rmc_audio {

class vox_engine_manager;

class conference_members {
 public:
  conference_members(vox_engine_manager* manager, int channel) : manager_(manager), channel_(channel) {}

  // The owner's request; raises "VoxVE_AddToConference failed error=%d" when the engine refuses.
  void set_owner(const rmc_audio_add_to_conference_info& flags);
  // A broadcast starts and ends; never raise (the engine's refusal is logged).
  void join();
  void leave();
  // The engine is gone: later calls change nothing.
  void detach();

  int broadcasts() const;
  bool owner_holds() const;

 private:
  // SetConferenceStatus on the call channel; false when the engine refused.
  bool apply(bool enable, bool csrcs, bool level, bool raise);

  mutable std::mutex mutex_;
  vox_engine_manager* manager_;
  int channel_;
  bool owner_ = false;
  rmc_audio_add_to_conference_info flags_;
  int broadcasts_ = 0;
};

}  // namespace rmc_audio
