// KRaw2Rtp: RTP packets from voice-message frames, paced one frame apart
// against the start of the run.
#include <cstring>
#include <random>

#include "common.h"
#include "knet/socket.h"
#include "kcl/sys/system.h"
#include "pin/voice_message.h"

namespace rmc_audio::pin {

namespace {

// Pulls frames from a source callback, puts an RTP header before each and hands the packet to a
// sink callback. run builds one packet ahead: it builds, waits for the packet's time, sends, then
// asks for the next frame. An empty payload or stop() ends the loop.
uint32_t random_ssrc() {
  std::random_device device;
  return static_cast<uint32_t>(device());
}

}  // namespace

KRaw2Rtp::KRaw2Rtp(file_timing timing) : ssrc_(random_ssrc()), timing_(std::move(timing)) {}

KRaw2Rtp::~KRaw2Rtp() = default;

bool KRaw2Rtp::stop() {
  stop_ = true;
  stop_event_.set();
  return true;
}

// packet_ only grows, so packet_length_ carries the size of the current packet. Each call moves
// the sequence number and timestamp on.
void KRaw2Rtp::build(const raw_bytes& payload) {
  const size_t length = static_cast<size_t>(payload.length) + kHeaderSize;
  if (packet_.size() < length) packet_.resize(length);
  uint8_t* p = packet_.data();
  // RTP version 2, with no padding, extension or contributing sources.
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((info_.payload_type & 0x7F) | (info_.marker ? 0x80 : 0));
  const uint16_t sequence = (knet::socket::htons)(sequence_++);
  const uint32_t timestamp = (knet::socket::htonl)(timestamp_);
  const uint32_t ssrc = (knet::socket::htonl)(ssrc_);
  timestamp_ += static_cast<uint32_t>(info_.timestamp_step);
  std::memcpy(p + 2, &sequence, 2);
  std::memcpy(p + 4, &timestamp, 4);
  std::memcpy(p + 8, &ssrc, 4);
  std::memcpy(p + kHeaderSize, payload.data, static_cast<size_t>(payload.length));
  packet_length_ = static_cast<int>(length);
}

void KRaw2Rtp::run(const Raw2RtpInfo& info) {
  info_ = info;
  const double scale = kcl::sys::get_clock_scale();
  raw_bytes payload;
  info_.source(info_.frame_ms, payload, info_.context);
  if (payload.length <= 0 || !payload.data) return;
  build(payload);
  uint32_t start = timing_.now();
  double sent = 0.0;
  for (;;) {
    if (info_.real_time) {
      const uint32_t now = timing_.now();
      // Unsigned subtraction stays right when the 32-bit clock wraps. With a scale of 1000, 40 ms
      // sent and 25 ticks elapsed leave a wait of 15 ms.
      const uint32_t elapsed = now - start;
      const auto wait = static_cast<int64_t>(sent + static_cast<double>(elapsed) * -1000.0 / scale);
      if (wait < 0) {
        // Late (or the clock went back): the schedule starts again from now, no burst.
        start = now;
        sent = 0.0;
      } else if (wait >= 2) {
        if (timing_.wait(stop_event_, static_cast<int>(wait))) return;
      }
    }
    // Without real_time there is no wait, so the flag is what stops such a run.
    if (stop_.load()) return;
    info_.sink(raw_bytes{packet_.data(), packet_length_}, info_.context);
    payload = raw_bytes{};
    info_.source(info_.frame_ms, payload, info_.context);
    if (payload.length <= 0 || !payload.data) return;
    build(payload);
    // The packet just built is due one frame after the last.
    sent += info_.frame_ms;
    if (stop_.load()) return;
  }
}

}  // namespace rmc_audio::pin
