// The media controller's devices, local preview and call-log slot.
#include "calls/kmedia_controller.h"
#include "calls/vl_video_call_view.h"

#include "calls/camera_choice.h"

#include <cstring>

#include "base/session_logger.h"
#include "kmdm/kmdm_audio_device.h"
#include "kmdm/kmdm_video_capt_device.h"
#include "kmsdk/kmsdk.h"

namespace calls {

namespace {

// Finds the audio and video devices, passes the chosen ones to the SDK and to running calls, and
// manages the local preview and the call-log records. Audio devices are read afresh from the
// device manager, while cameras are kept in knownDevices_ once found. The buffers of a preview are
// held until the SDK reports its stop, so each stop is queued and the queue is emptied in order by
// the report handling. Call records arrive through the loader's callbacks, which switch the
// loading state around them.
std::string kmediaDeviceText(const KMediaDevicePtr& device) { return device ? device->description() : "(null)"; }

}  // namespace

// The callback always asks for more, so the whole list is read up to the reading limit.
KMediaDeviceList KMediaController::audioDevicesOfType(int type) const {
  KMediaDeviceList devices;
  readAudioDevicesOfType(type, [&](KMediaDevicePtr device) {
    devices.push_back(std::move(device));
    return true;
  });
  return devices;
}

KMediaDevicePtr KMediaController::defaultAudioDeviceOfType(int type) const {
  // The devices are read in order only until the default one: every call
  // placed asks, and the device manager lists its devices again for each
  // device made. Without a default the first device read is the answer.
  KMediaDevicePtr first, chosen;
  // Returning false ends the reading. With A, B (default) and C, A is remembered, B is chosen and
  // C is never opened.
  readAudioDevicesOfType(type, [&](KMediaDevicePtr device) {
    if (device->isDefault()) {
      chosen = std::move(device);
      return false;
    }
    if (!first) first = std::move(device);
    return true;
  });
  // Null when no device could be read.
  return chosen ? chosen : first;
}

// Opens each device in turn, copies its description into a wrapper and closes it, then hands the
// wrapper over until the callback returns false.
void KMediaController::readAudioDevicesOfType(int type, const std::function<bool(KMediaDevicePtr)>& each) const {
  const unsigned count = std::min(kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(type)),
                                  kKMediaMaxDevicesRead);
  for (unsigned index = 0; index < count; ++index) {
    const kmdm_audio_device_create_info create{1, 1, 1, type, static_cast<int32_t>(index)};
    tag_service_handle* device = kmdm_audio_device_create(&create);
    // A device that cannot be opened is skipped and the next index tried, so fewer devices than
    // count may be delivered.
    if (!device) continue;
    KMediaDevicePtr made;
    kmdm_audio_device_info info{};
    // Without its information a device yields no wrapper, but it still has to be destroyed below.
    if (kmdm_audio_device_get_info(device, &info)) {
      auto audio = KMediaDeviceAudio::initWithNativeHandle(&info);
      char name[255] = {};
      if (kmdm_audio_device_get_name(device, name, sizeof name))
        audio->setDisplayName(std::string(name, strnlen(name, sizeof name)));
      made = std::move(audio);
    }
    // Closed before the callback runs, so an early return leaves no device open.
    kmdm_audio_device_destroy(device);
    if (made && !each(std::move(made))) return;
  }
}

KMediaDeviceList KMediaController::audioInputDevices() const { return audioDevicesOfType(kmdm_device_input); }
KMediaDeviceList KMediaController::audioOutputDevices() const { return audioDevicesOfType(kmdm_device_output); }

// The cameras are listed only while knownDevices_ holds no video device. An empty result is not
// remembered, so the next request looks again.
KMediaDeviceList KMediaController::videoDevices() {
  KMediaDeviceList known = knownDevicesOfType(KMediaDevice::kTypeVideo);
  if (!known.empty()) return known;
  known = listVideoCameras();
  knownDevices_.insert(knownDevices_.end(), known.begin(), known.end());
  return known;
}

KMediaDeviceList KMediaController::knownDevicesOfType(uint32_t mask) const {
  KMediaDeviceList out;
  for (const auto& device : knownDevices_) {
    // Every bit of the mask must be present: type 6 passes mask 2 but not mask 3, because 6 & 3 is
    // 2. A mask of 0 matches every device.
    if ((device->type() & mask) == mask) out.push_back(device);
  }
  return out;
}

KMediaDevicePtr KMediaController::defaultAudioInputDevice() const {
  return defaultAudioDeviceOfType(kmdm_device_input);
}
KMediaDevicePtr KMediaController::defaultAudioOutputDevice() const {
  return defaultAudioDeviceOfType(kmdm_device_output);
}

KMediaDeviceList KMediaController::defaultDevices() const {
  KMediaDeviceList out;
  // The order is input, output, camera, and the first one missing ends the list. A position
  // therefore always means the same role: without an output only the input is returned, even when
  // a camera exists.
  for (const auto& device : {defaultAudioInputDevice(), defaultAudioOutputDevice(), defaultVideoDevice()}) {
    if (!device) break;
    out.push_back(device);
  }
  return out;
}

void KMediaController::setDefaultVideoDevice(const KMediaDevicePtr& device, bool update) {
  (void)update;
  KM_SESSION_LOG(3, "[KMediaController setDefaultVideoDevice:andUpdate:] ", kmediaDeviceText(device));
  if (!device) return;
  // Remembered even without a service, so defaultVideoDevice_ holds the choice until one exists. A
  // null device above leaves the earlier choice standing.
  defaultVideoDevice_ = device;
  if (!handle_) return;
  kmsdk_media_device_info_list capture{};
  capture.count = 1;
  capture.devices[0] = device->mediaDeviceInfo();
  // Left empty on purpose: only the capturing side has a device to name.
  const kmsdk_media_device_info_list render{};
  kmsdk_set_default_devices(handle_, kmsdk_media_video, &capture, &render);
}

// Unlike the camera, the audio choice is not stored here, so without a service it has no effect.
void KMediaController::setDefaultAudioInputDeviceAudioOutputDevice(const KMediaDevicePtr& input,
                                                                   const KMediaDevicePtr& output, bool update) {
  KM_SESSION_LOG(3, "[KMediaController setDefaultAudioInputDevice:audioOutputDevice:andUpdate:] ",
                 kmediaDeviceText(input), " ", kmediaDeviceText(output));
  if (!handle_) return;
  kmsdk_audio_media_info audio{};
  audio.direction = 4;
  audio.flag = true;
  audio.service = nullptr;
  // A null input or output leaves its list at count 0.
  if (input) {
    audio.capture_devices.count = 1;
    audio.capture_devices.devices[0] = input->mediaDeviceInfo();
  }
  if (output) {
    audio.render_devices.count = 1;
    audio.render_devices.devices[0] = output->mediaDeviceInfo();
  }
  for (const auto& call : callList_) {
    // A call without a session has nothing in the SDK to set.
    if (!call->nativeHandle()) continue;
    kmsdk_set_audio_media(handle_, call->nativeHandle(), 1, &audio);
    // With update false the new media waits for a later kmsdk_update_media, which lets a caller
    // combine several changes into one update.
    if (update) kmsdk_update_media(handle_, call->nativeHandle());
  }
  kmsdk_set_default_devices(handle_, kmsdk_media_audio, &audio.capture_devices, &audio.render_devices);
}

void KMediaController::setDefaultAudioInputDeviceAudioOutputDeviceAndVideoDevice(const KMediaDevicePtr& input,
                                                                                  const KMediaDevicePtr& output,
                                                                                  const KMediaDevicePtr& video) {
  // Audio changes only when both devices are given; a single one is ignored.
  if (input && output) setDefaultAudioInputDeviceAudioOutputDevice(input, output, false);
  if (video) setDefaultVideoDevice(video, false);
  if (!handle_) return;
  for (const auto& call : callList_) {
    // One update per call carries the audio change made above, which was passed down with update
    // false.
    if (call->nativeHandle()) kmsdk_update_media(handle_, call->nativeHandle());
  }
}

// ---- local video ----

bool KMediaController::startLocalVideo(ui::View* view, const KMediaCall* owner) {
  if (!handle_) return false;
  kmsdk_media_device_info device{};
  device.type = 2;
  const kmsdk_video_render render = wholeWindowVideoRender(view);
  // The target's owner is kept before the SDK starts drawing, so the buffers outlive the view if
  // need be. A second start adds its target to the first instead of replacing it.
  if (std::shared_ptr<void> target = videoRenderTargetOwner(view)) previewTargets_.push_back(std::move(target));
  kmsdk_start_local_video(handle_, &device, &render);
  previewRunning_ = true;
  // A plain pointer that is not owned; it comes back as the object of the stopped notification.
  previewOwner_ = owner;
  // Start sets 0, a stop request 2, and the stop report turns 2 into 1.
  localVideoStatus_ = 0;
  return true;
}

void KMediaController::stopLocalVideo() {
  localVideoStatus_ = 2;
  if (!handle_) return;
  // Queued before the SDK is asked, so the report finds its entry. A stop with no preview running
  // is queued too, with a null owner, because the SDK is asked either way and each report takes
  // one entry off.
  previewStops_.push_back(PreviewStop{previewRunning_ ? previewOwner_ : nullptr, std::move(previewTargets_)});
  // A moved-from list has no promised content, so it is emptied explicitly before the next preview
  // uses it.
  previewTargets_.clear();
  previewRunning_ = false;
  previewOwner_ = nullptr;
  kmsdk_stop_local_video(handle_);
}

// Counts the running preview's targets and those awaiting a stop report: one running plus stops
// holding one and two makes four.
size_t KMediaController::localVideoTargetsKept() const {
  size_t kept = previewTargets_.size();
  for (const PreviewStop& stop : previewStops_) kept += stop.targets.size();
  return kept;
}

// Used once the service is destroyed. It releases every kept target and posts no stopped
// notification.
void KMediaController::forgetLocalVideo() {
  previewRunning_ = false;
  previewOwner_ = nullptr;
  previewTargets_.clear();
  previewStops_.clear();
}

// ---- call log ----

void KMediaController::refreshCallLogs(bool force) {
  (void)force;
  // The answer comes back through the three recordLoader methods below: loading begins, then
  // records or an error end it.
  if (loader_) loader_->loadCallRecordsWithLimit(20);
}

void KMediaController::clearCallRecords() { callRecords_.set({}); }

void KMediaController::recordLoaderWillBeginUpdatingCallRecordsWithMethod(KMediaCallRecordLoader&,
                                                                         const std::string&) {
  loadingCallRecords_.set(true);
}

void KMediaController::recordLoaderDidUpdateCallRecords(KMediaCallRecordLoader&,
                                                       const std::vector<KMediaCallRecordPtr>& records) {
  // Loading ends before the records are set, so whoever observes the records already sees the
  // loading state off.
  loadingCallRecords_.set(false);
  callRecords_.set(records);
}

// A failed load keeps the earlier records; only the loading state changes and the delegate gets
// the error.
void KMediaController::recordLoaderDidFailUpdatingCallRecordsWithError(KMediaCallRecordLoader&,
                                                                     const fnd::ErrorPtr& error) {
  loadingCallRecords_.set(false);
  // Observers hear of a change so that they stop showing the loading state.
  callRecords_.set(callRecords_.get());
  handleError(error);
}

}  // namespace calls
