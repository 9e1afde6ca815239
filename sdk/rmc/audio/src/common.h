// What every unit of the audio component shares: its log names, log and
// raise helpers that name the calling operation, and the scoped holder of a
// voice-engine sub-interface.
#pragma once

#include "kcl/exception.h"
#include "kcl/log.h"
#include "vox/voice_engine.h"

namespace rmc_audio {

inline constexpr const char* kCategory = "rmc_audio";
inline constexpr const char* kLogName = "rmca";

}  // namespace rmc_audio

// Lines under the component's category with the calling operation as context.
#define RMCA_INFO(...) kcl_log_info(::rmc_audio::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCA_ERROR(...) kcl_log_error(::rmc_audio::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCA_DEBUG(...) kcl_log_debug(::rmc_audio::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCA_RAISE(...) KCL_RAISE(::rmc_audio::kCategory, ::rmc_audio::kLogName, __VA_ARGS__)

namespace rmc_audio {

// One counted reference on a sub-interface for the length of an operation;
// a missing interface raises "unable to get Vox interface".
template <class I>
class vox_if {
 public:
  explicit vox_if(VoxVoiceEngine* engine) : p_(engine ? I::GetInterface(engine) : nullptr) {
    if (!p_) RMCA_RAISE("%s", "unable to get Vox interface");
  }
  ~vox_if() {
    if (p_) p_->Release();
  }
  vox_if(const vox_if&) = delete;
  vox_if& operator=(const vox_if&) = delete;
  I* operator->() const { return p_; }
  I* get() const { return p_; }

 private:
  I* p_;
};

}  // namespace rmc_audio
