// Keep-alive on the manual clock: a component connected without ICE to a
// socket that the test reads, ticks moved by hand.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "log_capture.h"
#include "net_clock.h"
#include "p2p/net_manager.h"
#include "ports.h"
#include "stun_double.h"
#include "support/stream_recorder.h"
#include "support/stream_support.h"

namespace {

using rmtest::CreateInfo;
using rmtest::Stream;

// Datagrams that arrive at a loopback socket.
struct Sink {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = 0;
  Sink() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Sink() { ::close(fd); }
  // Sizes of the datagrams waiting now.
  std::vector<int> drain() {
    std::vector<int> sizes;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return sizes;
      sizes.push_back(static_cast<int>(n));
    }
  }
};

class KeepAlive : public ::testing::Test {
 protected:
  void SetUp() override {
    p2ptest::randomPortCounter();
  }

  // Runs the main loop and the engine's timers (by the manual clock) until
  // `done`, within 10 s of real time.
  bool drive(const std::function<bool()>& done) {
    for (int round = 0; round < 2000; ++round) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (round % 4 == 3) {
        auto next = p2p::P2PCENetManager::earliestTimer();
        if (next && *next <= clock.now() + 5000) clock.advance(std::max<int64_t>(*next - clock.now(), 0));
      }
    }
    return done();
  }

  // Connects the RTP component of `s` without ICE to the sink.
  void connect(Stream& s, int mode) {
    ASSERT_TRUE(rm_network_start(s.rtp));
    ASSERT_TRUE(rm_network_build_channel(s.rtp, nullptr, 2000));
    ASSERT_TRUE(drive([&] { return s.rtp_rec.infos() == 1; }));
    ASSERT_TRUE(rm_network_change_conn_mode(s.rtp, mode));
    const std::string host = "127.0.0.1";
    tag_rm_network_peer_info peer;
    peer.text = kcl::to_pod(host);
    peer.port = sink.port;
    ASSERT_TRUE(rm_network_connect(s.rtp, &peer, 2000));
    // Without ICE the connect needs no timer: the clock stands still, so the
    // keep-alive timer the machine starts on entry counts from this moment.
    ASSERT_TRUE(eventually([&] { return s.rtp_rec.statuses().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(machineDone(s));
    sink.drain();
  }

  // Returns once the machine's thread has finished what it is doing now. A
  // status report or a log line shows that the machine began a state's entry
  // or a tick; the timer the entry starts, or the keep-alive the tick leaves
  // pending, comes after them. The gate's block runs only after that work.
  static void machineDone(Stream& s) {
    rmtest::MachineGate gate(s.rtp);
    ASSERT_TRUE(gate.held());
  }

  // Serves the main loop until `done` (10 s of real time at most): what the
  // machine's thread does for a tick is waited for, not given a fixed time.
  static bool eventually(const std::function<bool()>& done) {
    for (int round = 0; round < 2000; ++round) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // The sizes of the next `n` datagrams at `at` (the sink unless named), as
  // they arrive.
  std::vector<int> collect(size_t n) { return collect(n, sink); }
  static std::vector<int> collect(size_t n, Sink& at) {
    std::vector<int> sizes;
    eventually([&] {
      for (int size : at.drain()) sizes.push_back(size);
      return sizes.size() >= n;
    });
    return sizes;
  }

  // Moves the clock by `ms` and lets the machine handle what fell due.
  void tick(int64_t ms) {
    clock.advance(ms);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }

  fakes::StunDouble stun;
  fakes::NetClock clock;
  Sink sink;
  rmtest::RelaySetup setup{"443", 443};
};

TEST_F(KeepAlive, ModesOneAndThreeSendAtOnceZeroAndTwoBeforeTheNextPacket) {
  struct Row {
    int mode;
    bool at_once;
  };
  for (const Row r : {Row{3, true}, Row{1, true}, Row{2, false}, Row{0, false}}) {
    SCOPED_TRACE(r.mode);
    kcltest::LogCapture log;
    CreateInfo info(true, stun.primary().port, p2p::kChannelModeDirect);
    info.info.keep_alive_interval_ms = 1000;
    Stream s(info.info);
    ASSERT_NO_FATAL_FAILURE(connect(s, r.mode));
    EXPECT_EQ(log.count("Starting keep alive timer 1000"), 1);
    tick(999);
    EXPECT_TRUE(sink.drain().empty());
    tick(1);
    // The first tick handled before the clock moves on: a timer that is
    // still late when its next period is due fires once for both.
    EXPECT_TRUE(eventually([&] { return log.count("Sending keep alive message") == 1; }));
    tick(1000);  // two ticks
    EXPECT_TRUE(eventually([&] { return log.count("Sending keep alive message") == 2; }));
    ASSERT_NO_FATAL_FAILURE(machineDone(s));
    if (r.at_once) {
      EXPECT_EQ(collect(2), (std::vector<int>{12, 12}));
    } else {
      EXPECT_TRUE(sink.drain().empty());
      std::string bytes = "\x80media";
      const tag_pod_string packet = kcl::to_pod(bytes);
      ASSERT_GT(rm_network_send(s.rtp, &packet), 0);
      ASSERT_GT(rm_network_send(s.rtp, &packet), 0);
      // One keep-alive for both ticks, then the packets.
      EXPECT_EQ(collect(3), (std::vector<int>{12, 6, 6}));
    }
    s.end();
  }
}

// A tick that fires while the machine is busy waits behind the connect that
// takes the machine out of connected: it reaches reconnecting and is logged
// as unexpected, and nothing is sent for it.
TEST_F(KeepAlive, ALateTickIsLoggedAsUnexpected) {
  kcltest::LogCapture log;
  CreateInfo info(true, stun.primary().port, p2p::kChannelModeDirect);
  info.info.keep_alive_interval_ms = 1000;
  Stream s(info.info);
  ASSERT_NO_FATAL_FAILURE(connect(s, 3));
  {
    rmtest::MachineGate gate(s.rtp);
    ASSERT_TRUE(gate.held());
    const std::string host = "127.0.0.1";
    tag_rm_network_peer_info peer;
    peer.text = kcl::to_pod(host);
    peer.port = sink.port;
    ASSERT_TRUE(rm_network_connect(s.rtp, &peer, 2000));
    tick(1000);
    ASSERT_TRUE(eventually([&] { return gate.queued() == 2u; }));
  }
  ASSERT_TRUE(eventually([&] { return s.rtp_rec.statuses().size() == 2; }));
  ASSERT_NO_FATAL_FAILURE(machineDone(s));
  EXPECT_EQ(log.count("unexpected event: 14"), 1);
  EXPECT_EQ(log.count("Sending keep alive message"), 0);
  EXPECT_TRUE(sink.drain().empty());
  // Connected again: the new timer ticks as before.
  EXPECT_EQ(log.count("Starting keep alive timer"), 2);
  tick(1000);
  EXPECT_TRUE(eventually([&] { return log.count("Sending keep alive message") == 1; }));
  EXPECT_EQ(collect(1), (std::vector<int>{12}));
}

// A peer without ICE that moves its address while connected: the component
// connects anew, and its packets and keep-alives go to the new address only.
// One moved to the null address gets nothing at all (the system would
// deliver to this host).
TEST_F(KeepAlive, APeerThatMovesGetsPacketsAndKeepAlivesAtItsNewAddressOnly) {
  struct Row {
    const char* host;
    bool reaches;
  };
  for (const Row r : {Row{"127.0.0.1", true}, Row{"0.0.0.0", false}}) {
    SCOPED_TRACE(r.host);
    kcltest::LogCapture log;
    CreateInfo info(true, stun.primary().port, p2p::kChannelModeDirect);
    info.info.keep_alive_interval_ms = 1000;
    Stream s(info.info);
    ASSERT_NO_FATAL_FAILURE(connect(s, 2));
    Sink moved;
    const std::string host = r.host;
    tag_rm_network_peer_info peer;
    peer.text = kcl::to_pod(host);
    peer.port = moved.port;
    ASSERT_TRUE(rm_network_connect(s.rtp, &peer, 2000));
    ASSERT_TRUE(eventually([&] { return s.rtp_rec.statuses().size() == 2; }));
    ASSERT_NO_FATAL_FAILURE(machineDone(s));
    EXPECT_EQ(s.rtp_rec.statuses().back().code, 0) << "the move did not connect";
    EXPECT_EQ(log.count("Starting keep alive timer 1000"), 2);
    tick(1000);
    ASSERT_TRUE(eventually([&] { return log.count("Sending keep alive message") == 1; }));
    ASSERT_NO_FATAL_FAILURE(machineDone(s));
    std::string bytes = "\x80media";
    const tag_pod_string packet = kcl::to_pod(bytes);
    const int sent = rm_network_send(s.rtp, &packet);
    if (r.reaches) {
      EXPECT_GT(sent, 0);
      // The keep-alive the tick left pending, then the packet.
      EXPECT_EQ(collect(2, moved), (std::vector<int>{12, 6}));
    } else {
      EXPECT_LE(sent, 0);
      tick(1000);
      EXPECT_TRUE(eventually([&] { return log.count("Sending keep alive message") == 2; }));
      EXPECT_TRUE(moved.drain().empty());
    }
    EXPECT_TRUE(sink.drain().empty()) << "the old address still gets packets";
    s.end();
  }
}

TEST_F(KeepAlive, IntervalZeroStartsNoTimer) {
  kcltest::LogCapture log;
  CreateInfo info(true, stun.primary().port, p2p::kChannelModeDirect);
  Stream s(info.info);
  ASSERT_NO_FATAL_FAILURE(connect(s, 3));
  tick(60000);
  EXPECT_EQ(log.count("Starting keep alive timer"), 0);
  EXPECT_EQ(log.count("Sending keep alive message"), 0);
  EXPECT_TRUE(sink.drain().empty());
}

}  // namespace
