// The camera capture pin.
#include <cstring>

#include "common.h"
#include "pin/devices.h"
#include "rmc_video/capture_devices.h"
#include "util.h"

namespace rmc_video::pin {

// Feeds the engine from one camera. Starting the pin turns its device handle, or a device made on
// the spot, into a name and gives that to the engine; stopping passes a null name. With the filter
// on, the engine calls Frame() with captured data, and the pin callbacks get it as event 12.
// Stopping leaves the filter registered; enable_filter(false) or withdraw() takes it off.
capture::capture(const config& cfg, const rmc_video_capture_pin_info& info)
    : pin_root(cfg, kCapture), device_(info.capture_device) {}

capture::~capture() { RMCV_INFO("%s", "enter"); }

rmc_error_code capture::start_me() {
  RMCV_INFO("ch()=%d", channel_);
  capture_devices& devices = current_capture_devices();
  capture_device_info info;
  if (device_) {
    devices.get_info(device_, &info);
  } else {
    // Without a handle, a device made from an unmodified request exists just long enough to copy
    // its details into info, so the name stays usable after the destroy.
    capture_device_create_info request;
    tag_service_handle* first = devices.create(request);
    if (!first) RMCV_RAISE("%s", "Unable to create the device by index");
    devices.get_info(first, &info);
    devices.destroy(first);
  }
  // strlen below needs a terminator even when the name fills the array.
  info.name[sizeof info.name - 1] = '\0';
  info.display_name[sizeof info.display_name - 1] = '\0';
  const int length = static_cast<int>(std::strlen(info.name));
  RMCV_INFO("id=%d, display_name=%s, name=%s, namelen=%d", info.id, info.display_name, info.name, length);
  if (engine_->SetCaptureDevice(info.name, length) != 0) {
    const int error = engine_->LastError();
    RMCV_ERROR("SetCaptureDevice failed lasterr=[%d]", error);
    // A zero LastError() turns into rmc_error_failed, so a refused device is still reported as a
    // failure.
    return error != 0 ? static_cast<rmc_error_code>(error) : rmc_error_failed;
  }
  RMCV_INFO("SetCaptureDevice dev_name=%s, len=%d", info.name, length);
  return rmc_error_none;
}

bool capture::stop_me() {
  engine_->SetCaptureDevice(nullptr, 0);
  return true;
}

void capture::enable_filter(bool flag) {
  RMCV_INFO("flag=%d ", flag ? 1 : 0);
  if (!flag) {
    withdraw();
    return;
  }
  if (engine_->RegisterCaptureCallback(this) != 0) {
    RMCV_RAISE("RegisterCaptureCallback failed ch()=%d, error=%d", channel_, engine_->LastError());
  }
  filter_registered_ = true;
  RMCV_INFO("RegisterCaptureCallback ch()=%d", channel_);
}

void capture::withdraw() {
  if (!filter_registered_ || !engine_) return;
  filter_registered_ = false;
  engine_->RegisterCaptureCallback(nullptr);
}

int capture::Frame(int length, unsigned char* frame) {
  trace_packet(channel_, frame, length, 10, trace_counter_, "->>");
  rmc_video_ed_frame record;
  record.kind = type_;
  record.pin = handle();
  record.value = 3;
  record.data = frame;
  record.length = length;
  callbacks.notify(12, static_cast<void*>(&record));
  return 0;
}

}  // namespace rmc_video::pin
