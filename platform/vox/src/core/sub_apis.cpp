// The sub-interfaces: argument checks, then the engine or the channel under
// the engine's lock; Stop... calls close their gate after the lock is gone.
#include "core/sub_apis.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "codec/codec.h"
#include "core/channel.h"
#include "core/engine.h"
#include "core/last_error.h"
#include "fnd/clock.h"

namespace vox::core {
namespace {

// Adds the reference count to one sub-interface. A reference taken here is also taken on the
// engine and given back with it, so the engine's count covers those of its sub-interfaces. The
// object is a member of Impls: its own count reaching zero does not free it.
template <class Api>
class Counted : public Api {
 public:
  explicit Counted(Engine& engine) : engine_(engine) {}
  // GetInterface ends here. The engine's reference keeps the engine, and this object with it, in
  // memory until the matching Release.
  Api* acquire() {
    refs_.fetch_add(1);
    countReference(1);
    engine_.addRef();
    return this;
  }
  int Release() override {
    // fetch_sub gives the count before the step, hence the extra - 1: with two references held it
    // gives 2 and left is 1.
    int left = refs_.fetch_sub(1) - 1;
    // A Release with nothing held takes the count from 0 to -1. It is put back and the caller gets
    // an error, with the engine's count and the tests' counter untouched.
    if (left < 0) {
      refs_.fetch_add(1);
      return fail(kVoxErrInvalidArgument);
    }
    countReference(-1);
    engine_.releaseRef();  // may free the engine and this object: nothing after it
    // left is a local, so it can be returned even when the object is gone.
    return left;
  }

 protected:
  Engine& engine_;
  std::atomic<int> refs_{0};
};

// Runs op under the lock; afterwards closes the gate it picked, if any.
int channelThenClose(Engine& e, const char* operation, int channel,
                     const std::function<std::shared_ptr<CallGate>(Channel&)>& op) {
  // Carries the gate out of the locked part. The shared pointer keeps it alive even if the channel
  // is deleted before close() is reached; it stays null when op picks none or is not run.
  std::shared_ptr<CallGate> gate;
  int result = e.withChannel(operation, channel, [&](Channel& c) {
    gate = op(c);
    return 0;
  });
  if (gate) gate->close();
  return result;
}

// Works in two steps: the player is taken from the channel under the lock, then stopped without
// it, so the wait for the reader does not hold up other calls on the engine. asMicrophone picks
// the file sent as microphone over the one played locally.
int stopFile(Engine& e, const char* operation, int channel, bool asMicrophone) {
  std::shared_ptr<FilePlayer> player;
  int result = e.withChannel(operation, channel, [&](Channel& c) {
    player = c.takeFile(asMicrophone);
    return 0;
  });
  if (player) player->stop();  // joins the reader: no Read after this
  return result;
}

class BaseApi final : public Counted<VoxVEBase> {
 public:
  using Counted::Counted;
  int SetObserver(VoxVoiceEngineObserver& observer, bool deRegister) override {
    return engine_.setObserver(observer, deRegister);
  }
  int Init(bool, int) override { return engine_.init(); }
  // injectedFailure has already set the error when it answers true, so a bare -1 is enough here,
  // without fail().
  int Terminate() override { return injectedFailure("Terminate") ? -1 : engine_.terminate(); }
  int CreateChannel() override { return engine_.createChannel(); }
  int DeleteChannel(int channel) override { return engine_.deleteChannel(channel); }
  int StartListen(int channel) override {
    // The comma expression sets the flag and then gives 0, the success result; the other one-line
    // flag setters work the same way.
    return engine_.withChannel("StartListen", channel, [](Channel& c) { return c.listening = true, 0; });
  }
  int StopListen(int channel) override {
    return engine_.withChannel("StopListen", channel, [](Channel& c) { return c.listening = false, 0; });
  }
  int StartPlayout(int channel) override {
    return engine_.withChannel("StartPlayout", channel, [](Channel& c) { return c.playing = true, 0; });
  }
  int StopPlayout(int channel) override {
    return engine_.withChannel("StopPlayout", channel, [](Channel& c) { return c.playing = false, 0; });
  }
  int StartSend(int channel) override {
    return engine_.withChannel("StartSend", channel, [](Channel& c) { return c.startSend(); });
  }
  int StopSend(int channel) override {
    // Sending is stopped first and the gate fetched after it, both under the lock.
    // SetExternalTransport picks the same gate when it takes the transport away.
    return channelThenClose(engine_, "StopSend", channel, [](Channel& c) {
      c.stopSend();
      return c.transportGate();
    });
  }
  int SetConferenceStatus(int channel, bool enable, bool includeCSRCs, bool includeVoiceLevel) override {
    return engine_.setConferenceStatus(channel, enable, includeCSRCs, includeVoiceLevel);
  }
  int GetVersion(char version[1024]) override {
    if (injectedFailure("GetVersion")) return -1;
    if (!version) return fail(kVoxErrInvalidArgument);
    // An array parameter is really a pointer, so sizeof could not give the room; 1024 repeats the
    // size in the signature. snprintf keeps the text and its closing zero within it.
    std::snprintf(version, 1024, "VoxVoiceEngine 1.0 (16 kHz mixer; PCMU PCMA G729 speex CN telephone-event)");
    return 0;
  }
  int LastError() override { return lastError(); }
};

class CodecApi final : public Counted<VoxVECodec> {
 public:
  using Counted::Counted;
  int NumOfCodecs() override { return static_cast<int>(codecTable().size()); }
  int GetCodec(int index, Vox_CodecInst& codec) override {
    if (injectedFailure("GetCodec")) return -1;
    auto table = codecTable();
    // The negative test is needed because the index is cast to size_t below, where -1 would turn
    // into a huge number.
    if (index < 0 || index >= static_cast<int>(table.size())) return fail(kVoxErrInvalidArgument);
    codec = codecInstOf(table[static_cast<size_t>(index)]);
    return 0;
  }
  int SetSendCodec(int channel, const Vox_CodecInst& codec) override {
    return engine_.withChannel("SetSendCodec", channel, [&](Channel& c) { return c.setSendCodec(codec); });
  }
  int GetSendCodec(int channel, Vox_CodecInst& codec) override {
    return engine_.withChannel("GetSendCodec", channel, [&](Channel& c) { return c.getSendCodec(codec); });
  }
  int GetRecCodec(int channel, Vox_CodecInst& codec) override {
    return engine_.withChannel("GetRecCodec", channel, [&](Channel& c) { return c.getRecCodec(codec); });
  }
  int SetRecPayloadType(int channel, const Vox_CodecInst& codec) override {
    return engine_.withChannel("SetRecPayloadType", channel,
                               [&](Channel& c) { return c.setRecPayloadType(codec); });
  }
  int SetSendCodecAuto(int channel, bool enable, int, int speexPayloadType) override {
    // No iSAC here: the choice always falls on Speex narrow band.
    return engine_.withChannel("SetSendCodecAuto", channel, [&](Channel& c) {
      // Switching the choice off leaves the codec now in use as it is and counts as success.
      if (!enable) return 0;
      const CodecEntry* speex = findCodec("speex", 8000);
      if (!speex) return fail(kVoxErrCodecNotSupported);
      // The table entry serves as a template: the payload type is replaced with the caller's, then
      // the codec goes to the channel the same way as in SetSendCodec.
      Vox_CodecInst inst = codecInstOf(*speex);
      inst.pltype = speexPayloadType;
      return c.setSendCodec(inst);
    });
  }
  int SetSendCNPayloadType(int channel, int type, int frequency) override {
    return engine_.withChannel("SetSendCNPayloadType", channel,
                               [&](Channel& c) { return c.setSendCnPayloadType(type, frequency); });
  }
  int SetVADStatus(int channel, bool enable, int mode, bool disableDTX) override {
    return engine_.withChannel("SetVADStatus", channel,
                               [&](Channel& c) { return c.setVad(enable, mode, disableDTX); });
  }
  int GetVADStatus(int channel, bool& enabled, int& mode, bool& disabledDTX) override {
    // The three values are read in one locked step, so they belong together even while another
    // thread calls SetVADStatus. If the lambda is not run, the caller's variables keep their old
    // values.
    return engine_.withChannel("GetVADStatus", channel, [&](Channel& c) {
      c.getVad(enabled, mode, disabledDTX);
      return 0;
    });
  }
};

class DtmfApi final : public Counted<VoxVEDTMF> {
 public:
  using Counted::Counted;
  int SendDTMF(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) override {
    return engine_.withChannel("SendDTMF", channel, [&](Channel& c) {
      return c.sendDtmf(eventCode, outOfBand, lengthMs, attenuationDb);
    });
  }
  int SetSendDTMFPayloadType(int channel, unsigned char type) override {
    return engine_.withChannel("SetSendDTMFPayloadType", channel,
                               [&](Channel& c) { return c.setDtmfPayloadType(type); });
  }
  int PlayDTMFTone(int eventCode, int lengthMs, int attenuationDb) override {
    return engine_.playDtmfTone(eventCode, lengthMs, attenuationDb);
  }
  int SetDTMFDetection(int channel, bool enable, VoxVEDTMFCallback* callback) override {
    // channelThenClose does not fit here: its op gives back a gate, and setDtmfDetection has a
    // result the caller must see. So the same steps are written out, picking the gate under the
    // lock and closing it after.
    std::shared_ptr<CallGate> gate;
    int result = engine_.withChannel("SetDTMFDetection", channel, [&](Channel& c) {
      int r = c.setDtmfDetection(enable, callback);
      // The gate is picked only when detection was really switched off. A refused call, or one
      // that switches it on, leaves the gate null and nothing is closed.
      if (r == 0 && !enable) gate = c.dtmfGate();
      return r;
    });
    if (gate) gate->close();
    return result;
  }
};

// The bool handed to the channel's file calls tells its two files apart: false is the one played
// locally, true the one sent as microphone.
class FileApi final : public Counted<VoxVEFile> {
 public:
  using Counted::Counted;
  int StartPlayingFileLocally(int channel, InStream* stream, int format, float volumeScaling,
                              int startPointMs, int stopPointMs) override {
    return engine_.withChannel("StartPlayingFileLocally", channel, [&](Channel& c) {
      return c.startFile(false, stream, format, volumeScaling, startPointMs, stopPointMs, false);
    });
  }
  int StopPlayingFileLocally(int channel) override {
    return stopFile(engine_, "StopPlayingFileLocally", channel, false);
  }
  int IsPlayingFileLocally(int channel) override {
    // The result of withChannel is dropped, as the method answers yes or no. When the lambda is
    // not run, playing stays 0, so a failed call reads the same as a stopped file.
    int playing = 0;
    engine_.withChannel("IsPlayingFileLocally", channel, [&](Channel& c) {
      playing = c.filePlaying(false) ? 1 : 0;
      return 0;
    });
    return playing;
  }
  int ScaleLocalFilePlayout(int channel, float scale) override {
    return engine_.withChannel("ScaleLocalFilePlayout", channel,
                               [&](Channel& c) { return c.scaleFile(false, scale); });
  }
  int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone, int format,
                                   float volumeScaling) override {
    return engine_.withChannel("StartPlayingFileAsMicrophone", channel, [&](Channel& c) {
      return c.startFile(true, stream, format, volumeScaling, 0, 0, mixWithMicrophone);
    });
  }
  int StopPlayingFileAsMicrophone(int channel) override {
    return stopFile(engine_, "StopPlayingFileAsMicrophone", channel, true);
  }
  int IsPlayingFileAsMicrophone(int channel) override {
    int playing = 0;
    engine_.withChannel("IsPlayingFileAsMicrophone", channel, [&](Channel& c) {
      playing = c.filePlaying(true) ? 1 : 0;
      return 0;
    });
    return playing;
  }
  int ScaleFileAsMicrophonePlayout(int channel, float scale) override {
    return engine_.withChannel("ScaleFileAsMicrophonePlayout", channel,
                               [&](Channel& c) { return c.scaleFile(true, scale); });
  }
  int InitRTPToPCMConversion(OutStream* stream, int, const Vox_CodecInst* codec) override {
    return engine_.initConversion(-1, stream, codec);
  }
  int InitRTPToPCMConversion(int channel, OutStream* stream, int, const Vox_CodecInst* codec) override {
    // The overload without a channel passes -1 to initConversion, so a negative number must be
    // refused here or it would be taken for that form.
    if (channel < 0) return fail(kVoxErrInvalidChannel);
    return engine_.initConversion(channel, stream, codec);
  }
  int StartRTPToFileConversion(int channel) override { return engine_.startConversion(channel); }
  int StopRTPToFileConversion(int channel) override {
    return channelThenClose(engine_, "StopRTPToFileConversion", channel,
                            [](Channel& c) { return c.stopConversion(); });
  }
  int ConvertRTPToFile(int channel, const void* data, int len, unsigned int timestampMs) override {
    return engine_.convertRtpToFile(channel, data, len, timestampMs);
  }
};

class HardwareApi final : public Counted<VoxVEHardware> {
 public:
  using Counted::Counted;
  int SetRecordingDevice(const char* name) override { return engine_.setDevice(true, name); }
  int SetPlayoutDevice(const char* name) override { return engine_.setDevice(false, name); }
  int ResetAudioDevice() override { return engine_.resetAudioDevice(); }
  int SetLoudspeakerStatus(bool enable) override {
    return engine_.withSettings("SetLoudspeakerStatus", [&](EngineSettings& s) {
      s.loudspeaker = enable;
      return 0;
    });
  }
  int GetLoudspeakerStatus(bool& enabled) override {
    return engine_.withSettings("GetLoudspeakerStatus", [&](EngineSettings& s) {
      enabled = s.loudspeaker;
      return 0;
    });
  }
};

class NetworkApi final : public Counted<VoxVENetwork> {
 public:
  using Counted::Counted;
  int SetExternalTransport(int channel, bool enable, Vox_transport& transport) override {
    return channelThenClose(engine_, "SetExternalTransport", channel,
                            [&](Channel& c) -> std::shared_ptr<CallGate> {
                              if (c.setTransport(enable, &transport) != 0) return nullptr;
                              // Only taking the transport away picks the gate. When a transport is
                              // being set there is nothing to close, and the null tells
                              // channelThenClose so.
                              return enable ? nullptr : c.transportGate();
                            });
  }
  // RTP and RTCP packets share one entry to the engine; the leading flag is false for RTP and true
  // for RTCP.
  int ReceivedRTPPacket(int channel, const void* data, int len) override {
    return engine_.receivedPacket(false, channel, data, len);
  }
  int ReceivedRTCPPacket(int channel, const void* data, int len) override {
    return engine_.receivedPacket(true, channel, data, len);
  }
  int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds) override {
    // The clock is read before the lock is taken, so the time given to the channel is that of the
    // call and does not include a wait for the lock.
    const int64_t now = fnd::Clock::monotonicMs();
    return engine_.withChannel("SetPacketTimeoutNotification", channel,
                               [&](Channel& c) { return c.setPacketTimeout(enable, timeoutSeconds, now); });
  }
};

class RtcpApi final : public Counted<VoxVERTP_RTCP> {
 public:
  using Counted::Counted;
  int SetRTCPStatus(int channel, bool enable) override {
    return engine_.withChannel("SetRTCPStatus", channel, [&](Channel& c) { return c.setRtcp(enable); });
  }
  int GetRTCPStatus(int channel, bool& enabled) override {
    return engine_.withChannel("GetRTCPStatus", channel, [&](Channel& c) {
      enabled = c.rtcpEnabled();
      return 0;
    });
  }
  int GetRTCPStatistics(int channel, VoxRTCPStatistics& stats) override {
    return engine_.withChannel("GetRTCPStatistics", channel, [&](Channel& c) {
      c.statistics(stats);
      return 0;
    });
  }
  int GetPlayoutSyncInfo(int channel, VoxSyncInfo& info) override {
    return engine_.withChannel("GetPlayoutSyncInfo", channel, [&](Channel& c) {
      c.syncInfo(info);
      return 0;
    });
  }
};

// Speaker and microphone volume are engine-wide settings and share setLevel and getLevel; mute,
// scaling and pan belong to a channel.
class VolumeApi final : public Counted<VoxVEVolumeControl> {
 public:
  using Counted::Counted;
  int SetSpeakerVolume(unsigned int volume) override { return setLevel("SetSpeakerVolume", volume, false); }
  int GetSpeakerVolume(unsigned int& volume) override { return getLevel("GetSpeakerVolume", volume, false); }
  int SetMicVolume(unsigned int volume) override { return setLevel("SetMicVolume", volume, true); }
  int GetMicVolume(unsigned int& volume) override { return getLevel("GetMicVolume", volume, true); }
  int SetInputMute(int channel, bool enable) override {
    return engine_.withChannel("SetInputMute", channel, [&](Channel& c) { return c.muted = enable, 0; });
  }
  int GetInputMute(int channel, bool& enabled) override {
    return engine_.withChannel("GetInputMute", channel, [&](Channel& c) { return enabled = c.muted, 0; });
  }
  int SetChannelOutputVolumeScaling(int channel, float scaling) override {
    // Written as a negated range so that NaN is refused too: it fails the comparisons, and the !
    // turns that into true. Testing scaling < 0 || scaling > 10 would let NaN through. 0 and 10
    // themselves are accepted.
    if (!(scaling >= 0.0f && scaling <= 10.0f)) return fail(kVoxErrInvalidArgument);
    return engine_.withChannel("SetChannelOutputVolumeScaling", channel,
                               [&](Channel& c) { return c.outputScale = scaling, 0; });
  }
  int GetChannelOutputVolumeScaling(int channel, float& scaling) override {
    return engine_.withChannel("GetChannelOutputVolumeScaling", channel,
                               [&](Channel& c) { return scaling = c.outputScale, 0; });
  }
  int SetChannelOutputVolumePan(int channel, float left, float right) override {
    // The same negated form keeps NaN out of either side. Both are checked before anything is
    // stored, so a bad right value does not leave a new left one behind.
    if (!(left >= 0.0f && left <= 1.0f && right >= 0.0f && right <= 1.0f)) return fail(kVoxErrInvalidArgument);
    return engine_.withChannel("SetChannelOutputVolumePan", channel, [&](Channel& c) {
      c.panLeft = left;
      c.panRight = right;
      return 0;
    });
  }
  int GetChannelOutputVolumePan(int channel, float& left, float& right) override {
    return engine_.withChannel("GetChannelOutputVolumePan", channel, [&](Channel& c) {
      left = c.panLeft;
      right = c.panRight;
      return 0;
    });
  }

 private:
  int setLevel(const char* operation, unsigned volume, bool mic) {
    // Levels run from 0 to 255. The argument is unsigned, so a caller's -1 arrives as a very large
    // number and fails the same test.
    if (volume > 255) return fail(kVoxErrInvalidArgument);
    return engine_.withSettings(operation, [&](EngineSettings& s) {
      (mic ? s.micVolume : s.speakerVolume) = volume;
      return 0;
    });
  }
  int getLevel(const char* operation, unsigned& volume, bool mic) {
    return engine_.withSettings(operation, [&](EngineSettings& s) {
      volume = mic ? s.micVolume : s.speakerVolume;
      return 0;
    });
  }
};

// The settings here are engine-wide. Setters check the mode first and then store their values in
// one locked step, so a getter on another thread does not see a half-changed set.
class VqeApi final : public Counted<VoxVEVQE> {
 public:
  using Counted::Counted;
  int SetNSStatus(bool enable, int mode) override {
    // The mode must be from 0 to 3 even when enable is false, because it is stored either way.
    if (mode < 0 || mode > 3) return fail(kVoxErrInvalidArgument);
    return engine_.withSettings("SetNSStatus", [&](EngineSettings& s) {
      s.nsEnabled = enable;
      s.nsMode = mode;
      return 0;
    });
  }
  int GetNSStatus(bool& enabled, int& mode) override {
    return engine_.withSettings("GetNSStatus", [&](EngineSettings& s) {
      enabled = s.nsEnabled;
      mode = s.nsMode;
      return 0;
    });
  }
  int SetAGCStatus(bool enable, int mode) override {
    if (mode < 0 || mode > 3) return fail(kVoxErrInvalidArgument);
    return engine_.withSettings("SetAGCStatus", [&](EngineSettings& s) {
      s.agcEnabled = enable;
      s.agcMode = mode;
      return 0;
    });
  }
  int GetAGCStatus(bool& enabled, int& mode) override {
    return engine_.withSettings("GetAGCStatus", [&](EngineSettings& s) {
      enabled = s.agcEnabled;
      mode = s.agcMode;
      return 0;
    });
  }
  int SetECStatus(bool enable, int mode, int aesMode, int aesAttenuation) override {
    // Mode 0 is the default, the full canceller.
    if (mode != 0 && mode != 3 && mode != 4) return fail(kVoxErrInvalidArgument);
    return engine_.withSettings("SetECStatus", [&](EngineSettings& s) {
      s.ecEnabled = enable;
      // Mode 0 is stored as 3, while 3 and 4 are stored as given. So after a call with mode 0,
      // GetECStatus reports 3, not the 0 that was passed.
      s.ecMode = mode == 0 ? 3 : mode;
      s.aesMode = aesMode;
      s.aesAttenuation = aesAttenuation;
      return 0;
    });
  }
  int GetECStatus(bool& enabled, int& mode, int& aesMode, int& aesAttenuation) override {
    return engine_.withSettings("GetECStatus", [&](EngineSettings& s) {
      enabled = s.ecEnabled;
      mode = s.ecMode;
      aesMode = s.aesMode;
      aesAttenuation = s.aesAttenuation;
      return 0;
    });
  }
};

}  // namespace

// The sub-interfaces are plain members, made together and bound to the same engine. Their
// addresses stay fixed as long as the Impls lives, which the pointers from GetInterface rely on.
struct SubApis::Impls {
  explicit Impls(Engine& e)
      : base(e), codec(e), dtmf(e), file(e), hardware(e), network(e), rtcp(e), volume(e), vqe(e) {}
  BaseApi base;
  CodecApi codec;
  DtmfApi dtmf;
  FileApi file;
  HardwareApi hardware;
  NetworkApi network;
  RtcpApi rtcp;
  VolumeApi volume;
  VqeApi vqe;
};

SubApis::SubApis(Engine& engine) : impls_(std::make_unique<Impls>(engine)) {}
// Defined here and not in the header because unique_ptr's deleter needs the full Impls, which the
// header only declares.
SubApis::~SubApis() = default;

}  // namespace vox::core

using vox::core::Engine;

// Writes out one GetInterface. The tests run left to right, so a null engine is caught before
// Engine::from is asked about it. #Name turns the class name into the text the test knob is asked
// with. A successful call gives the caller one reference, to be handed back with one Release.
#define VOX_GET_INTERFACE(Name, member)                                   \
  Name* Name::GetInterface(VoxVoiceEngine* engine) {                      \
    if (!engine || Engine::from(engine)->isDeleted() ||                   \
        vox::core::interfaceRefused(#Name)) {                             \
      return nullptr;                                                     \
    }                                                                     \
    return Engine::from(engine)->apis().impls().member.acquire();         \
  }

VOX_GET_INTERFACE(VoxVEBase, base)
VOX_GET_INTERFACE(VoxVECodec, codec)
VOX_GET_INTERFACE(VoxVEDTMF, dtmf)
VOX_GET_INTERFACE(VoxVEFile, file)
VOX_GET_INTERFACE(VoxVEHardware, hardware)
VOX_GET_INTERFACE(VoxVENetwork, network)
VOX_GET_INTERFACE(VoxVERTP_RTCP, rtcp)
VOX_GET_INTERFACE(VoxVEVolumeControl, volume)
VOX_GET_INTERFACE(VoxVEVQE, vqe)

#undef VOX_GET_INTERFACE

VoxVoiceEngine* VoxVoiceEngine::Create() {
  if (vox::core::injectedFailure("Create")) return nullptr;
  // The bare pointer is to be handed back through Delete, not a plain delete, since sub-interface
  // references may still hold the engine.
  return new Engine();
}

bool VoxVoiceEngine::Delete(VoxVoiceEngine*& engine, bool ignoreRefCounters) {
  // Also the answer to a second call with the same variable, as the first one set it to null.
  if (!engine) return false;
  // With references still held the memory stays until the last Release.
  Engine::from(engine)->destroy(ignoreRefCounters);
  engine = nullptr;
  return true;
}
