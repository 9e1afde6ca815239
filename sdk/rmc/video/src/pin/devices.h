// The pins around the camera and the screen: capture, local and remote
// rendering, and the two recorders.
#pragma once

#include <string>

#include "pin.h"

namespace rmc_video::pin {

class capture final : public pin_root, public IKCoreVideo::CaptureFilter {
 public:
  capture(const config& cfg, const rmc_video_capture_pin_info& info);
  ~capture() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  // On: the pin sees every captured frame (pin event 12); off: it no longer does.
  void enable_filter(bool flag);
  int Frame(int length, unsigned char* frame) override;

 private:
  void withdraw() override;
  tag_service_handle* device_;
  int trace_counter_ = 0;
  bool filter_registered_ = false;
};

// Shared by the two rendering pins: a view or a callback renderer.
class rendering_base : public pin_root, public IKCoreVideo::RenderCallback {
 public:
  rendering_base(const config& cfg, int type, const rmc_video_rendering_info& info);
  int SizeChanged(unsigned int width, unsigned int height, unsigned int third) override;
  int FrameDelivered(unsigned char* data, int length) override;
  rmc_error_code on_display_mode();
  int on_paint() { return 0; }
  int on_size() { return 0; }

 protected:
  virtual void size_event(unsigned int, unsigned int) {}
  rmc_video_rendering_info info_;
};

class local_rendering final : public rendering_base {
 public:
  local_rendering(const config& cfg, const rmc_video_local_rendering_info& info, event_function owner);
  ~local_rendering() override;
  bool init();
  rmc_error_code start_me() override;
  bool stop_me() override;
  // One step down the size table, or the frame rate to 15: false when the
  // size went down (there may be more to do), true otherwise.
  bool lower_resolution();
  const rmc_video_codec_info& codec() const { return codec_; }

 private:
  void size_event(unsigned int width, unsigned int height) override;
  void set_send_codec();
  void withdraw() override;
  event_function owner_;
  rmc_video_codec_info codec_;
  bool renderer_added_ = false;
};

class rendering_device final : public rendering_base, public IKCoreVideo::RenderFilter {
 public:
  // Raises "Unknown renderer type" and "AddRemoteRenderer failed lasterr=%d".
  rendering_device(const config& cfg, const rmc_video_rendering_info& info);
  ~rendering_device() override;
  bool init();
  rmc_error_code start_me() override;
  bool stop_me() override;
  void enable_filter(bool flag);
  int Frame(int length, unsigned char* frame) override;
  int Reserved() override { return 0; }

 private:
  void withdraw() override;
  int trace_counter_ = 0;
  bool renderer_added_ = false;
  bool filter_registered_ = false;
};

// Recording of the channel's remote video (type 11) or of the camera (type 12).
class recorder final : public pin_root {
 public:
  recorder(const config& cfg, int type, const rmc_video_file_render_info& info);
  ~recorder() override;
  rmc_error_code start_me() override;
  bool stop_me() override;

 private:
  void withdraw() override;
  rmc_video_file_render_info info_;
  std::string file_;
  bool recording_ = false;
};

}  // namespace rmc_video::pin
