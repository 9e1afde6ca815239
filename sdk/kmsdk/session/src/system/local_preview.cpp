// The local preview's channel, pins and renderer, and its reports as events.
#include "kmsdk/local_preview.h"

#include <cstring>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kmsdk/events.h"
#include "kmsdk/system_events.h"
#include "kmsdk/video_stream.h"

namespace kmsdk {

namespace {

namespace pvev = fsm::event;

constexpr const char* kPreviewCategory = "kmsdk";
constexpr const char* kPreviewContext = "kmsdk::local_video_preview";

// The recording of a file preview: raw pictures, CIF at 30 per second.
rmc_video_codec_info preview_file_codec() {
  // The braces zero the fields that aren't set below.
  rmc_video_codec_info codec{};
  codec.pltype = 96;
  std::strcpy(codec.plname, "I420");
  codec.width = 352;
  codec.height = 288;
  codec.frameRate = 30;
  return codec;
}

// The pins pass none of their reports on.
void preview_pin_event(int, void*) {}

}  // namespace

// Builds the preview in dependency order: the channel, its callback, the capture pin, one
// renderer, and then the start of all pins. A null device is accepted and gives capture kind 0
// with a null handle.
local_video_preview::local_video_preview(kmdm_video_device_ptr device, const video_render& render,
                                         kcl::smx::event_queue& queue)
    : device_(std::move(device)), render_(render), queue_(queue) {
  try {
    rmc_video_create_info info;
    info.own_thread = 1;
    info.version_major = 1;
    info.version_minor = 0;
    info.capture_device_kind = device_ ? 3 : 0;
    info.capture_device = device_ ? device_->handle() : nullptr;
    channel_ = std::make_unique<rmc::video::channel>(info);
    // Registered before the channel starts, so reports made during the start reach the queue as
    // well.
    registration_ = rmc_video_register_callback(channel_->handle(), &on_channel_event, this);
    if (!registration_) throw std::runtime_error("unable to register the channel callback");
    rmc_video_start(channel_->handle());
    capture_ =
        std::make_unique<rmc::video::capture>(*channel_, &preview_pin_event, device_ ? device_->handle() : nullptr);
    make_renderer();
    start_pins();
  } catch (...) {
    // The destructor won't run after a throw here. release() tests what it uses, so it can undo a
    // construction that stopped at any step.
    release();
    throw;
  }
}

local_video_preview::~local_video_preview() { release(); }

// Makes one renderer according to the kind and leaves the other two pointers null; start_pins,
// release and render_request rely on that to tell which is in use. An unknown kind raises, and the
// constructor then undoes the earlier steps.
void local_video_preview::make_renderer() {
  tag_service_handle* service = channel_->handle();
  switch (render_.kind) {
    case 0: {
      const int32_t format = render_.external ? render_.external->format : 0;
      // The two static callbacks get this object as their context, so the renderer must not
      // outlive it.
      local_render_ = std::make_unique<rmc::video::local_render_device>(
          service, &preview_pin_event, to_rmc_pixel_format(static_cast<unsigned>(format)), &on_external_size,
          &on_external_frame, this);
      return;
    }
    case 1: {
      auto window = render_.window ? window_render_info(*render_.window)
                                   : std::make_unique<rmc::video::window_render_device_info>();
      // The rendering device keeps a copy; this description goes with the block.
      const rmc::video::rendering_info description(0, std::move(window));
      local_render_ = std::make_unique<rmc::video::local_render_device>(service, &preview_pin_event, description);
      return;
    }
    case 2:
      file_render_ = std::make_unique<rmc::video::local_file_render>(
          service, render_.file ? render_.file->path : std::string(), preview_file_codec());
      return;
    case 3: {
      const flash_render_desc desc = render_.flash ? flash_desc(*render_.flash) : flash_render_desc{};
      flash_render_ = std::make_unique<rmc::video::flash_render>(service, &preview_pin_event, desc, true);
      return;
    }
    default:
      KCL_RAISE(kPreviewCategory, kPreviewContext, "%s", "bad video render type");
  }
}

void local_video_preview::start_pins() {
  capture_->start();
  if (local_render_) local_render_->start();
  if (file_render_) file_render_->start();
  if (flash_render_) flash_render_->start();
  // The graph starts last, once the capture pin and the renderer have been started.
  rmc_video_start_graph(channel_->handle());
}

// Takes the parts down in reverse: pins and renderers first, then the channel they were built on,
// then the device. It ends with the pointers cleared, so a repeated call finds nothing left to do.
void local_video_preview::release() {
  capture_.reset();  // stops the pin first
  local_render_.reset();
  file_render_.reset();
  if (flash_render_) flash_render_->stop();
  flash_render_.reset();
  if (channel_) {
    rmc_video_stop(channel_->handle());
    // Null when construction failed at the registration itself. The callback's context is this
    // object, so the registration has to end before the object does.
    if (registration_) rmc_video_unregister_callback(channel_->handle(), registration_);
    registration_ = nullptr;
  }
  channel_.reset();  // releases the service it made
  // Comes last because the channel and the capture pin were both given this device's handle.
  device_.reset();
}

// Only requests the picture. The image arrives later as an rmc_video_event_snapshot report, which
// post_channel_report puts on the queue; the return value tells how the request went.
bool local_video_preview::snapshot(int32_t format) {
  if (!channel_ || !capture_) return false;
  return rmc_video_get_snapshot(channel_->handle(), capture_->pin(),
                                to_rmc_pixel_format(static_cast<unsigned>(format)));
}

void local_video_preview::render_request(int32_t operation, int32_t value) {
  // Only render kinds 0 and 1 have a local_render_, so requests for file and flash previews are
  // ignored.
  if (!channel_ || !local_render_) return;
  switch (operation) {
    case 0:
      rmc_video_on_paint(channel_->handle(), local_render_->pin(), value);
      break;
    case 1:
      rmc_video_on_display_mode(channel_->handle(), local_render_->pin());
      break;
    case 2:
      rmc_video_on_size(channel_->handle(), local_render_->pin());
      break;
    default:
      break;
  }
}

void local_video_preview::on_channel_event(int code, void* data, void* context) {
  post_channel_report(static_cast<local_video_preview*>(context)->queue_, code, data);
}

// The type behind data depends on the code, so each case makes its own cast; reports without data
// are dropped before any of them.
void local_video_preview::post_channel_report(kcl::smx::event_queue& queue, int code, const void* data) {
  if (!data) return;
  switch (code) {
    case rmc_video_event_channel_error: {
      pvev::rmch::channel_error e;
      e.code = *static_cast<const int*>(data);
      queue.post(std::move(e));
      return;
    }
    case rmc_video_event_pin_error: {
      // Pin errors are posted as channel errors too, so the receiver can't tell the two sources
      // apart by event type. Only the incoming data differs: a record here, a bare int above.
      pvev::rmch::channel_error e;
      e.code = static_cast<const rmc_ed_error*>(data)->error;
      queue.post(std::move(e));
      return;
    }
    case rmc_video_event_local_frame_rate: {
      pvev::rmch::local_frame_rate e;
      e.rate = *static_cast<const int*>(data);
      queue.post(std::move(e));
      return;
    }
    case rmc_video_event_local_frame_size: {
      const auto* r = static_cast<const rmc_video_ed_size*>(data);
      pvev::rmch::local_frame_size e;
      e.width = r->width;
      e.height = r->height;
      queue.post(std::move(e));
      return;
    }
    case rmc_video_event_snapshot:
      queue.post(snapshot_event(data));
      return;
    default:
      return;
  }
}

void local_video_preview::on_external_size(unsigned width, unsigned height, unsigned third, void* context) {
  const auto* self = static_cast<const local_video_preview*>(context);
  const video_render_external* app = self->render_.external.get();
  if (!app || !app->callback) return;
  // Message 0 passes three int32 values in this order, so 640 by 480 with a third value of 0
  // arrives as {640, 480, 0}. The array lives on the stack, so the application must copy what it
  // wants to keep before returning.
  int32_t size[3] = {static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<int32_t>(third)};
  app->callback(0, size, app->context);
}

void local_video_preview::on_external_frame(unsigned char* data, int length, void* context) {
  const auto* self = static_cast<const local_video_preview*>(context);
  const video_render_external* app = self->render_.external.get();
  if (!app || !app->callback) return;
  // The application reads message 1 through an untyped pointer and must declare the same layout.
  // With 8-byte pointers there is padding after length, which puts data at offset 8. This record
  // also lasts only for the call.
  struct {
    int32_t length;
    unsigned char* data;
  } frame{length, data};
  app->callback(1, &frame, app->context);
}

}  // namespace kmsdk
