// Engine set-up, channels, codecs and cameras, callbacks and renderers.
#include "engine/engine.h"

#include <cstring>
#include <fstream>

#include "engine/video_errors.h"
#include "fnd/clock.h"
#include "vox/voice_engine.h"
#include "vox/vox_sub_apis.h"

namespace vox::video {

namespace {
// Implements the control side of the video engine: calls change shared state under locks, and a
// worker thread or the manual clock's step listener feeds that state to advanceTo, which captures
// pictures and ticks channels. Per-channel calls look the channel up by number and hand the work
// to it. Init has to come before channels can be created or Run succeeds, and Terminate undoes it,
// also from the destructor. Where locks nest, the order is apiMutex_, then stepMutex_, then
// mutex_; taking them the other way round can deadlock against a running step.
constexpr const char* kVideoVersion = "VoxVideoEngine 6.0 (LSVX/VP8, H264, H263, I420)";
}  // namespace

Engine::Engine() = default;

Engine::~Engine() { VoxVideo_Terminate(); }

// A second call on an initialized engine returns 0 and starts nothing, so there is one worker at a
// time. The worker starts after mutex_ is released, because its loop begins by taking that mutex.
int Engine::VoxVideo_Init(int, int, int, int) {
  std::lock_guard api(apiMutex_);
  if (videoInjectedFailure("Init")) return -1;
  {
    std::lock_guard lock(mutex_);
    if (initialized_) return 0;
    initialized_ = true;
  }
  startWorker();
  return 0;
}

int Engine::VoxVideo_GetVersion(char* buffer, int length) {
  const size_t n = std::strlen(kVideoVersion);
  // The length has to leave room for the terminator: the text is 47 characters, so 47 is refused
  // and 48 is enough.
  if (!buffer || length <= static_cast<int>(n)) return videoFail(kVoxVideoErrInvalidArgument);
  std::memcpy(buffer, kVideoVersion, n + 1);
  return 0;
}

int Engine::VoxVideo_LastError() { return videoLastError(); }

int Engine::VoxVideo_SetTraceFilter(unsigned int filter) {
  std::lock_guard lock(mutex_);
  // A bit mask: trace drops a line whose level shares no bit with it, so 0 silences both the
  // callback and the file.
  traceFilter_ = filter;
  return 0;
}

int Engine::VoxVideo_SetDebugTraceFileName(const char* path) {
  if (!path) return videoFail(kVoxVideoErrInvalidArgument);
  // Opening for append proves the path can be written and creates the file if needed, without
  // losing earlier lines. Only the path is kept; trace reopens the file for each line.
  std::ofstream file(path, std::ios::app);
  if (!file) return videoFail(kVoxVideoErrInvalidArgument);
  std::lock_guard lock(traceFileMutex_);
  traceFile_ = path;
  return 0;
}

// Takes mutex_ itself, so a caller must not hold it. The callback is picked up under the lock but
// runs after both locks are released, which lets it call back into the engine.
void Engine::trace(unsigned level, const std::string& text) {
  GatedCall<VoxTraceCallback> callback;
  {
    std::lock_guard lock(mutex_);
    if ((traceFilter_ & level) == 0) return;
    callback = GatedCall<VoxTraceCallback>(trace_);
  }
  {
    std::lock_guard lock(traceFileMutex_);
    if (!traceFile_.empty()) std::ofstream(traceFile_, std::ios::app) << text << '\n';
  }
  callback([&](VoxTraceCallback& cb) { cb.Print(static_cast<int>(level), text.c_str(), static_cast<int>(text.size())); });
}

int Engine::VoxVideo_SetTraceCallback(VoxTraceCallback* callback) {
  replaceGated(mutex_, trace_, callback);
  return 0;
}

// The engine lives as long as the process may and follows the clock of the
// moment: while a manual clock is installed it captures only as
// vox::StepEngines moves that clock, otherwise its own worker captures in
// real time. Both are in place from Init, so an engine made under either
// clock goes on capturing once the other one is in force.
void Engine::startWorker() {
  // Steps arrive through this listener and run advanceTo directly, not by way of the worker
  // thread.
  vox::AddStepListener(this, [this](int64_t nowMs) { advanceTo(nowMs, true); });
  // Reset before the thread exists, so that an Init after Terminate does not start a worker that
  // leaves at once.
  workerStop_ = false;
  worker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // Without a running camera and without channels there is nothing to
    // time: the worker sleeps until Run or a new channel wakes it, and the
    // once-a-second reports then start afresh (a manual clock's steps keep
    // their own count).
    auto idle = [this] { return !running_ && channels_.empty(); };
    while (!workerStop_) {
      if (idle()) {
        if (!fnd::Clock::isManual()) nextSecondMs_ = -1;
        // The condition is checked again under mutex_, so a spurious wake-up goes back to sleep
        // and a Run or CreateChannel made just before the wait is not missed.
        workerCv_.wait(lock, [&] { return workerStop_ || !idle(); });
        continue;
      }
      // advanceTo takes stepMutex_ and then mutex_, so holding mutex_ across the call would
      // deadlock the worker on itself.
      lock.unlock();
      // Under a manual clock the steps do the work; the worker only looks
      // every 10 ms whether the real clock is back.
      const bool manual = fnd::Clock::isManual();
      const int64_t now = fnd::Clock::monotonicMs();
      if (!manual) advanceTo(now, false);
      lock.lock();
      // Wake for the next picture or the next 10 ms of timers.
      int64_t wait = 10;
      // With the next picture due at 1004.6 and now at 1000, the wait is 4 ms. A picture already
      // due gives 1 ms, so the loop does not spin, and one 33 ms away gives 10 ms, so channel
      // timers still run on time.
      if (!manual && running_ && nextCaptureMs_ >= 0)
        wait = std::clamp<int64_t>(static_cast<int64_t>(nextCaptureMs_) - now, 1, 10);
      // Only a stop ends this wait early. A notification from Run or CreateChannel is picked up
      // when the wait runs out, at most about 10 ms later.
      workerCv_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return workerStop_; });
    }
  });
}

// The caller must hold neither mutex_ nor stepMutex_: the worker needs both to finish its round,
// and the join would wait for it forever.
void Engine::stopWorker() {
  vox::RemoveStepListener(this);
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_ so that the change cannot fall between the worker's check of the flag and
    // its going to sleep, which would lose the notification.
    workerStop_ = true;
  }
  workerCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Does nothing on an engine that is not initialized, so the destructor can call it after an
// explicit Terminate. Flags go down first, then the worker ends, and only then are callbacks,
// channels and camera taken apart. Channel numbers are not reset, so a later Init carries on
// counting.
int Engine::VoxVideo_Terminate() {
  std::lock_guard api(apiMutex_);
  std::map<int, std::shared_ptr<VideoChannel>> channels;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return 0;
    initialized_ = false;
    running_ = false;
  }
  stopWorker();
  std::shared_ptr<core::CallGate> gates[4];
  {
    std::lock_guard lock(mutex_);
    channels.swap(channels_);
    gates[0] = callback_.replace(nullptr);
    gates[1] = captureFilter_.replace(nullptr);
    gates[2] = trace_.replace(nullptr);
    local_.reset();
    // A fresh gate goes in at once, because processPicture asks localGate_ for a ticket without
    // testing it for null.
    gates[3] = std::exchange(localGate_, std::make_shared<core::CallGate>());
  }
  // Gates are closed and channels shut down with mutex_ released, since a callback still under way
  // may call a method that needs it.
  for (auto& g : gates) closeGate(g);
  for (auto& [id, ch] : channels) ch->shutdown();
  // Still needed with the worker gone: VoxVideo_IncomingCapturedFrame may be using the camera
  // recorder on a thread of the program's own.
  std::lock_guard step(stepMutex_);
  replaceCamera(nullptr);
  cameraRecorder_.reset();
  cameraId_.clear();
  std::lock_guard lock(mutex_);
  lipSync_.reset();
  voiceEngine_ = nullptr;
  return 0;
}

// Opens the chosen camera if it is not open yet. With no camera chosen it still succeeds; pictures
// can then come through VoxVideo_IncomingCapturedFrame. If the camera cannot open, running_ stays
// false and Run can be tried again.
int Engine::VoxVideo_Run() {
  std::lock_guard api(apiMutex_);
  if (videoInjectedFailure("Run")) return -1;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return videoFail(kVoxVideoErrNotInitialized);
    if (running_) return 0;
    id = cameraId_;
  }
  {
    std::lock_guard step(stepMutex_);
    if (!id.empty() && !camera_) {
      replaceCamera(openCamera(id));
      if (!camera_) {
        trace(kVoxVideoTraceError, "Run: camera " + id + " cannot open");
        return videoFail(kVoxVideoErrCannotRun);
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    // A negative time makes the next step capture at once and count the schedule from there,
    // rather than catch up on the time spent stopped.
    nextCaptureMs_ = -1;
  }
  workerCv_.notify_all();
  return 0;
}

void Engine::replaceCamera(std::unique_ptr<Camera> camera) {
  // The count moves by the difference: +1 when a camera replaces none, -1 when one is released, 0
  // when one is swapped for another. It must be worked out before camera_ is overwritten.
  countOpenCamera((camera ? 1 : 0) - (camera_ ? 1 : 0));
  camera_ = std::move(camera);
}

// Stops pictures from the camera only. The camera stays in camera_, so the next Run need not open
// it again, and channel timers go on.
int Engine::VoxVideo_Stop() {
  std::lock_guard api(apiMutex_);
  std::lock_guard lock(mutex_);
  running_ = false;
  return 0;
}

// Returns a shared pointer so that a channel deleted by another thread lives until the call using
// it ends. On failure the last error is already set, telling an unknown number from an engine
// without Init.
std::shared_ptr<VideoChannel> Engine::channel(int id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) {
    setVideoLastError(initialized_ ? kVoxVideoErrInvalidChannel : kVoxVideoErrNotInitialized);
    return nullptr;
  }
  return it->second;
}

int Engine::VoxVideo_CreateChannel(int) {
  std::lock_guard api(apiMutex_);
  if (videoInjectedFailure("CreateChannel")) return -1;
  int id;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return videoFail(kVoxVideoErrNotInitialized);
    // Numbers rise from 0 and are not handed out again after a delete, so a stale number fails
    // instead of reaching a newer channel.
    id = nextChannel_++;
    channels_[id] = std::make_shared<VideoChannel>(id);
  }
  workerCv_.notify_all();
  trace(kVoxVideoTraceApiCall, "CreateChannel: channel " + std::to_string(id));
  return id;
}

int Engine::VoxVideo_DeleteChannel(int id) {
  std::lock_guard api(apiMutex_);
  std::shared_ptr<VideoChannel> ch;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return videoFail(kVoxVideoErrInvalidChannel);
    ch = std::move(it->second);
    channels_.erase(it);
  }
  // Shut down after leaving the map and with mutex_ released: new calls can no longer find the
  // channel, while a step that copied the pointer earlier keeps the object alive until it is done.
  ch->shutdown();
  trace(kVoxVideoTraceApiCall, "DeleteChannel: channel " + std::to_string(id));
  return 0;
}

int Engine::VoxVideo_GetNofCodecs() { return static_cast<int>(videoCodecTable().size()); }

int Engine::VoxVideo_GetCodec(int index, VoxVideo_CodecInst& codec) {
  if (index < 0 || index >= VoxVideo_GetNofCodecs()) return videoFail(kVoxVideoErrInvalidArgument);
  codec = makeCodecInst(videoCodecTable()[static_cast<size_t>(index)]);
  return 0;
}

// Declares ch for the rest of the method, or returns -1 with the error that channel() set. It
// expands to two statements, so it cannot be the body of an if without braces.
#define VOX_VIDEO_CHANNEL(id)             \
  std::shared_ptr<VideoChannel> ch = channel(id); \
  if (!ch) return -1

int Engine::VoxVideo_SetSendCodec(int id, const VoxVideo_CodecInst& codec, int) {
  if (videoInjectedFailure("SetSendCodec")) return -1;
  VOX_VIDEO_CHANNEL(id);
  const int result = ch->setSendCodec(codec);
  // strnlen bounds the name at 32 characters because the caller's plName may lack a terminator.
  trace(result == 0 ? kVoxVideoTraceStateInfo : kVoxVideoTraceWarning,
        "SetSendCodec: channel " + std::to_string(id) + " " + std::string(codec.plName, strnlen(codec.plName, 32)) +
            " " + std::to_string(codec.width) + "x" + std::to_string(codec.height) +
            (result == 0 ? std::string() : ": refused, error " + std::to_string(videoLastError())));
  return result;
}
int Engine::VoxVideo_GetSendCodec(int id, VoxVideo_CodecInst& codec) {
  VOX_VIDEO_CHANNEL(id);
  return ch->getSendCodec(codec);
}
int Engine::VoxVideo_SetReceiveCodec(int id, const VoxVideo_CodecInst& codec, int) {
  VOX_VIDEO_CHANNEL(id);
  return ch->setReceiveCodec(codec);
}
int Engine::VoxVideo_GetReceiveCodec(int id, VoxVideo_CodecInst& codec) {
  VOX_VIDEO_CHANNEL(id);
  return ch->getReceiveCodec(codec);
}
int Engine::VoxVideo_SetMTU(int id, int mtu) {
  VOX_VIDEO_CHANNEL(id);
  return ch->setMtu(mtu);
}
int Engine::VoxVideo_StartSend(int id) {
  if (videoInjectedFailure("StartSend")) return -1;
  VOX_VIDEO_CHANNEL(id);
  return ch->startSend();
}
int Engine::VoxVideo_StopSend(int id) {
  VOX_VIDEO_CHANNEL(id);
  return ch->stopSend();
}
int Engine::VoxVideo_StartRender(int id) {
  VOX_VIDEO_CHANNEL(id);
  return ch->startRender();
}
int Engine::VoxVideo_StopRender(int id) {
  VOX_VIDEO_CHANNEL(id);
  return ch->stopRender();
}
int Engine::VoxVideo_SetSendTransport(int id, Vox_transport* transport) {
  VOX_VIDEO_CHANNEL(id);
  return ch->setTransport(transport);
}
int Engine::VoxVideo_ReceivedRTPPacket(int id, const void* data, int length) {
  VOX_VIDEO_CHANNEL(id);
  return ch->receivedRtp(data, length);
}
int Engine::VoxVideo_ReceivedRTCPPacket(int id, const void* data, int length) {
  VOX_VIDEO_CHANNEL(id);
  return ch->receivedRtcp(data, length);
}
int Engine::VoxVideo_EnableRTCP(int id, int on) {
  VOX_VIDEO_CHANNEL(id);
  return ch->enableRtcp(on != 0);
}
int Engine::VoxVideo_EnablePLI(int id, int on) {
  VOX_VIDEO_CHANNEL(id);
  // The first argument selects the kind of feedback: 0 here for PLI, 1 for NACK and 2 for TMMBR in
  // the next two methods.
  ch->enableFeedback(0, on != 0);
  return 0;
}
int Engine::VoxVideo_EnableNACK(int id, int on) {
  VOX_VIDEO_CHANNEL(id);
  ch->enableFeedback(1, on != 0);
  return 0;
}
int Engine::VoxVideo_EnableTMMBR(int id, int on) {
  VOX_VIDEO_CHANNEL(id);
  ch->enableFeedback(2, on != 0);
  return 0;
}
int Engine::VoxVideo_RTCPStat(int id, VoxVideo_CallStatistics& stats, VoxVideo_CallStatistics* peer) {
  VOX_VIDEO_CHANNEL(id);
  return ch->statistics(stats, peer);
}
int Engine::VoxVideo_GetFrameStatistics(int id, VoxVideo_FrameStatistics& stats) {
  VOX_VIDEO_CHANNEL(id);
  ch->frameStatistics(stats);
  return 0;
}
int Engine::VoxVideo_SetChannelCallback(int id, VoxVideoChannelCallback* callback) {
  VOX_VIDEO_CHANNEL(id);
  return ch->setCallback(callback);
}
int Engine::VoxVideo_RegisterRenderCallback(int id, VoxEffectFilter* filter) {
  VOX_VIDEO_CHANNEL(id);
  return ch->setRenderFilter(filter);
}

int Engine::VoxVideo_AddRemoteRenderer(int id, void* hWnd) {
  VOX_VIDEO_CHANNEL(id);
  if (!hWnd) return ch->setRenderer(nullptr);
  return ch->setRenderer(viewTarget(hWnd));
}

int Engine::VoxVideo_AddRemoteRenderer(int id, int format, VoxVideoRenderCallback* callback, int, int) {
  VOX_VIDEO_CHANNEL(id);
  if (!callback) return ch->setRenderer(nullptr);
  // The 2x2 size is only a probe: a length of 0 means the format is not one that can be rendered.
  if (RenderFrameLength(format, 2, 2) == 0) return videoFail(kVoxVideoErrInvalidArgument);
  auto target = std::make_shared<RenderTarget>();
  target->callback = callback;
  target->format = format;
  return ch->setRenderer(std::move(target));
}

// Target and gate change under one lock, as processPicture reads them together. A picture that
// took the old pair is turned away once the old gate is closed, so the old renderer can then be
// let go. Null removes the renderer.
int Engine::setLocalRenderer(std::shared_ptr<RenderTarget> target) {
  std::shared_ptr<core::CallGate> old;
  {
    std::lock_guard lock(mutex_);
    local_ = std::move(target);
    old = std::exchange(localGate_, std::make_shared<core::CallGate>());
  }
  closeGate(old);
  return 0;
}

int Engine::VoxVideo_AddLocalRenderer(void* hWnd) {
  if (!hWnd) return setLocalRenderer(nullptr);
  return setLocalRenderer(viewTarget(hWnd));
}

int Engine::VoxVideo_AddLocalRenderer(int format, VoxVideoRenderCallback* callback) {
  if (!callback) return setLocalRenderer(nullptr);
  if (RenderFrameLength(format, 2, 2) == 0) return videoFail(kVoxVideoErrInvalidArgument);
  auto target = std::make_shared<RenderTarget>();
  target->callback = callback;
  target->format = format;
  return setLocalRenderer(std::move(target));
}

int Engine::VoxVideo_SetCallback(VoxVideoCallback* callback) {
  replaceGated(mutex_, callback_, callback);
  return 0;
}

// The filter changes the picture in place after rotation and the brightness measurement, but
// before preview, recording and encoding, so its effect shows in those three.
int Engine::VoxVideo_RegisterCaptureCallback(VoxEffectFilter* filter) {
  replaceGated(mutex_, captureFilter_, filter);
  return 0;
}

int Engine::VoxVideo_EnableBrightnessAlarm(int on) {
  std::lock_guard lock(mutex_);
  // engineTick combines this with the last measurement, so switching it off while a dark alarm
  // stands reports 0 at the next once-a-second round.
  brightnessAlarm_ = on != 0;
  return 0;
}

int Engine::VoxVideo_GetCaptureDevice(int index, char* uniqueId, int uniqueIdLength, char* name, int nameLength) {
  const std::vector<CameraInfo> cameras = listCameras();
  if (index < 0 || index >= static_cast<int>(cameras.size())) return videoFail(kVoxVideoErrNoSuchCamera);
  const CameraInfo& c = cameras[static_cast<size_t>(index)];
  // Both buffers are checked, terminators included, before either is written, so a refusal leaves
  // them untouched.
  if (!uniqueId || !name || uniqueIdLength <= static_cast<int>(c.uniqueId.size()) ||
      nameLength <= static_cast<int>(c.name.size()))
    return videoFail(kVoxVideoErrInvalidArgument);
  std::memcpy(uniqueId, c.uniqueId.c_str(), c.uniqueId.size() + 1);
  std::memcpy(name, c.name.c_str(), c.name.size() + 1);
  return 0;
}

// The index counts in a listing made anew by this call. Calling the overload below with apiMutex_
// held works because that mutex is recursive.
int Engine::VoxVideo_SetCaptureDevice(int index, int select) {
  std::lock_guard api(apiMutex_);
  if (select == 0) return VoxVideo_SetCaptureDevice(nullptr, 0);  // releases the camera
  const std::vector<CameraInfo> cameras = listCameras();
  if (index < 0 || index >= static_cast<int>(cameras.size())) return videoFail(kVoxVideoErrNoSuchCamera);
  const std::string& id = cameras[static_cast<size_t>(index)].uniqueId;
  return VoxVideo_SetCaptureDevice(id.c_str(), static_cast<int>(id.size()));
}

int Engine::VoxVideo_SetCaptureDevice(const char* uniqueId, int length) {
  std::lock_guard api(apiMutex_);
  if (videoInjectedFailure("SetCaptureDevice")) return -1;
  std::string id;
  if (uniqueId) {
    if (length < 0 || length > 4096) return videoFail(kVoxVideoErrInvalidArgument);
    // Stops at an early terminator, so a length that counts the terminator or the whole buffer
    // gives the same id.
    id.assign(uniqueId, strnlen(uniqueId, static_cast<size_t>(length)));
    bool known = false;
    for (const CameraInfo& c : listCameras()) known = known || c.uniqueId == id;
    if (!known) return videoFail(kVoxVideoErrNoSuchCamera);
  }
  bool running;
  {
    std::lock_guard lock(mutex_);
    // The copy stays valid after mutex_ is released, because Run, Stop and Terminate need the
    // apiMutex_ held here.
    running = running_;
  }
  std::unique_ptr<Camera> camera;
  if (!id.empty() && running) {
    // Opened before the old camera is given up, so a failure leaves capture as it was, and outside
    // stepMutex_, so steps go on meanwhile. When not running, only the id is kept and Run opens
    // the camera.
    camera = openCamera(id);
    if (!camera) return videoFail(kVoxVideoErrCannotRun);
  }
  std::lock_guard step(stepMutex_);
  replaceCamera(std::move(camera));
  std::lock_guard lock(mutex_);
  cameraId_ = id;
  nextCaptureMs_ = -1;
  return 0;
}

int Engine::VoxVideo_GetCaptureCapabilities(int index, VoxVideo_CaptureCapability& capability) {
  const std::vector<CameraInfo> cameras = listCameras();
  if (index < 0 || index >= static_cast<int>(cameras.size())) return videoFail(kVoxVideoErrNoSuchCamera);
  // The camera has to be opened to learn its size and rate; it is closed again when the method
  // returns.
  std::unique_ptr<Camera> camera = openCamera(cameras[static_cast<size_t>(index)].uniqueId);
  if (!camera) return videoFail(kVoxVideoErrNoSuchCamera);
  capability = {camera->width(), camera->height(), camera->fps(), 0};
  return 0;
}

int Engine::VoxVideo_MirrorLocalPreview(bool mirror) {
  std::lock_guard lock(mutex_);
  mirror_ = mirror;
  return 0;
}

int Engine::VoxVideo_SetDeviceRotation(int rotation) {
  if (rotation < 0 || rotation > 3) return videoFail(kVoxVideoErrInvalidArgument);
  std::lock_guard lock(mutex_);
  rotation_ = rotation;
  return 0;
}

}  // namespace vox::video

// Only version 6 is served; others get null. The caller owns the engine, must call Init on it and
// hands it back to DeleteVideoEngine.
VoxVideoEngine* GetNewVideoEngine(int version) {
  if (version != 6) return nullptr;
  return new vox::video::Engine();
}

void DeleteVideoEngine(VoxVideoEngine* engine) { delete engine; }

namespace vox::video {

// Must come before SetAudioChannel, which takes the source from lipSync_. Channels are not told of
// a change here, so they need a new SetAudioChannel call. Null detaches the voice engine; if
// either interface is missing, the previous source stays.
int Engine::VoxVideo_SetVoiceEngine(void* voiceEngine) {
  std::lock_guard api(apiMutex_);
  std::shared_ptr<LipSyncSource> source;
  if (voiceEngine) {
    auto* ve = static_cast<VoxVoiceEngine*>(voiceEngine);
    source = std::make_shared<LipSyncSource>();
    source->rtcp = VoxVERTP_RTCP::GetInterface(ve);
    source->codec = VoxVECodec::GetInterface(ve);
    if (!source->rtcp || !source->codec) return videoFail(kVoxVideoErrInvalidArgument);
  }
  std::lock_guard lock(mutex_);
  voiceEngine_ = voiceEngine;
  lipSync_ = std::move(source);
  return 0;
}

int Engine::VoxVideo_SetAudioChannel(int videoChannel, int audioChannel) {
  std::lock_guard api(apiMutex_);
  VOX_VIDEO_CHANNEL(videoChannel);
  std::shared_ptr<LipSyncSource> source;
  {
    std::lock_guard lock(mutex_);
    source = lipSync_;
  }
  if (audioChannel >= 0 && !source) return videoFail(kVoxVideoErrNotInitialized);
  // A negative audio channel ends the pairing by passing a null source, which also works with no
  // voice engine set.
  ch->setLipSync(audioChannel >= 0 ? source : nullptr, audioChannel);
  return 0;
}

namespace {
VoxVideo_CodecInst defaultRecordingCodec() {
  VoxVideo_CodecInst c{};
  c.plType = 123;
  // The structure starts zeroed and the copy leaves out the last byte, so the name is terminated
  // whatever its length.
  std::strncpy(c.plName, "LSVX", sizeof c.plName - 1);
  c.bitRate = 300;
  c.frameRate = 30;
  c.width = 352;
  c.height = 288;
  return c;
}
}  // namespace

int Engine::VoxVideo_StartRecording(int id, const char* file, const VoxVideo_CodecInst* codec, int, int) {
  VOX_VIDEO_CHANNEL(id);
  if (!file) return videoFail(kVoxVideoErrInvalidArgument);
  int error = 0;
  // The new file is opened before the channel is touched, so a failed start leaves a recording
  // under way alone.
  std::unique_ptr<Recorder> recorder = Recorder::open(file, codec ? *codec : defaultRecordingCodec(), error);
  if (!recorder) return videoFail(error);
  ch->setRecorder(std::move(recorder));
  return 0;
}

int Engine::VoxVideo_StopRecording(int id) {
  VOX_VIDEO_CHANNEL(id);
  ch->setRecorder(nullptr);
  return 0;
}

int Engine::VoxVideo_StartRecordingCamera(const char* file, const VoxVideo_CodecInst* codec, int) {
  if (!file) return videoFail(kVoxVideoErrInvalidArgument);
  // Without a codec from the caller the camera is recorded as raw I420, with the fields not set
  // here left at zero.
  VoxVideo_CodecInst raw{};
  std::strncpy(raw.plName, "I420", sizeof raw.plName - 1);
  raw.frameRate = 30;
  int error = 0;
  std::unique_ptr<Recorder> recorder = Recorder::open(file, codec ? *codec : raw, error);
  if (!recorder) return videoFail(error);
  std::lock_guard step(stepMutex_);
  cameraRecorder_ = std::move(recorder);
  return 0;
}

int Engine::VoxVideo_StopRecordingCamera() {
  std::unique_ptr<Recorder> old;
  {
    std::lock_guard step(stepMutex_);
    // Moved out under the lock but destroyed on return, after stepMutex_ is released, so closing
    // the recording does not hold up a step.
    old = std::move(cameraRecorder_);
  }
  return 0;
}

}  // namespace vox::video
