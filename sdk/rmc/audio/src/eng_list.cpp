// The process-wide list of engine managers, one per device pair, and the
// device naming that decides which pair a service's create info names.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "audiosvc/audio_session.h"
#include "common.h"
#include "rmc_audio/devices.h"
#include "vox_audio_eng.h"

namespace rmc_audio {

namespace {

// The list's owner is never destroyed itself: a list still referenced when
// the process exits (the component's set-up reference is never given back)
// is left alone rather than torn down after the engine and the audio session
// it would need are gone.
std::shared_ptr<vox_eng_list>& g_list_owner = *new std::shared_ptr<vox_eng_list>;
// Mirrors the owner's raw pointer so that current_eng_list can read it without component_lock. It
// carries no reference: a reader needs one from create_eng_list to keep the list alive.
std::atomic<vox_eng_list*> g_list{nullptr};

// The default device of a type, opened for as long as it lives.
class default_device {
 public:
  // Walks the devices of the type and keeps the first one flagged as default open, closing the
  // others as it goes. Having no device, or none with the flag, raises.
  explicit default_device(int type) : type_(type) {
    audio_devices& devices = current_audio_devices();
    const int count = devices.count_devices(type);
    for (int i = 0; i < count; ++i) {
      device_create_info ci;
      ci.type = type;
      ci.index = i;
      tag_service_handle* h = devices.create(ci);
      if (!h) RMCA_RAISE("%s", "Unable to create the audio device service");
      device_info info;
      devices.get_info(h, &info);
      if (info.flag & kDeviceFlagDefault) {
        handle_ = h;
        return;
      }
      devices.destroy(h);
    }
    RMCA_RAISE("%s", "Unable to create the device by type");
  }
  ~default_device() {
    // The handle goes back to whichever service is current at this moment, so that must still be
    // the service that created it.
    if (handle_) current_audio_devices().destroy(handle_);
  }
  // A copy would hand the same handle to destroy twice.
  default_device(const default_device&) = delete;
  default_device& operator=(const default_device&) = delete;
  tag_service_handle* handle() const { return handle_; }
  int type() const { return type_; }

 private:
  int type_;
  tag_service_handle* handle_ = nullptr;
};

std::string get_device_id(tag_service_handle* handle) {
  audio_devices& devices = current_audio_devices();
  device_info info;
  devices.get_info(handle, &info);
  char display[1024] = {};
  devices.get_name(handle, display, sizeof display);
  // The service may have filled the arrays to the last byte; both are cut here before being read
  // as strings.
  info.name[sizeof info.name - 1] = '\0';
  info.pname[sizeof info.pname - 1] = '\0';
  RMCA_INFO("id:%d, type:%d, dispname: %s, name:%s, pname:%s, sysid:%d, default:%s, mapper:%s", info.id, info.type,
            display, info.name, info.pname, info.sysid, (info.flag & kDeviceFlagDefault) ? "yes" : "no",
            (info.flag & kDeviceFlagMapper) ? "yes" : "no");
  return info.name;
}

struct device_name {
  std::string text;
  int source = 0;
};

// Turns a mask and handle into the key that engines are matched by. With mask 3 the given handle
// is used: a name of "Mic", a tab and 2 gives that whole text and source 2. Any other mask ignores
// the handle and takes the type's default device with source 0, so a default named plain "Mic"
// yields the same key as that device chosen explicitly.
device_name name_device(int mask, tag_service_handle* handle, int type) {
  device_name out;
  if (mask == 3) {
    out.text = get_device_id(handle);
    device_info info;
    current_audio_devices().get_info(handle, &info);
    char name[256] = {};
    // The length is bounded by both arrays, and the zeroed buffer keeps a terminator at the end
    // for strchr and atoi.
    std::memcpy(name, info.name, std::min(strnlen(info.name, sizeof info.name), sizeof name - 1));
    if (const char* tab = std::strchr(name, '\t')) out.source = std::atoi(tab + 1);
    return out;
  }
  default_device device(type);
  device_info info;
  current_audio_devices().get_info(device.handle(), &info);
  info.name[sizeof info.name - 1] = '\0';
  out.text = info.name;
  return out;
}

void activate_session(const vox_engine_manager& manager) {
  auto& session = audiosvc::AudioSession::shared();
  const uint32_t category = audiosvc::kAudioSessionCategory_PlayAndRecord;
  // The category is set before activation so that the session does not become active under another
  // one.
  session.setProperty(audiosvc::kAudioSessionProperty_AudioCategory, sizeof category, &category);
  session.setActive(true, manager.engine());
}

}  // namespace

kcl::sys::mutex& component_lock() {
  static kcl::sys::mutex lock("");
  return lock;
}

vox_eng_list* create_eng_list() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(component_lock());
  if (!g_list_owner) {
    g_list_owner = std::make_shared<vox_eng_list>();
    g_list.store(g_list_owner.get());
  }
  ++g_list_owner->ref_count;
  return g_list_owner.get();
}

void free_eng_list() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(component_lock());
  if (!g_list_owner) return;
  // The comparison uses the count before the decrement: at 2 the list stays with 1 left, at 1 it
  // is destroyed.
  if (g_list_owner->ref_count-- == 1) {
    // Cleared before the reset, so that new readers get null and not a list in the middle of its
    // destruction.
    g_list.store(nullptr);
    g_list_owner.reset();
  }
}

vox_eng_list* current_eng_list() { return g_list.load(); }

vox_eng_list::~vox_eng_list() {
  std::lock_guard lock(lock_);
  // Each session client is identified by its engine pointer, so deactivation has to come before
  // the managers, and their engines, are dropped.
  for (const auto& m : managers_) audiosvc::AudioSession::shared().setActive(false, m->engine(), true);
  managers_.clear();
}

size_t vox_eng_list::size() const {
  std::lock_guard lock(lock_);
  return managers_.size();
}

// Finds or builds the manager for a device pair and activates the audio session for it. Names are
// resolved first, under lock_, so a device that cannot be opened raises before the list or a count
// has changed. Each call is to be matched by one release_engine.
vox_engine_manager& vox_eng_list::get_engine(const rmc_audio_create_info& info) {
  RMCA_INFO("rendering_device=%d, capture_device=%d", static_cast<int>(reinterpret_cast<intptr_t>(info.rendering_device)),
            static_cast<int>(reinterpret_cast<intptr_t>(info.capture_device)));
  std::lock_guard lock(lock_);
  const device_name rendering = name_device(info.rendering_mask, info.rendering_device, kDeviceOutput);
  const device_name capture = name_device(info.capture_mask, info.capture_device, kDeviceInput);
  for (auto& m : managers_) {
    // All four parts must agree. The other settings in info play no part, so a reused engine keeps
    // the set-up made for its first user.
    if (m->capture_device() == capture.text && m->rendering_device() == rendering.text &&
        m->capture_source() == capture.source && m->rendering_source() == rendering.source) {
      RMCA_INFO("instance being reused ref_cnt_=%d", m->ref_cnt_);
      ++m->ref_cnt_;
      activate_session(*m);
      return *m;
    }
  }
  auto made = std::make_shared<vox_engine_manager>(rendering.text, capture.text, rendering.source, capture.source, info);
  managers_.push_back(made);
  RMCA_INFO("new instance size=%d", static_cast<int>(managers_.size()));
  activate_session(*made);
  return *made;
}

// Takes no lock: the caller must hold lock_ for as long as it uses the iterator, since adding or
// erasing a manager can invalidate it.
std::vector<std::shared_ptr<vox_engine_manager>>::iterator vox_eng_list::find_enginfo(VoxVoiceEngine* engine) {
  RMCA_INFO("%s", "enter");
  for (auto it = managers_.begin(); it != managers_.end(); ++it) {
    if ((*it)->engine() == engine) return it;
  }
  return managers_.end();
}

void vox_eng_list::release_engine(vox_engine_manager& manager) {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  // The engine pointer is the identity looked up here, as each manager creates its own engine.
  auto it = find_enginfo(manager.engine());
  if (it == managers_.end()) RMCA_RAISE("%s", "list is empty");
  if ((*it)->ref_cnt_-- == 1) {
    // The engine must still exist for this call. The erase below drops the list's reference, after
    // which the caller's manager reference may dangle.
    audiosvc::AudioSession::shared().setActive(false, (*it)->engine(), true);
    RMCA_INFO("erased size=%d, ref_cnt_=%d", static_cast<int>(managers_.size()), 0);
    managers_.erase(it);
  }
}

}  // namespace rmc_audio
