// The camera picture outside a call: a video channel of its own with a
// capture pin on one camera and one renderer of the application (its
// external callback, a view, a recording file or a Flash page). The
// channel's reports reach the SDK system's queue as rmch:: events.
#pragma once

#include <cstdint>
#include <memory>

#include "kcl/smx/event_queue.h"
#include "kmsdk/flash_render.h"
#include "kmsdk/helpers.h"
#include "kmsdk/media_info.h"
#include "kmsdk/video_pins.h"

namespace kmsdk {

class local_video_preview {
 public:
  // Opens the channel on `device`, registers for its reports, creates the
  // capture pin and the renderer of `render` and starts them, the graph
  // last. A render kind other than 0-3 raises kcl::exception "bad video
  // render type"; a pin that cannot be made or started raises the pin's
  // text. Nothing stays open after a failure.
  local_video_preview(kmdm_video_device_ptr device, const video_render& render, kcl::smx::event_queue& queue);
  // Stops and releases the pins, then the channel.
  ~local_video_preview();
  local_video_preview(const local_video_preview&) = delete;
  local_video_preview& operator=(const local_video_preview&) = delete;

  // Asks the capture pin for a picture in the interface's format (0-11);
  // the picture arrives later as rmch::video_snapshot.
  bool snapshot(int32_t format);
  // A paint (0, with `value`), display-mode (1) or size (2) request to the
  // rendering pin; other operations do nothing.
  void render_request(int32_t operation, int32_t value);

  tag_service_handle* service() const { return channel_ ? channel_->handle() : nullptr; }

  // The channel report `code` as the event posted to `queue`: 0 and 1 a
  // channel error, 15 the frame rate, 16 the picture size, 25 a picture;
  // any other code posts nothing.
  static void post_channel_report(kcl::smx::event_queue& queue, int code, const void* data);

 private:
  static void on_channel_event(int code, void* data, void* context);
  // The external renderer's callbacks, handed to the application's.
  static void on_external_size(unsigned width, unsigned height, unsigned third, void* context);
  static void on_external_frame(unsigned char* data, int length, void* context);
  void make_renderer();
  void start_pins();
  // Stops and releases whatever exists, in the destructor's order.
  void release();

  kmdm_video_device_ptr device_;
  video_render render_;
  kcl::smx::event_queue& queue_;
  std::unique_ptr<rmc::video::channel> channel_;
  tag_service_registration* registration_ = nullptr;
  std::unique_ptr<rmc::video::capture> capture_;
  std::unique_ptr<rmc::video::local_render_device> local_render_;
  std::unique_ptr<rmc::video::local_file_render> file_render_;
  std::unique_ptr<rmc::video::flash_render> flash_render_;
};

}  // namespace kmsdk
