// The audio system: initialisation, the voice channel, engine errors and
// the order in which a service lets go of what it holds.
#include "system.h"

#include <cinttypes>
#include <mutex>
#include <sstream>

#include "common.h"
#include "events.h"
#include "kcl/callstat.h"
#include "pin/local_play.h"
#include "pin/transport.h"
#include "pin/voice_message.h"
#include "rmc_audio/devices.h"

namespace rmc_audio {

// Owns one voice channel on an engine that may be shared, together with the pins made for it. init
// takes the engine list, the engine, the error callback and the channel in that order, and gives
// them back if a later step fails; uninit detaches the pins, deletes the channel and then returns
// the rest. Pins of kinds 0 to 5 sit in lists_ and may be many, while kinds 6 to 10 have one slot
// each in singles_. Reports from the engine and the pins become events posted to the queue or go
// directly to the client through notify.
system::system(kcl::smx::event_queue& queue, const rmc_audio_create_info& info)
    : kcl::sf::system(queue, kCategory, kLogName), info_(info), callstat_(info.callstat_handle) {}

system::~system() {
  RMCA_INFO("%s", "enter");
  // A service destroyed without its stop still gives back its channel, its
  // error registration and its engine.
  try {
    // release_chid inside uninit raises when the engine refuses to delete the channel, and an
    // exception leaving a destructor would end the process.
    if (initialised_) uninit();
  } catch (const std::exception& e) {
    RMCA_ERROR("uninit failed: %s", e.what());
  }
  stats_.reset();
  util_.reset();
  // Cleared before the slots, so that Write finds null and not the address of a pin that is being
  // destroyed.
  aux_output_ = nullptr;
  for (int kind : {int{pin::kLocalRendering}, int{pin::kRtpOutput}, 9, int{pin::kAuxOutput}, int{pin::kRendering}}) singles_[kind].reset();
  for (int kind : {int{pin::kRtcpInput}, int{pin::kRtpInput}, 1, int{pin::kCapture}, int{pin::kBroadcast}, int{pin::kLocalPlay}}) {
    lists_[kind].clear();
  }
}

// Does no work beyond posting, leaving the rest to the queue's consumer. `context` is the `this`
// that init registered, so the registration must be removed before the system goes.
void system::engine_error_callback(int error, int channel, void* context) {
  auto* self = static_cast<system*>(context);
  self->queue().post(fsm::event::engine_error(error, channel));
}

// A second call after success returns at once. On an exception the catch block undoes the
// completed steps and rethrows, leaving initialised_ false.
void system::init() {
  if (initialised_) return;
  RMCA_INFO("%s", "enter");
  try {
    create_eng_list();
    holds_list_ = true;
    manager_ = &current_eng_list()->get_engine(info_);
    error_registration_ = manager_->add_error_callback(&system::engine_error_callback, this);
    channel_ = create_chid();
    util_ = std::make_unique<util::vox>(manager_, channel_);
    conference_ = std::make_shared<conference_members>(manager_, channel_);
    stats_ = std::make_shared<stats::vox>(manager_, channel_, callstat_);
    vox_if<VoxVEBase> base(manager_->engine());
    vox_if<VoxVEVolumeControl> vol(manager_->engine());
    // A channel that cannot be unmuted counts as a failed start: the raise lands in the catch
    // block below, which deletes the channel again.
    if (vol->SetInputMute(channel_, false) != 0) {
      RMCA_RAISE("VoxVE_MuteMic failed ch=%d to unmute, error=%d", channel_, base->LastError());
    }
    RMCA_INFO("%s", "VoxVE_MuteMic success for muting");
    std::string text;
    auto describe = [&](tag_service_handle* device, const char* word) {
      audio_devices& devices = current_audio_devices();
      device_info di;
      devices.get_info(device, &di);
      // Cuts off a name that fills its array, so that streaming it below stops inside the buffer.
      di.name[sizeof di.name - 1] = '\0';
      char display[1024] = {};
      devices.get_name(device, display, sizeof display);
      std::ostringstream out;
      out << word << di.id << "type_=" << di.type << "name_=" << di.name << "dispname_=" << display
          << "sysid_=" << di.sysid << "flag=" << di.flag << "\n";
      text += out.str();
    };
    if (info_.capture_device) {
      RMCA_INFO("kmdm_audio_device_get_info capture_device_ capture_device_=%d",
                static_cast<int>(reinterpret_cast<intptr_t>(info_.capture_device)));
      describe(info_.capture_device, "wavein id_=");
    }
    if (info_.rendering_device) {
      RMCA_INFO("kmdm_audio_device_get_info rendering_device_ rendering_device_=%d",
                static_cast<int>(reinterpret_cast<intptr_t>(info_.rendering_device)));
      describe(info_.rendering_device, "waveout id_=");
    }
    if ((info_.capture_device || info_.rendering_device) && callstat_) {
      callstat_replacestats(callstat_, 553, text.c_str());
    }
  } catch (...) {
    // Give back the completed steps so that nothing outlives the system.
    util_.reset();
    if (conference_) conference_->detach();
    conference_.reset();
    // The channel has to go while manager_ is still set, since release_chid reaches the engine
    // through it. A failure here is swallowed so that the rethrow at the end reports the original
    // error.
    if (channel_ >= 0 && manager_) {
      try {
        release_chid(channel_);
      } catch (const std::exception&) {
      }
      channel_ = -1;
    }
    if (error_registration_) manager_->remove_error_callback(error_registration_);
    error_registration_ = nullptr;
    if (manager_) current_eng_list()->release_engine(*manager_);
    manager_ = nullptr;
    if (holds_list_) free_eng_list();
    holds_list_ = false;
    throw;
  }
  initialised_ = true;
  RMCA_INFO("%s", "done");
}

// Leaves the pins in their containers, so find_pin still finds them by handle after uninit. The
// registry lock is held for the whole walk.
void system::detach_pins() {
  std::unique_lock lock(pin::registry::lock());
  for (auto& list : lists_) {
    for (auto& p : list) p->detach();
  }
  for (auto& p : singles_) {
    if (p) p->detach();
  }
}

void system::uninit() {
  RMCA_INFO("%s", "enter");
  if (!initialised_) return;
  // Cleared first, so that a raise from release_chid below does not make the destructor run uninit
  // again.
  initialised_ = false;
  // The pins stay until the system goes, but no longer reach the engine.
  detach_pins();
  // Its destructor runs after release_chid, whether that returns or raises, so the engine and the
  // list are given back even when the channel cannot be deleted. manager_ is cleared last because
  // the steps before it use it.
  struct give_back {
    system* s;
    ~give_back() {
      s->util_.reset();
      // Detached explicitly, because configurations from make_config share this object and
      // dropping one pointer need not destroy it.
      if (s->conference_) s->conference_->detach();
      s->conference_.reset();
      if (s->error_registration_) s->manager_->remove_error_callback(s->error_registration_);
      s->error_registration_ = nullptr;
      if (s->manager_) {
        try {
          current_eng_list()->release_engine(*s->manager_);
        } catch (const std::exception&) {
        }
      }
      if (s->holds_list_) free_eng_list();
      s->holds_list_ = false;
      s->manager_ = nullptr;
    }
  } guard{this};
  release_chid(channel_);
}

int system::create_chid() {
  vox_if<VoxVEBase> base(manager_->engine());
  const int channel = base->CreateChannel();
  if (channel == -1) RMCA_RAISE("VoxVE_CreateChannel failed error=%d", base->LastError());
  RMCA_INFO("VoxVE_CreateChannel=%d", channel);
  return channel;
}

void system::release_chid(int channel) {
  vox_if<VoxVEBase> base(manager_ ? manager_->engine() : nullptr);
  if (base->DeleteChannel(channel) == -1) {
    RMCA_RAISE("VoxVE_DeleteChannel failed ch=%d, error=%d", channel, base->LastError());
  }
  RMCA_INFO("VoxVE_DeleteChannel ch=%d", channel);
}

void system::error_handler(int error, int channel) {
  // Skips errors of other channels on a shared engine. The second test matters for -1: with
  // channel_ at -1, an error reported for channel -1 would otherwise match.
  if (channel != channel_ || channel_ < 0) return;
  RMCA_ERROR("errCode=%d, channel=%d", error, channel);
  int code = error;
  notify(static_cast<int>(rmc_event_engine_error), static_cast<void*>(&code));
}

// ---- pins ----

pin::config system::make_config() const {
  // Filled from the current members, so init must have run for the manager and channel in it to be
  // usable.
  pin::config c;
  c.manager = manager_;
  c.stats = stats_;
  c.channel = channel_;
  c.flag = info_.pin_config_flag != 0;
  c.conference = conference_;
  return c;
}

pin::owner_callback system::owner_notify() {
  return [this](int code, void* data) { notify(code, data); };
}

// A new pin takes the place of an earlier one of its kind; the move at the end drops this object's
// share of the old one.
void system::put_single(int kind, std::shared_ptr<pin::pin_root> p) {
  if (kind == pin::kAuxOutput) {
    // The engine's writes stop seeing the old pin before it goes.
    aux_output_ = p.get();
  }
  singles_[kind] = std::move(p);
}

// The cast holds because create_rendering_pin is what fills this slot, with a pin::rendering. An
// empty slot gives null.
pin::rendering* system::rendering_() const { return static_cast<pin::rendering*>(singles_[pin::kRendering].get()); }
pin::rtp_output* system::rtp_output_() const {
  return static_cast<pin::rtp_output*>(singles_[pin::kRtpOutput].get());
}

pin::pin_root* system::find_pin(tag_pin_dummy* handle) const {
  // Compared as an address and not dereferenced, so a handle unknown to this system ends in the
  // log line and null.
  const auto* wanted = reinterpret_cast<const pin::pin_root*>(handle);
  for (const auto& list : lists_) {
    for (const auto& p : list) {
      if (p.get() == wanted) return p.get();
    }
  }
  for (const auto& p : singles_) {
    if (p && p.get() == wanted) return p.get();
  }
  kcl_log_error(kCategory, kLogName, "%s", "the pin is corrupted");
  return nullptr;
}

tag_pin_dummy* system::create_capture_pin(const rmc_audio_capture_pin_info& info) {
  auto p = pin::registry::make<pin::capture>(make_config(), info, owner_notify());
  lists_[pin::kCapture].push_back(p);
  return p->handle();
}

tag_pin_dummy* system::create_rendering_pin(const rmc_audio_rendering_pin_info& info) {
  if (info_.rendering_mask == 0) {
    RMCA_ERROR("%s", "RMC_MASK_DEVICE_RENDERING_NOT_SET");
    return nullptr;
  }
  auto p = pin::registry::make<pin::rendering>(make_config(), info, info_.real_time != 0, owner_notify());
  put_single(pin::kRendering, p);
  return p->handle();
}

tag_pin_dummy* system::create_local_rendering_pin(const rmc_local_rendering_pin_info& info) {
  if (info_.rendering_mask == 0) {
    RMCA_ERROR("%s", "RMC_MASK_DEVICE_RENDERING_NOT_SET");
    return nullptr;
  }
  auto p = pin::registry::make<pin::local_rendering>(make_config(), info);
  put_single(pin::kLocalRendering, p);
  return p->handle();
}

tag_pin_dummy* system::create_transport_input_pin(const rmc_audio_transport_input_pin_info& info) {
  if (info.kind == pin::kRtcpInput) {
    auto p = pin::registry::make<pin::rtcp_input>(make_config(), info, owner_notify());
    lists_[pin::kRtcpInput].push_back(p);
    return p->handle();
  }
  if (info.kind == pin::kRtpInput) {
    if (info_.real_time == 0 && !singles_[pin::kAuxOutput]) {
      RMCA_RAISE("%s", "For non real time channels, create the target Aux Out pin first");
    }
    auto p = pin::registry::make<pin::rtp_input>(make_config(), info, info_.real_time != 0, owner_notify());
    lists_[pin::kRtpInput].push_back(p);
    return p->handle();
  }
  RMCA_RAISE("%s", "Invalid RTP input pin type");
}

tag_pin_dummy* system::create_transport_output_pin(const rmc_audio_transport_output_pin_info& info) {
  // Passes transport_output_callback in place of owner_notify, because one of this pin's reports
  // has to be turned into a queued event.
  auto p = pin::registry::make<pin::rtp_output>(
      make_config(), [this](int code, void* data) { transport_output_callback(code, data); }, info);
  put_single(pin::kRtpOutput, p);
  return p->handle();
}

tag_pin_dummy* system::create_auxout_pin(const rmc_audio_auxout_pin_info& info) {
  vox_if<VoxVEBase> base(manager_ ? manager_->engine() : nullptr);
  vox_if<VoxVEFile> file(manager_ ? manager_->engine() : nullptr);
  const auto format = static_cast<unsigned>(info.format);
  // The unsigned cast lets one comparison reject negatives too: -1 becomes 4294967295. After the
  // checks below, formats 0, 2 and 3 remain.
  if (format > 5) RMCA_RAISE("%s", "Aux Out: invalid format");
  if (format == 1) RMCA_RAISE("%s", "Aux Out: MP3 is not supported");
  if (format == 4) RMCA_RAISE("%s", "Aux Out: WAV is not supported");
  if (format == 5) RMCA_RAISE("%s", "Aux Out: KVM is not supported");
  if (info_.real_time != 0) {
    put_single(pin::kAuxOutput, pin::registry::make<pin::auxout_pcm>(make_config(), info));
  } else {
    // Stored before the conversion starts, because the engine is given `this` as its output and
    // Write returns false while aux_output_ is null.
    put_single(pin::kAuxOutput, pin::registry::make<pin::auxout_pcm_nrt>(make_config(), info));
    Vox_CodecInst codec{};
    const bool has_codec = util::format_to_voxcodec(info.format, codec);
    // Bound to this service's channel, so that services sharing an engine keep their outputs apart.
    if (file->InitRTPToPCMConversion(channel_, this, 0, has_codec ? &codec : nullptr) != 0) {
      RMCA_RAISE("VoxVE_InitRTPToPCMConversion failed ch()=%d, error=%d", channel_, base->LastError());
    }
  }
  return singles_[pin::kAuxOutput]->handle();
}

tag_pin_dummy* system::create_local_play_pin(const rmc_audio_local_play_pin_info& info) {
  const auto format = static_cast<unsigned>(info.format);
  if (format > 5) RMCA_RAISE("%s", "Invalid local play format");
  std::shared_ptr<pin::pin_root> p;
  if (format == 1) {
    p = pin::registry::make<pin::local_play_mp3>(make_config(), info, owner_notify());
  } else if (format == 5) {
    p = pin::registry::make<pin::local_play_kvm>(make_config(), info, owner_notify(), info_.real_time != 0);
  } else {
    p = pin::registry::make<pin::local_play_wav>(make_config(), info, owner_notify());
  }
  lists_[pin::kLocalPlay].push_back(p);
  return p->handle();
}

tag_pin_dummy* system::create_broadcast_pin(const rmc_audio_local_play_pin_info& info) {
  std::shared_ptr<pin::pin_root> p;
  switch (static_cast<unsigned>(info.format)) {
    case 0:
      p = pin::registry::make<pin::pcm_broadcast>(make_config(), info, owner_notify());
      break;
    case 1:
      p = pin::registry::make<pin::mp3_broadcast>(make_config(), info, owner_notify());
      break;
    case 2:
    case 3:
      p = pin::registry::make<pin::compr_broadcast>(make_config(), info, owner_notify());
      break;
    case 4:
      p = pin::registry::make<pin::wav_broadcast>(make_config(), info, owner_notify());
      break;
    case 5:
      p = pin::registry::make<pin::kvm_broadcast>(make_config(), info, owner_notify());
      break;
    default:
      RMCA_RAISE("%s", "Invalid broadcast pin format");
  }
  lists_[pin::kBroadcast].push_back(p);
  return p->handle();
}

// The kind chooses the container: 0 to 5 a list, 6 to 10 a slot. Dropping the shared pointer may
// destroy the pin, so `p` must not be used afterwards.
void system::release_pin(pin::pin_root* p) {
  const int kind = p->type();
  if (kind >= 0 && kind <= 5) {
    auto& list = lists_[kind];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == p) {
        list.erase(it);
        return;
      }
    }
    return;
  }
  if (kind >= 6 && kind <= 10) {
    // Only the very pin in the slot is released.
    if (singles_[kind].get() == p) {
      if (kind == pin::kAuxOutput) aux_output_ = nullptr;
      singles_[kind].reset();
    }
    return;
  }
  RMCA_ERROR("unexpected pin type=%d", kind);
}

// Returns nothing: success and failure both go out through notify, in records that live on this
// stack and are gone when the method returns.
void system::start_pin(pin::pin_root* p) {
  const rmc_error_code result = p->start();
  if (result != rmc_error_none) {
    rmc_ed_error record;
    record.kind = p->type();
    record.pin = p->handle();
    record.error = result;
    notify(static_cast<int>(rmc_pin_event_error), static_cast<void*>(&record));
  } else {
    rmc_ed_pin record;
    record.kind = p->type();
    record.pin = p->handle();
    notify(static_cast<int>(rmc_pin_event_started), static_cast<void*>(&record));
  }
}

bool system::stop_pin(pin::pin_root* p) { return p->stop(); }

void system::update_recv_codec(const rmc_audio_codec_list* list, pin::pin_root* p) {
  for (const auto& candidate : lists_[pin::kRtpInput]) {
    // Finding `p` in the list of RTP inputs is what makes the downcast below valid; another kind
    // of pin is ignored without a log line.
    if (candidate.get() == p) {
      static_cast<pin::rtp_input*>(p)->update_recv_codec(list);
      return;
    }
  }
}

void system::notify_send_local_rtcp() {
  if (auto* out = rtp_output_()) out->check_local_audio_quality();
}

void system::transport_output_callback(int code, void* data) {
  // A quality code without data is turned into a queued notify_send_local_rtcp event. The same
  // code with data is passed on like the others.
  if (code == rmc_pin_event_local_quality && data == nullptr) {
    queue().post(fsm::event::notify_send_local_rtcp());
    return;
  }
  notify(code, data);
}

// Called by the engine with converted sound once create_auxout_pin has registered this object.
// True means the whole block was taken: with len 320 and written 160 the result is false.
bool system::Write(const void* buf, int len) {
  // Sound that arrives without an auxiliary output pin is refused.
  pin::pin_root* aux = aux_output_.load();
  if (!aux) return false;
  rmc_ed_write_data record;
  record.kind = pin::kAuxOutput;
  record.pin = aux->handle();
  record.length = len;
  record.data = buf;
  record.written = 0;
  notify(static_cast<int>(rmc_event_stream_write), static_cast<void*>(&record));
  return record.written == len;
}

}  // namespace rmc_audio
