// Conference membership of the call channel, counted over its holders.
#include "conference.h"

#include "common.h"
#include "vox_audio_eng.h"

namespace rmc_audio {

// Counts who holds one channel in the engine's conference: an owner flag and a number of
// broadcasts, both guarded by mutex_. set_owner, join and leave update that state first, then call
// apply with the lock still held, so apply must not lock again. The engine is fetched through the
// manager at each change, and raise decides whether its refusal of the new status becomes an
// exception or a logged false.
bool conference_members::apply(bool enable, bool csrcs, bool level, bool raise) {
  VoxVoiceEngine* engine = manager_ ? manager_->engine() : nullptr;
  if (!engine) {
    if (raise) RMCA_RAISE("%s", "unable to get Vox interface");
    return false;
  }
  vox_if<VoxVEBase> base(engine);
  RMCA_INFO("ch=%d, enable=%d, includeCSRCs=%d, includeVoiceLevel=%d", channel_, enable, csrcs, level);
  if (base->SetConferenceStatus(channel_, enable, csrcs, level) != 0) {
    const int error = base->LastError();
    if (raise) RMCA_RAISE("VoxVE_AddToConference failed error=%d", error);
    RMCA_ERROR("VoxVE_SetConferenceStatus failed ch=%d, error=%d", channel_, error);
    return false;
  }
  return true;
}

void conference_members::set_owner(const rmc_audio_add_to_conference_info& flags) {
  std::lock_guard lock(mutex_);
  owner_ = flags.enable != 0;
  flags_ = flags;
  if (owner_) {
    apply(true, flags.includeCSRCs != 0, flags.includeVoiceLevel != 0, true);
  } else if (broadcasts_ == 0) {
    apply(false, flags.includeCSRCs != 0, flags.includeVoiceLevel != 0, true);
  } else {
    // Running broadcasts still need the call channel in the mix.
    RMCA_INFO("ch=%d stays in conference for %d broadcast(s)", channel_, broadcasts_);
    apply(true, false, false, true);
  }
  RMCA_INFO("%s", "VoxVE_AddToConference success");
}

void conference_members::join() {
  std::lock_guard lock(mutex_);
  // Only the step from 0 to 1 without an owner reaches the engine; with the owner in, this call
  // would overwrite the owner's flags with false.
  if (++broadcasts_ == 1 && !owner_) apply(true, false, false, false);
}

void conference_members::leave() {
  std::lock_guard lock(mutex_);
  // An unmatched leave must not take the count to -1, or the next join would arrive at 0 and skip
  // the engine.
  if (broadcasts_ == 0) return;
  if (--broadcasts_ == 0 && !owner_) apply(false, false, false, false);
}

void conference_members::detach() {
  std::lock_guard lock(mutex_);
  // From here apply finds no engine: set_owner raises, while join and leave only count.
  manager_ = nullptr;
}

int conference_members::broadcasts() const {
  std::lock_guard lock(mutex_);
  return broadcasts_;
}

bool conference_members::owner_holds() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

}  // namespace rmc_audio
