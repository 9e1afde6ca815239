// One video channel: the send side (encoder, packetiser, retransmission
// store, rate cap) fed by the capture step, with a send thread of its own
// that hands the RTP packets to the transport; the receive side (bounded
// packet queue, its own thread, frame assembly, decoders, renderer); and
// RTCP with feedback.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codec/video_codec.h"
#include "engine/gated.h"
#include "engine/recorder.h"
#include "engine/render.h"
#include "frame/picture.h"
#include "rtp/frame_assembler.h"
#include "rtp/payload_format.h"
#include "rtp/rtcp.h"
#include "vox/video_engine.h"
#include "vox/vox_sub_apis.h"

namespace vox::video {

struct CodecEntry {
  const char* name;
  uint8_t payloadType;
  CodecKind kind;
  int width;
  int height;
  int kbps;
};
const std::vector<CodecEntry>& videoCodecTable();
// The codec of a record by name; false for names we do not support.
bool videoCodecKind(const char* name, CodecKind& kind);
VoxVideo_CodecInst makeCodecInst(const CodecEntry& entry);

// The voice engine's interfaces a channel asks for lip sync (released when
// the last user lets go).
struct LipSyncSource {
  VoxVERTP_RTCP* rtcp = nullptr;
  VoxVECodec* codec = nullptr;
  ~LipSyncSource();
};

inline constexpr size_t kReceiveQueuePackets = 2048;
inline constexpr size_t kMaxRtpPacket = 1500 * 8;
inline constexpr int64_t kHistoryMs = 1000;
inline constexpr size_t kSendQueueBatches = 64;  // frames and resends waiting for the transport
inline constexpr size_t kHistoryPackets = 4096;
// Room every packet buffer gets at once: sizes vary from frame to frame, and
// a buffer grown a byte at a time would allocate again and again.
inline constexpr size_t kPacketBufferBytes = 1500;
inline constexpr size_t kBatchPacketRoom = 64;  // packets a send-queue slot holds before it grows   // at most this many sent packets kept for resending

class VideoChannel {
 public:
  explicit VideoChannel(int id);
  ~VideoChannel();
  VideoChannel(const VideoChannel&) = delete;
  VideoChannel& operator=(const VideoChannel&) = delete;

  int id() const { return id_; }
  void shutdown();  // stops the receive thread and closes every gate

  // --- configuration (API threads) ---
  int setSendCodec(const VoxVideo_CodecInst& codec);
  int getSendCodec(VoxVideo_CodecInst& codec);
  int setReceiveCodec(const VoxVideo_CodecInst& codec);
  int getReceiveCodec(VoxVideo_CodecInst& codec);
  int setMtu(int mtu);
  int startSend();
  int stopSend();
  int startRender();
  int stopRender();
  int setTransport(Vox_transport* transport);
  int setCallback(VoxVideoChannelCallback* callback);
  int setRenderFilter(VoxEffectFilter* filter);
  int setRenderer(std::shared_ptr<RenderTarget> target);
  int enableRtcp(bool on);
  void enableFeedback(int which, bool on);  // 0 PLI, 1 NACK, 2 TMMBR
  int statistics(VoxVideo_CallStatistics& ours, VoxVideo_CallStatistics* peer);
  void frameStatistics(VoxVideo_FrameStatistics& out);
  void requestKeyFrame();
  void setLipSync(std::shared_ptr<LipSyncSource> source, int audioChannel);
  void setRecorder(std::unique_ptr<Recorder> recorder);

  // --- data ---
  bool sendPicture(const Picture& picture);                // capture step; true when a frame was coded
  int receivedRtp(const void* data, int length);            // network thread
  int receivedRtcp(const void* data, int length);           // network thread
  void tick(int64_t nowMs);                                 // process step

 private:
  struct Sent {
    uint16_t sequence = 0;
    int64_t sentMs = 0;
    std::vector<uint8_t> bytes;
  };
  // A frame's (or a resend's) packets on their way to the transport, in
  // buffers taken from the channel's spare ones and given back once sent
  // (most recently used first, so the same few warm buffers serve).
  struct PacketBatch {
    std::vector<std::vector<uint8_t>> packets;
    size_t count = 0;
    // A frame's packets, which take their sequence numbers as the transport
    // takes them; a resend's keep the numbers they went with.
    bool fresh = false;
    std::vector<uint8_t>& next(std::vector<std::vector<uint8_t>>& spare) {
      if (count == packets.size()) {
        if (spare.empty()) {
          packets.emplace_back().reserve(kPacketBufferBytes);
        } else {
          packets.push_back(std::move(spare.back()));
          spare.pop_back();
        }
      }
      return packets[count++];
    }
    void add(std::span<const uint8_t> bytes, std::vector<std::vector<uint8_t>>& spare) {
      next(spare).assign(bytes.begin(), bytes.end());
    }
    void giveBack(std::vector<std::vector<uint8_t>>& spare) {
      for (auto& p : packets) spare.push_back(std::move(p));
      packets.clear();
      count = 0;
    }
  };

  void receiveLoop();
  void handleRtp(const std::vector<uint8_t>& packet, int64_t nowMs);
  void pumpFrames(int64_t nowMs);
  void handleFrame(AssembledFrame& frame, int64_t nowMs);
  void renderPicture(const Picture& picture);
  // Renders the pictures whose time has come against the paired audio.
  void releaseWaitingPictures(bool all);
  // How many ms the picture with this RTP timestamp is ahead of the audio
  // playing (<= 0: due); nullopt when there is nothing to align with.
  std::optional<int64_t> aheadOfAudioMs(uint32_t rtpTimestamp);
  void sendFeedback(int64_t nowMs);
  void sendRtcpCompound(int64_t nowMs, const std::vector<uint8_t>& feedback);
  PayloadFormat* receiveFormat(uint8_t payloadType, CodecKind& kind);
  void resend(const std::vector<uint16_t>& sequences);
  // The free send-queue slot to fill under mutex_, or null when the
  // transport cannot keep up (the packets are not sent). `fresh`: a frame's.
  PacketBatch* sendSlot(bool fresh);
  // The slot for the next sent packet kept for resending (under mutex_).
  Sent& nextHistorySlot();
  // Hands the filled slot to the send thread (under mutex_).
  void commitSendSlot();
  void sendLoop();
  void sendPackets(PacketBatch& batch);

  const int id_;

  // Everything below except the receive-thread state is under mutex_.
  std::mutex mutex_;
  GatedSlot<Vox_transport> transport_;
  GatedSlot<VoxVideoChannelCallback> callback_;
  GatedSlot<VoxEffectFilter> renderFilter_;
  std::shared_ptr<RenderTarget> renderer_;
  std::shared_ptr<core::CallGate> rendererGate_ = std::make_shared<core::CallGate>();
  bool rendering_ = false;

  // Send side.
  std::mutex encodeMutex_;  // the encoder and packetiser; taken before mutex_
  VoxVideo_CodecInst sendCodec_{};
  bool haveSendCodec_ = false;
  bool codecDirty_ = true;
  bool forceKey_ = false;
  bool sending_ = false;
  int mtu_ = 1200;
  int tmmbrCapKbps_ = -1;
  bool tmmbnDue_ = false;
  std::unique_ptr<VideoEncoder> encoder_;
  std::unique_ptr<PayloadFormat> sendFormat_;
  Picture scaled_;
  EncodedFrame encoded_;
  const uint32_t ssrc_;
  uint16_t sequence_;  // the next packet's; only the send thread numbers packets
  uint32_t packetsSent_ = 0;
  uint32_t bytesSent_ = 0;
  uint32_t sentThisSecond_ = 0;
  uint32_t framesSentThisSecond_ = 0;
  uint32_t lastRtpTimestamp_ = 0;
  // A ring of slots, buffers reused; it grows (up to kHistoryPackets) only
  // when a second holds more packets than it has slots.
  std::vector<Sent> history_;
  size_t historyHead_ = 0;     // the oldest kept
  size_t historyCount_ = 0;
  VoxVideo_FrameStatistics frameStats_{};

  // Receive side.
  std::map<uint8_t, CodecKind> receiveCodecs_;  // payload type -> codec (34 always H.263)
  std::vector<std::vector<uint8_t>> queue_;        // at most kReceiveQueuePackets
  std::vector<std::vector<uint8_t>> freeBuffers_;  // emptied packet buffers, reused by receivedRtp
  std::condition_variable queueCv_;
  bool stopping_ = false;
  int passesWanted_ = 0;  // timer passes asked for by tick()
  uint32_t remoteSsrc_ = 0;
  bool haveRemote_ = false;
  std::vector<uint32_t> csrcs_;
  ReceiveStatistics stats_{90000};
  uint32_t packetsReceived_ = 0;
  uint32_t bytesReceived_ = 0;
  uint32_t framesThisSecond_ = 0;
  uint32_t bytesThisSecond_ = 0;
  VoxVideo_CallStatistics peerReport_{};
  bool needKey_ = false;
  int64_t lastPliMs_ = -1000000;

  // RTCP.
  bool rtcpOn_ = false;
  bool pliOn_ = false;
  bool nackOn_ = false;
  bool tmmbrOn_ = false;
  int rttMs_ = 0;
  int64_t nextRtcpMs_ = -1;
  int64_t nextRateMs_ = -1;

  std::shared_ptr<LipSyncSource> lipSync_;
  int audioChannel_ = -1;
  bool haveVideoSr_ = false;
  uint64_t videoSrNtp_ = 0;
  uint32_t videoSrRtp_ = 0;
  std::mutex recorderMutex_;
  std::unique_ptr<Recorder> recorder_;

  // The receive thread's own state (no lock).
  std::deque<Picture> waiting_;  // decoded pictures held for lip sync
  FrameAssembler assembler_;
  std::map<uint8_t, std::unique_ptr<PayloadFormat>> receiveFormats_;
  std::map<uint8_t, std::unique_ptr<VideoDecoder>> decoders_;
  Picture decoded_;
  AssembledFrame assembled_;
  EncodedFrame coded_;
  int lastPayloadType_ = -1;
  int lastWidth_ = 0;
  int lastHeight_ = 0;

  std::thread thread_;

  // The send thread: packets go to the transport from here.
  std::vector<PacketBatch> sendQueue_;  // a ring of kSendQueueBatches slots, under mutex_
  std::vector<std::vector<uint8_t>> sparePackets_;  // under mutex_
  size_t sendHead_ = 0;
  size_t sendCount_ = 0;
  std::condition_variable sendCv_;
  std::thread sendThread_;
};

}  // namespace vox::video
