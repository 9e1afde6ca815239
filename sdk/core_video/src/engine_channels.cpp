// Channels, transport, RTCP and the per-channel and single adapters.
#include "common.h"
#include "engine_impl.h"
#include "kcl/settings.h"

namespace cv::KCoreVideo {

int engine_impl::CreateChannel(int audioChannel) {
  CV_ENTER();
  return kit_->VoxVideo_CreateChannel(audioChannel);
}

int engine_impl::DeleteChannel(int channel) {
  CV_ENTER();
  // The kit lets go of the channel before the erasing starts, because until then it may still call
  // through the adapters' raw pointers.
  const int result = kit_->VoxVideo_DeleteChannel(channel);
  // The kit calls nothing of a deleted channel: its adapters can go.
  std::lock_guard guard(lock_);
  // Erasing a channel that has no entry does nothing, so a channel that never had some of these
  // adapters needs no special case.
  renderers_.erase(channel);
  channel_callbacks_.erase(channel);
  render_filters_.erase(channel);
  transports_.erase(channel);
  return result;
}

int engine_impl::StartRender(int channel) {
  CV_ENTER();
  return kit_->VoxVideo_StartRender(channel);
}

int engine_impl::StopRender(int channel) {
  CV_ENTER();
  return kit_->VoxVideo_StopRender(channel);
}

// The MTU setting is read at each start, so a changed value takes effect the next time sending
// starts, not on a stream already running. It is given to the kit before StartSend so that the
// first packets already keep to it.
int engine_impl::StartSend(int channel) {
  CV_ENTER();
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  int mtu = 1200;
  kcl::settings::read_int(s, "CoreVideoMtuSize", mtu, 1200);
  kcl::settings::close_section(s);
  kit_->VoxVideo_SetMTU(channel, mtu);
  return kit_->VoxVideo_StartSend(channel);
}

int engine_impl::StopSend(int channel) {
  CV_ENTER();
  return kit_->VoxVideo_StopSend(channel);
}

int engine_impl::GetFrameStatistics(int channel, IKCoreVideo::FrameStatistics* stats) {
  CV_ENTER();
  VoxVideo_FrameStatistics kit;
  const int result = kit_->VoxVideo_GetFrameStatistics(channel, kit);
  // A null stats is accepted and still returns the kit's result; on failure the caller's record is
  // left as it was. The list below fills by position, so its order must follow the field order of
  // FrameStatistics.
  if (result == 0 && stats) {
    *stats = {kit.sentKeyFrames,    kit.sentDeltaFrames,  kit.receivedKeyFrames, kit.receivedDeltaFrames,
              kit.zeroEncodeFrames, kit.zeroDecodeFrames, kit.errorDecodeFrames};
  }
  return result;
}

// All four switches are tried even when an earlier one fails. The results are OR-ed, so 0 means
// that all succeeded, while a non-zero value is a mix and not a usable error code: results 1 and 2
// would give 3.
int engine_impl::EnableRTCP(int channel, int mode) {
  CV_ENTER();
  const int on = mode != 0 ? 1 : 0;
  int rtcp = kit_->VoxVideo_EnableRTCP(channel, on);
  // RTCP already on is what was asked for.
  if (rtcp != 0 && kit_->VoxVideo_LastError() == kVoxVideoErrRtcpAlreadyOn) rtcp = 0;
  const int pli = kit_->VoxVideo_EnablePLI(channel, on);
  const int nack = kit_->VoxVideo_EnableNACK(channel, on);
  const int tmmbr = kit_->VoxVideo_EnableTMMBR(channel, on);
  return rtcp | pli | nack | tmmbr;
}

int engine_impl::RTCPStat(int channel, IKCoreVideo::CallStatistics* stats) {
  CV_ENTER();
  VoxVideo_CallStatistics own, peer;
  // The kit fills two records, but just the first reaches the caller; the peer's is dropped.
  const int result = kit_->VoxVideo_RTCPStat(channel, own, &peer);
  if (result == 0 && stats) {
    *stats = {own.fractionLost, own.cumulativeLost, own.extendedMax,   own.jitter,         own.rttMs,
              own.bytesSent,    own.packetsSent,    own.bytesReceived, own.packetsReceived};
  }
  return result;
}

// Runs once per packet, so a CV_ENTER here, as in the other operations, would add a debug line for
// each one.
int engine_impl::ReceivedRTPPacket(int channel, const void* data, int length) {
  return kit_->VoxVideo_ReceivedRTPPacket(channel, data, length);
}

int engine_impl::ReceivedRTCPPacket(int channel, const void* data, int length) {
  return kit_->VoxVideo_ReceivedRTCPPacket(channel, data, length);
}

// Swaps a channel's adapter in a fixed order under the lock: the kit is first told to forget the
// old one, then the old one is destroyed, then the new one is made and registered. Erasing first
// would leave the kit holding a dangling pointer.
template <class Adapter, class Object, class Set>
int engine_impl::replace_channel_adapter(std::map<int, std::shared_ptr<Adapter>>& registry, int channel,
                                         Object* object, Set set, bool null_result_from_removal) {
  std::lock_guard guard(lock_);
  // Stays -1 when the channel had no adapter, so removing nothing reports failure where the
  // removal's result is returned.
  int removal = -1;
  if (auto it = registry.find(channel); it != registry.end()) {
    removal = set(channel, nullptr);
    registry.erase(it);
  }
  // For null, SetSendTransport returns the kit's own removal result, 0 on success, while the other
  // two callers return -1 even after a removal that worked.
  if (!object) return null_result_from_removal ? removal : -1;
  auto adapter = std::make_shared<Adapter>(object);
  const int result = set(channel, adapter.get());
  // Kept only if the kit accepted it; otherwise the adapter dies on return and the channel is left
  // with none, as the old one is already gone.
  if (result == 0) registry[channel] = std::move(adapter);
  return result;
}

int engine_impl::SetSendTransport(int channel, IKCoreVideo::Transport* transport) {
  CV_ENTER();
  return replace_channel_adapter(
      transports_, channel, transport,
      [this](int ch, Vox_transport* t) { return kit_->VoxVideo_SetSendTransport(ch, t); }, true);
}

int engine_impl::SetChannelCallback(int channel, IKCoreVideo::ChannelCallback* cb) {
  CV_ENTER();
  return replace_channel_adapter(
      channel_callbacks_, channel, cb,
      [this](int ch, VoxVideoChannelCallback* c) { return kit_->VoxVideo_SetChannelCallback(ch, c); }, false);
}

int engine_impl::RegisterRenderCallback(int channel, IKCoreVideo::RenderFilter* filter) {
  CV_ENTER();
  return replace_channel_adapter(
      render_filters_, channel, filter,
      [this](int ch, VoxEffectFilter* f) { return kit_->VoxVideo_RegisterRenderCallback(ch, f); }, false);
}

// The single adapters are replaced under the lock too: the kit calls nothing
// of the old one once its removal returns.
int engine_impl::SetCallback(IKCoreVideo::Callback* cb) {
  CV_ENTER();
  std::lock_guard guard(lock_);
  if (callback_) {
    kit_->VoxVideo_SetCallback(nullptr);
    callback_.reset();
  }
  // Null only removes, and answers -1 whether or not a callback was set.
  if (!cb) return -1;
  // Stored before the kit sees it, so the pointer handed over already has an owner. It stays held
  // even when the kit refuses it, unlike the per-channel adapters, and the next call detaches it.
  callback_ = std::make_unique<core_video_callback>(cb);
  return kit_->VoxVideo_SetCallback(callback_.get());
}

int engine_impl::RegisterCaptureCallback(IKCoreVideo::CaptureFilter* filter) {
  CV_ENTER();
  std::lock_guard guard(lock_);
  // Same order as SetCallback: detach from the kit, then destroy, then build the replacement.
  if (capture_filter_) {
    kit_->VoxVideo_RegisterCaptureCallback(nullptr);
    capture_filter_.reset();
  }
  if (!filter) return -1;
  capture_filter_ = std::make_unique<core_video_capture_filter>(filter);
  return kit_->VoxVideo_RegisterCaptureCallback(capture_filter_.get());
}

int engine_impl::EnableBrightnessAlarm(bool on) {
  CV_ENTER();
  return kit_->VoxVideo_EnableBrightnessAlarm(on ? 1 : 0);
}

int engine_impl::SetVoiceEngine(void* voiceEngine) {
  CV_ENTER();
  std::lock_guard guard(lock_);
  // Setting the same engine again succeeds without reaching the kit.
  if (voiceEngine == voice_engine_) return 0;
  if (const int r = kit_->VoxVideo_SetVoiceEngine(voiceEngine); r != 0) return r;
  // Remembered only after the kit accepts it, so a failed call can be repeated with the same
  // pointer and is not taken for a repeat.
  voice_engine_ = voiceEngine;
  return 0;
}

int engine_impl::SetAudioChannel(int videoChannel, int audioChannel) {
  CV_ENTER();
  return kit_->VoxVideo_SetAudioChannel(videoChannel, audioChannel);
}

int engine_impl::IncomingCapturedFrame(IKCoreVideo::VideoType type, unsigned char* buffer, int width, int height) {
  CV_ENTER();
  return kit_->VoxVideo_IncomingCapturedFrame(type, buffer, width, height, 0, 0);
}

}  // namespace cv::KCoreVideo
