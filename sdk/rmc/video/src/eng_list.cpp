// The engine list and its one engine manager.
#include "eng_list.h"

#include "common.h"
#include "kcl/exception.h"
#include "rmc_video/capture_devices.h"

namespace rmc_video {

namespace {
// Both globals are guarded by component_lock(). Callers get a raw pointer from the list functions,
// so it stays good only while some user is still counted.
std::shared_ptr<vox_video_eng_list> g_list;
int g_list_users = 0;
}  // namespace

std::recursive_mutex& component_lock() {
  // Never destroyed: a list still referenced at exit is left alone.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Each call adds one user and needs its own free_eng_list(): after two calls the first free leaves
// the list in place and the second drops it.
vox_video_eng_list* create_eng_list() {
  std::lock_guard guard(component_lock());
  if (!g_list) {
    RMCV_INFO("%s", "creating engine list");
    g_list = std::make_shared<vox_video_eng_list>();
    g_list_users = 0;
  }
  ++g_list_users;
  return g_list.get();
}

void free_eng_list() {
  std::lock_guard guard(component_lock());
  if (!g_list) return;
  if (--g_list_users == 0) {
    RMCV_INFO("%s", "freeing engine list");
    g_list.reset();
  }
}

vox_video_eng_list* current_eng_list() {
  std::lock_guard guard(component_lock());
  return g_list.get();
}

int get_device_id(tag_service_handle* device) {
  capture_device_info info;
  current_capture_devices().get_info(device, &info);
  // Terminating the last byte keeps the %s below inside the array even if the service filled it
  // completely.
  info.name[sizeof info.name - 1] = '\0';
  RMCV_INFO("id_=%d, name:%s", info.id, info.name);
  return info.id;
}

// ---- manager ----

vox_video_engine_manager::vox_video_engine_manager(int capture_device) : capture_device_(capture_device) {
  engine_ = GetKCoreVideoEngine();
  try {
    RMCV_INFO("%s", "enter");
    if (engine_->SetCallback(this) != 0) RMCV_RAISE("SetCallback failed lasterr=[%d]", engine_->LastError());
    RMCV_INFO("%s", "SetCallback done");
    reset_devices(capture_device);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the engine reference has to be
    // given back here.
    terminate();
    throw;
  }
}

vox_video_engine_manager::~vox_video_engine_manager() {
  RMCV_INFO("%s", "enter");
  // The engine outlives the manager: it must not call it any more.
  if (engine_) engine_->SetCallback(nullptr);
  terminate();
}

void vox_video_engine_manager::terminate() {
  RMCV_INFO("%s", "enter");
  if (engine_) DeleteKCoreVideoEngine(engine_);
  // Clearing the pointer makes a second terminate() harmless and keeps the destructor from using a
  // released engine.
  engine_ = nullptr;
}

void vox_video_engine_manager::reset_devices(int capture_device) {
  RMCV_INFO("capture_d=%d", capture_device);
  capture_device_ = capture_device;
}

void vox_video_engine_manager::fire(cb_type type, int value) {
  // Callbacks receive the address of this stack copy, so a receiver that needs the number later
  // must copy it before returning, as system::on_event does.
  int local = value;
  callbacks_.notify(type, static_cast<void*>(&local));
}

// ---- list ----

IKCoreVideo::Engine& vox_video_eng_list::get_engine(const rmc_video_create_info& info) {
  // The lock is held through the device query and the engine's creation, so two systems starting
  // together cannot both find the list empty and make two managers.
  std::lock_guard guard(lock_);
  int capture_device = 0;
  // Only kind 3 has its device handle asked for an id; other kinds are given id 0.
  if (info.capture_device_kind == 3) capture_device = get_device_id(info.capture_device);
  if (engines_.empty()) {
    auto made = std::make_shared<vox_video_engine_manager>(capture_device);
    engines_.push_back(made);
    RMCV_INFO("new instance at=%d, capture_d=%d added", static_cast<int>(engines_.size()), capture_device);
    // The new manager's users_ already starts at 1 for this caller, so only the reuse path below
    // increments. Three calls thus give 1, 2 and 3.
    return *made->engine();
  }
  vox_video_engine_manager& m = *engines_.front();
  RMCV_INFO("instance being reused ref_cnt_=%d", m.users_);
  if (m.free_) m.reset_devices(capture_device);
  ++m.users_;
  RMCV_INFO("instance being reused new ref_cnt_=%d free=%d", m.users_, m.free_ ? 1 : 0);
  return *m.engine();
}

// Matches by engine address and raises when nothing fits, so callers never get an invalid
// reference. The caller holds lock_; line only tells the raised error which caller asked.
vox_video_engine_manager& vox_video_eng_list::find_enginfo(IKCoreVideo::Engine& engine, int line) {
  for (const auto& m : engines_) {
    if (m->engine() == &engine) return *m;
  }
  ::kcl::raise_exception(::kcl::raise_context{"vox_video_eng", line, kCategory, kLogName, true}, "%s", " ");
}

void vox_video_eng_list::release_engine(IKCoreVideo::Engine& engine) {
  std::lock_guard guard(lock_);
  vox_video_engine_manager& m = find_enginfo(engine, 167);
  RMCV_INFO("ref_cnt_=%d", m.users_);
  if (--m.users_ > 0) return;
  if (engines_.size() == 1) {
    // With one manager, releases from 2 users go to 1 and then 0, and the manager stays listed.
    // The next get_engine() finds it and counts up to 1 again.
    m.free_ = true;  // kept, with its engine, for the next system
    return;
  }
  for (auto it = engines_.begin(); it != engines_.end(); ++it) {
    if (it->get() == &m) {
      engines_.erase(it);
      break;
    }
  }
}

// Holds the lock just for the search and returns a shared copy, so the manager survives even if
// another thread takes it off the list straight after. An unknown engine raises inside
// find_enginfo().
std::shared_ptr<vox_video_engine_manager> vox_video_eng_list::held_manager(IKCoreVideo::Engine& engine, int line) {
  std::lock_guard guard(lock_);
  vox_video_engine_manager& found = find_enginfo(engine, line);
  for (const auto& m : engines_)
    if (m.get() == &found) return m;
  return nullptr;
}

// The callback lists are changed outside the list's lock: a notification
// holds its callback list's lock while it calls out, and a callback may come
// back here, so holding both would take them in the other order.
engine_registration* vox_video_eng_list::register_cb(IKCoreVideo::Engine& engine, engine_callback function,
                                                     void* context) {
  auto manager = held_manager(engine, 193);
  // The raw pointer returned is the token that unregister_cb() expects, together with the same
  // engine.
  return manager ? manager->callbacks_.add(function, context).get() : nullptr;
}

void vox_video_eng_list::unregister_cb(IKCoreVideo::Engine& engine, engine_registration* item) {
  if (auto manager = held_manager(engine, 205)) manager->callbacks_.remove(item);
}

// Returns a copy of the vector, so the caller can walk it without the lock while the shared
// pointers keep the managers alive.
std::vector<std::shared_ptr<vox_video_engine_manager>> vox_video_eng_list::managers() const {
  std::lock_guard guard(lock_);
  return engines_;
}

}  // namespace rmc_video
