// The video engine: cameras, VP8 ("LSVX"), H.264, H.263 and raw I420 codecs,
// RTP and RTCP with feedback through the user's transport, and rendering to
// callbacks or frame-buffer views.
//
//   VoxVideoEngine* e = GetNewVideoEngine(6);
//   e->VoxVideo_Init(0, 0, 0, 0);
//   int ch = e->VoxVideo_CreateChannel(-1);
//   e->VoxVideo_SetSendTransport(ch, &transport);
//   e->VoxVideo_SetCaptureDevice("synthetic:0", 11);
//   e->VoxVideo_StartSend(ch); e->VoxVideo_Run();
//   ...
//   DeleteVideoEngine(e);
//
// A failed call returns -1 and sets the calling thread's last error
// (VoxVideo_LastError). Calls out (transport, callbacks, renderers, filters)
// run on the engine's threads outside its locks; once the call that removes
// such an object returns (SetSendTransport(ch, null), a Set...Callback or
// Register...Callback with null, a renderer removed, StopRender,
// DeleteChannel), no call to the old object is in flight or will come. A
// callback may not remove itself or delete its own channel.
//
// Pictures are captured at the camera's rate in real time or, while the
// process's fnd::ManualClock is installed, only as vox::StepEngines moves it
// (tests/fakes/media_clock does).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vox/vox_types.h"

// A codec as the engine lists it and as the user selects it.
struct VoxVideo_CodecInst {
  unsigned char plType = 0;
  char plName[32] = {};             // "LSVX" (VP8), "H264", "H263", "I420"
  int bitRate = 0;                  // start rate, kbit/s
  int maxBitRate = 0;               // kbit/s; 0 for no cap
  unsigned char frameRate = 0;
  unsigned short height = 0;
  unsigned short width = 0;
  signed char quality = 0;
  unsigned char option = 0;
  signed char codecSpecific = 0;
  unsigned char configParameterSize = 0;
  // Configuration text. A send codec "H264" whose text holds
  // "packetization-mode=0" goes in single NAL units only, its slices cut to
  // fit the packets; otherwise in mode 1 (FU-A for large NAL units).
  unsigned char configParameters[128] = {};
};

// RTCP figures of a channel (what we measured of the peer's stream, and our
// own counts).
struct VoxVideo_CallStatistics {
  unsigned short fractionLost = 0;  // /256, since the previous report
  unsigned int cumulativeLost = 0;
  unsigned int extendedMax = 0;
  unsigned int jitter = 0;          // RFC 3550 interarrival jitter, 90 kHz units
  unsigned int rttMs = 0;
  unsigned int bytesSent = 0;
  unsigned int packetsSent = 0;
  unsigned int bytesReceived = 0;
  unsigned int packetsReceived = 0;
};

// Frame counters of a channel.
struct VoxVideo_FrameStatistics {
  unsigned int sentKeyFrames = 0;
  unsigned int sentDeltaFrames = 0;
  unsigned int receivedKeyFrames = 0;
  unsigned int receivedDeltaFrames = 0;
  unsigned int zeroEncodeFrames = 0;   // pictures the encoder skipped
  unsigned int zeroDecodeFrames = 0;   // frames that gave no picture
  unsigned int errorDecodeFrames = 0;  // frames the decoder refused
};

// A camera's capture capability: width, height, frame rate, 0.
struct VoxVideo_CaptureCapability {
  int width = 0;
  int height = 0;
  int maxFps = 0;
  int reserved = 0;
};

// Trace levels (SetTraceFilter takes a mask of them).
enum VoxVideoTraceLevel {
  kVoxVideoTraceStateInfo = 0x0001,
  kVoxVideoTraceWarning = 0x0002,
  kVoxVideoTraceError = 0x0004,
  kVoxVideoTraceApiCall = 0x0010,
};

// Error numbers.
enum VoxVideoError {
  kVoxVideoErrNotInitialized = 12001,
  kVoxVideoErrInvalidChannel = 12002,
  kVoxVideoErrInvalidArgument = 12003,
  kVoxVideoErrCodecNotSupported = 12004,   // "codec not supported"
  kVoxVideoErrNoSuchCamera = 12005,
  kVoxVideoErrNoTransport = 12006,
  kVoxVideoErrCodecFailed = 12007,
  kVoxVideoErrQueueFull = 12008,
  kVoxVideoErrBadPacket = 12009,
  kVoxVideoErrNotSupported = 12010,
  kVoxVideoErrInjected = 12011,
  kVoxVideoErrRtcpAlreadyOn = 12090,
  kVoxVideoErrCannotRun = 12105,           // Run without a camera that opens
};

// Engine notifications, on the engine's process thread.
class VoxVideoCallback {
 public:
  virtual void PerformanceAlarm(int overused) = 0;   // encoding takes longer than a frame
  virtual void BrightnessAlarm(int dark) = 0;        // mean luma of the camera under 40
  virtual void LocalFrameRate(int fps) = 0;          // once a second while capturing
  virtual void Reserved(int) {}
  virtual void NoPictureAlarm(int raised) = 0;       // the camera gave nothing for 2 s, and cleared

 protected:
  virtual ~VoxVideoCallback() = default;
};

// Channel notifications, on the channel's threads.
class VoxVideoChannelCallback {
 public:
  virtual void IncomingRate(int channel, int frameRate, int bitRateKbps) = 0;
  virtual void IncomingCodecChanged(int channel, int payloadType, int width, int height) = 0;
  virtual void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) = 0;
  virtual void RequestNewKeyFrame(int channel) = 0;
  virtual void SendRate(int channel, int frameRate, int bitRateKbps) = 0;

 protected:
  virtual ~VoxVideoChannelCallback() = default;
};

// A picture consumer: SizeChanged(w, h, 0) before the first picture and on
// each change, then FrameDelivered with the converted picture.
class VoxVideoRenderCallback {
 public:
  virtual int SizeChanged(unsigned int width, unsigned int height, unsigned int reserved) = 0;
  virtual int FrameDelivered(unsigned char* buffer, int length) = 0;

 protected:
  virtual ~VoxVideoRenderCallback() = default;
};

// Sees every I420 picture (captured or decoded) and may change it in place.
class VoxEffectFilter {
 public:
  virtual int Transform(int length, unsigned char* frame) = 0;
  virtual int Reserved() { return 0; }

 protected:
  virtual ~VoxEffectFilter() = default;
};

// Renderer picture formats.
enum VoxVideoRenderFormat {
  kVoxRenderI420 = 1,
  kVoxRenderYV12 = 2,
  kVoxRenderYUY2 = 3,
  kVoxRenderUYVY = 4,
  kVoxRenderNV12 = 5,
  kVoxRenderNV21 = 6,
  kVoxRenderRGB24 = 7,    // memory R, G, B
  kVoxRenderRGB565 = 8,   // little-endian 16-bit words
  kVoxRenderARGB32 = 9,   // memory B, G, R, A
  kVoxRenderRGBA32 = 10,  // memory R, G, B, A
  kVoxRenderABGR32 = 11,  // memory A, B, G, R
  kVoxRenderBGR24 = 12,   // memory B, G, R
};

namespace vox {

// A view renderer's target: the engine scales each picture into argb
// (memory B, G, R, A per pixel, width x height) and counts up version.
// A view owned by a std::shared_ptr when it is handed to the engine is held
// weakly: once its owners let it go, pictures for it are dropped, so it may
// be freed while still attached. Any other view must stay valid until its
// renderer is removed.
struct FrameBufferView : std::enable_shared_from_this<FrameBufferView> {
  std::mutex mutex;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
  uint64_t version = 0;
  // Called on the delivering thread after each picture, outside the mutex
  // (set before the view is handed to the engine).
  std::function<void()> frameDelivered;
};

}  // namespace vox

class VoxVideoEngine {
 public:
  virtual int VoxVideo_Init(int, int, int, int) = 0;
  virtual int VoxVideo_GetVersion(char* buffer, int length) = 0;
  virtual int VoxVideo_SetPhoneBuild(int on) = 0;
  virtual int VoxVideo_EnableFrameUpScaling(int on) = 0;
  virtual int VoxVideo_InitThreadContext() = 0;
  virtual int VoxVideo_LastError() = 0;
  virtual int VoxVideo_SetTraceFilter(unsigned int filter) = 0;
  virtual int VoxVideo_SetDebugTraceFileName(const char* path) = 0;
  virtual int VoxVideo_SetTraceCallback(VoxTraceCallback* callback) = 0;
  virtual int VoxVideo_Terminate() = 0;
  virtual int VoxVideo_Run() = 0;
  virtual int VoxVideo_Stop() = 0;

  virtual int VoxVideo_CreateChannel(int audioChannel) = 0;
  virtual int VoxVideo_DeleteChannel(int channel) = 0;

  // Lip sync: voiceEngine is a VoxVoiceEngine*; once a video channel is
  // paired with one of its channels, each received picture waits until its
  // sender time (from both streams' sender reports) meets the audio playing.
  virtual int VoxVideo_SetVoiceEngine(void* voiceEngine) = 0;
  virtual int VoxVideo_SetAudioChannel(int videoChannel, int audioChannel) = 0;  // -1 unpairs

  // Recording: the channel's received pictures, or the camera's, re-encoded
  // with the record (null: VP8 352x288 at 30 fps, 300 kbit/s for a channel,
  // I420 at the camera's size for the camera) into IVF (LSVX), an Annex B
  // stream (H264), a raw stream (H263) or Y4M (I420).
  virtual int VoxVideo_StartRecording(int channel, const char* file, const VoxVideo_CodecInst* codec, int,
                                      int) = 0;
  virtual int VoxVideo_StopRecording(int channel) = 0;
  virtual int VoxVideo_StartRecordingCamera(const char* file, const VoxVideo_CodecInst* codec, int) = 0;
  virtual int VoxVideo_StopRecordingCamera() = 0;

  virtual int VoxVideo_GetNofCodecs() = 0;
  virtual int VoxVideo_GetCodec(int index, VoxVideo_CodecInst& codec) = 0;
  // Applies at the next picture, which is a key frame.
  virtual int VoxVideo_SetSendCodec(int channel, const VoxVideo_CodecInst& codec, int reserved) = 0;
  virtual int VoxVideo_GetSendCodec(int channel, VoxVideo_CodecInst& codec) = 0;
  virtual int VoxVideo_SetReceiveCodec(int channel, const VoxVideo_CodecInst& codec, int reserved) = 0;
  virtual int VoxVideo_GetReceiveCodec(int channel, VoxVideo_CodecInst& codec) = 0;

  // Camera index: 0 on success with the unique id and the display name.
  virtual int VoxVideo_GetCaptureDevice(int index, char* uniqueId, int uniqueIdLength, char* name,
                                        int nameLength) = 0;
  virtual int VoxVideo_SetCaptureDevice(int index, int reserved) = 0;
  virtual int VoxVideo_SetCaptureDevice(const char* uniqueId, int length) = 0;
  virtual int VoxVideo_GetCaptureCapabilities(int index, VoxVideo_CaptureCapability& capability) = 0;
  virtual int VoxVideo_MirrorLocalPreview(bool mirror) = 0;
  virtual int VoxVideo_SetDeviceRotation(int rotation) = 0;  // 0-3: 0, 90, 180, 270 degrees
  virtual int VoxVideo_IncomingCapturedFrame(int videoType, unsigned char* buffer, int width, int height, int,
                                             int) = 0;

  virtual int VoxVideo_SetMTU(int channel, int mtu) = 0;
  virtual int VoxVideo_StartSend(int channel) = 0;
  virtual int VoxVideo_StopSend(int channel) = 0;
  virtual int VoxVideo_StartRender(int channel) = 0;
  virtual int VoxVideo_StopRender(int channel) = 0;
  virtual int VoxVideo_SetSendTransport(int channel, Vox_transport* transport) = 0;
  virtual int VoxVideo_ReceivedRTPPacket(int channel, const void* data, int length) = 0;
  virtual int VoxVideo_ReceivedRTCPPacket(int channel, const void* data, int length) = 0;

  virtual int VoxVideo_EnableRTCP(int channel, int on) = 0;
  virtual int VoxVideo_EnablePLI(int channel, int on) = 0;
  virtual int VoxVideo_EnableNACK(int channel, int on) = 0;
  virtual int VoxVideo_EnableTMMBR(int channel, int on) = 0;
  virtual int VoxVideo_RTCPStat(int channel, VoxVideo_CallStatistics& stats, VoxVideo_CallStatistics* peer) = 0;
  virtual int VoxVideo_GetFrameStatistics(int channel, VoxVideo_FrameStatistics& stats) = 0;

  virtual int VoxVideo_SetCallback(VoxVideoCallback* callback) = 0;
  virtual int VoxVideo_SetChannelCallback(int channel, VoxVideoChannelCallback* callback) = 0;
  virtual int VoxVideo_RegisterRenderCallback(int channel, VoxEffectFilter* filter) = 0;
  virtual int VoxVideo_RegisterCaptureCallback(VoxEffectFilter* filter) = 0;
  virtual int VoxVideo_EnableBrightnessAlarm(int on) = 0;

  // View form: hWnd is a vox::FrameBufferView* (null removes; see
  // FrameBufferView for how long it must live). Callback
  // form: format 1-12 (null callback removes).
  virtual int VoxVideo_AddLocalRenderer(void* hWnd) = 0;
  virtual int VoxVideo_AddLocalRenderer(int format, VoxVideoRenderCallback* callback) = 0;
  virtual int VoxVideo_AddRemoteRenderer(int channel, void* hWnd) = 0;
  virtual int VoxVideo_AddRemoteRenderer(int channel, int format, VoxVideoRenderCallback* callback, int, int) = 0;

  virtual ~VoxVideoEngine() = default;
};

// A new engine; version must be 6. Null on another version.
VoxVideoEngine* GetNewVideoEngine(int version);
// Terminates and frees an engine (the SDK keeps its one engine for the process).
void DeleteVideoEngine(VoxVideoEngine* engine);

namespace vox {

// Renderer picture size in bytes for a format, or 0 for an unknown format.
int RenderFrameLength(int format, int width, int height);

// Test knobs and counters.
namespace video_knobs {
// The next calls of the named operation (e.g. "StartSend") fail with error.
void FailOperation(const char* operation, int count = 1, int error = kVoxVideoErrInjected);
void ClearFailures();
// The open cameras stop giving pictures (true) or give them again.
void StopCameras(bool stopped);
// Each picture a channel encodes counts this many ms more towards the
// encoder overuse alarm (0: its measured time only, which is real time on the
// real clock and what the clock moved meanwhile under a manual one).
void SlowEncoding(int ms);
int LiveChannels();
// Cameras the engines hold open (a camera gives pictures while its engine runs).
int OpenCameras();
int PacketsDropped();   // malformed RTP/RTCP refused, all engines
// Received packets and timer passes the receive threads have not finished;
// 0 once everything given to the engines has been handled.
int PendingReceiveWork();
}  // namespace video_knobs

}  // namespace vox
