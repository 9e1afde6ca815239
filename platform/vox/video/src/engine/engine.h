// The engine: channels by number, one camera shared by every sending channel
// and the local renderer, and a step that captures pictures and runs timers
// (a thread of its own in real time, the media clock's steps otherwise).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/camera.h"
#include "engine/channel.h"
#include "engine/gated.h"
#include "engine/recorder.h"
#include "engine/render.h"
#include "vox/video_engine.h"

namespace vox::video {

class Engine final : public VoxVideoEngine {
 public:
  Engine();
  ~Engine() override;

  int VoxVideo_Init(int, int, int, int) override;
  int VoxVideo_GetVersion(char* buffer, int length) override;
  int VoxVideo_SetPhoneBuild(int) override { return 0; }
  int VoxVideo_EnableFrameUpScaling(int) override { return 0; }
  int VoxVideo_InitThreadContext() override { return 0; }
  int VoxVideo_LastError() override;
  int VoxVideo_SetTraceFilter(unsigned int filter) override;
  int VoxVideo_SetDebugTraceFileName(const char* path) override;
  int VoxVideo_SetTraceCallback(VoxTraceCallback* callback) override;
  int VoxVideo_Terminate() override;
  int VoxVideo_Run() override;
  int VoxVideo_Stop() override;

  int VoxVideo_CreateChannel(int audioChannel) override;
  int VoxVideo_DeleteChannel(int channel) override;

  int VoxVideo_SetVoiceEngine(void* voiceEngine) override;
  int VoxVideo_SetAudioChannel(int videoChannel, int audioChannel) override;
  int VoxVideo_StartRecording(int channel, const char* file, const VoxVideo_CodecInst* codec, int, int) override;
  int VoxVideo_StopRecording(int channel) override;
  int VoxVideo_StartRecordingCamera(const char* file, const VoxVideo_CodecInst* codec, int) override;
  int VoxVideo_StopRecordingCamera() override;

  int VoxVideo_GetNofCodecs() override;
  int VoxVideo_GetCodec(int index, VoxVideo_CodecInst& codec) override;
  int VoxVideo_SetSendCodec(int channel, const VoxVideo_CodecInst& codec, int) override;
  int VoxVideo_GetSendCodec(int channel, VoxVideo_CodecInst& codec) override;
  int VoxVideo_SetReceiveCodec(int channel, const VoxVideo_CodecInst& codec, int) override;
  int VoxVideo_GetReceiveCodec(int channel, VoxVideo_CodecInst& codec) override;

  int VoxVideo_GetCaptureDevice(int index, char* uniqueId, int uniqueIdLength, char* name, int nameLength) override;
  int VoxVideo_SetCaptureDevice(int index, int) override;
  int VoxVideo_SetCaptureDevice(const char* uniqueId, int length) override;
  int VoxVideo_GetCaptureCapabilities(int index, VoxVideo_CaptureCapability& capability) override;
  int VoxVideo_MirrorLocalPreview(bool mirror) override;
  int VoxVideo_SetDeviceRotation(int rotation) override;
  int VoxVideo_IncomingCapturedFrame(int videoType, unsigned char* buffer, int width, int height, int, int) override;

  int VoxVideo_SetMTU(int channel, int mtu) override;
  int VoxVideo_StartSend(int channel) override;
  int VoxVideo_StopSend(int channel) override;
  int VoxVideo_StartRender(int channel) override;
  int VoxVideo_StopRender(int channel) override;
  int VoxVideo_SetSendTransport(int channel, Vox_transport* transport) override;
  int VoxVideo_ReceivedRTPPacket(int channel, const void* data, int length) override;
  int VoxVideo_ReceivedRTCPPacket(int channel, const void* data, int length) override;

  int VoxVideo_EnableRTCP(int channel, int on) override;
  int VoxVideo_EnablePLI(int channel, int on) override;
  int VoxVideo_EnableNACK(int channel, int on) override;
  int VoxVideo_EnableTMMBR(int channel, int on) override;
  int VoxVideo_RTCPStat(int channel, VoxVideo_CallStatistics& stats, VoxVideo_CallStatistics* peer) override;
  int VoxVideo_GetFrameStatistics(int channel, VoxVideo_FrameStatistics& stats) override;

  int VoxVideo_SetCallback(VoxVideoCallback* callback) override;
  int VoxVideo_SetChannelCallback(int channel, VoxVideoChannelCallback* callback) override;
  int VoxVideo_RegisterRenderCallback(int channel, VoxEffectFilter* filter) override;
  int VoxVideo_RegisterCaptureCallback(VoxEffectFilter* filter) override;
  int VoxVideo_EnableBrightnessAlarm(int on) override;

  int VoxVideo_AddLocalRenderer(void* hWnd) override;
  int VoxVideo_AddLocalRenderer(int format, VoxVideoRenderCallback* callback) override;
  int VoxVideo_AddRemoteRenderer(int channel, void* hWnd) override;
  int VoxVideo_AddRemoteRenderer(int channel, int format, VoxVideoRenderCallback* callback, int, int) override;

  // Captures what is due and runs the timers up to nowMs of the manual clock
  // (a step) or of the real one (the worker); nothing when that clock is no
  // longer the process's.
  void advanceTo(int64_t nowMs, bool manual);

 private:
  std::shared_ptr<VideoChannel> channel(int id);
  // One trace line to the callback and the file, when the filter lets its level pass.
  void trace(unsigned level, const std::string& text);
  int setLocalRenderer(std::shared_ptr<RenderTarget> target);
  void capture(double atMs);
  void processPicture(Picture& picture);
  void engineTick(int64_t nowMs);
  void startWorker();
  void stopWorker();
  // Replaces the camera in use (stepMutex_ held), keeping the count of open cameras.
  void replaceCamera(std::unique_ptr<Camera> camera);

  std::recursive_mutex apiMutex_;  // serialises configuration calls
  std::mutex mutex_;               // the state below
  bool initialized_ = false;
  bool running_ = false;
  std::map<int, std::shared_ptr<VideoChannel>> channels_;
  int nextChannel_ = 0;

  std::string cameraId_;
  std::unique_ptr<Recorder> cameraRecorder_;  // under stepMutex_
  void* voiceEngine_ = nullptr;
  std::shared_ptr<LipSyncSource> lipSync_;
  std::unique_ptr<Camera> camera_;  // used by the step only, replaced while it is stopped
  std::mutex stepMutex_;            // one step at a time; held while the camera is used
  int rotation_ = 0;
  bool mirror_ = false;
  bool brightnessAlarm_ = false;
  double nextCaptureMs_ = -1;
  int64_t nextSecondMs_ = -1;
  int64_t lastPictureMs_ = -1;
  int capturedThisSecond_ = 0;
  bool noPictureRaised_ = false;
  bool darkRaised_ = false;    // the last picture was dark
  bool darkReported_ = false;
  bool overuseRaised_ = false;
  int64_t encodeMsThisSecond_ = 0;

  GatedSlot<VoxVideoCallback> callback_;
  GatedSlot<VoxEffectFilter> captureFilter_;
  GatedSlot<VoxTraceCallback> trace_;
  unsigned traceFilter_ = 0xFFFF;
  std::string traceFile_;
  std::mutex traceFileMutex_;
  std::shared_ptr<RenderTarget> local_;
  std::shared_ptr<core::CallGate> localGate_ = std::make_shared<core::CallGate>();
  Picture captured_;
  Picture rotated_;
  // The channels a picture or a tick goes to (under stepMutex_), emptied
  // after use but keeping their room, so a step allocates nothing.
  std::vector<std::shared_ptr<VideoChannel>> pictureChannels_;
  std::vector<std::shared_ptr<VideoChannel>> tickChannels_;
  Picture mirrored_;

  std::thread worker_;
  std::condition_variable workerCv_;
  bool workerStop_ = false;
  bool scheduleOnManualClock_ = false;  // the clock nextCaptureMs_ and nextSecondMs_ count on
};

}  // namespace vox::video
