// Owners of the video media service and of its rendering pins for external
// renderers (pictures handed to a size and a frame callback): each creates
// its pin, registers for the service's reports, starts the pin and stops
// and releases it when it dies. Failures raise std::runtime_error with fixed
// texts.
#pragma once

#include <functional>

#include "rmc_video/rmc_video.h"

namespace rmc::video {

using event_callback = std::function<void(int code, void* data)>;

class channel {
 public:
  // "unable to create the channel".
  explicit channel(const rmc_video_create_info& info);
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;
  tag_service_handle* handle() const { return handle_; }

 private:
  rmc_video_create_info info_{};
  tag_service_handle* handle_ = nullptr;
};

// A rendering pin with external callbacks, of the remote picture
// (render_device) or of the local camera picture (local_render_device).
class external_render {
 public:
  virtual ~external_render();
  external_render(const external_render&) = delete;
  external_render& operator=(const external_render&) = delete;

  void start();
  void stop();
  bool started() const { return started_; }
  tag_pin_dummy* pin() const { return pin_; }

 protected:
  external_render(tag_service_handle* service, event_callback cb, bool local, rmc_video_pixel_format format,
                  rmc_video_size_callback on_size, rmc_video_frame_callback on_frame, void* context);

 private:
  static void entry(int code, void* data, void* context);

  tag_service_handle* service_;
  event_callback callback_;
  const char* start_text_;
  bool local_;
  tag_pin_dummy* pin_ = nullptr;
  tag_service_registration* cookie_ = nullptr;
  bool started_ = false;
};

class render_device : public external_render {
 public:
  render_device(channel& ch, event_callback cb, rmc_video_pixel_format format, rmc_video_size_callback on_size,
                rmc_video_frame_callback on_frame, void* context)
      : external_render(ch.handle(), std::move(cb), false, format, on_size, on_frame, context) {}
  // Over a service handle (the SDK's local preview has its own service).
  render_device(tag_service_handle* service, event_callback cb, rmc_video_pixel_format format,
                rmc_video_size_callback on_size, rmc_video_frame_callback on_frame, void* context)
      : external_render(service, std::move(cb), false, format, on_size, on_frame, context) {}
};

class local_render_device : public external_render {
 public:
  local_render_device(tag_service_handle* service, event_callback cb, rmc_video_pixel_format format,
                      rmc_video_size_callback on_size, rmc_video_frame_callback on_frame, void* context)
      : external_render(service, std::move(cb), true, format, on_size, on_frame, context) {}
};

}  // namespace rmc::video
