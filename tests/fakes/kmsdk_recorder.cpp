// The recording stand-in of the SDK's C interface.
#include "kmsdk_recorder.h"

#include <algorithm>
#include <cstring>

namespace kmsdk_recorder {

namespace {

// Copies by length, not up to a terminator, so a text need not end in NUL and one with a NUL
// inside is kept whole. Null characters or length 0 both give an empty string.
std::string recPod(const tag_pod_string& text) {
  if (!text.chars || text.length == 0) return {};
  return std::string(text.chars, text.length);
}

// A null pointer also becomes an empty string, so a missing text still takes its place in
// Call::texts and the later ones keep their index. A test can't tell a null text from an empty
// one.
std::string recPodPtr(const tag_pod_string* text) { return text ? recPod(*text) : std::string(); }

// Texts are copied so that the record outlives the caller's structure; the view is kept as a bare
// pointer, not owned.
DeviceCopy recDevice(const kmsdk_media_device_info& d) {
  DeviceCopy copy;
  copy.type = d.type;
  copy.id = recPod(d.device_id);
  copy.renderKind = d.render.kind;
  // The window part is read only for render kind 1. For another kind the copy keeps a null view
  // and a zero rectangle.
  if (d.render.kind == 1) {
    copy.view = d.render.info.window.view;
    copy.x = d.render.info.window.x;
    copy.y = d.render.info.window.y;
    copy.width = d.render.info.window.width;
    copy.height = d.render.info.window.height;
  }
  copy.settings = recPod(d.settings);
  return copy;
}

std::vector<DeviceCopy> recList(const kmsdk_media_device_info_list* list) {
  std::vector<DeviceCopy> out;
  if (!list) return out;
  // The count comes from the caller, so it is clamped before it bounds the loop: -1 gives an empty
  // list, as a null list does, and a count above KMSDK_MAX_DEVICES stops at that number.
  const int32_t n = std::clamp<int32_t>(list->count, 0, KMSDK_MAX_DEVICES);
  for (int32_t i = 0; i < n; ++i) out.push_back(recDevice(list->devices[i]));
  return out;
}

// A template because the audio and video records are separate types that share these field names.
template <class M>
MediaCopy recMedia(const M& m) {
  MediaCopy copy;
  copy.direction = m.direction;
  copy.flag = m.flag;
  copy.service = m.service;
  copy.capture = recList(&m.capture_devices);
  copy.render = recList(&m.render_devices);
  return copy;
}

// Fills in only what the calls have in common. The C functions add their own arguments to the
// result and then pass it to Recorder::record.
Call recCall(const char* name, void* handle, void* session = nullptr) {
  Call c;
  c.name = name;
  c.handle = handle;
  c.session = session;
  return c;
}

void recSimple(const char* name, tag_service_handle* h, void* s = nullptr) { Recorder::shared().record(recCall(name, h, s)); }

}  // namespace

Recorder& Recorder::shared() {
  static Recorder recorder;
  return recorder;
}

// The thread starts in the body, when every member is already initialised, since runReports uses
// the queue, its mutex and its condition variable at once.
Recorder::Recorder() { reporter_ = std::thread([this] { runReports(); }); }

Recorder::~Recorder() {
  {
    // Set under the queue's mutex so that the report thread can't miss it between testing its
    // condition and going to sleep. The join must follow: destroying a joinable std::thread ends
    // the program.
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  reporter_.join();
}

void Recorder::runReports() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested on the queue and not on stopping_, so jobs queued before the stop are still run and
      // the thread leaves only once none remain.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without queueMutex_, so other threads can queue reports meanwhile. Jobs run one at a
    // time, in the order queued.
    job();
  }
}

// nextAddress_ is left as it is, so handles given out after a reset differ from those given out
// before it. Queued reports are not dropped either.
void Recorder::reset() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  hooks_.clear();
  callbacks_.clear();
  inputs_.clear();
  outputs_.clear();
  cameras_.clear();
  sessions_.clear();
  lastService_ = nullptr;
  createFails_ = false;
}

void Recorder::setCreateFails(bool fails) {
  std::lock_guard lock(mutex_);
  createFails_ = fails;
}

void Recorder::setAudioDevices(std::vector<kmdm_audio_device_info> inputs,
                               std::vector<kmdm_audio_device_info> outputs) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(inputs);
  outputs_ = std::move(outputs);
}

void Recorder::setVideoDevices(std::vector<kmdm_video_capt_device_info> cameras) {
  std::lock_guard lock(mutex_);
  cameras_ = std::move(cameras);
}

// Hooks add up: two for the same name both run, in the order they were added, until reset().
// clearCalls() leaves them in place.
void Recorder::onCall(std::string name, std::function<void(const Call&)> hook) {
  std::lock_guard lock(mutex_);
  hooks_.emplace_back(std::move(name), std::move(hook));
}

std::vector<Call> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Works on the copy calls() returns, which takes mutex_ itself. The mutex is not recursive, so it
// must not be held here.
std::vector<Call> Recorder::callsNamed(const std::string& name) const {
  std::vector<Call> out;
  for (auto& c : calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

std::vector<std::string> Recorder::names() const {
  std::vector<std::string> out;
  for (auto& c : calls()) out.push_back(c.name);
  return out;
}

size_t Recorder::count(const std::string& name) const { return callsNamed(name).size(); }

void Recorder::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Null after reset() until a kmsdk_create succeeds. A create that fails leaves the earlier handle
// here, and so does kmsdk_destroy.
tag_service_handle* Recorder::lastService() const {
  std::lock_guard lock(mutex_);
  return lastService_;
}

std::vector<void*> Recorder::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

// The call is stored first, so a hook already finds it in calls(). Matching hooks are copied under
// the lock and run after it is released; run under it, a hook that used the recorder, say to
// change the device lists, would deadlock.
void Recorder::record(Call call) {
  std::vector<std::function<void(const Call&)>> hooks;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    for (auto& [name, hook] : hooks_) {
      if (name == call.name) hooks.push_back(hook);
    }
  }
  for (auto& hook : hooks) hook(call);
}

tag_service_handle* Recorder::newService() {
  std::lock_guard lock(mutex_);
  if (createFails_) return nullptr;
  // Services and sessions draw on one counter, so no two handles are equal: from 0x10000 the first
  // is 0x10100 and the next 0x10200, whichever kind it is. They are only numbers to compare and
  // must not be dereferenced.
  nextAddress_ += 0x100;
  lastService_ = reinterpret_cast<tag_service_handle*>(nextAddress_);
  return lastService_;
}

void* Recorder::newSession() {
  std::lock_guard lock(mutex_);
  nextAddress_ += 0x100;
  void* session = reinterpret_cast<void*>(nextAddress_);
  sessions_.push_back(session);
  return session;
}

// Returned by value, so the caller can index the list without the lock. A type that is neither
// input nor output gives an empty list, hence a count of 0 and no device to create.
std::vector<kmdm_audio_device_info> Recorder::audioDevices(int type) const {
  std::lock_guard lock(mutex_);
  return type == kmdm_device_input ? inputs_ : type == kmdm_device_output ? outputs_ : std::vector<kmdm_audio_device_info>{};
}

std::vector<kmdm_video_capt_device_info> Recorder::videoDevices() const {
  std::lock_guard lock(mutex_);
  return cameras_;
}

bool Recorder::createFails() const {
  std::lock_guard lock(mutex_);
  return createFails_;
}

// Duplicates are kept: a pair registered twice is called twice per report and counts as two in
// callbackCount().
void Recorder::addCallback(kmsdk_callback_fn fn, void* context) {
  std::lock_guard lock(mutex_);
  callbacks_.emplace_back(fn, context);
}

// Takes away one registration, the earliest that matches both function and context. A pair that
// isn't registered is ignored.
void Recorder::removeCallback(kmsdk_callback_fn fn, void* context) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(callbacks_.begin(), callbacks_.end(), std::make_pair(fn, context));
  if (found != callbacks_.end()) callbacks_.erase(found);
}

size_t Recorder::callbackCount() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

// Must not be called from a callback: the report thread would then wait for a job that only it can
// run.
void Recorder::report(void* session, int code, void* data) {
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  {
    std::lock_guard lock(queueMutex_);
    // Capturing by reference is sound because report() doesn't return, and its locals stay alive,
    // until the job has set done.
    queue_.push_back([&] {
      std::vector<std::pair<kmsdk_callback_fn, void*>> callbacks;
      {
        std::lock_guard inner(mutex_);
        // Copied when the job runs, so mutex_ is free during the callbacks and they may call the C
        // functions, even to unregister themselves. A callback removed by an earlier one in the
        // same report is still called this time.
        callbacks = callbacks_;
      }
      for (auto& [fn, context] : callbacks) fn(session, code, data, context);
      std::lock_guard doneLock(doneMutex);
      done = true;
      // Notified with doneMutex held. Otherwise the waiting thread could see done, return and
      // destroy doneCv while it was still being notified.
      doneCv.notify_all();
    });
  }
  queueCv_.notify_all();
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

kmdm_audio_device_info audioDeviceInfo(int type, const std::string& name, int flag, const std::string& model) {
  kmdm_audio_device_info info{};
  info.type = type;
  // The record starts zeroed and at most size - 1 characters are copied, so a name that is too
  // long is cut but still terminated.
  std::strncpy(info.name, name.c_str(), sizeof info.name - 1);
  info.flag = flag;
  std::strncpy(info.pname, model.c_str(), sizeof info.pname - 1);
  return info;
}

kmdm_video_capt_device_info videoDeviceInfo(int index, const std::string& uniqueId, const std::string& displayName) {
  kmdm_video_capt_device_info info{};
  info.device_index = index;
  std::strncpy(info.device_name, uniqueId.c_str(), sizeof info.device_name - 1);
  std::strncpy(info.unique_id, displayName.c_str(), sizeof info.unique_id - 1);
  info.flag = 1;
  return info;
}

}  // namespace kmsdk_recorder

using kmsdk_recorder::Call;
using kmsdk_recorder::Recorder;

extern "C" {

tag_service_handle* kmsdk_create(const kmsdk_create_info* info) {
  Call c;
  c.name = "kmsdk_create";
  if (info) {
    // The order fixes the indices tests read: texts[0] is user_name, texts[5] data_directory,
    // texts[7] extra. With a null info both texts and ints stay empty.
    for (const tag_pod_string* t : {&info->user_name, &info->user_identity, &info->login_name, &info->cache_directory,
                                    &info->sound_directory, &info->data_directory, &info->client_version,
                                    &info->extra}) {
      c.texts.push_back(kmsdk_recorder::recPodPtr(t));
    }
    c.ints = {info->connection_type, info->threaded, info->required_major, info->reserved, info->proxy.type};
  }
  // Made before the call is recorded, so the record and its hooks see the handle. A scripted
  // failure is recorded too, with a null handle.
  tag_service_handle* h = Recorder::shared().newService();
  c.handle = h;
  Recorder::shared().record(c);
  return h;
}

// Only recorded: callbacks stay registered until they are unregistered or the recorder is reset.
void kmsdk_destroy(tag_service_handle* handle) { kmsdk_recorder::recSimple("kmsdk_destroy", handle); }

// Leaves no record. A null version is accepted and handed back.
kmsdk_version* kmsdk_get_version(kmsdk_version* version) {
  if (version) {
    version->major = 1;
    version->minor = 0;
  }
  return version;
}

void kmsdk_start(tag_service_handle* handle) { kmsdk_recorder::recSimple("kmsdk_start", handle); }
void kmsdk_stop(tag_service_handle* handle) { kmsdk_recorder::recSimple("kmsdk_stop", handle); }

void kmsdk_register_callback(tag_service_handle* handle, kmsdk_callback_fn callback, void* context) {
  Call c = kmsdk_recorder::recCall("kmsdk_register_callback", handle);
  c.callback = callback;
  c.context = context;
  // Registered before the call is recorded, so a hook on this call may already report to the new
  // callback.
  Recorder::shared().addCallback(callback, context);
  Recorder::shared().record(c);
}

void kmsdk_unregister_callback(tag_service_handle* handle, kmsdk_callback_fn callback, void* context) {
  Call c = kmsdk_recorder::recCall("kmsdk_unregister_callback", handle);
  c.callback = callback;
  c.context = context;
  Recorder::shared().removeCallback(callback, context);
  Recorder::shared().record(c);
}

void kmsdk_log_level(tag_service_handle* handle, int32_t level) {
  Call c = kmsdk_recorder::recCall("kmsdk_log_level", handle);
  c.ints = {level};
  Recorder::shared().record(c);
}

void kmsdk_challenge_reply(tag_service_handle* handle, const tag_pod_string* first_cookie,
                           const tag_pod_string* second_cookie, const tag_pod_string* crumb_hash,
                           const tag_pod_string* cookie_header, int32_t kind) {
  Call c = kmsdk_recorder::recCall("kmsdk_challenge_reply", handle);
  for (const tag_pod_string* t : {first_cookie, second_cookie, crumb_hash, cookie_header}) {
    c.texts.push_back(kmsdk_recorder::recPodPtr(t));
  }
  c.ints = {kind};
  Recorder::shared().record(c);
}

void* kmsdk_create_session(tag_service_handle* handle, const kmsdk_session_create_info* info) {
  // A session is given out whatever the handle or info, and setCreateFails has no effect on it.
  void* session = Recorder::shared().newSession();
  Call c = kmsdk_recorder::recCall("kmsdk_create_session", handle, session);
  if (info) {
    c.ints = {info->kind};
    for (const tag_pod_string* t :
         {&info->local_identity, &info->caller_id, &info->remote_identity, &info->display_name, &info->extra}) {
      c.texts.push_back(kmsdk_recorder::recPodPtr(t));
    }
  }
  Recorder::shared().record(c);
  return session;
}

// #fn turns the function's name into the recorded one, so the two can't drift apart. It suits only
// functions that take a handle and a session and nothing more.
#define KMSDK_RECORDER_SESSION_CALL(fn) \
  void fn(tag_service_handle* handle, void* session) { kmsdk_recorder::recSimple(#fn, handle, session); }

KMSDK_RECORDER_SESSION_CALL(kmsdk_initiate_outgoing_session)
KMSDK_RECORDER_SESSION_CALL(kmsdk_incoming_ack)
KMSDK_RECORDER_SESSION_CALL(kmsdk_accept_incoming)
KMSDK_RECORDER_SESSION_CALL(kmsdk_decline_incoming)
KMSDK_RECORDER_SESSION_CALL(kmsdk_update_media)
KMSDK_RECORDER_SESSION_CALL(kmsdk_destroy_session)
KMSDK_RECORDER_SESSION_CALL(kmsdk_hold)
KMSDK_RECORDER_SESSION_CALL(kmsdk_resume)
KMSDK_RECORDER_SESSION_CALL(kmsdk_hangup)
KMSDK_RECORDER_SESSION_CALL(kmsdk_mute)
KMSDK_RECORDER_SESSION_CALL(kmsdk_unmute)

void kmsdk_connect_ack(tag_service_handle* handle, void* session, uint8_t flag) {
  Call c = kmsdk_recorder::recCall("kmsdk_connect_ack", handle, session);
  c.ints = {flag};
  Recorder::shared().record(c);
}

void kmsdk_set_default_devices(tag_service_handle* handle, kmsdk_media_type type,
                               const kmsdk_media_device_info_list* capture,
                               const kmsdk_media_device_info_list* render) {
  Call c = kmsdk_recorder::recCall("kmsdk_set_default_devices", handle);
  c.ints = {type};
  c.capture = kmsdk_recorder::recList(capture);
  c.render = kmsdk_recorder::recList(render);
  Recorder::shared().record(c);
}

void kmsdk_set_ringing_info(tag_service_handle* handle, void* session, const kmsdk_ringing_info_list* ringing) {
  Call c = kmsdk_recorder::recCall("kmsdk_set_ringing_info", handle, session);
  // -1 marks a null list, apart from 0 for an empty one.
  c.ints = {ringing ? ringing->count : -1};
  Recorder::shared().record(c);
}

void kmsdk_set_audio_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_audio_media_info* media) {
  Call c = kmsdk_recorder::recCall("kmsdk_set_audio_media", handle, session);
  c.ints = {enable};
  // The media record is read only when enabling. With enable 0, c.media stays unset even if a
  // record was passed.
  if (enable && media) c.media = kmsdk_recorder::recMedia(*media);
  Recorder::shared().record(c);
}

void kmsdk_set_video_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_video_media_info* media) {
  Call c = kmsdk_recorder::recCall("kmsdk_set_video_media", handle, session);
  c.ints = {enable};
  if (enable && media) c.media = kmsdk_recorder::recMedia(*media);
  Recorder::shared().record(c);
}

void kmsdk_accept_update(tag_service_handle* handle, void* session, const kmsdk_media_info_list* media) {
  Call c = kmsdk_recorder::recCall("kmsdk_accept_update", handle, session);
  // Only presence is noted, not the contents. A null list leaves the same values as one without
  // audio, video or custom media.
  if (media) {
    c.hasAudio = media->audio != nullptr;
    c.hasVideo = media->video != nullptr;
    c.customCount = media->custom_count;
  }
  Recorder::shared().record(c);
}

void kmsdk_send_dtmf(tag_service_handle* handle, void* session, int32_t digit) {
  Call c = kmsdk_recorder::recCall("kmsdk_send_dtmf", handle, session);
  c.ints = {digit};
  Recorder::shared().record(c);
}

void kmsdk_start_local_video(tag_service_handle* handle, const kmsdk_media_device_info* device,
                             const kmsdk_video_render* render) {
  Call c = kmsdk_recorder::recCall("kmsdk_start_local_video", handle);
  if (device) c.capture.push_back(kmsdk_recorder::recDevice(*device));
  if (render) {
    // The bare render target is wrapped in a zeroed device so that recDevice can copy it; its id
    // and settings come out empty, and its type is 4 whatever the caller passed.
    kmsdk_media_device_info target{};
    target.type = 4;
    target.render = *render;
    c.render.push_back(kmsdk_recorder::recDevice(target));
  }
  Recorder::shared().record(c);
}

void kmsdk_stop_local_video(tag_service_handle* handle) { kmsdk_recorder::recSimple("kmsdk_stop_local_video", handle); }

// ---- device manager ----

int kmdm_audio_device_get_version(int32_t version[2]) {
  version[0] = 1;
  version[1] = 0;
  return 1;
}

unsigned int kmdm_audio_device_count_devices(kmdm_device_type type) {
  return static_cast<unsigned>(Recorder::shared().audioDevices(type).size());
}

namespace {
// An opened audio device: which record it answers with.
struct KmsdkRecorderAudioDevice {
  // A copy, so an open device keeps its answers after setAudioDevices has replaced the list.
  kmdm_audio_device_info info;
};
struct KmsdkRecorderVideoDevice {
  kmdm_video_capt_device_info info;
};
}  // namespace

tag_service_handle* kmdm_audio_device_create(const kmdm_audio_device_create_info* info) {
  Call c = kmsdk_recorder::recCall("kmdm_audio_device_create", nullptr);
  // A null info returns before anything is recorded, while an index out of range is recorded and
  // then answered with null.
  if (!info) return nullptr;
  c.ints = {info->threaded, info->version_major, info->version_minor, info->type_, info->device_index_};
  Recorder::shared().record(c);
  // Read after the hooks have run, so a hook on this call can still change which devices it finds.
  // With two inputs, indices 0 and 1 succeed and 2 gives null.
  const auto devices = Recorder::shared().audioDevices(info->type_);
  if (info->device_index_ < 0 || static_cast<size_t>(info->device_index_) >= devices.size()) return nullptr;
  return reinterpret_cast<tag_service_handle*>(new KmsdkRecorderAudioDevice{devices[info->device_index_]});
}

// Recorded before the delete, so a hook still sees a live device. The handle must come from
// kmdm_audio_device_create or be null; afterwards the recorded one is only an address to compare.
int kmdm_audio_device_destroy(tag_service_handle* handle) {
  kmsdk_recorder::recSimple("kmdm_audio_device_destroy", handle);
  delete reinterpret_cast<KmsdkRecorderAudioDevice*>(handle);
  return 1;
}

// Opening and closing succeed for any handle and leave no record.
int kmdm_audio_device_open(tag_service_handle*) { return 1; }
int kmdm_audio_device_close(tag_service_handle*) { return 1; }

int kmdm_audio_device_get_info(tag_service_handle* handle, kmdm_audio_device_info* info) {
  if (!handle || !info) return 0;
  *info = reinterpret_cast<KmsdkRecorderAudioDevice*>(handle)->info;
  return 1;
}

int kmdm_audio_device_get_name(tag_service_handle* handle, char* buffer, unsigned int size) {
  if (!handle || !buffer || size == 0) return 0;
  std::strncpy(buffer, reinterpret_cast<KmsdkRecorderAudioDevice*>(handle)->info.name, size - 1);
  // strncpy adds no terminator when the name fills the space, so it is set here: "Front" with size
  // 4 comes out as "Fro".
  buffer[size - 1] = '\0';
  return 1;
}

int kmdm_audio_device_is_muted(tag_service_handle*, uint8_t* muted) {
  if (muted) *muted = 0;
  return 1;
}

// Answers 0, unlike open and close, and leaves no record, so a test can't find the request in
// calls().
int kmdm_audio_device_mute(tag_service_handle*, uint8_t) { return 0; }

int kmdm_video_capt_device_get_version(int32_t version[2]) {
  version[0] = 1;
  version[1] = 0;
  return 1;
}

unsigned int kmdm_video_capt_device_count(void) {
  return static_cast<unsigned>(Recorder::shared().videoDevices().size());
}

tag_service_handle* kmdm_video_capt_device_create(const kmdm_video_capt_device_create_info* info) {
  if (!info) return nullptr;
  Call c = kmsdk_recorder::recCall("kmdm_video_capt_device_create", nullptr);
  // The index is ints[3] here but ints[4] for an audio device, whose record also carries the type.
  c.ints = {info->threaded, info->version_major, info->version_minor, info->device_index};
  Recorder::shared().record(c);
  const auto cameras = Recorder::shared().videoDevices();
  if (info->device_index < 0 || static_cast<size_t>(info->device_index) >= cameras.size()) return nullptr;
  return reinterpret_cast<tag_service_handle*>(new KmsdkRecorderVideoDevice{cameras[info->device_index]});
}

int kmdm_video_capt_device_destroy(tag_service_handle* handle) {
  kmsdk_recorder::recSimple("kmdm_video_capt_device_destroy", handle);
  // The handle must be one from kmdm_video_capt_device_create, or null: audio devices are objects
  // of another type behind the same handle type.
  delete reinterpret_cast<KmsdkRecorderVideoDevice*>(handle);
  return 1;
}

int kmdm_video_capt_device_get_info(tag_service_handle* handle, kmdm_video_capt_device_info* info) {
  if (!handle || !info) return 0;
  *info = reinterpret_cast<KmsdkRecorderVideoDevice*>(handle)->info;
  return 1;
}

void kmdm_video_capt_device_set_mirror_preview(uint8_t mirror) {
  // Mirroring, rotation, pause and resume take no device, so their records have a null handle and
  // are told apart by name.
  Call c = kmsdk_recorder::recCall("kmdm_video_capt_device_set_mirror_preview", nullptr);
  c.ints = {mirror};
  Recorder::shared().record(c);
}

void kmdm_video_capt_device_resume(void) { kmsdk_recorder::recSimple("kmdm_video_capt_device_resume", nullptr); }
void kmdm_video_capt_device_pause(void) { kmsdk_recorder::recSimple("kmdm_video_capt_device_pause", nullptr); }

void kmdm_video_capt_device_set_rotation(int rotation) {
  Call c = kmsdk_recorder::recCall("kmdm_video_capt_device_set_rotation", nullptr);
  c.ints = {rotation};
  Recorder::shared().record(c);
}

}  // extern "C"
