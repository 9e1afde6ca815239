// The send path: input, in-band DTMF, encoding to packets with DTX and
// comfort noise, RFC 4733 events, and the RTP header.
#include "core/channel.h"

#include <algorithm>

#include "core/engine.h"
#include "core/last_error.h"

namespace vox::core {
namespace {

// The packet that ends an event goes out this many times in all, so that losing one or two of them
// does not hide the end from the receiver.
constexpr int kTelephoneEventEndPackets = 3;
constexpr int kComfortNoiseRefreshPackets = 10;  // an SID every so many silent packets


}  // namespace

// An in-band tone is only started here and then mixed into the input by sendTick, so it needs no
// sending channel. An out-of-band event waits in dtmfQueue_ for packetTick, and its length depends
// on the encoder's clock, so it needs both.
int Channel::sendDtmf(int event, bool outOfBand, int lengthMs, int attenuationDb) {
  if (event < 0 || event > 15 || lengthMs < 40 || lengthMs > 8000 || attenuationDb < 0 ||
      attenuationDb > 36) {
    return fail(kVoxErrInvalidArgument);
  }
  if (!outOfBand) {
    if (!inbandTone_.start(event, attenuationDb, lengthMs)) return fail(kVoxErrInvalidArgument);
    return 0;
  }
  if (!sending_ || !encoder_) return fail(kVoxErrNoTransport);
  DtmfSend d;
  d.event = event;
  d.volume = attenuationDb;
  // In RTP clock units: 100 ms at 8000 Hz is 800. The duration field has 16 bits, so 8000 ms at
  // 16000 Hz, which would be 128000, is cut to 65535.
  d.lengthSamples = std::min(lengthMs * encoder_->clockRate() / 1000, 0xFFFF);
  dtmfQueue_.push_back(d);
  return 0;
}

void Channel::sendTick(const int16_t* mic, const ConferenceInput& conference, int64_t nowMs,
                       CallOuts& out) {
  std::array<int16_t, kTickSamples> in{};
  bool fileReplacesMic = micFile_ && !micFile_->mixWithMic && !micFile_->finished();
  // Muting takes out the microphone alone; the file, the conference and the tone are added
  // afterwards and still go out.
  if (!muted && !fileReplacesMic) std::copy(mic, mic + kTickSamples, in.begin());
  // The file plays in real time whether or not the channel sends.
  if (micFile_) micFile_->take(in.data(), kTickSamples, fileReplacesMic, waitForFiles);
  if (conference.othersSum) {
    for (size_t i = 0; i < kTickSamples; ++i) in[i] = toSample(in[i] + conference.othersSum[i]);
  }
  inbandTone_.generate(in, true);
  // Returning only here lets the file and the tone run on while the channel does not send; that
  // audio is dropped, not saved for later.
  if (!sending_ || !encoder_) return;
  csrcs_ = includeCsrcs_ ? conference.csrcs : std::vector<uint32_t>{};

  sendBridge_.push(in);
  std::vector<int16_t> rated(static_cast<size_t>(encoder_->samplesPer10Ms()));
  sendBridge_.pop(rated);
  // Collects ticks until a packet is full: at 8000 Hz each tick adds 80 samples, so a pacsize of
  // 160 sends every second tick.
  pending_.insert(pending_.end(), rated.begin(), rated.end());
  while (sending_ && pending_.size() >= static_cast<size_t>(sendInst_->pacsize)) packetTick(nowMs, out);
}

void Channel::packetTick(int64_t nowMs, CallOuts& out) {
  const int pacsize = sendInst_->pacsize;
  const uint32_t ts = timestamp_;
  // Moves on for every packet's worth of audio, sent or not, so the receiver sees a silence as a
  // jump in timestamps without a gap in sequence numbers.
  timestamp_ += static_cast<uint32_t>(pacsize);
  std::span<const int16_t> pcm(pending_.data(), static_cast<size_t>(pacsize));
  lastSentMs_ = nowMs;

  if (!dtmf_ && !dtmfQueue_.empty()) {
    dtmf_ = dtmfQueue_.front();
    dtmfQueue_.erase(dtmfQueue_.begin());
    // Fixed for the whole event: its later packets repeat this start time, and only their duration
    // grows.
    dtmf_->timestamp = ts;
  }
  if (dtmf_) {
    // Speech is held back while an event is sent; the encoder still sees
    // the audio so that it carries on smoothly afterwards.
    std::vector<uint8_t> scratch(static_cast<size_t>(encoder_->maxFrameBytes()) *
                                 static_cast<size_t>(pacsize / encoder_->frameSamples()));
    encoder_->encode(pcm, scratch);
    dtmfPacket(out);
  } else {
    std::vector<uint8_t> payload(static_cast<size_t>(encoder_->maxFrameBytes()) *
                                 static_cast<size_t>(pacsize / encoder_->frameSamples()));
    int n = encoder_->encode(pcm, payload);
    bool silent = encoder_->lastFrameWasSilence();
    if (n == 0) {
      // Discontinuous transmission: a comfort-noise descriptor when the
      // silence starts and now and then while it lasts.
      if (!inSilence_ || ++silentPackets_ % kComfortNoiseRefreshPackets == 0) {
        uint8_t cn[4];
        ComfortNoise noise;
        noise.levelDbov = comfortNoiseLevel(pcm);
        int bytes = buildComfortNoise(noise, cn);
        int type = encoder_->clockRate() == 16000 ? cnType16k_ : cnType8k_;
        if (bytes > 0) sendRtp(static_cast<uint8_t>(type), false, ts, cn, static_cast<size_t>(bytes), out);
      }
      // Must follow the test above, which counts only once inSilence_ is set. A silence entered
      // here sends descriptors with its packets 0, 10, 20 and so on.
      if (!inSilence_) silentPackets_ = 0;
      inSilence_ = true;
    } else if (n > 0) {
      // Marks the start of a talkspurt: the very first packet, or the first one with speech after
      // silence.
      bool marker = firstPacket_ || (inSilence_ && !silent);
      sendRtp(static_cast<uint8_t>(sendInst_->pltype), marker, ts, payload.data(),
              static_cast<size_t>(n), out);
      firstPacket_ = false;
      inSilence_ = silent;
    }
  }
  // Erased only now because pcm is a view into pending_, not a copy.
  pending_.erase(pending_.begin(), pending_.begin() + pacsize);
}

// Sends one packet of the current event. With 800 samples to send and a pacsize of 160, the
// durations are 160, 320, 480, 640 and 800; the fifth packet carries the end flag, and the sixth
// and seventh repeat it with the duration held at 800. Then dtmf_ is reset, and packetTick can
// take the next event.
bool Channel::dtmfPacket(CallOuts& out) {
  DtmfSend& d = *dtmf_;
  d.elapsed += sendInst_->pacsize;
  TelephoneEvent ev;
  ev.event = static_cast<uint8_t>(d.event);
  ev.volume = static_cast<uint8_t>(d.volume);
  ev.end = d.elapsed >= d.lengthSamples;
  ev.duration = static_cast<uint16_t>(std::min(d.elapsed, d.lengthSamples));
  uint8_t payload[kTelephoneEventBytes];
  if (buildTelephoneEvent(ev, payload) < 0) {
    dtmf_.reset();
    return false;
  }
  sendRtp(static_cast<uint8_t>(dtmfType_), !d.started, d.timestamp, payload, sizeof payload, out);
  d.started = true;
  if (ev.end && ++d.endSent >= kTelephoneEventEndPackets) {
    dtmf_.reset();
    // The speech after the event starts a new talkspurt.
    inSilence_ = true;
  }
  return true;
}

void Channel::sendRtp(uint8_t payloadType, bool marker, uint32_t timestamp, const uint8_t* payload,
                      size_t size, CallOuts& out) {
  if (!transport_) return;
  RtpHeader h;
  h.marker = marker;
  h.payloadType = payloadType;
  h.sequence = 0;  // written as the packet goes
  h.timestamp = timestamp;
  h.ssrc = ssrc_;
  h.csrcCount = static_cast<uint8_t>(std::min(csrcs_.size(), kRtpMaxCsrcs));
  std::copy_n(csrcs_.begin(), h.csrcCount, h.csrcs.begin());
  std::vector<uint8_t> packet(rtpHeaderSize(h.csrcCount) + size);
  int n = buildRtp(h, std::span<const uint8_t>(payload, size), packet);
  if (n < 0) return;
  packet.resize(static_cast<size_t>(n));
  lastSentTimestamp_ = timestamp;
  Vox_transport* transport = transport_;
  int ch = id_;
  out.push_back({transportGate_, transportGate_->ticket(),
                 [transport, ch, sent = sent_, size, packet = std::move(packet)]() mutable {
                   // The sequence number is chosen when the call runs, not when the packet is
                   // built, so a packet that its gate stops uses none. It goes into header bytes 2
                   // and 3, high byte first. The load and the later store are separate steps, so
                   // the calls of one channel must not overlap.
                   const uint16_t sequence = sent->nextSequence.load(std::memory_order_relaxed);
                   packet[2] = static_cast<uint8_t>(sequence >> 8);
                   packet[3] = static_cast<uint8_t>(sequence);
                   // A refused packet leaves the number and both counters alone, so the next
                   // packet takes the same number.
                   if (transport->SendPacket(ch, packet.data(), static_cast<int>(packet.size())) <= 0) return;
                   // The cast wraps 65535 round to 0.
                   sent->nextSequence.store(static_cast<uint16_t>(sequence + 1), std::memory_order_relaxed);
                   sent->packets.fetch_add(1, std::memory_order_relaxed);
                   sent->octets.fetch_add(static_cast<uint32_t>(size), std::memory_order_relaxed);
                 }});
}

}  // namespace vox::core
