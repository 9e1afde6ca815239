// The local and the remote rendering pins.
#include <cstring>

#include "common.h"
#include "pin/devices.h"
#include "stats.h"
#include "util.h"

namespace rmc_video::pin {

namespace {

// Connects the engine's video output to a window or to the caller's callbacks, and records remote
// or camera video to a file. Both rendering pins choose by info_.type: 1 adds a callback renderer
// that reports back through SizeChanged() and FrameDelivered(), 0 adds a window rectangle, and
// other values raise. Flags such as renderer_added_ and recording_ remember what was set up in the
// engine, and withdraw() undoes only what they still mark.
IKCoreVideo::RectInfo rect_of(const rmc_video_rendering_info& info) {
  IKCoreVideo::RectInfo rect;
  rect.hWnd = info.hWnd;
  rect.zOrder = info.zOrder;
  rect.left = info.left;
  rect.top = info.top;
  rect.right = info.right;
  rect.bottom = info.bottom;
  return rect;
}

// hWnd is cut to int to fit %d, so on a 64-bit platform the log shows just its low 32 bits.
void log_view(const char* record, const rmc_video_rendering_info& info) {
  kcl_log_info(kCategory, "init", "%s hWnd=%d, window_[%d:%1.2f:%1.2f:%1.2f:%1.2f]", record,
               static_cast<int>(reinterpret_cast<intptr_t>(info.hWnd)), info.zOrder, static_cast<double>(info.left),
               static_cast<double>(info.top), static_cast<double>(info.right), static_cast<double>(info.bottom));
}

}  // namespace

rendering_base::rendering_base(const config& cfg, int type, const rmc_video_rendering_info& info)
    : pin_root(cfg, type), info_(info) {}

// Ignored for window renderers. For callback renderers the caller's size_callback hears first,
// then size_event() lets the derived pin react; only the callback gets the third value.
int rendering_base::SizeChanged(unsigned int width, unsigned int height, unsigned int third) {
  if (info_.type != 1) return 0;
  if (info_.size_callback) info_.size_callback(width, height, third, info_.context);
  size_event(width, height);
  return 0;
}

int rendering_base::FrameDelivered(unsigned char* data, int length) {
  if (info_.type == 1 && info_.frame_callback) info_.frame_callback(data, length, info_.context);
  return 0;
}

rmc_error_code rendering_base::on_display_mode() {
  if (engine_ && engine_->OnDisplayMode() != 0) {
    RMCV_RAISE("OnDisplayMode failed ch=%d, lasterr=%d", channel_, engine_->LastError());
  }
  RMCV_INFO("success ch=%d", channel_);
  return rmc_error_none;
}

// ---- local rendering ----

local_rendering::local_rendering(const config& cfg, const rmc_video_local_rendering_info& info, event_function owner)
    : rendering_base(cfg, kLocalRendering, info), owner_(std::move(owner)) {}

local_rendering::~local_rendering() { RMCV_INFO("%s", "enter"); }

// The callback form hands the engine this pin itself, so the renderer has to be removed before the
// pin goes; stop_me() or withdraw() does that. renderer_added_ is set only after the engine
// accepts, so a raise here leaves nothing marked for removal.
bool local_rendering::init() {
  int result = 0;
  if (info_.type == 1) {
    RMCV_INFO("rmc_video_local_rendering_info format=%d", info_.format);
    IKCoreVideo::RenderCallbackInfo cb{info_.format, this};
    result = engine_->AddLocalRenderer(cb);
  } else if (info_.type == 0) {
    log_view("rmc_video_local_rendering_info", info_);
    IKCoreVideo::RectInfo rect = rect_of(info_);
    result = engine_->AddLocalRenderer(rect);
  } else {
    RMCV_RAISE("%s", "Unknown renderer type");
  }
  if (result != 0) RMCV_RAISE("AddLocalRenderer failed lasterr=[%d]", engine_->LastError());
  renderer_added_ = true;
  RMCV_INFO("%s", "AddLocalRenderer success");
  return true;
}

// Sends codec_ as it stands, so callers change codec_ first. A refusal is only logged, and
// start_me() and lower_resolution() carry on.
void local_rendering::set_send_codec() {
  IKCoreVideo::CodecInst codec{};
  rmccodec_to_voxcodec(codec_, codec);
  log_send_codec(codec);
  if (engine_->SetSendCodec(channel_, &codec, false) == -1) {
    RMCV_ERROR("SetSendCodec failed ch()=%d, error=%d", channel_, engine_->LastError());
  }
}

// Adds the renderer, resets the codec, tells the owner the frame size and then starts rendering.
// Because codec_ is rebuilt on each start, reductions made by lower_resolution() do not survive a
// restart. A raise from init() ends the start, while a StartRender failure is logged and
// rmc_error_none still returned.
rmc_error_code local_rendering::start_me() {
  RMCV_INFO("local_rendering::start_me ch()=%d", channel_);
  init();
  codec_ = rmc_video_codec_info{};
  codec_.pltype = 123;
  std::strcpy(codec_.plname, "LSVX");
  codec_.frameRate = 30;
  codec_.height = 480;
  codec_.width = 640;
  codec_.quality = 2;
  // This local codec is not the one sent; set_send_codec() converts codec_ into one of its own.
  IKCoreVideo::CodecInst codec{};
  take_quality_settings(codec_, codec);
  set_send_codec();
  rmc_video_ed_size size{codec_.width, codec_.height};
  if (owner_) owner_(rmc_video_event_local_frame_size, &size);
  if (engine_->StartRender(channel_) != 0) {
    RMCV_ERROR("StartRender failed ch=%d, lasterr=%d", channel_, engine_->LastError());
  } else {
    RMCV_INFO("pin::rtp_input::start_me  StartRender success ch=%d", channel_);
  }
  return rmc_error_none;
}

// Engine failures are logged and do not break the sequence, so removal is tried even when
// StopRender fails. The flag drops before the removal, leaving withdraw() nothing to repeat.
bool local_rendering::stop_me() {
  if (engine_->StopRender(channel_) != 0) RMCV_ERROR("StopRender failed ch=%d, lasterr=%d", channel_, engine_->LastError());
  renderer_added_ = false;
  if (engine_->RemoveLocalRenderer() != 0) {
    RMCV_ERROR("NULL RemoveLocalRenderer failed lasterr=[%d]", engine_->LastError());
  } else {
    RMCV_INFO("%s", "NULL RemoveLocalRenderer success");
  }
  return true;
}

void local_rendering::withdraw() {
  if (!renderer_added_ || !engine_) return;
  renderer_added_ = false;
  engine_->RemoveLocalRenderer();
}

void local_rendering::size_event(unsigned int width, unsigned int height) {
  rmc_video_ed_size size{static_cast<int>(width), static_cast<int>(height)};
  if (owner_) owner_(rmc_video_event_local_frame_size, &size);
}

// Tries the size first, and the frame rate only when find_lower_resolution() finds nothing
// smaller. With no smaller size and a rate of 30, the first call sets 15 and returns true; the
// next sees 15 < 16 and returns true without contacting the engine.
bool local_rendering::lower_resolution() {
  resolution lower;
  const bool stepped = find_lower_resolution(lower, codec_.width, codec_.height);
  if (stepped) {
    codec_.width = lower.width;
    codec_.height = lower.height;
  } else {
    if (codec_.frameRate < 16) return true;
    codec_.frameRate = 15;
  }
  if (engine_) set_send_codec();
  return !stepped;
}

// ---- remote rendering ----

rendering_device::rendering_device(const config& cfg, const rmc_video_rendering_info& info)
    : rendering_base(cfg, kRenderingDevice, info) {
  init();
}

rendering_device::~rendering_device() { RMCV_INFO("%s", "enter"); }

bool rendering_device::init() {
  int result = 0;
  if (info_.type == 1) {
    RMCV_INFO("rmc_video_rendering_info format=%d", info_.format);
    IKCoreVideo::RenderCallbackInfo cb{info_.format, this};
    result = engine_->AddRemoteRenderer(channel_, cb);
  } else if (info_.type == 0) {
    log_view("rmc_video_rendering_info", info_);
    IKCoreVideo::RectInfo rect = rect_of(info_);
    result = engine_->AddRemoteRenderer(channel_, rect);
  } else {
    RMCV_RAISE("%s", "Unknown renderer type");
  }
  if (result != 0) RMCV_RAISE("AddRemoteRenderer failed lasterr=%d", engine_->LastError());
  renderer_added_ = true;
  RMCV_INFO("%s", "AddRemoteRenderer success");
  return true;
}

// The constructor has already run init(), so the first start finds renderer_added_ true and adds
// no second renderer. A StartRender failure is only logged; StartSend is still called and its
// result ignored.
rmc_error_code rendering_device::start_me() {
  RMCV_INFO("ch()=%d", channel_);
  // A renderer removed by an earlier stop comes back.
  if (!renderer_added_) init();
  if (engine_->StartRender(channel_) != 0) {
    RMCV_ERROR("StartRender failed ch=%d, lasterr=%d", channel_, engine_->LastError());
  } else {
    RMCV_INFO("StartRender success ch=%d", channel_);
  }
  engine_->StartSend(channel_);
  return rmc_error_none;
}

bool rendering_device::stop_me() {
  // The statistics are updated before rendering stops and the renderer is removed. Without stats_
  // an error is logged and the stop still runs to its end.
  if (!stats_) {
    RMCV_ERROR("%s", "system is not initilised");
  } else {
    stats_->update_local_rtcp();
    stats_->update_remote_rtcp();
    stats_->update_send_codec();
    stats_->update_recv_codec();
  }
  if (engine_->StopRender(channel_) != 0) {
    RMCV_ERROR("VoxVE_StopPlayout failed ch=%d, lasterr=%d", channel_, engine_->LastError());
  }
  renderer_added_ = false;
  if (engine_->RemoveRemoteRenderer(channel_) != 0) {
    RMCV_ERROR("NULL RemoveRemoteRenderer failed lasterr=[%d]", engine_->LastError());
  } else {
    RMCV_INFO("%s", "NULL RemoveRemoteRenderer success");
  }
  return true;
}

// Switching off twice reaches the engine once. A failed registration raises before the flag is
// set. stop_me() does not touch the filter.
void rendering_device::enable_filter(bool flag) {
  RMCV_INFO("flag=%d ", flag ? 1 : 0);
  if (!flag) {
    if (filter_registered_) engine_->RegisterRenderCallback(channel_, nullptr);
    filter_registered_ = false;
    return;
  }
  if (engine_->RegisterRenderCallback(channel_, this) != 0) {
    RMCV_RAISE("RegisterRenderCallback failed ch()=%d, error=%d", channel_, engine_->LastError());
  }
  filter_registered_ = true;
  RMCV_INFO("RegisterRenderCallback ch()=%d", channel_);
}

// Unlike stop_me(), this also takes the filter off. Each flag guards its own engine call, so a
// second run does nothing.
void rendering_device::withdraw() {
  if (!engine_) return;
  if (filter_registered_) engine_->RegisterRenderCallback(channel_, nullptr);
  filter_registered_ = false;
  if (renderer_added_) engine_->RemoveRemoteRenderer(channel_);
  renderer_added_ = false;
}

int rendering_device::Frame(int length, unsigned char* frame) {
  trace_packet(channel_, frame, length, 10, trace_counter_, "->>");
  // The record lives on this stack and points at the engine's buffer without a copy, so a callback
  // must copy whatever it wants to keep.
  rmc_video_ed_frame record;
  record.kind = type_;
  record.pin = pin_root::handle();
  record.value = 1;
  record.data = frame;
  record.length = length;
  callbacks.notify(12, static_cast<void*>(&record));
  return 0;
}

// ---- recorders ----

recorder::recorder(const config& cfg, int type, const rmc_video_file_render_info& info)
    : pin_root(cfg, type), info_(info) {
  // strnlen stops at a terminator or at the given length, whichever comes first: length 10 with
  // the terminated text a.avi keeps 5 characters.
  if (info.file_name_length > 0 && info.file_name) {
    file_.assign(info.file_name, strnlen(info.file_name, static_cast<size_t>(info.file_name_length)));
  }
  info_.file_name = nullptr;  // the caller's text is not kept
}

recorder::~recorder() { RMCV_INFO("%s", "enter"); }

rmc_error_code recorder::start_me() {
  RMCV_INFO("ch()=%d", channel_);
  // A length of 0 means no file: the start succeeds without recording, and stop_me() applies the
  // same test so that it stops nothing.
  if (info_.file_name_length == 0) return rmc_error_none;
  IKCoreVideo::CodecInst codec{};
  rmccodec_to_voxcodec(info_.codec, codec);
  if (type_ == kFileRendering) {
    if (engine_->StartRecording(channel_, file_.c_str(), &codec) != 0) {
      RMCV_RAISE("StartRecording failed ch=%d, lasterr=%d", channel_, engine_->LastError());
    }
    RMCV_INFO("StartRecording success ch=%d", channel_);
  } else {
    if (engine_->StartRecordingCamera(file_.c_str(), &codec) != 0) {
      RMCV_RAISE("StartRecordingCamera failed lasterr=%d", engine_->LastError());
    }
    RMCV_INFO("%s", "StartRecordingCamera success");
  }
  recording_ = true;
  return rmc_error_none;
}

bool recorder::stop_me() {
  if (!stats_) RMCV_ERROR("%s", "system is not initilised");
  if (info_.file_name_length == 0) return true;
  // Cleared before the engine call, so if that raises, withdraw() will not try the stop again.
  recording_ = false;
  if (type_ == kFileRendering) {
    if (engine_->StopRecording(channel_) != 0) {
      RMCV_RAISE("StopRecording failed ch=%d, lasterr=%d", channel_, engine_->LastError());
    }
  } else if (engine_->StopRecordingCamera() != 0) {
    RMCV_RAISE("StopRecordingCamera failed lasterr=%d", engine_->LastError());
  }
  return true;
}

void recorder::withdraw() {
  if (!recording_ || !engine_) return;
  recording_ = false;
  if (type_ == kFileRendering) {
    engine_->StopRecording(channel_);
  } else {
    engine_->StopRecordingCamera();
  }
}

}  // namespace rmc_video::pin
