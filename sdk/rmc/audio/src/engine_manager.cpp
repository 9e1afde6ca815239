// The engine manager: one voice engine for a pair of audio devices, its
// set-up and tear-down, its playout list and its error fan-out.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audiosvc/audio_session.h"
#include "common.h"
#include "kcl/settings.h"
#include "kcl/text.h"
#include "vox_audio_eng.h"
#include "vox_audio_util.h"

namespace rmc_audio {

namespace {

// Runs one voice engine for a pair of audio devices. The constructor creates the engine and init
// fetches its sub-interfaces, which terminate gives back in a fixed order before the destructor
// deletes the engine. In between, start_playout, stop_playout and update_recv_codec keep playout_
// in step with the channels the engine is playing, under lock_. Engine errors arrive through
// CallbackOnError and go out to the registered callbacks, while route changes reach
// propertyListener with the engine as its user data.
constexpr uint32_t kInterruptionEnded = 1769108333;      // "irsm"
constexpr uint32_t kInterruptionInProgress = 561148781;  // "!rsm"

// The device name as the engine knows it: up to the tab.
std::string engine_device_name(const std::string& text) { return text.substr(0, text.find('\t')); }

// Takes the pointer by reference and nulls it, so a second call does nothing and later null checks
// see that the interface is gone.
template <class I>
void release_once(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Builds the path from the settings. A configured Logs_Path supplies the directory, otherwise HOME
// does, and with neither the name stays relative to the working directory. The plain result ends
// in vox_voice.log; with a non-zero stamp setting it becomes vox_voice_YYYYMMDD_HHMMSS.log in
// local time, so that successive runs get separate files.
std::string trace_file_path() {
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  kcl::string logs_path;
  const bool has_path = kcl::settings::read_string(s, "Logs_Path", logs_path, nullptr);
  int stamp = 0;
  kcl::settings::read_int(s, "Logs_TimeStampFileName", stamp, 0);
  kcl::settings::close_section(s);
  std::string dir;
  if (has_path) {
    dir = kcl::get_directory(logs_path);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::string(home) + "/Library/Logs/";
  }
  std::string name = "vox_voice";
  if (stamp != 0) {
    char buf[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    name += "_";
    name += buf;
  }
  return dir + name + ".log";
}

}  // namespace

vox_engine_manager::vox_engine_manager(std::string rendering_device, std::string capture_device,
                                       int rendering_source, int capture_source, const rmc_audio_create_info& info)
    : engine_(VoxVoiceEngine::Create()),
      rendering_device_(std::move(rendering_device)),
      capture_device_(std::move(capture_device)),
      rendering_source_(rendering_source),
      capture_source_(capture_source) {
  try {
    // A failure here does not leave the constructor: the partial set-up is undone and the manager
    // lives on with null interfaces. That is why the other methods test base_, hw_ and codec_
    // before using them.
    init(info);
  } catch (const std::exception&) {
    RMCA_ERROR("%s", "init failed");
    terminate();
  }
}

vox_engine_manager::~vox_engine_manager() {
  RMCA_INFO("enter ref_cnt_=%d", ref_cnt_);
  // Does nothing if a failed init has already torn things down. Otherwise it returns the interface
  // references while the engine still exists, which has to happen before Delete.
  terminate();
  VoxVoiceEngine::Delete(engine_, false);
  RMCA_INFO("%s", "done");
}

void vox_engine_manager::init(const rmc_audio_create_info& info) {
  (void)info;
  RMCA_DEBUG("%s", "Enter");
  audiosvc::AudioSession::shared().addPropertyListener(audiosvc::kAudioSessionProperty_AudioRouteChange,
                                                       propertyListener, engine_);
  // Set right after registration, so that a raise further down still gets the listener removed by
  // terminate.
  listening_ = true;
  base_ = VoxVEBase::GetInterface(engine_);
  RMCA_INFO("base=%" PRIxPTR, reinterpret_cast<uintptr_t>(base_));
  // Only the base interface is required. A null hw_ merely skips the device steps, and the
  // interfaces fetched at the end are just logged.
  if (!base_) RMCA_RAISE("%s", "unable to get Vox interface");
  hw_ = VoxVEHardware::GetInterface(engine_);
  RMCA_INFO("hw=%" PRIxPTR, reinterpret_cast<uintptr_t>(hw_));
  // The engine opens the pair once, as it starts: a call in progress keeps
  // its devices while other calls come and go on the same engine.
  name_devices();
  if (base_->Init(false, 1) == -1) {
    const int error = base_->LastError();
    RMCA_ERROR("Vox init failed %d", error);
    RMCA_RAISE("VoxVE_Init failed error=%d", error);
  }
  RMCA_INFO("%s", "VoxVE_Init succeeded");
  // Errors reach CallbackOnError only from here on, so the observer is registered as soon as the
  // engine is initialised.
  if (base_->SetObserver(*this, false) != 0) {
    RMCA_ERROR("%s", "VoxVE_Init observer");
    RMCA_RAISE("SetObserver err=%d", base_->LastError());
  }
  RMCA_INFO("%s", "SetObserver done");

  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  int detailed = 0;
  kcl::settings::read_int(s, "EnableDetailedVoxLogs", detailed, 0);
  kcl::settings::close_section(s);
  if (detailed != 0) {
    const std::string path = trace_file_path();
    RMCA_INFO("Creating vox log file %s", path.c_str());
    VoxVoiceEngine::SetEncryptedTraceFile(path.c_str(), false);
    VoxVoiceEngine::SetTraceFilter(0x381F);
  }
  char version[1024] = {};
  if (base_->GetVersion(version) == 0) RMCA_INFO("VoxVE_GetVersion=%s", version);

  // The echo control starts on the route in use; route changes follow it.
  if (hw_) hw_->SetLoudspeakerStatus(audiosvc::AudioSession::shared().speakerOverride());
  codec_ = VoxVECodec::GetInterface(engine_);
  RMCA_INFO("codec=%" PRIxPTR, reinterpret_cast<uintptr_t>(codec_));
  dtmf_ = VoxVEDTMF::GetInterface(engine_);
  RMCA_INFO("dtmf=%" PRIxPTR, reinterpret_cast<uintptr_t>(dtmf_));
  rtcp_ = VoxVERTP_RTCP::GetInterface(engine_);
  RMCA_INFO("rtcp_=%" PRIxPTR, reinterpret_cast<uintptr_t>(rtcp_));
  vqe_ = VoxVEVQE::GetInterface(engine_);
  RMCA_INFO("vqe_=%" PRIxPTR, reinterpret_cast<uintptr_t>(vqe_));
  vol_ = VoxVEVolumeControl::GetInterface(engine_);
  RMCA_INFO("vol_=%" PRIxPTR, reinterpret_cast<uintptr_t>(vol_));
  net_ = VoxVENetwork::GetInterface(engine_);
  RMCA_INFO("net_=%" PRIxPTR, reinterpret_cast<uintptr_t>(net_));
  file_ = VoxVEFile::GetInterface(engine_);
  RMCA_INFO("file_=%" PRIxPTR, reinterpret_cast<uintptr_t>(file_));
}

void vox_engine_manager::name_devices() {
  if (!hw_) return;
  // The engine is told the pair by name, without the source after the tab.
  hw_->SetRecordingDevice(engine_device_name(capture_device_).c_str());
  hw_->SetPlayoutDevice(engine_device_name(rendering_device_).c_str());
}

void vox_engine_manager::reset_devices(const rmc_audio_create_info& info) {
  RMCA_INFO(
      "rendering_device_=%s, capture_device_=%s, rendering_source_=%d, capture_source_=%d, mic_boost=%d, "
      "stereo_playout=%d, recording_channel=%d",
      rendering_device_.c_str(), capture_device_.c_str(), rendering_source_, capture_source_, info.mic_boost,
      info.stereo_playout, info.recording_channel);
  if (!hw_ || !base_) return;
  name_devices();
  // Naming the devices only tells the engine which pair to use; this reset makes it reopen them,
  // so the names must be set first. A failure is logged and not raised.
  if (hw_->ResetAudioDevice() == -1) RMCA_ERROR("VoxVE_ResetSoundDevice failed error=%d", base_->LastError());
}

void vox_engine_manager::CallbackOnError(int errCode, int channel) {
  RMCA_ERROR("error=%d, channel=%d", errCode, channel);
  error_callbacks_.notify(errCode, channel);
}

// Starting a channel that is already listed succeeds without calling the engine again. A refusal
// is reported as false, unlike in stop_playout, which raises.
bool vox_engine_manager::start_playout(int channel) {
  RMCA_INFO("enter ch=%d", channel);
  std::lock_guard lock(lock_);
  if (std::find(playout_.begin(), playout_.end(), channel) != playout_.end()) {
    RMCA_ERROR("already started=[%d]", channel);
    return true;
  }
  if (!base_ || base_->StartPlayout(channel) != 0) {
    RMCA_ERROR("VoxVE_StartPlayout failed ch=%d, error=%d", channel, base_ ? base_->LastError() : 0);
    return false;
  }
  // Listed only after the engine has accepted, so the list never names a channel whose start was
  // refused.
  add_play_out_ch(channel);
  return true;
}

// Raises both for a channel that was not started and for a refusal by the engine. After a refusal
// the channel stays listed, so the stop can be tried again.
bool vox_engine_manager::stop_playout(int channel) {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  if (std::find(playout_.begin(), playout_.end(), channel) == playout_.end()) {
    RMCA_RAISE("not started=[%d]", channel);
  }
  if (!base_ || base_->StopPlayout(channel) != 0) {
    RMCA_RAISE("VoxVE_StopPlayout failed ch=%d, error=%d", channel, base_ ? base_->LastError() : 0);
  }
  delete_play_out_ch(channel);
  return true;
}

bool vox_engine_manager::play_out_started(int channel) {
  RMCA_INFO("enter ch=%d", channel);
  std::lock_guard lock(lock_);
  return std::find(playout_.begin(), playout_.end(), channel) != playout_.end();
}

// Does not lock or look for duplicates; start_playout has done both before calling.
void vox_engine_manager::add_play_out_ch(int channel) {
  RMCA_INFO("enter ch=%d", channel);
  playout_.push_back(channel);
}

void vox_engine_manager::delete_play_out_ch(int channel) {
  RMCA_INFO("enter ch=%d", channel);
  std::erase(playout_, channel);
}

// Registers the receive payload types of a channel while its playout is stopped, then starts
// playout again if it was running. Codecs are applied in list order up to the first refusal, which
// gives false; those set before it are not undone.
bool vox_engine_manager::update_recv_codec(int channel, const rmc_audio_codec_list* list) {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  // This call, and the stop and start below, take lock_ again on the same thread, so it has to be
  // a recursive mutex. Holding it throughout keeps other threads from starting the channel in the
  // middle of the change.
  const bool started = play_out_started(channel);
  if (started) stop_playout(channel);
  bool result = true;
  const int count = list ? list->numCodecs : 0;
  if (count < 1) {
    RMCA_ERROR("invalid numCodecs=%d", count);
  } else {
    int used = count;
    // A count of 40 is logged and cut to 32, so entries 32 to 39 are never read.
    if (used > 32) {
      RMCA_ERROR("numCodecs=%d above 32, the first 32 are applied", count);
      used = 32;
    }
    for (int i = 0; i < used; ++i) {
      const Vox_CodecInst codec = rmccodec_to_voxcodec(list->codecs[i]);
      if (!codec_ || codec_->SetRecPayloadType(channel, codec) == -1) {
        RMCA_ERROR("VoxVE_SetRecPayloadType failed ch=%d, idx=%d, error=%d", channel, i,
                   base_ ? base_->LastError() : 0);
        result = false;
        break;
      }
      RMCA_INFO("VoxVE_SetRecPayloadType called ch=%d, idx=%d", channel, i);
    }
  }
  // Reached after a refused codec too, so that a channel that was playing is not left silent by
  // it.
  if (started) start_playout(channel);
  return result;
}

// Undoes init from any point it reached, since each step checks whether there is something to
// undo. The flag is set at once, so the destructor's call after a failed init returns early.
void vox_engine_manager::terminate() {
  RMCA_INFO("%s", "enter ");
  if (terminated_) return;
  terminated_ = true;
  // The listener goes first: it receives the raw engine pointer and would otherwise still be
  // called for an engine being torn down.
  if (listening_) {
    audiosvc::AudioSession::shared().removePropertyListener(audiosvc::kAudioSessionProperty_AudioRouteChange,
                                                            propertyListener, engine_);
    listening_ = false;
  }
  release_once(file_);
  release_once(net_);
  release_once(vol_);
  release_once(vqe_);
  release_once(rtcp_);
  release_once(dtmf_);
  release_once(codec_);
  release_once(hw_);
  // The base interface outlasts the others because removing the observer, Terminate and LastError
  // all go through it.
  if (base_) {
    // The observer is this object, so it is withdrawn before the engine is terminated and the
    // manager goes away.
    if (base_->SetObserver(*this, true) != 0) {
      RMCA_ERROR("SetObserver err=%d", base_->LastError());
    } else {
      RMCA_INFO("%s", "SetObserver done");
    }
  }
  VoxVoiceEngine::SetTraceCallback(nullptr);
  if (base_) {
    if (base_->Terminate() == -1) {
      RMCA_ERROR("failed error=%d", base_->LastError());
    } else {
      RMCA_INFO("%s", "VoxVE_Terminate done");
    }
  }
  release_once(base_);
}

// Works from the engine pointer alone and touches no manager state or lock. It must therefore be
// registered and removed with the same engine, as init and terminate do.
void propertyListener(void* user_data, uint32_t property_id, uint32_t value_size, const void* value) {
  RMCA_INFO("enter %d", static_cast<int>(property_id));
  if (property_id == audiosvc::kAudioSessionProperty_AudioRouteChange) {
    RMCA_INFO("%s", "route change detected");
    // Takes a reference of its own for the length of the call, given back below, and does not
    // borrow the manager's hw_.
    VoxVEHardware* hw = VoxVEHardware::GetInterface(static_cast<VoxVoiceEngine*>(user_data));
    if (hw) {
      // The speaker override moves the sound between loudspeaker and
      // earpiece on the same devices; any other change reopens them.
      uint32_t reason = 0;
      // The payload is copied only when its size fits exactly, which also avoids reading through a
      // misaligned pointer; otherwise reason stays 0.
      if (value && value_size == sizeof reason) std::memcpy(&reason, value, sizeof reason);
      // Updated for every route change, before a possible reset, so that the loudspeaker status
      // already matches the new route when the devices reopen.
      hw->SetLoudspeakerStatus(audiosvc::AudioSession::shared().speakerOverride());
      if (reason != audiosvc::kAudioSessionRouteChangeReason_Override) hw->ResetAudioDevice();
      hw->Release();
    }
  } else if (property_id == kInterruptionEnded) {
    RMCA_INFO("%s", "interruption ended");
  } else if (property_id == kInterruptionInProgress) {
    RMCA_INFO("%s", "interruption in progress");
  }
}

}  // namespace rmc_audio
