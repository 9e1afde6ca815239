// The SDK's video engine interface and its one process-wide engine.
//
// Everything video in the SDK reaches the video engine kit through
// IKCoreVideo::Engine: channels, codecs, cameras, transports, renderers,
// recording and RTCP. Operations return 0 on success and -1 (or the kit's own
// non-zero result) on failure; LastError then gives the kit's error code.
// The callback interfaces below are what the kit calls back on its own
// threads; an object handed in must stay valid until its registration is
// removed (once the removing call returns, no call reaches it any more).
#pragma once

#include <cstdint>

namespace IKCoreVideo {

struct CodecInst {
  uint8_t plType = 0;
  char plName[32] = {};
  int32_t bitRate = 0;
  int32_t maxBitRate = 0;
  uint8_t option = 0;
  uint8_t frameRate = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  int8_t quality = 0;
  int8_t codecSpecific = 0;
  uint8_t configParameterSize = 0;
  uint8_t configParameters[64] = {};
};

struct CallStatistics {
  uint16_t fraction_lost = 0;
  uint32_t cum_lost = 0;
  uint32_t ext_max = 0;
  uint32_t jitter = 0;
  uint32_t RTT = 0;
  uint32_t bytesSent = 0;
  uint32_t packetsSent = 0;
  uint32_t bytesReceived = 0;
  uint32_t packetsReceived = 0;
};

struct FrameStatistics {
  uint32_t sentKeyFrames = 0;
  uint32_t sentDeltaFrames = 0;
  uint32_t receivedKeyFrames = 0;
  uint32_t receivedDeltaFrames = 0;
  uint32_t zeroEncodeFrames = 0;
  uint32_t zeroDecodeFrames = 0;
  uint32_t errorDecodeFrames = 0;
};

struct CameraCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFps = 0;
  int32_t reserved = 0;
};

class RenderCallback;

// A view renderer: hWnd is the platform view (a vox::FrameBufferView*; one
// owned by shared pointers is held weakly by the engine); the placement
// fields are kept for the callers and not used by the engine.
struct RectInfo {
  void* hWnd = nullptr;
  int32_t zOrder = 0;
  float left = 0, top = 0, right = 1, bottom = 1;
};

// A callback renderer: pictures in `format` (rmc_video_pixel_format 1-12).
struct RenderCallbackInfo {
  int32_t format = 0;
  RenderCallback* callback = nullptr;
};

struct VideoPicture {
  uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t width = 0;
  int32_t height = 0;
};

enum VideoType : int32_t { kVideoI420 = 0 };
enum DeviceRotation : int32_t { kRotation0 = 0, kRotation90 = 1, kRotation180 = 2, kRotation270 = 3 };

class TraceCallback {
 public:
  virtual void Print(const char* text, int length) = 0;
  virtual ~TraceCallback() = default;
};

// Engine notifications: two alarms, the local frame rate and the no-picture
// alarm (raised true, cleared false).
class Callback {
 public:
  virtual void PerformanceAlarm(int value) = 0;
  virtual void BrightnessAlarm(int value) = 0;
  virtual void LocalFrameRate(int fps) = 0;
  virtual void NoPictureAlarm(int raised) = 0;
  virtual ~Callback() = default;
};

class ChannelCallback {
 public:
  virtual void IncomingRate(int channel, int frameRate, int bitRate) = 0;
  virtual void IncomingCodecChanged(int channel, int payloadType, int width, int height) = 0;
  virtual void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) = 0;
  virtual void CodecConfigParameters(int channel, const unsigned char* data, int length) = 0;
  virtual void RequestNewKeyFrame(int channel) = 0;
  virtual void SendRate(int channel, int frameRate, int bitRate) = 0;
  virtual ~ChannelCallback() = default;
};

class Transport {
 public:
  virtual int SendPacket(int channel, const void* data, int length) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
  virtual ~Transport() = default;
};

class RenderCallback {
 public:
  virtual int SizeChanged(unsigned int width, unsigned int height, unsigned int third) = 0;
  virtual int FrameDelivered(unsigned char* data, int length) = 0;
  virtual ~RenderCallback() = default;
};

class RenderFilter {
 public:
  virtual int Frame(int length, unsigned char* frame) = 0;
  virtual int Reserved() { return 0; }
  virtual ~RenderFilter() = default;
};

class CaptureFilter {
 public:
  virtual int Frame(int length, unsigned char* frame) = 0;
  virtual int Reserved() { return 0; }
  virtual ~CaptureFilter() = default;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual int LastError() = 0;
  virtual int InitThreadContext() = 0;
  virtual int SetTraceCallback(TraceCallback* cb) = 0;
  virtual int CreateChannel(int audioChannel) = 0;
  virtual int DeleteChannel(int channel) = 0;
  virtual int GetCodec(int index, CodecInst* codec) = 0;
  virtual int GetNofCodecs() = 0;
  virtual int SetSendCodec(int channel, CodecInst* codec, bool flag) = 0;
  virtual int GetSendCodec(int channel, CodecInst* codec) = 0;
  virtual int SetReceiveCodec(int channel, CodecInst* codec) = 0;
  virtual int GetReceiveCodec(int channel, CodecInst* codec) = 0;
  // Fills `first` with the camera's unique id and `second` with its display name.
  virtual int GetCaptureDevice(int index, char* first, int firstLength, char* second, int secondLength) = 0;
  // One camera for every user: the same name counts one more user, null
  // gives one back; another camera is refused while the current one has users.
  virtual int SetCaptureDevice(const char* name, int length) = 0;
  virtual int GetCaptureCapabilities(int index, CameraCapability* capability) = 0;
  virtual int GetCaptureCapabilities(const char* device, int a, int b, CameraCapability* capability) = 0;
  virtual int StartRecording(int channel, const char* file, CodecInst* codec) = 0;
  virtual int StopRecording(int channel) = 0;
  virtual int StartRecordingCamera(const char* file, CodecInst* codec) = 0;
  virtual int StopRecordingCamera() = 0;
  virtual int StartRender(int channel) = 0;
  virtual int StartSend(int channel) = 0;
  virtual int StopRender(int channel) = 0;
  virtual int StopSend(int channel) = 0;
  virtual int GetFrameStatistics(int channel, FrameStatistics* stats) = 0;
  // mode non-zero switches RTCP with PLI, NACK and TMMBR on, 0 switches them off.
  virtual int EnableRTCP(int channel, int mode) = 0;
  virtual int RTCPStat(int channel, CallStatistics* stats) = 0;
  virtual int SetSendTransport(int channel, Transport* transport) = 0;
  virtual int ReceivedRTPPacket(int channel, const void* data, int length) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, int length) = 0;
  virtual int SetCallback(Callback* cb) = 0;
  virtual int SetChannelCallback(int channel, ChannelCallback* cb) = 0;
  virtual int RegisterRenderCallback(int channel, RenderFilter* filter) = 0;
  virtual int RegisterCaptureCallback(CaptureFilter* filter) = 0;
  virtual int EnableBrightnessAlarm(bool on) = 0;
  virtual int SetVoiceEngine(void* voiceEngine) = 0;
  virtual int SetAudioChannel(int videoChannel, int audioChannel) = 0;
  virtual int Run() = 0;
  virtual int Stop() = 0;
  virtual int AddLocalRenderer(RectInfo& info) = 0;
  virtual int AddRemoteRenderer(int channel, RectInfo& info) = 0;
  virtual int AddLocalRenderer(RenderCallbackInfo& info) = 0;
  virtual int AddRemoteRenderer(int channel, RenderCallbackInfo& info) = 0;
  virtual int RemoveLocalRenderer() = 0;
  virtual int RemoveRemoteRenderer(int channel) = 0;
  virtual int OnPaint(void* context) = 0;
  virtual int OnSize(void* context) = 0;
  virtual int OnDisplayMode() = 0;
  virtual int Reserved() = 0;
  virtual int EnableMixingRender(bool on) = 0;
  virtual int IncomingCapturedFrame(VideoType type, unsigned char* buffer, int width, int height) = 0;
  virtual int GetSnapshotCamera(VideoPicture& picture) = 0;
  virtual int GetSnapshot(int channel, VideoPicture& picture) = 0;
  virtual int FreePicture(const VideoPicture& picture) = 0;
  virtual void SetDeviceRotation(DeviceRotation rotation) = 0;
  virtual void SetMirrorLocalVideo(bool mirror) = 0;
};

}  // namespace IKCoreVideo

// The process's engine, created on first use (raising kcl::exception when the
// kit cannot be made or initialised) and kept to the end of the process; each
// call counts one reference.
IKCoreVideo::Engine* GetKCoreVideoEngine();
// Gives one reference back; the engine itself stays.
void DeleteKCoreVideoEngine(IKCoreVideo::Engine* engine);
