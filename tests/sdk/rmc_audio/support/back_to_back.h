// Two audio services back to back over UDP on 127.0.0.1: each output pin's
// callback sends its packets, a reader thread per side writes what arrives
// into the other side's input pins behind a compare-and-swap guard. A side
// may also mirror what it sends to a third port (a far-end decoder).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_rig.h"
#include "kcl/sys/system.h"
#include "media_clock.h"
#include "pcap_writer.h"
#include "tone_meter.h"

namespace rmcatest {

// One end of the call: a service, its five pins, a socket and a reader thread. A packet goes from
// the output pin through send_cb to the peer's port, where the peer's read_loop writes it into the
// matching input pin. The sent and received counters let the fixture see when nothing is under way
// any more.
struct Side {
  tag_service_handle* h = nullptr;
  Owner owner;
  tag_pin_dummy* cap = nullptr;
  tag_pin_dummy* ren = nullptr;
  tag_pin_dummy* out = nullptr;
  tag_pin_dummy* rtp_in = nullptr;
  tag_pin_dummy* rtcp_in = nullptr;
  int sock = -1;
  uint16_t port = 0;
  uint16_t peer_port = 0;
  std::atomic<uint16_t> mirror_port{0};  // RTP only, when set
  // While set, RTP writes are refused as a transport refuses what it cannot
  // send (nothing sent, nothing written).
  std::atomic<bool> refusing{false};
  std::atomic<int> refused{0};
  std::atomic<int> sent{0};
  std::atomic<int> received{0};
  std::atomic<int> rtcp_received{0};
  // 0 is free, 1 means that a write is in progress.
  int32_t guard = 0;  // the stream's guard word around each write
  std::atomic<bool> quit{false};
  std::thread reader;
  voxtest::PcapWriter* pcap = nullptr;
  std::mutex pcap_mutex;
  std::mutex sequences_mutex;
  std::vector<uint16_t> sequences;  // of the RTP packets sent, in order
  // Gives the capture file its timestamps, so it must be set before pcap is.
  const fakes::MediaClock* clock = nullptr;

  void open_socket() {
    sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    // The port in the zeroed address stays 0, so the system picks a free one and tests do not
    // collide.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname takes the size in and out, and reads back which port was picked.
    socklen_t len = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }

  static void send_cb(int code, void* data, void* context) {
    auto* self = static_cast<Side*>(context);
    auto* w = static_cast<rmc_ed_write_data*>(data);
    if (code != rmc_pin_event_write_rtp && code != rmc_pin_event_write_rtcp) return;
    // Only RTP is refused; RTCP still gets through. written is left untouched, and sent is not
    // raised, so nobody waits for a packet that never left.
    if (code == rmc_pin_event_write_rtp && self->refusing.load()) {
      self->refused++;
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(self->peer_port);
    const ssize_t n = ::sendto(self->sock, w->data, static_cast<size_t>(w->length), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The copy is not counted in sent: it goes to a third reader, and run() would otherwise wait
    // for it in vain.
    if (const uint16_t mirror = self->mirror_port.load(); mirror != 0 && code == rmc_pin_event_write_rtp) {
      to.sin_port = htons(mirror);
      ::sendto(self->sock, w->data, static_cast<size_t>(w->length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // A failed send leaves written as it was, so the pin learns that nothing was taken.
    if (n > 0) {
      w->written = static_cast<int>(n);
      self->sent++;
      // 12 bytes are the fixed RTP header. The sequence number is in bytes 2 and 3, high byte
      // first: 0x01 and 0x02 give 258.
      if (code == rmc_pin_event_write_rtp && n >= 12) {
        const auto* b = static_cast<const uint8_t*>(w->data);
        std::lock_guard lock(self->sequences_mutex);
        self->sequences.push_back(static_cast<uint16_t>(b[2] << 8 | b[3]));
      }
      if (self->pcap) {
        std::lock_guard lock(self->pcap_mutex);
        // The clock counts milliseconds, hence the factor of 1000 for the timestamp.
        self->pcap->addUdp(self->port, self->peer_port,
                           std::span(static_cast<const uint8_t*>(w->data), static_cast<size_t>(w->length)),
                           self->clock->now() * 1000);
      }
    }
  }

  void read_loop() {
    uint8_t buf[1500];
    while (!quit.load()) {
      pollfd p{sock, POLLIN, 0};
      // The wait ends after 20 ms even without traffic, so a quit is noticed soon and the join
      // does not hang.
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) continue;
      // Whoever finds the guard taken drops the packet, and it does not count as received.
      if (!kcl::sys::compare_and_swap(&guard, 0, 1)) continue;  // "pin is locked"
      rmc_data d{static_cast<int>(n), buf};
      // RTP and RTCP share the socket and are told apart by the second byte, where RTCP has its
      // packet type. RTP has the marker bit and payload type there: 100 and 101 give 228 and 229
      // with the marker set, so neither falls into 200 to 204.
      const bool rtcp = n >= 2 && buf[1] >= 200 && buf[1] <= 204;
      rmc_audio_pin_write(rtcp ? rtcp_in : rtp_in, &d, 0);
      if (rtcp) rtcp_received++;
      kcl::sys::compare_and_swap(&guard, 1, 0);
      // Raised last, after the pin has taken the packet. When run() finds the counters equal, the
      // writes are finished too.
      received++;
    }
  }
};

// Side a captures a 1000 Hz tone and side b renders into memory, so the sound has to pass encoder,
// sockets and decoder before heard_at_b can measure it. The engines run on the manual clock while
// the datagrams travel in real time, and run() keeps the two in step.
class EndToEnd : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    // Empties the memory devices, so no samples of an earlier test are measured.
    vox::MemoryDeviceReset("e2e_a");
    vox::MemoryDeviceReset("e2e_b");
    // build() picks from this list by index: 2 and 3 for side a, 4 and 5 for side b. The pairs
    // differ, so the sides do not share an engine.
    devices_.setDevices({{"null", 0, true},
                         {"null", 1, true},
                         {"tone:1000", 0, false},
                         {"memory:e2e_a", 1, false},
                         {"null\t2", 0, false},
                         {"memory:e2e_b", 1, false}});
    // Both sockets come before either service, because each side needs the other's port as soon as
    // its pins start to send.
    a_.open_socket();
    b_.open_socket();
    a_.peer_port = b_.port;
    b_.peer_port = a_.port;
    a_.clock = b_.clock = &clock_;
    build(a_, 2, 3);
    build(b_, 4, 5);
    // The readers start last, since they use the input pins that build() sets. Datagrams sent
    // before that wait in the socket.
    a_.reader = std::thread([this] { a_.read_loop(); });
    b_.reader = std::thread([this] { b_.read_loop(); });
  }
  void TearDown() override {
    for (Side* s : {&a_, &b_}) {
      // The order matters: the service ends first, as its callback uses the socket; then the
      // reader is told to quit and joined; only then is the socket closed.
      finish(s->h);
      s->quit = true;
      s->reader.join();
      ::close(s->sock);
    }
    // The devices were handed to the services, so they go after both are finished.
    for (auto* d : handles_) devices_.destroy(d);
    AudioTest::TearDown();
  }

  void build(Side& s, size_t capture, size_t render) {
    rmc_audio_create_info info = threaded_info();
    info.capture_mask = 3;
    info.capture_device = devices_.open(capture);
    info.rendering_mask = 3;
    info.rendering_device = devices_.open(render);
    handles_.push_back(info.capture_device);
    handles_.push_back(info.rendering_device);
    s.h = started(info, s.owner);
    rmc_audio_capture_pin_info ci;
    rmc_audio_rendering_pin_info ri;
    rmc_audio_transport_output_pin_info oi;
    rmc_audio_transport_input_pin_info rtp;
    rmc_audio_transport_input_pin_info rtcp;
    // Kind 3 makes this the RTCP input; the RTP one keeps the default kind.
    rtcp.kind = 3;
    s.cap = rmc_audio_create_capture_pin(s.h, &ci);
    s.ren = rmc_audio_create_rendering_pin(s.h, &ri);
    s.out = rmc_audio_create_transport_output_pin(s.h, &oi);
    s.rtp_in = rmc_audio_create_transport_input_pin(s.h, &rtp);
    s.rtcp_in = rmc_audio_create_transport_input_pin(s.h, &rtcp);
    // Registered before the pins start, so that the first packet already goes through the socket.
    rmc_audio_register_pin_callback(s.h, s.out, Side::send_cb, &s);
    // The same list is used to send and to receive, on both sides, so the payload types agree.
    auto codecs = codec_list({codec(100, "speex", 16000, 320, 22000), codec(101, "telephone-event", 8000, 160, 0)});
    ASSERT_TRUE(rmc_audio_update_send_codec(s.h, s.out, &codecs));
    ASSERT_TRUE(rmc_audio_update_recv_codec(s.h, s.rtp_in, &codecs));
    for (tag_pin_dummy* p : {s.cap, s.ren, s.out, s.rtp_in, s.rtcp_in}) rmc_audio_pin_start(s.h, p);
    // Waits for the five queued starts, after which each pin must have reported once.
    rmc_audio_count_codecs(s.h);
    ASSERT_EQ(s.owner.with(rmc_pin_event_started).size(), 5u);
  }

  // Runs the clock; after each step waits until every datagram sent so far was read.
  void run(int ms) {
    clock_.advance(ms, [this] {
      if (settle_) settle_();
      for (int i = 0; i < 10000; ++i) {  // at most 2 s
        // Both directions have to be level, RTP and RTCP together. If they are not within the
        // limit the step simply ends, and the test goes on.
        if (b_.received.load() == a_.sent.load() && a_.received.load() == b_.sent.load()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }

  voxtest::ToneReading heard_at_b(int ms) {
    vox::MemoryDeviceRead("e2e_b");  // forget what came before
    run(ms);
    std::vector<int16_t> out = vox::MemoryDeviceRead("e2e_b");
    // 16000 is the rate of the samples and 1000 the frequency looked for, the same as the tone
    // device on side a.
    return voxtest::measureTone(out, 16000, 1000);
  }

  // Declared before the sides, so it exists before any of their engines and outlives them.
  fakes::MediaClock clock_;
  std::function<void()> settle_;  // after each step, before the datagrams are awaited
  Side a_, b_;
  // Device handles opened by build(), two for each side, kept for TearDown to destroy.
  std::vector<tag_service_handle*> handles_;
};

}  // namespace rmcatest
