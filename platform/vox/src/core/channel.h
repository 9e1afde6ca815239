// One voice channel: its send path (input, encoder, packets, DTMF, RTCP),
// receive path (validation, jitter buffer, decoders, statistics), files,
// conversion and playout settings. Every member runs under the engine's
// lock; calls out are returned as CallOuts or posted to the callback queue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "codec/codec.h"
#include "core/audio_device.h"
#include "core/call_gate.h"
#include "core/file_player.h"
#include "core/rate_bridge.h"
#include "dsp/dtmf_tone.h"
#include "rtp/jitter_buffer.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "vox/voice_engine.h"

namespace vox::core {

class Engine;
class RtpConversion;

// A table row as the caller's record.
Vox_CodecInst codecInstOf(const CodecEntry& entry);

// What the mixer hands a conference member's send path.
struct ConferenceInput {
  const int32_t* othersSum = nullptr;  // the other members' received audio (16 kHz)
  std::vector<uint32_t> csrcs;         // their sources
};

class Channel {
 public:
  Channel(int id, Engine& engine);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int id() const { return id_; }
  // Turns away every prepared call out and waits for those in flight; stops
  // the file readers. Called after the channel left the table (no lock held).
  void closeGates();

  // Switches (channel.cpp).
  bool listening = false;
  bool playing = false;
  int startSend();
  void stopSend() { sending_ = false; }
  bool sending() const { return sending_; }
  int setTransport(bool enable, Vox_transport* transport);
  std::shared_ptr<CallGate> transportGate() const { return transportGate_; }
  void setConference(bool enable, bool includeCsrcs, bool includeVoiceLevel);
  bool inConference() const { return conference_; }

  // Codecs (channel.cpp).
  int setSendCodec(const Vox_CodecInst& inst);
  int getSendCodec(Vox_CodecInst& inst) const;
  int getRecCodec(Vox_CodecInst& inst) const;
  int setRecPayloadType(const Vox_CodecInst& inst);
  int setSendCnPayloadType(int type, int frequency);
  int setVad(bool enable, int mode, bool disableDtx);
  void getVad(bool& enabled, int& mode, bool& disabledDtx) const;

  // DTMF (channel_send.cpp, channel_receive.cpp).
  int sendDtmf(int event, bool outOfBand, int lengthMs, int attenuationDb);
  int setDtmfPayloadType(int type);
  int setDtmfDetection(bool enable, VoxVEDTMFCallback* callback);
  std::shared_ptr<CallGate> dtmfGate() const { return dtmfGate_; }

  // Network in (channel_receive.cpp).
  int receivedRtp(const uint8_t* data, int len, int64_t nowMs);
  int receivedRtcp(const uint8_t* data, int len, int64_t nowMs);
  int setPacketTimeout(bool enable, int seconds, int64_t nowMs);

  // RTCP and statistics (channel_rtcp.cpp).
  int setRtcp(bool enable);
  bool rtcpEnabled() const { return rtcpEnabled_; }
  void statistics(VoxRTCPStatistics& out) const;
  void syncInfo(VoxSyncInfo& out) const;

  // Volume.
  bool muted = false;
  // Set by the engine: on the manual clock the tick waits for file readers.
  bool waitForFiles = false;
  float outputScale = 1.0f;
  float panLeft = 1.0f;
  float panRight = 1.0f;

  // Files (the players' threads call the streams; channel.cpp).
  int startFile(bool asMicrophone, InStream* stream, int format, float scale, int startMs,
                int stopMs, bool mixWithMic);
  std::shared_ptr<FilePlayer> takeFile(bool asMicrophone);
  bool filePlaying(bool asMicrophone) const;
  int scaleFile(bool asMicrophone, float scale);

  // Conversion (conversion.cpp).
  int initConversion(OutStream* stream, const Vox_CodecInst* codec);
  int startConversion(const OutStream* fallbackStream, const std::optional<Vox_CodecInst>& fallbackCodec);
  std::shared_ptr<CallGate> stopConversion();
  // Decodes one packet (null: end) and returns the writes to make.
  int convert(const uint8_t* data, int len, uint32_t timestampMs, CallOuts& writes);
  bool conversionBound() const { return conversionStream_ != nullptr; }

  // The tick. receiveTick decodes 10 ms into received() and the local file
  // into local(); sendTick encodes the input; both at 16 kHz.
  void receiveTick(int64_t nowMs);
  const std::array<int16_t, kTickSamples>& received() const { return rx_; }
  const std::array<int16_t, kTickSamples>& local() const { return local_; }
  bool hasRemoteSource() const { return haveRemoteSsrc_; }
  uint32_t remoteSsrc() const { return remoteSsrc_; }
  void sendTick(const int16_t* mic, const ConferenceInput& conference, int64_t nowMs, CallOuts& out);
  void rtcpTick(int64_t nowMs, CallOuts& out);
  void timeoutTick(int64_t nowMs);

 private:
  struct RecCodec {
    Vox_CodecInst inst{};
    std::unique_ptr<Codec> decoder;  // null for CN and telephone-event
  };
  struct DtmfSend {
    int event = 0;
    int lengthSamples = 0;
    int volume = 10;
    uint32_t timestamp = 0;
    int elapsed = 0;
    int endSent = 0;
    bool started = false;
  };

  // channel_send.cpp
  void packetTick(int64_t nowMs, CallOuts& out);
  void sendRtp(uint8_t payloadType, bool marker, uint32_t timestamp, const uint8_t* payload,
               size_t size, CallOuts& out);
  bool dtmfPacket(CallOuts& out);
  // channel_receive.cpp
  void decodePull(int64_t nowMs);
  void skipPull(const JitterPull& pull);
  int concealInto(int samples);
  void onTelephoneEvent(const RtpPacket& packet);
  void appendNoise(int samples);
  RecCodec* recCodecFor(int payloadType);
  // channel_rtcp.cpp
  void sendRtcp(int64_t nowMs, bool bye, CallOuts& out);

  int id_;
  Engine& engine_;
  std::mt19937 random_;

  // Send side.
  bool sending_ = false;
  Vox_transport* transport_ = nullptr;
  std::shared_ptr<CallGate> transportGate_ = std::make_shared<CallGate>();
  std::optional<Vox_CodecInst> sendInst_;
  std::unique_ptr<Codec> encoder_;
  RateBridge sendBridge_;
  std::vector<int16_t> pending_;  // input at the codec's rate, not yet a packet
  int cnType8k_ = 13;
  int cnType16k_ = 105;
  int dtmfType_ = 106;
  bool vadEnabled_ = false;
  int vadMode_ = 0;
  bool dtxDisabled_ = false;
  bool inSilence_ = false;
  bool firstPacket_ = true;
  int silentPackets_ = 0;
  // The numbers of the packets that went. A packet takes its sequence number
  // as the transport takes it, in its call out (outside the engine's lock):
  // one the transport refuses leaves no gap in the numbers, which a receiver
  // would count as a loss. The calls out of one tick are made in order and
  // ticks one after another, so one call at a time moves these on.
  struct SentCount {
    std::atomic<uint16_t> nextSequence{0};
    std::atomic<uint32_t> packets{0};
    std::atomic<uint32_t> octets{0};
  };
  uint32_t ssrc_;
  uint32_t timestamp_;
  std::shared_ptr<SentCount> sent_ = std::make_shared<SentCount>();
  uint32_t lastSentTimestamp_ = 0;
  int64_t lastSentMs_ = 0;
  std::vector<uint32_t> csrcs_;
  std::optional<DtmfSend> dtmf_;
  std::vector<DtmfSend> dtmfQueue_;
  DtmfToneGenerator inbandTone_{kEngineRate};
  bool conference_ = false;
  bool includeCsrcs_ = false;

  // Receive side.
  std::map<int, RecCodec> recCodecs_;  // by payload type
  JitterBuffer jitter_{8000};
  RateBridge recvBridge_;
  std::vector<int16_t> decoded_;       // at the jitter buffer's clock rate
  std::vector<int16_t> decodeScratch_;
  Codec* lastDecoder_ = nullptr;
  int lastRecType_ = -1;
  std::optional<ReceiveStatistics> stats_;
  bool haveRemoteSsrc_ = false;
  uint32_t remoteSsrc_ = 0;
  uint32_t playingTimestamp_ = 0;
  uint8_t cnLevel_ = 127;
  bool cnActive_ = false;
  std::array<int16_t, kTickSamples> rx_{};
  std::array<int16_t, kTickSamples> local_{};
  bool haveLastEvent_ = false;
  uint32_t lastEventTimestamp_ = 0;
  VoxVEDTMFCallback* dtmfCallback_ = nullptr;
  std::shared_ptr<CallGate> dtmfGate_ = std::make_shared<CallGate>();
  bool timeoutEnabled_ = false;
  int timeoutSeconds_ = 0;
  int64_t lastRtpMs_ = 0;
  bool timeoutReported_ = false;
  uint32_t packetsReceived_ = 0;
  uint32_t octetsReceived_ = 0;

  // RTCP.
  bool rtcpEnabled_ = false;
  int64_t nextRtcpMs_ = -1;
  bool rtcpFirst_ = true;
  uint32_t rtcpSent_ = 0;
  uint32_t rtcpReceived_ = 0;
  ReportBlock remoteBlock_{};
  bool haveRemoteBlock_ = false;
  int rttMs_ = -1;
  bool haveSr_ = false;
  uint64_t lastSrNtp_ = 0;
  uint32_t lastSrRtp_ = 0;

  // Files and conversion.
  std::shared_ptr<FilePlayer> localFile_;
  std::shared_ptr<FilePlayer> micFile_;
  OutStream* conversionStream_ = nullptr;
  std::optional<Vox_CodecInst> conversionCodec_;
  std::unique_ptr<RtpConversion> conversion_;
  std::shared_ptr<CallGate> conversionGate_ = std::make_shared<CallGate>();
};

}  // namespace vox::core
