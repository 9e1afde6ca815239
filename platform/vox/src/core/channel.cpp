// Channel set-up: switches, codecs, VAD, files and conference membership.
#include "core/channel.h"

#include <cstring>
#include <strings.h>

#include "core/conversion.h"
#include "core/engine.h"
#include "core/last_error.h"

namespace vox::core {
namespace {

bool sameName(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// The name of a caller's record, bounded by its 32-char field.
std::string boundedName(const Vox_CodecInst& inst) {
  return std::string(inst.plname, strnlen(inst.plname, sizeof inst.plname));
}

}  // namespace

Vox_CodecInst codecInstOf(const CodecEntry& e) {
  Vox_CodecInst inst{};
  inst.pltype = e.pltype;
  std::strncpy(inst.plname, e.plname, sizeof inst.plname - 1);
  inst.plfreq = e.plfreq;
  inst.pacsize = e.pacsize;
  inst.channels = e.channels;
  inst.rate = e.rate;
  return inst;
}

Channel::Channel(int id, Engine& engine)
    : id_(id), engine_(engine), random_(std::random_device{}()) {
  ssrc_ = static_cast<uint32_t>(random_());
  sent_->nextSequence = static_cast<uint16_t>(random_());
  timestamp_ = static_cast<uint32_t>(random_());
  // Every table codec is received under its default payload type until told otherwise.
  for (const CodecEntry& e : codecTable()) {
    RecCodec rec;
    rec.inst = codecInstOf(e);
    rec.decoder = createCodec(e.plname, e.plfreq, e.rate);
    if (isTelephoneEvent(e.plname)) dtmfType_ = e.pltype;
    recCodecs_[e.pltype] = std::move(rec);
  }
  countChannel(1);
}

Channel::~Channel() {
  closeGates();
  countChannel(-1);
}

void Channel::closeGates() {
  transportGate_->close();
  dtmfGate_->close();
  conversionGate_->close();
  if (localFile_) localFile_->stop();
  if (micFile_) micFile_->stop();
}

int Channel::startSend() {
  if (!transport_) return fail(kVoxErrNoTransport);
  if (!encoder_) return fail(kVoxErrNoCodec);
  if (!sending_) {
    firstPacket_ = true;
    pending_.clear();
    sendBridge_.reset();
  }
  sending_ = true;
  return 0;
}

int Channel::setTransport(bool enable, Vox_transport* transport) {
  if (enable) {
    if (!transport) return fail(kVoxErrInvalidArgument);
    transport_ = transport;
  } else {
    transport_ = nullptr;
    sending_ = false;
  }
  return 0;
}

void Channel::setConference(bool enable, bool includeCsrcs, bool) {
  conference_ = enable;
  includeCsrcs_ = enable && includeCsrcs;
}

int Channel::setSendCodec(const Vox_CodecInst& inst) {
  std::string name = boundedName(inst);
  const CodecEntry* entry = findCodec(name, inst.plfreq);
  if (!entry || isTelephoneEvent(name) || isComfortNoise(name)) return fail(kVoxErrCodecNotSupported);
  if (inst.pltype < 0 || inst.pltype > 127 || inst.channels != 1) return fail(kVoxErrInvalidArgument);
  std::unique_ptr<Codec> codec = createCodec(name, inst.plfreq, inst.rate);
  if (!codec) return fail(kVoxErrCodecNotSupported);
  // A packet is whole codec frames, at most 120 ms.
  if (inst.pacsize <= 0 || inst.pacsize % codec->frameSamples() != 0 ||
      inst.pacsize > inst.plfreq * 120 / 1000) {
    return fail(kVoxErrInvalidArgument);
  }
  codec->setVad(vadEnabled_ && !dtxDisabled_);
  // Switching in place: the stream (SSRC, sequence, timestamp) goes on; audio
  // not yet packetised at the old rate is dropped.
  if (encoder_ && encoder_->clockRate() != codec->clockRate()) pending_.clear();
  encoder_ = std::move(codec);
  sendInst_ = inst;
  std::strncpy(sendInst_->plname, entry->plname, sizeof sendInst_->plname - 1);
  sendInst_->plname[sizeof sendInst_->plname - 1] = '\0';
  sendBridge_.setRates(kEngineRate, encoder_->clockRate());
  return 0;
}

int Channel::getSendCodec(Vox_CodecInst& inst) const {
  if (!sendInst_) return fail(kVoxErrNoCodec);
  inst = *sendInst_;
  return 0;
}

int Channel::getRecCodec(Vox_CodecInst& inst) const {
  if (lastRecType_ < 0) return fail(kVoxErrNoCodec);
  auto it = recCodecs_.find(lastRecType_);
  if (it == recCodecs_.end()) return fail(kVoxErrNoCodec);
  inst = it->second.inst;
  return 0;
}

int Channel::setRecPayloadType(const Vox_CodecInst& inst) {
  std::string name = boundedName(inst);
  const CodecEntry* entry = findCodec(name, inst.plfreq);
  // Telephone events run at the clock of the voice they go with: the one
  // entry serves every rate.
  if (!entry && isTelephoneEvent(name)) {
    for (const CodecEntry& e : codecTable()) {
      if (isTelephoneEvent(e.plname)) entry = &e;
    }
  }
  if (!entry) return fail(kVoxErrCodecNotSupported);
  if (inst.pltype < -1 || inst.pltype > 127) return fail(kVoxErrInvalidArgument);
  // One payload type per codec: the old mapping of this name and rate goes,
  // and with it the decoder, which the next loss must not conceal with.
  for (auto it = recCodecs_.begin(); it != recCodecs_.end();) {
    const Vox_CodecInst& old = it->second.inst;
    if (sameName(old.plname, entry->plname) && old.plfreq == entry->plfreq) {
      if (it->second.decoder.get() == lastDecoder_) lastDecoder_ = nullptr;
      it = recCodecs_.erase(it);
    } else {
      ++it;
    }
  }
  if (inst.pltype == -1) return 0;
  RecCodec rec;
  rec.inst = codecInstOf(*entry);
  rec.inst.pltype = inst.pltype;
  if (!isTelephoneEvent(name) && !isComfortNoise(name)) {
    rec.decoder = createCodec(entry->plname, entry->plfreq, entry->rate);
    if (!rec.decoder) return fail(kVoxErrCodecNotSupported);
  }
  if (isTelephoneEvent(name)) dtmfType_ = inst.pltype;
  if (lastRecType_ == inst.pltype) lastDecoder_ = nullptr;
  recCodecs_[inst.pltype] = std::move(rec);
  return 0;
}

int Channel::setSendCnPayloadType(int type, int frequency) {
  if (type < 0 || type > 127) return fail(kVoxErrInvalidArgument);
  if (frequency == 8000) {
    cnType8k_ = type;
  } else if (frequency == 16000) {
    cnType16k_ = type;
  } else {
    return fail(kVoxErrInvalidArgument);
  }
  return 0;
}

int Channel::setVad(bool enable, int mode, bool disableDtx) {
  if (mode < 0 || mode > 3) return fail(kVoxErrInvalidArgument);
  vadEnabled_ = enable;
  vadMode_ = mode;
  dtxDisabled_ = disableDtx;
  if (encoder_) encoder_->setVad(enable && !disableDtx);
  return 0;
}

void Channel::getVad(bool& enabled, int& mode, bool& disabledDtx) const {
  enabled = vadEnabled_;
  mode = vadMode_;
  disabledDtx = dtxDisabled_;
}

int Channel::setDtmfPayloadType(int type) {
  if (type < 0 || type > 127) return fail(kVoxErrInvalidArgument);
  dtmfType_ = type;
  return 0;
}

int Channel::setDtmfDetection(bool enable, VoxVEDTMFCallback* callback) {
  if (enable && !callback) return fail(kVoxErrInvalidArgument);
  dtmfCallback_ = enable ? callback : nullptr;
  return 0;
}

int Channel::startFile(bool asMicrophone, InStream* stream, int format, float scale, int startMs,
                       int stopMs, bool mixWithMic) {
  std::shared_ptr<FilePlayer>& slot = asMicrophone ? micFile_ : localFile_;
  if (slot && !slot->finished()) return fail(kVoxErrAlreadyPlaying);
  int error = 0;
  // The header is read here, on the caller's thread, so a bad file fails the call.
  auto player = FilePlayer::open(stream, format, scale, startMs, stopMs, error);
  if (!player) return fail(error);
  player->mixWithMic = mixWithMic;
  player->start();
  std::shared_ptr<FilePlayer> old = std::move(slot);
  slot = std::move(player);
  if (old) old->stop();  // already at its end: joins at once
  return 0;
}

std::shared_ptr<FilePlayer> Channel::takeFile(bool asMicrophone) {
  return std::move(asMicrophone ? micFile_ : localFile_);
}

bool Channel::filePlaying(bool asMicrophone) const {
  const auto& slot = asMicrophone ? micFile_ : localFile_;
  return slot && !slot->finished();
}

int Channel::scaleFile(bool asMicrophone, float scale) {
  auto& slot = asMicrophone ? micFile_ : localFile_;
  if (scale < 0 || scale > 10) return fail(kVoxErrInvalidArgument);
  if (!slot) return fail(kVoxErrNotPlaying);
  slot->setScale(scale);
  return 0;
}

}  // namespace vox::core
