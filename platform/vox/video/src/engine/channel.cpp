// Channel configuration, the codec table and statistics.
#include <cstring>
#include <random>

#include "engine/channel.h"
#include "engine/video_errors.h"

namespace vox::video {

// The order matters: startSend() falls back to the first row when no codec was set. The columns
// are name, payload type, kind, width, height and kbps.
const std::vector<CodecEntry>& videoCodecTable() {
  static const std::vector<CodecEntry> table = {
      {"LSVX", 123, CodecKind::Vp8, 640, 480, 1000},
      {"H264", 126, CodecKind::H264, 640, 480, 1000},
      {"H263", 34, CodecKind::H263, 352, 288, 1000},
      {"I420", 130, CodecKind::I420, 352, 288, 0},
  };
  return table;
}

// Names must match exactly, case included, within the first 32 characters. kind is left untouched
// when nothing matches.
bool videoCodecKind(const char* name, CodecKind& kind) {
  for (const CodecEntry& e : videoCodecTable())
    if (std::strncmp(name, e.name, 32) == 0) {
      kind = e.kind;
      return true;
    }
  return false;
}

VoxVideo_CodecInst makeCodecInst(const CodecEntry& e) {
  VoxVideo_CodecInst c{};
  c.plType = e.payloadType;
  // Copying one byte less than the field keeps the final zero that c{} put there, so the name is
  // terminated even if cut.
  std::strncpy(c.plName, e.name, sizeof c.plName - 1);
  c.bitRate = e.kbps;
  c.maxBitRate = e.kbps;
  c.frameRate = 30;
  c.width = static_cast<unsigned short>(e.width);
  c.height = static_cast<unsigned short>(e.height);
  return c;
}

namespace {
// Channels may be created on different threads, so the shared generator is used under its own
// lock.
uint32_t randomVideoWord() {
  static std::mutex mutex;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(mutex);
  return rng();
}
}  // namespace

// The SSRC and first sequence number are random, as RTP asks, so that streams are unlikely to
// collide. The assembler gets a callback that finds the format for a payload type and asks it
// whether a payload begins a frame; an unknown type counts as no start.
VideoChannel::VideoChannel(int id)
    : id_(id),
      ssrc_(randomVideoWord()),
      sequence_(static_cast<uint16_t>(randomVideoWord())),
      assembler_([this](uint8_t pt, std::span<const uint8_t> payload) {
        CodecKind kind{};
        PayloadFormat* format = receiveFormat(pt, kind);
        return format && format->isFrameStart(payload);
      }) {
  // 34 is the static RTP payload type of H.263, so it is understood without a setReceiveCodec()
  // call.
  receiveCodecs_[34] = CodecKind::H263;
  // Packets travel through preallocated slots whose buffers are reused, so a
  // steady call allocates nothing per packet.
  sendQueue_.resize(kSendQueueBatches);
  for (PacketBatch& slot : sendQueue_) slot.packets.reserve(kBatchPacketRoom);
  sparePackets_.reserve(kBatchPacketRoom * 4);
  queue_.reserve(kReceiveQueuePackets);
  freeBuffers_.reserve(kReceiveQueuePackets);
  // The threads start only after the queues and buffers they work on are prepared.
  thread_ = std::thread([this] { receiveLoop(); });
  sendThread_ = std::thread([this] { sendLoop(); });
  countVideoChannel(1);
}

VideoChannel::~VideoChannel() {
  shutdown();
  countVideoChannel(-1);
}

// Stops both threads first and detaches the transport, callback, filter and renderer afterwards,
// so the loops never run on with half of them gone. The joinable() checks allow a second call, as
// when the destructor follows an explicit shutdown.
void VideoChannel::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  sendCv_.notify_all();
  // Joined with mutex_ released; holding it here would deadlock with a loop that needs the lock to
  // finish.
  if (thread_.joinable()) thread_.join();
  if (sendThread_.joinable()) sendThread_.join();
  std::shared_ptr<core::CallGate> gates[4];
  {
    std::lock_guard lock(mutex_);
    gates[0] = transport_.replace(nullptr);
    gates[1] = callback_.replace(nullptr);
    gates[2] = renderFilter_.replace(nullptr);
    renderer_.reset();
    gates[3] = std::exchange(rendererGate_, std::make_shared<core::CallGate>());
  }
  // The old gates are collected under the lock but closed outside it, so a call still in progress
  // can take mutex_ and complete.
  for (auto& g : gates) closeGate(g);
}

// Only records the choice. codecDirty_ marks that the encoder settings no longer match, and a
// refused codec leaves the earlier one in place because the checks come before any change.
int VideoChannel::setSendCodec(const VoxVideo_CodecInst& codec) {
  CodecKind kind{};
  if (!videoCodecKind(codec.plName, kind)) return videoFail(kVoxVideoErrCodecNotSupported);
  // RTP payload types have 7 bits: the listed I420 type 130 cannot be sent
  // as it stands, and a caller picks a dynamic type for it.
  if (codec.width == 0 || codec.height == 0 || codec.width > 4096 || codec.height > 4096 || codec.frameRate == 0 ||
      codec.plType > 127)
    return videoFail(kVoxVideoErrInvalidArgument);
  std::lock_guard lock(mutex_);
  sendCodec_ = codec;
  haveSendCodec_ = true;
  codecDirty_ = true;
  return 0;
}

int VideoChannel::getSendCodec(VoxVideo_CodecInst& codec) {
  std::lock_guard lock(mutex_);
  if (!haveSendCodec_) return videoFail(kVoxVideoErrCodecNotSupported);
  codec = sendCodec_;
  return 0;
}

int VideoChannel::setReceiveCodec(const VoxVideo_CodecInst& codec) {
  CodecKind kind{};
  if (!videoCodecKind(codec.plName, kind)) return videoFail(kVoxVideoErrCodecNotSupported);
  if (codec.plType > 127) return videoFail(kVoxVideoErrInvalidArgument);
  std::lock_guard lock(mutex_);
  // A payload type has one meaning at a time: setting it again replaces the earlier kind.
  receiveCodecs_[codec.plType] = kind;
  return 0;
}

// Describes what was last received, not what was configured: payload type and size come from the
// stream, while name and rates come from the table. It fails while lastPayloadType_ is negative.
int VideoChannel::getReceiveCodec(VoxVideo_CodecInst& codec) {
  std::lock_guard lock(mutex_);
  if (lastPayloadType_ < 0) return videoFail(kVoxVideoErrCodecNotSupported);
  // The count() test comes before the [] lookup because [] would add an entry for an unknown type.
  for (const CodecEntry& e : videoCodecTable())
    if (receiveCodecs_.count(static_cast<uint8_t>(lastPayloadType_)) &&
        receiveCodecs_[static_cast<uint8_t>(lastPayloadType_)] == e.kind) {
      codec = makeCodecInst(e);
      codec.plType = static_cast<unsigned char>(lastPayloadType_);
      codec.width = static_cast<unsigned short>(lastWidth_);
      codec.height = static_cast<unsigned short>(lastHeight_);
      return 0;
    }
  return videoFail(kVoxVideoErrCodecNotSupported);
}

// Accepts 100 to 9000 bytes; anything else leaves the old value in force.
int VideoChannel::setMtu(int mtu) {
  if (mtu < 100 || mtu > 9000) return videoFail(kVoxVideoErrInvalidArgument);
  std::lock_guard lock(mutex_);
  mtu_ = mtu;
  codecDirty_ = true;  // H.263 places its GOBs by the packet size
  return 0;
}

int VideoChannel::startSend() {
  std::lock_guard lock(mutex_);
  if (!haveSendCodec_) {
    // Sending without a chosen codec uses the table's first entry, VP8 at 640x480.
    sendCodec_ = makeCodecInst(videoCodecTable().front());
    haveSendCodec_ = true;
    codecDirty_ = true;
  }
  sending_ = true;
  // A receiver can only begin at a key frame, so each start asks for one.
  forceKey_ = true;
  return 0;
}

int VideoChannel::stopSend() {
  std::lock_guard lock(mutex_);
  sending_ = false;
  return 0;
}

int VideoChannel::startRender() {
  std::lock_guard lock(mutex_);
  rendering_ = true;
  return 0;
}

// Puts a new gate in place and closes the old one after the lock is released. renderer_ itself is
// kept, so startRender() can go on with the same target.
int VideoChannel::stopRender() {
  std::shared_ptr<core::CallGate> old;
  {
    std::lock_guard lock(mutex_);
    rendering_ = false;
    old = std::exchange(rendererGate_, std::make_shared<core::CallGate>());
  }
  closeGate(old);
  return 0;
}

int VideoChannel::setTransport(Vox_transport* transport) {
  replaceGated(mutex_, transport_, transport);
  return 0;
}

int VideoChannel::setCallback(VoxVideoChannelCallback* callback) {
  replaceGated(mutex_, callback_, callback);
  return 0;
}

int VideoChannel::setRenderFilter(VoxEffectFilter* filter) {
  replaceGated(mutex_, renderFilter_, filter);
  return 0;
}

int VideoChannel::setRenderer(std::shared_ptr<RenderTarget> target) {
  std::shared_ptr<core::CallGate> old;
  {
    std::lock_guard lock(mutex_);
    renderer_ = std::move(target);
    // Target and gate change under one lock, so the new target is never paired with the old gate.
    old = std::exchange(rendererGate_, std::make_shared<core::CallGate>());
  }
  closeGate(old);
  return 0;
}

// Turning RTCP on twice is an error, turning it off twice is not. Switching it off also clears the
// PLI, NACK and TMMBR flags, which have to be enabled again afterwards.
int VideoChannel::enableRtcp(bool on) {
  std::lock_guard lock(mutex_);
  if (on && rtcpOn_) return videoFail(kVoxVideoErrRtcpAlreadyOn);
  rtcpOn_ = on;
  if (!on) pliOn_ = nackOn_ = tmmbrOn_ = false;
  nextRtcpMs_ = -1;
  return 0;
}

// 0 selects PLI, 1 NACK, and any other value TMMBR.
void VideoChannel::enableFeedback(int which, bool on) {
  std::lock_guard lock(mutex_);
  (which == 0 ? pliOn_ : which == 1 ? nackOn_ : tmmbrOn_) = on;
}

// Fills ours from the channel's counters under one lock, so the figures belong together. peer may
// be null when the other side's report is not wanted.
int VideoChannel::statistics(VoxVideo_CallStatistics& ours, VoxVideo_CallStatistics* peer) {
  std::lock_guard lock(mutex_);
  ours = {};
  const int64_t expected = stats_.expected();
  ours.fractionLost = 0;
  // Duplicates can make more packets arrive than were expected, which turns the loss negative; it
  // is shown as 0.
  ours.cumulativeLost = static_cast<unsigned>(std::max(0, stats_.cumulativeLost()));
  ours.extendedMax = stats_.extendedHighestSeq();
  ours.jitter = stats_.jitter();
  ours.rttMs = static_cast<unsigned>(rttMs_);
  ours.bytesSent = bytesSent_;
  ours.packetsSent = packetsSent_;
  ours.bytesReceived = bytesReceived_;
  ours.packetsReceived = packetsReceived_;
  if (expected > 0) {
    const int64_t lost = std::max<int64_t>(0, stats_.cumulativeLost());
    // The loss is in 256ths, worked out from the cumulative count: 5 lost of 100 expected is 1280
    // / 100 = 12. Losing everything would give 256, so the result is capped at 255. The test above
    // avoids dividing by zero.
    ours.fractionLost = static_cast<unsigned short>(std::min<int64_t>(255, lost * 256 / expected));
  }
  if (peer) *peer = peerReport_;
  return 0;
}

void VideoChannel::frameStatistics(VoxVideo_FrameStatistics& out) {
  std::lock_guard lock(mutex_);
  out = frameStats_;
}

// Only raises the flag that startSend() also sets; nothing is encoded in this call, and repeated
// requests before the flag is used merge into one.
void VideoChannel::requestKeyFrame() {
  std::lock_guard lock(mutex_);
  forceKey_ = true;
}

}  // namespace vox::video
