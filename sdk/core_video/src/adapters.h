// The objects the kit calls back through: each holds a plain pointer to the
// SDK object it serves (never owning it) and forwards the kit's calls.
#pragma once

#include "core_video/core_video.h"
#include "vox/video_engine.h"

namespace cv::KCoreVideo {

// Kit trace lines: to the held callback, or else into the SDK log without
// the kit's periodic CPU-load lines and its "API call not supported" lines.
class core_video_trace_callback final : public VoxTraceCallback {
 public:
  explicit core_video_trace_callback(IKCoreVideo::TraceCallback* cb) : cb_(cb) {}
  ~core_video_trace_callback() override = default;
  void Print(int level, const char* text, int length) override;

 private:
  // Null is a valid value here and selects the SDK log; the adapters that dereference their
  // pointer untested have no such fallback.
  IKCoreVideo::TraceCallback* cb_;
};

// Forwards without testing the pointer, so it must be built over a non-null callback.
// engine_impl::SetCallback keeps that rule by returning before construction when it is given null.
class core_video_callback final : public VoxVideoCallback {
 public:
  explicit core_video_callback(IKCoreVideo::Callback* cb) : cb_(cb) {}
  ~core_video_callback() override = default;
  void PerformanceAlarm(int v) override { cb_->PerformanceAlarm(v); }
  void BrightnessAlarm(int v) override { cb_->BrightnessAlarm(v); }
  void LocalFrameRate(int fps) override { cb_->LocalFrameRate(fps); }
  // IKCoreVideo::Callback has no counterpart for this notification, so the value is dropped here.
  void Reserved(int) override {}
  void NoPictureAlarm(int raised) override { cb_->NoPictureAlarm(raised); }

 private:
  IKCoreVideo::Callback* cb_;
};

// One of these serves one channel's registration, yet the channel number still travels with each
// call, so a single SDK object may be registered for several channels and tell them apart. Bit
// rates pass through as the kit's kbps figures, unconverted.
class core_video_channel_callback final : public VoxVideoChannelCallback {
 public:
  explicit core_video_channel_callback(IKCoreVideo::ChannelCallback* cb) : cb_(cb) {}
  ~core_video_channel_callback() override = default;
  void IncomingRate(int ch, int fps, int kbps) override { cb_->IncomingRate(ch, fps, kbps); }
  void IncomingCodecChanged(int ch, int pt, int w, int h) override { cb_->IncomingCodecChanged(ch, pt, w, h); }
  void IncomingCSRCChanged(int ch, unsigned int csrc, bool added) override {
    cb_->IncomingCSRCChanged(ch, csrc, added);
  }
  void RequestNewKeyFrame(int ch) override { cb_->RequestNewKeyFrame(ch); }
  void SendRate(int ch, int fps, int kbps) override { cb_->SendRate(ch, fps, kbps); }

 private:
  IKCoreVideo::ChannelCallback* cb_;
};

// Carries outgoing packets from the kit to the SDK user's transport. The data pointer is passed on
// without a copy, and the transport's return value goes back to the kit unchanged, so the kit sees
// the user's own send result.
class core_video_transport final : public Vox_transport {
 public:
  explicit core_video_transport(IKCoreVideo::Transport* t) : t_(t) {}
  ~core_video_transport() override = default;
  int SendPacket(int ch, const void* data, int len) override { return t_->SendPacket(ch, data, len); }
  int SendRTCPPacket(int ch, const void* data, int len) override { return t_->SendRTCPPacket(ch, data, len); }

 private:
  IKCoreVideo::Transport* t_;
};

// A renderer; view renderers have no callback and answer 0.
class core_video_renderer final : public VoxVideoRenderCallback {
 public:
  explicit core_video_renderer(IKCoreVideo::RenderCallback* cb) : cb_(cb) {}
  ~core_video_renderer() override = default;
  int SizeChanged(unsigned int w, unsigned int h, unsigned int third) override {
    return cb_ ? cb_->SizeChanged(w, h, third) : 0;
  }
  int FrameDelivered(unsigned char* data, int length) override { return cb_ ? cb_->FrameDelivered(data, length) : 0; }
  // Tells a callback renderer from a view renderer, since both are held as this one type and
  // differ just in whether the pointer is null.
  bool has_callback() const { return cb_ != nullptr; }

 private:
  IKCoreVideo::RenderCallback* cb_;
};

// The frame is handed over as a writable pointer to the kit's own buffer, so a filter can alter
// the picture in place. Frame's result becomes Transform's result.
class core_video_render_filter final : public VoxEffectFilter {
 public:
  explicit core_video_render_filter(IKCoreVideo::RenderFilter* f) : f_(f) {}
  ~core_video_render_filter() override = default;
  int Transform(int length, unsigned char* frame) override { return f_->Frame(length, frame); }

 private:
  IKCoreVideo::RenderFilter* f_;
};

// Works like the render filter but belongs to no channel: the engine holds a single one for
// captured pictures, where render filters are kept per channel.
class core_video_capture_filter final : public VoxEffectFilter {
 public:
  explicit core_video_capture_filter(IKCoreVideo::CaptureFilter* f) : f_(f) {}
  ~core_video_capture_filter() override = default;
  int Transform(int length, unsigned char* frame) override { return f_->Frame(length, frame); }

 private:
  IKCoreVideo::CaptureFilter* f_;
};

}  // namespace cv::KCoreVideo
