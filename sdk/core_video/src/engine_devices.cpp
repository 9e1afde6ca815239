// Cameras (one for every user) and renderers.
#include <cstring>

#include "common.h"
#include "engine_impl.h"

namespace cv::KCoreVideo {

// Refuses a null or non-positive-length buffer with -1 before the kit is asked, so both buffers
// are usable from here on.
int engine_impl::GetCaptureDevice(int index, char* first, int firstLength, char* second, int secondLength) {
  CV_ENTER();
  if (!first || !second || firstLength <= 0 || secondLength <= 0) return -1;
  // Both buffers are zeroed in full first, so a caller whose index the kit refuses reads two empty
  // texts instead of stale bytes.
  std::memset(first, 0, static_cast<size_t>(firstLength));
  std::memset(second, 0, static_cast<size_t>(secondLength));
  // The kit gives the unique id first; that is what SetCaptureDevice takes.
  return kit_->VoxVideo_GetCaptureDevice(index, first, firstLength, second, secondLength);
}

// A non-null name claims the camera and a null name gives one claim back. Two claims on the same
// id bring capture_users_ to 2; the first release drops it to 1 and leaves the kit alone, the
// second reaches 0 and switches the camera off. Each successful claim therefore needs its own
// release.
int engine_impl::SetCaptureDevice(const char* name, int length) {
  CV_ENTER();
  std::lock_guard guard(lock_);
  CV_DEBUG("Current capture device=%s, new capture device=%s", capture_device_.c_str(), name ? name : "NULL");
  if (name) {
    // The name need not be terminated within length: length 3 turns "cam01" into "cam", and a
    // length of zero or less gives an empty name. The bounded text is what gets compared and
    // stored.
    const std::string wanted(name, strnlen(name, length > 0 ? static_cast<size_t>(length) : 0));
    if (capture_users_ > 0 && wanted == capture_device_) {
      ++capture_users_;
      CV_DEBUG("SetCaptureDevice has already been called for this device: %d", capture_users_);
      return 0;
    }
    if (capture_users_ > 0) {
      // Another camera would be taken from under the current one's users.
      CV_ERROR("capture device %s is in use by %d users, refused %s", capture_device_.c_str(), capture_users_,
               wanted.c_str());
      return -1;
    }
    CV_DEBUG("%s", "Calling setcapturedevice");
    // Whatever the kit still holds is let go before the new device is chosen. This result is
    // ignored; only the next call decides success.
    kit_->VoxVideo_SetCaptureDevice(0, 0);
    if (kit_->VoxVideo_SetCaptureDevice(wanted.c_str(), static_cast<int>(wanted.size())) == -1) {
      CV_ERROR("Second VoxVideo_SetCaptureDevice failed %d", kit_->VoxVideo_LastError());
      return -1;
    }
    // Recorded only once the kit has accepted the device, so a failed claim leaves the count at 0
    // and the next caller may choose any camera.
    capture_device_ = wanted;
    capture_users_ = 1;
    return 0;
  }
  if (capture_users_ == 0) return 0;
  if (--capture_users_ > 0) return 0;
  CV_DEBUG("%s", "Calling setcapturedevice");
  if (kit_->VoxVideo_SetCaptureDevice(0, 0) == -1) {
    CV_ERROR("Second VoxVideo_SetCaptureDevice failed %d", kit_->VoxVideo_LastError());
    // The last claim is restored along with the kept device name, so a later release tries the kit
    // again instead of returning early at count 0.
    capture_users_ = 1;
    return -1;
  }
  capture_device_.clear();
  return 0;
}

// A non-zero kit result is passed on and leaves the record untouched. A null capability is
// accepted, which makes the call a plain test of the index.
int engine_impl::GetCaptureCapabilities(int index, IKCoreVideo::CameraCapability* capability) {
  CV_ENTER();
  VoxVideo_CaptureCapability kit;
  if (const int r = kit_->VoxVideo_GetCaptureCapabilities(index, kit); r != 0) return r;
  if (capability) *capability = {kit.width, kit.height, kit.maxFps, kit.reserved};
  return 0;
}

// The two unnamed integers play no part in the lookup. The search ends at the first index the kit
// refuses, or after index 99, and then gives -1; a null device gives -1 at once.
int engine_impl::GetCaptureCapabilities(const char* device, int, int, IKCoreVideo::CameraCapability* capability) {
  CV_ENTER();
  // The kit answers by index: find the camera's index by its unique id.
  char id[516], name[516];
  for (int index = 0; device && index < 100; ++index) {
    if (GetCaptureDevice(index, id, sizeof id, name, sizeof name) != 0) break;
    if (std::strcmp(id, device) == 0) return GetCaptureCapabilities(index, capability);
  }
  return -1;
}

void engine_impl::SetDeviceRotation(IKCoreVideo::DeviceRotation rotation) {
  CV_INFO("enter: %d", static_cast<int>(rotation));
  int error = 0;
  // A value outside 0 to 3 never reaches the kit, and the log line below then shows 0.
  if (rotation >= 0 && rotation <= 3) error = kit_->VoxVideo_SetDeviceRotation(rotation);
  CV_INFO("error: %d", error);
}

void engine_impl::SetMirrorLocalVideo(bool mirror) {
  CV_INFO("enter: %s", mirror ? "yes" : "no");
  CV_INFO("error: %d", kit_->VoxVideo_MirrorLocalPreview(mirror));
}

// Replaces the current local renderer. A null window handle thus acts as a plain removal and
// returns 0.
int engine_impl::AddLocalRenderer(IKCoreVideo::RectInfo& info) {
  CV_ENTER();
  RemoveLocalRenderer();
  std::lock_guard guard(lock_);
  if (!info.hWnd) return 0;
  // An adapter without a callback marks a window renderer; RemoveLocalRenderer uses that mark to
  // pick the matching kit overload.
  local_renderer_ = std::make_shared<core_video_renderer>(nullptr);
  return kit_->VoxVideo_AddLocalRenderer(info.hWnd);
}

int engine_impl::AddLocalRenderer(IKCoreVideo::RenderCallbackInfo& info) {
  CV_ENTER();
  RemoveLocalRenderer();
  std::lock_guard guard(lock_);
  if (!info.callback) return 0;
  // The kit receives only a raw pointer, so this member has to keep the adapter alive until
  // RemoveLocalRenderer has detached it.
  local_renderer_ = std::make_shared<core_video_renderer>(info.callback);
  return kit_->VoxVideo_AddLocalRenderer(info.format, local_renderer_.get());
}

int engine_impl::AddRemoteRenderer(int channel, IKCoreVideo::RectInfo& info) {
  CV_ENTER();
  RemoveRemoteRenderer(channel);
  std::lock_guard guard(lock_);
  if (!info.hWnd) return 0;
  const int result = kit_->VoxVideo_AddRemoteRenderer(channel, info.hWnd);
  // The entry is made only after the kit accepts, so a refused channel has nothing for
  // RemoveRemoteRenderer to detach.
  if (result == 0) renderers_[channel] = std::make_shared<core_video_renderer>(nullptr);
  return result;
}

int engine_impl::AddRemoteRenderer(int channel, IKCoreVideo::RenderCallbackInfo& info) {
  CV_ENTER();
  RemoveRemoteRenderer(channel);
  std::lock_guard guard(lock_);
  if (!info.callback) return 0;
  auto adapter = std::make_shared<core_video_renderer>(info.callback);
  const int result = kit_->VoxVideo_AddRemoteRenderer(channel, info.format, adapter.get(), 0, 0);
  if (result == 0) renderers_[channel] = std::move(adapter);
  return result;
}

// Detaches through the same overload that attached, and only then drops the adapter, so the kit is
// not left pointing at a freed object. With no renderer set it returns 0 without a kit call.
int engine_impl::RemoveLocalRenderer() {
  CV_ENTER();
  std::lock_guard guard(lock_);
  if (!local_renderer_) return 0;
  const int result = local_renderer_->has_callback() ? kit_->VoxVideo_AddLocalRenderer(0, nullptr)
                                                     : kit_->VoxVideo_AddLocalRenderer(static_cast<void*>(nullptr));
  local_renderer_.reset();
  return result;
}

int engine_impl::RemoveRemoteRenderer(int channel) {
  CV_ENTER();
  std::lock_guard guard(lock_);
  auto it = renderers_.find(channel);
  if (it == renderers_.end()) return 0;
  const int result = it->second->has_callback()
                         ? kit_->VoxVideo_AddRemoteRenderer(channel, 0, nullptr, 0, 0)
                         : kit_->VoxVideo_AddRemoteRenderer(channel, static_cast<void*>(nullptr));
  // The entry goes whatever the kit answered; the caller still gets that answer.
  renderers_.erase(it);
  return result;
}

}  // namespace cv::KCoreVideo
