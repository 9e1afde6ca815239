// The one implementation of IKCoreVideo::Engine over the video engine kit:
// converts records, keeps the adapters the kit calls back through (per
// channel, shared, so that one the kit is inside outlives its replacement),
// shares one camera among its users and serialises the state-changing
// operations under one recursive lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapters.h"
#include "core_video/core_video.h"
#include "vox/video_engine.h"

namespace cv::KCoreVideo {

// Interface record to kit record and back (names and parameters bounded and
// terminated; exactly configParameterSize parameter bytes).
void corevideo_to_vox_codec(const IKCoreVideo::CodecInst& in, VoxVideo_CodecInst& out);
void vox_to_corevideo_codec(const VoxVideo_CodecInst& in, IKCoreVideo::CodecInst& out);

class engine_impl final : public IKCoreVideo::Engine {
 public:
  // Raises "GetNewVideoEngine falied" for a null kit, "video Init() falied"
  // when the kit does not start. The kit engine is not owned.
  explicit engine_impl(VoxVideoEngine* kit);
  ~engine_impl() override;

  int LastError() override;
  int InitThreadContext() override;
  int SetTraceCallback(IKCoreVideo::TraceCallback* cb) override;
  int CreateChannel(int audioChannel) override;
  int DeleteChannel(int channel) override;
  int GetCodec(int index, IKCoreVideo::CodecInst* codec) override;
  int GetNofCodecs() override;
  int SetSendCodec(int channel, IKCoreVideo::CodecInst* codec, bool flag) override;
  int GetSendCodec(int channel, IKCoreVideo::CodecInst* codec) override;
  int SetReceiveCodec(int channel, IKCoreVideo::CodecInst* codec) override;
  int GetReceiveCodec(int channel, IKCoreVideo::CodecInst* codec) override;
  int GetCaptureDevice(int index, char* first, int firstLength, char* second, int secondLength) override;
  int SetCaptureDevice(const char* name, int length) override;
  int GetCaptureCapabilities(int index, IKCoreVideo::CameraCapability* capability) override;
  int GetCaptureCapabilities(const char* device, int a, int b, IKCoreVideo::CameraCapability* capability) override;
  int StartRecording(int channel, const char* file, IKCoreVideo::CodecInst* codec) override;
  int StopRecording(int channel) override;
  int StartRecordingCamera(const char* file, IKCoreVideo::CodecInst* codec) override;
  int StopRecordingCamera() override;
  int StartRender(int channel) override;
  int StartSend(int channel) override;
  int StopRender(int channel) override;
  int StopSend(int channel) override;
  int GetFrameStatistics(int channel, IKCoreVideo::FrameStatistics* stats) override;
  int EnableRTCP(int channel, int mode) override;
  int RTCPStat(int channel, IKCoreVideo::CallStatistics* stats) override;
  int SetSendTransport(int channel, IKCoreVideo::Transport* transport) override;
  int ReceivedRTPPacket(int channel, const void* data, int length) override;
  int ReceivedRTCPPacket(int channel, const void* data, int length) override;
  int SetCallback(IKCoreVideo::Callback* cb) override;
  int SetChannelCallback(int channel, IKCoreVideo::ChannelCallback* cb) override;
  int RegisterRenderCallback(int channel, IKCoreVideo::RenderFilter* filter) override;
  int RegisterCaptureCallback(IKCoreVideo::CaptureFilter* filter) override;
  int EnableBrightnessAlarm(bool on) override;
  int SetVoiceEngine(void* voiceEngine) override;
  int SetAudioChannel(int videoChannel, int audioChannel) override;
  int Run() override;
  int Stop() override;
  int AddLocalRenderer(IKCoreVideo::RectInfo& info) override;
  int AddRemoteRenderer(int channel, IKCoreVideo::RectInfo& info) override;
  int AddLocalRenderer(IKCoreVideo::RenderCallbackInfo& info) override;
  int AddRemoteRenderer(int channel, IKCoreVideo::RenderCallbackInfo& info) override;
  int RemoveLocalRenderer() override;
  int RemoveRemoteRenderer(int channel) override;
  int OnPaint(void* context) override;
  int OnSize(void* context) override;
  int OnDisplayMode() override;
  int Reserved() override { return 0; }
  int EnableMixingRender(bool on) override;
  int IncomingCapturedFrame(IKCoreVideo::VideoType type, unsigned char* buffer, int width, int height) override;
  int GetSnapshotCamera(IKCoreVideo::VideoPicture& picture) override;
  int GetSnapshot(int channel, IKCoreVideo::VideoPicture& picture) override;
  int FreePicture(const IKCoreVideo::VideoPicture& picture) override;
  void SetDeviceRotation(IKCoreVideo::DeviceRotation rotation) override;
  void SetMirrorLocalVideo(bool mirror) override;

 private:
  int Init();
  void Terminate();
  // Replaces a channel's adapter in `registry` through the kit operation `set`.
  template <class Adapter, class Object, class Set>
  int replace_channel_adapter(std::map<int, std::shared_ptr<Adapter>>& registry, int channel, Object* object,
                              Set set, bool null_result_from_removal);

  std::map<int, std::shared_ptr<core_video_renderer>> renderers_;
  std::map<int, std::shared_ptr<core_video_channel_callback>> channel_callbacks_;
  std::map<int, std::shared_ptr<core_video_render_filter>> render_filters_;
  std::map<int, std::shared_ptr<core_video_transport>> transports_;
  std::unique_ptr<core_video_trace_callback> trace_;
  std::unique_ptr<core_video_callback> callback_;
  std::unique_ptr<core_video_capture_filter> capture_filter_;
  std::shared_ptr<core_video_renderer> local_renderer_;
  VoxVideoEngine* kit_;
  bool running_ = false;
  std::recursive_mutex lock_;
  std::string capture_device_;
  int capture_users_ = 0;
  void* voice_engine_ = nullptr;
};

}  // namespace cv::KCoreVideo
