// The file pins' test owner and the sounds it serves.
#include "file_owner.h"

#include <lame/lame.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace rmcatest {

// Plays the program that owns the file pins, and makes the sounds they play. A test hands a sound
// to serve(); the read events that reach on() then draw it off piece by piece, while the other
// events leave counts, positions and PCM behind. One mutex guards these records, and the getters
// return copies, so a test may poll them while events arrive on another thread. The generators
// below build on one sine source and wrap its samples as bare PCM, WAV, MP3 or voice-message
// packets.
void FileOwner::on(int code, void* data) {
  std::lock_guard lock(mutex_);
  switch (code) {
    case rmc_pin_event_read_data: {
      auto* w = static_cast<rmc_ed_write_data*>(data);
      ++reads_;
      last_read_pin_ = w->pin;
      last_read_kind_ = w->kind;
      // Thrown after the read is counted but before offset_ moves or `written` is set, so a failed
      // read uses up no bytes; the lock is released as the exception leaves.
      if (throw_on_read) throw std::runtime_error("the owner's file is gone");
      // Never more than is left: with 10 bytes remaining and 36 asked for, 10 are copied. At the
      // end n is 0, and `written` = 0 is the answer that there is no more.
      const size_t n = std::min(static_cast<size_t>(w->length), bytes_.size() - offset_);
      if (n > 0) std::memcpy(const_cast<void*>(w->data), bytes_.data() + offset_, n);
      offset_ += n;
      w->written = static_cast<int>(n);
      break;
    }
    case rmc_pin_event_stream_position: {
      auto* p = static_cast<rmc_ed_stream_position*>(data);
      positions_.push_back({p->pin, p->kind, p->position, p->duration});
      break;
    }
    case rmc_pin_event_end_of_stream:
      ++ends_;
      break;
    case rmc_pin_event_error:
      ++errors_;
      last_error_ = static_cast<rmc_ed_error*>(data)->error;
      break;
    case rmc_pin_event_started:
      ++started_;
      break;
    case rmc_event_stream_write: {
      auto* w = static_cast<rmc_ed_write_data*>(data);
      // Counted before the refusal, so writes() includes the refused ones.
      ++writes_;
      if (refuse_writes) break;
      const auto* b = static_cast<const uint8_t*>(w->data);
      written_.insert(written_.end(), b, b + w->length);
      w->written = w->length;
      break;
    }
    default:
      break;
  }
}

void FileOwner::serve(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  bytes_ = std::move(bytes);
  // Only the read offset starts again. The counts and positions run on, so after a second sound
  // ends() is 2 while bytes_served() covers the second alone.
  offset_ = 0;
}

std::vector<Position> FileOwner::positions() const {
  std::lock_guard lock(mutex_);
  return positions_;
}
std::vector<int> FileOwner::position_values() const {
  std::vector<int> out;
  // positions() takes the lock and returns a copy. Locking here as well would deadlock, since
  // std::mutex cannot be taken twice by one thread.
  for (const auto& p : positions()) out.push_back(p.position);
  return out;
}
int FileOwner::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}
int FileOwner::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}
int FileOwner::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}
int FileOwner::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}
size_t FileOwner::bytes_served() const {
  std::lock_guard lock(mutex_);
  return offset_;
}
int FileOwner::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}
int FileOwner::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
tag_pin_dummy* FileOwner::last_read_pin() const {
  std::lock_guard lock(mutex_);
  return last_read_pin_;
}
int FileOwner::last_read_kind() const {
  std::lock_guard lock(mutex_);
  return last_read_kind_;
}
std::vector<int16_t> FileOwner::written_pcm() const {
  std::lock_guard lock(mutex_);
  // Whole samples only: an odd last byte is left out.
  std::vector<int16_t> out(written_.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), written_.data(), out.size() * 2);
  return out;
}

namespace {

std::vector<int16_t> sound_samples(double hz, int count, int rate, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The phase comes from the index, so rounding does not add up over a long tone. The amplitude
    // must stay within the int16_t range, as the cast does not clip.
    s[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return s;
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// G.711 mu-law from a 16-bit sample: sign, 3-bit segment and 4-bit step, all inverted. For 1000, v
// becomes 1132, whose top bit 0x400 gives exponent 3 and mantissa 1, so 0x31 inverts to 0xCE.
// Silence (0) gives 0xFF.
uint8_t mulaw(int16_t pcm) {
  int sign = pcm < 0 ? 0x80 : 0;
  int v = pcm < 0 ? -pcm : pcm;
  // 32635 + 0x84 is 32767, so the biased value still fits the 15 bits that the exponent search
  // looks at.
  if (v > 32635) v = 32635;
  v += 0x84;
  int exponent = 7;
  for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (v >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

}  // namespace

std::vector<uint8_t> pcm_tone(double hz, int ms, double amplitude) {
  const auto s = sound_samples(hz, ms * 16, 16000, amplitude);
  std::vector<uint8_t> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

std::vector<uint8_t> wav_tone(double hz, int ms, int rate, double amplitude) {
  const auto s = sound_samples(hz, ms * rate / 1000, rate, amplitude);
  std::vector<uint8_t> out;
  const auto data = static_cast<uint32_t>(s.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the data
  // chunk's header make 36.
  put_le32(out, data + 36);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // A 16-byte fmt chunk: PCM (1), one channel, the rate, bytes per second, 2 bytes per sample
  // frame, 16 bits.
  put_le32(out, 16);
  put_le16(out, 1);
  put_le16(out, 1);
  put_le32(out, static_cast<uint32_t>(rate));
  put_le32(out, static_cast<uint32_t>(rate * 2));
  put_le16(out, 2);
  put_le16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le32(out, data);
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  out.insert(out.end(), b, b + data);
  return out;
}

std::vector<uint8_t> mp3_tone(double hz, int ms, int rate) {
  auto pcm = sound_samples(hz, ms * rate / 1000, rate, 12000);
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, rate);
  lame_set_out_samplerate(gf, rate);
  lame_set_num_channels(gf, 1);
  lame_set_mode(gf, MONO);
  lame_set_brate(gf, 64);
  lame_init_params(gf);
  // Above LAME's worst case of 1.25 bytes per sample plus 7200, with room for the flush.
  std::vector<uint8_t> out(pcm.size() * 2 + 16384);
  const int n = lame_encode_buffer(gf, pcm.data(), pcm.data(), static_cast<int>(pcm.size()), out.data(),
                                   static_cast<int>(out.size()));
  const int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(static_cast<size_t>(n + m));
  uint8_t tag[4096];
  // The tag holds totals that are known only after the flush. It overwrites the frame LAME
  // reserved at the start, so the length of the MP3 does not change.
  const size_t t = lame_get_lametag_frame(gf, tag, sizeof tag);
  if (t > 0 && t <= out.size()) std::memcpy(out.data(), tag, t);
  lame_close(gf);
  return out;
}

std::vector<std::vector<uint8_t>> speex_frames(double hz, int frames) {
  void* state = speex_encoder_init(&speex_nb_mode);
  int quality = 8;  // 15 kbit/s: 38 bytes per 20 ms
  speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  const auto pcm = sound_samples(hz, frames * 160, 8000, 8000);
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < frames; ++f) {
    // Empties the bit buffer only; the encoder's state runs on from frame to frame, as in a
    // continuous stream.
    speex_bits_reset(&bits);
    std::vector<int16_t> frame(pcm.begin() + f * 160, pcm.begin() + (f + 1) * 160);
    speex_encode_int(state, frame.data(), &bits);
    std::vector<uint8_t> bytes(64);
    const int n = speex_bits_write(&bits, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
    // 15 kbit/s over 20 ms is 300 bits, 37.5 bytes, hence 38. kvm_tone() relies on the frames
    // being equally long.
    bytes.resize(38);
    (void)n;
    out.push_back(std::move(bytes));
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(state);
  return out;
}

std::vector<uint8_t> kvm_tone(double hz, int frames, const KvmSpec& spec) {
  std::vector<std::vector<uint8_t>> payloads;
  if (spec.codec == 0) {
    const auto pcm = sound_samples(hz, frames * 160, 8000, 8000);
    for (int f = 0; f < frames; ++f) {
      std::vector<uint8_t> frame(160);
      for (int i = 0; i < 160; ++i) frame[static_cast<size_t>(i)] = mulaw(pcm[static_cast<size_t>(f * 160 + i)]);
      payloads.push_back(std::move(frame));
    }
  } else {
    // Every code but 0 gets Speex payloads, so a spec with code 13 or 98 changes the header alone.
    payloads = speex_frames(hz, frames);
  }
  // The file header takes 26 bytes: 4 magic, 1 version, 5 zero, then four 32-bit fields. The
  // tests' byte counts build on this.
  std::vector<uint8_t> out(spec.magic, spec.magic + 4);
  out.push_back(static_cast<uint8_t>(spec.version));
  out.insert(out.end(), 5, 0);
  put_le32(out, spec.codec);
  put_le32(out, 0);
  // The message's length is factor1 x factor2. Since 0 here means "work it out", a message of
  // length zero needs factor2 = 0.
  put_le32(out, spec.factor1 ? spec.factor1 : static_cast<uint32_t>(frames * 20));
  put_le32(out, spec.factor2);
  for (size_t f = 0; f < payloads.size(); f += static_cast<size_t>(spec.frames_per_packet)) {
    // The last packet may be short: 12 frames at 5 per packet go out as 5, 5 and 2.
    const size_t count = std::min(payloads.size() - f, static_cast<size_t>(spec.frames_per_packet));
    const size_t length = count * payloads[f].size();
    if (spec.version == '1') {
      // Little-endian, so the file holds 1D FC. This header takes 12 bytes, the other version's 6.
      put_le16(out, 0xFC1D);
      put_le32(out, static_cast<uint32_t>(length));
      put_le32(out, 0);
      put_le16(out, 0);
    } else {
      out.push_back(0x12);
      put_le16(out, static_cast<uint16_t>(length));
      put_le16(out, 0);
      out.push_back(0);
    }
    for (size_t i = f; i < f + count; ++i) out.insert(out.end(), payloads[i].begin(), payloads[i].end());
  }
  return out;
}

}  // namespace rmcatest
