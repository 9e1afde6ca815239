// The engine object behind VoxVoiceEngine: channels, devices, the tick and
// the engine-wide settings. Every public operation of the sub-interfaces
// lands here or in a Channel under the engine's one lock; calls out leave
// through gates after the lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_device.h"
#include "core/call_gate.h"
#include "core/callback_queue.h"
#include "core/engine_settings.h"
#include "dsp/dtmf_tone.h"
#include "dsp/vqe.h"
#include "vox/voice_engine.h"

namespace vox::core {

class Channel;
class SubApis;

class Engine final : public VoxVoiceEngine {
 public:
  Engine();
  ~Engine() override;

  static Engine* from(VoxVoiceEngine* e) { return static_cast<Engine*>(e); }

  // References held through the sub-interfaces; the engine is freed by the
  // last Release after Delete, or by Delete when none is held.
  void addRef() { refs_.fetch_add(1); }
  void releaseRef();
  bool destroy(bool ignoreRefCounters);
  bool isDeleted() const { return deleted_.load(); }
  SubApis& apis() { return *apis_; }

  // VoxVEBase
  int setObserver(VoxVoiceEngineObserver& observer, bool deRegister);
  int init();
  int terminate();
  int createChannel();
  int deleteChannel(int channel);
  int setConferenceStatus(int channel, bool enable, bool includeCSRCs, bool includeVoiceLevel);

  // VoxVEHardware
  int setDevice(bool capture, const char* name);
  int resetAudioDevice();

  // Runs `op` on the channel under the lock: injected failures first, then
  // the channel check. `op` answers the result (0 or -1 with the error set).
  int withChannel(const char* operation, int channel, const std::function<int(Channel&)>& op);
  // Engine-wide settings under the lock.
  int withSettings(const char* operation, const std::function<int(EngineSettings&)>& op);

  // VoxVEDTMF::PlayDTMFTone
  int playDtmfTone(int event, int lengthMs, int attenuationDb);
  // VoxVEFile conversion: the engine-wide target and the per-call operations.
  int initConversion(int channel, OutStream* stream, const Vox_CodecInst* codec);
  int startConversion(int channel);
  int convertRtpToFile(int channel, const void* data, int len, unsigned int timestampMs);
  // A false Write: the conversion ends and the observer hears of it.
  void conversionWriteFailed(int channel);
  // VoxVENetwork receive: validated and queued under the lock.
  int receivedPacket(bool rtcp, int channel, const void* data, int len);

  // Observer errors and DTMF events: queued for the callback thread.
  void postError(int error, int channel);
  void postCallback(std::shared_ptr<CallGate> gate, uint64_t ticket, std::function<void()> call);
  void makeCalls(CallOuts& calls);

  // One 10 ms tick (engine_tick.cpp).
  void tick();
  // Stepped clock: runs the ticks due up to nowMs.
  void stepTo(int64_t nowMs);
  int64_t nextTickDue() const { return nextTickMs_; }
  void flushCallbacks() { callbacks_.flush(); }

 private:
  void tickThread();
  void processCapture(int16_t* mic);
  void playout(CallOuts& calls);
  void stopTicks();
  bool openDevices();

  std::atomic<int> refs_{0};
  std::atomic<bool> deleted_{false};
  std::unique_ptr<SubApis> apis_;

  std::mutex mutex_;
  bool initialized_ = false;
  int nextChannelId_ = 0;
  std::map<int, std::unique_ptr<Channel>> channels_;
  EngineSettings settings_;
  std::string captureName_;
  std::string renderName_;
  std::unique_ptr<CaptureDevice> capture_;
  std::unique_ptr<RenderDevice> render_;
  std::vector<int16_t> lastRender_;  // mono render of the last tick, the echo reference

  std::unique_ptr<vox::Vqe> vqe_;
  int vqeVersion_ = -1;
  vox::DtmfToneGenerator localTone_{kEngineRate};
  OutStream* conversionStream_ = nullptr;  // for channels without their own
  std::optional<Vox_CodecInst> conversionCodec_;

  VoxVoiceEngineObserver* observer_ = nullptr;
  std::shared_ptr<CallGate> observerGate_ = std::make_shared<CallGate>();
  CallbackQueue callbacks_;

  // Ticks: a real-time thread, or steps of the manual clock.
  std::thread tickThread_;
  std::atomic<bool> ticking_{false};
  bool stepped_ = false;
  int64_t nextTickMs_ = 0;
  std::mutex tickMutex_;  // serialises tick() and device swaps
};

}  // namespace vox::core
