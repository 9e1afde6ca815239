// Owners of the video media service and of its pins for the video line, the
// Flash renderer and the local preview: each creates its pin, registers for
// the service's reports, starts the pin, and stops and releases it when it
// dies. Failures raise std::runtime_error with fixed texts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rmc_video/rmc_video.h"

namespace rmc::video {

using event_callback = std::function<void(int code, void* data)>;

class channel {
 public:
  // "unable to create the channel".
  explicit channel(const rmc_video_create_info& info);
  // Uses a service the application supplied, without owning it.
  explicit channel(tag_service_handle* supplied) : handle_(supplied), owned_(false) {}
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;
  tag_service_handle* handle() const { return handle_; }

 private:
  rmc_video_create_info info_{};
  tag_service_handle* handle_ = nullptr;
  bool owned_ = true;
};

struct base_render_device_info {
  virtual ~base_render_device_info() = default;
};
struct window_render_device_info : base_render_device_info {
  void* view = nullptr;
  int z_order = 0;
  float left = 0, top = 0, right = 1, bottom = 1;
};
struct external_render_device_info : base_render_device_info {
  rmc_video_pixel_format format = 0;
  rmc_video_size_callback size_callback = nullptr;
  rmc_video_frame_callback frame_callback = nullptr;
  void* context = nullptr;
};

// A renderer's description: kind 0 window, 1 external. Copying or
// converting another kind raises "bad type".
class rendering_info {
 public:
  rendering_info(int kind, std::unique_ptr<base_render_device_info> info) : kind_(kind), info_(std::move(info)) {}
  rendering_info(const rendering_info& other);
  rendering_info& operator=(const rendering_info&) = delete;
  rmc_video_rendering_info to_c() const;
  int kind() const { return kind_; }

 private:
  int kind_;
  std::unique_ptr<base_render_device_info> info_;
};

// What every wrapper shares: its pin, its service registration, its start.
class video_pin {
 public:
  virtual ~video_pin();
  video_pin(const video_pin&) = delete;
  video_pin& operator=(const video_pin&) = delete;

  void start();
  // Stops a started pin (the renderers are stopped before they die).
  void stop();
  bool started() const { return started_; }
  tag_pin_dummy* pin() const { return pin_; }
  virtual void on_event(int code, void* data);
  virtual void forward_event(int code, void* data);

  // The texts of one wrapper class.
  struct texts {
    const char* create;
    const char* reg;
    const char* start;
    const char* warning;  // null: reports about this pin go to the callback
  };

 protected:
  // What a wrapper does with its service's reports. Chosen at construction,
  // before the registration, and acted on with the base's own members only:
  // a report may come while the object is still being made or already
  // being destroyed on the service's thread, so it never goes through a
  // virtual call.
  enum class reports { noted, to_callback, out_stream };
  video_pin(tag_service_handle* service, event_callback cb, const texts& t, tag_pin_dummy* pin,
            reports handling = reports::noted);
  // Whether report `code` is about `pin` (only reports that name a pin are).
  static bool concerns(int code, tag_pin_dummy* pin, void* data);
  // Stops, unregisters and releases the pin (once; the destructor's work).
  void release_pin();

  reports handling_;
  tag_service_handle* service_;
  event_callback callback_;
  texts texts_;
  tag_pin_dummy* pin_ = nullptr;
  bool started_ = false;
  tag_service_registration* cookie_ = nullptr;

 private:
  static void entry(int code, void* data, void* context);

 protected:
  // Acts on a report as the wrapper's handling says.
  void handle_report(int code, void* data);
};

class capture : public video_pin {
 public:
  capture(channel& ch, event_callback cb, tag_service_handle* device);
};

class render_device : public video_pin {
 public:
  render_device(tag_service_handle* service, event_callback cb, const rendering_info& info);
  render_device(channel& ch, event_callback cb, const rendering_info& info)
      : render_device(ch.handle(), std::move(cb), info) {}
  // An external renderer.
  render_device(tag_service_handle* service, event_callback cb, rmc_video_pixel_format format,
                rmc_video_size_callback on_size, rmc_video_frame_callback on_frame, void* context);
};

class local_render_device : public video_pin {
 public:
  // An external renderer of the local picture.
  local_render_device(tag_service_handle* service, event_callback cb, rmc_video_pixel_format format,
                      rmc_video_size_callback on_size, rmc_video_frame_callback on_frame, void* context);
  // Copied from a given description.
  local_render_device(tag_service_handle* service, event_callback cb, const rendering_info& info);
};

class file_render : public video_pin {
 public:
  file_render(channel& ch, const std::string& path, const rmc_video_codec_info& codec);
};

class local_file_render : public video_pin {
 public:
  local_file_render(tag_service_handle* service, const std::string& path, const rmc_video_codec_info& codec);
};

class in_transport_stream : public video_pin {
 public:
  void on_event(int code, void* data) override;

 protected:
  in_transport_stream(channel& ch, event_callback cb, int type, bool preload);
};

class rtp_in_transport_stream : public in_transport_stream {
 public:
  rtp_in_transport_stream(channel& ch, event_callback cb, bool preload = false)
      : in_transport_stream(ch, std::move(cb), 2, preload) {}
};

class rtcp_in_transport_stream : public in_transport_stream {
 public:
  rtcp_in_transport_stream(channel& ch, event_callback cb) : in_transport_stream(ch, std::move(cb), 3, false) {}
};

class out_transport_stream : public video_pin {
 public:
  out_transport_stream(channel& ch, event_callback cb, bool preload, bool enable_rtcp);
  ~out_transport_stream() override;
  // The pin's write-data records (codes 7 and 8) go to `handler` from now on.
  void set_write_handler(event_callback handler);
  void on_event(int code, void* data) override;
  void forward_event(int code, void* data) override;

 private:
  static void pin_entry(int code, void* data, void* context);
  event_callback write_handler_;
  tag_service_registration* pin_cookie_ = nullptr;
};

}  // namespace rmc::video
