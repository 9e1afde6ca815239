/*
 * Shows video through caller-supplied frame and size callbacks, on either a local or an ordinary
 * rendering pin. The constructor creates the pin and registers for service reports, start() and
 * stop() drive it, and the destructor undoes all this in reverse. Reports are just logged, with
 * local_ choosing the wording. The channel class holds the engine handle for its lifetime.
 */
#include "kmsdk/video_render_devices.h"

#include <stdexcept>

#include "kcl/log.h"

namespace rmc::video {

channel::channel(const rmc_video_create_info& info) : info_(info) {
  handle_ = rmc_video_create(&info_);
  if (!handle_) throw std::runtime_error("unable to create the channel");
}

channel::~channel() {
  if (handle_) rmc_video_destroy(handle_);
}

external_render::external_render(tag_service_handle* service, event_callback cb, bool local,
                                 rmc_video_pixel_format format, rmc_video_size_callback on_size,
                                 rmc_video_frame_callback on_frame, void* context)
    : service_(service),
      callback_(std::move(cb)),
      start_text_(local ? "local_render: unable to start" : "render_device: unable to start"),
      local_(local) {
  rmc_video_rendering_info info;
  info.type = 1;
  info.format = format;
  info.size_callback = on_size;
  info.frame_callback = on_frame;
  info.context = context;
  // A null service is treated like a failed create call: pin_ stays null and the constructor
  // throws below.
  pin_ = service_ ? (local ? rmc_video_create_local_rendering_pin(service_, &info)
                           : rmc_video_create_rendering_pin(service_, &info))
                  : nullptr;
  if (!pin_) {
    throw std::runtime_error(local ? "render: unable to create rmc_video_create_rendering_pin"
                                   : "render_device: unable to create rmc_video_create_rendering_pin");
  }
  cookie_ = rmc_video_register_callback(service_, &entry, this);
  if (!cookie_) {
    // A throwing constructor gets no destructor call, so the pin is released by hand.
    rmc_video_release_pin(service_, pin_);
    throw std::runtime_error(local ? "render: unable to register callback" : "render_device: unable to register callback");
  }
}

external_render::~external_render() {
  stop();
  rmc_video_unregister_callback(service_, cookie_);
  rmc_video_release_pin(service_, pin_);
}

void external_render::start() {
  // Set first so that a stop() during the call still reaches the pin, and cleared again on
  // failure.
  started_ = true;
  if (!rmc_video_pin_start(service_, pin_)) {
    started_ = false;
    throw std::runtime_error(start_text_);
  }
}

void external_render::stop() {
  if (!started_) return;
  rmc_video_pin_stop(service_, pin_);
  started_ = false;
}

void external_render::entry(int code, void*, void* context) {
  auto* self = static_cast<external_render*>(context);
  if (self->local_) {
    kcl_log_warning("rmc_video", "rmc::video::local_render_device::on_event()", "local_render:on_event not handled code=%d", code);
  } else {
    kcl_log_warning("rmc_video", "rmc::video::render_device::on_event()", "render_device:on_event not handled code=%d", code);
  }
}

}  // namespace rmc::video
