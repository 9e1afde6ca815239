// The RTP side of a standard agent in the tests: one socket on an even
// loopback port that counts the SDK's PCMU packets and sends the agent's
// tone as PCMU every 20 ms while sending is on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "held_port.h"

namespace bstest {

constexpr double kAgentToneHz = 600;  // the agent's tone
constexpr int kPcmuType = 0;

// G.711 mu-law of one linear sample.
inline uint8_t to_ulaw(int16_t sample) {
  constexpr int kBias = 0x84, kClip = 32635;
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;
  value = std::min(value, kClip) + kBias;
  int exponent = 7;
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0f;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

// The agent's RTP side on an even loopback port: a receiver that counts
// the SDK's PCMU packets, and a 20 ms clock that sends a PCMU packet of the
// agent's tone on each tick while sending is on and the SDK's address is
// known. Its ticks are the agent's media time.
class AgentMedia {
 public:
  AgentMedia() : fd_(held_.take(0)) {
    receiver_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 50);
        drain();
      }
    });
    clock_ = std::thread([this] { run_clock(); });
  }
  ~AgentMedia() {
    stop_ = true;
    receiver_.join();
    clock_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  uint16_t port() const { return held_.port(); }

  void send_to(const std::string& ip, uint16_t port) {
    std::lock_guard guard(lock_);
    to_ = sockaddr_in{};
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &to_.sin_addr);
  }
  void set_sending(bool on) { sending_ = on; }
  // From now on this socket's packets go on with the RTP stream of `other`
  // (its SSRC, sequence, timestamps and tone): an agent that moved its
  // audio to another port. Only one of the two sends at a time.
  void continue_stream_of(AgentMedia& other) {
    std::scoped_lock guard(lock_, other.lock_);
    stream_ = other.stream_;
  }
  // The next `packets` packets are held and then sent together with the
  // one after them (a link that stalled and lets its queue go at once).
  void hold_next(int packets) { hold_ = packets; }

  // Reads every datagram waiting now: each packet the SDK sent before the
  // call is counted once it returns.
  void drain() {
    std::lock_guard guard(lock_);
    uint8_t buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return;
      // RTP version 2 of the payload type PCMU (not STUN, keep-alives or RTCP).
      if (n >= 12 && (buffer[0] & 0xc0) == 0x80 && (buffer[1] & 0x7f) == kPcmuType) {
        ++received_;
        if (packets_.size() < kKeptPackets)
          packets_.push_back({static_cast<uint32_t>(buffer[8] << 24 | buffer[9] << 16 | buffer[10] << 8 | buffer[11]),
                              static_cast<uint16_t>(buffer[2] << 8 | buffer[3]), ticks_.load()});
      } else if (n == 12 && std::all_of(buffer, buffer + 12, [](uint8_t b) { return b == 0; })) {
        ++keep_alives_;  // the network layer's 12 zero bytes
      }
    }
  }
  size_t received() {
    drain();
    return received_;
  }
  size_t keep_alives() {
    drain();
    return keep_alives_;
  }
  // The SDK's PCMU packets as they came: their SSRC and sequence number
  // (the first kKeptPackets of them).
  struct Packet {
    uint32_t ssrc;
    uint16_t sequence;
    size_t tick;  // the agent's media time as it came
  };
  std::vector<Packet> packets() {
    drain();
    std::lock_guard guard(lock_);
    return packets_;
  }
  size_t sent() const { return sent_; }
  size_t ticks() const { return ticks_; }

 private:
  void run_clock() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      ++ticks_;
      if (!sending_) continue;
      std::lock_guard guard(lock_);
      if (to_.sin_port == 0) continue;
      std::lock_guard stream_guard(stream_->lock);
      Stream& s = *stream_;
      uint8_t packet[12 + 160] = {0x80, kPcmuType};
      packet[2] = static_cast<uint8_t>(s.sequence >> 8);
      packet[3] = static_cast<uint8_t>(s.sequence);
      for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(s.stamp >> (24 - 8 * i));
      packet[8] = 0x0a;
      packet[11] = 0x11;
      for (int i = 0; i < 160; ++i)
        packet[12 + i] =
            to_ulaw(static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * kAgentToneHz * (s.sample + i) / 8000)));
      if (hold_ > 0) {
        --hold_;
        held_packets_.emplace_back(packet, packet + sizeof packet);
        s.advance();
        continue;
      }
      for (const auto& held : held_packets_) {
        ::sendto(fd_, held.data(), held.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        ++sent_;
      }
      held_packets_.clear();
      if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) > 0) {
        ++sent_;
        s.advance();
      }
    }
  }

  // The agent's RTP stream: what the next packet carries.
  struct Stream {
    std::mutex lock;
    uint16_t sequence = 1;
    uint32_t stamp = 0;
    size_t sample = 0;
    void advance() {
      ++sequence;
      stamp += 160;
      sample += 160;
    }
  };

  testfakes::HeldPort held_{testfakes::PortKind::Udp, true};
  int fd_;
  std::mutex lock_;
  sockaddr_in to_{};
  std::atomic<bool> stop_{false}, sending_{false};
  std::atomic<size_t> received_{0}, keep_alives_{0}, sent_{0}, ticks_{0};
  std::atomic<int> hold_{0};
  std::vector<std::vector<uint8_t>> held_packets_;  // under the lock
  std::shared_ptr<Stream> stream_ = std::make_shared<Stream>();  // under the lock
  static constexpr size_t kKeptPackets = 20000;
  std::vector<Packet> packets_;
  std::thread receiver_, clock_;
};

}  // namespace bstest
