// A caller's and a callee's stream through the C interface, the tests playing
// the session layer: build, exchange the published lists, connect, carry
// packets both ways on RTP and RTCP, keep alive, reconnect with the same
// list, stop and release.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "ports.h"
#include "relay_double/relay_double.h"
#include "stun_double.h"
#include "support/stream_recorder.h"
#include "support/stream_support.h"

namespace {

using rmtest::ComponentRecorder;
using rmtest::CreateInfo;
using rmtest::Stream;
using rmtest::wait_until;

constexpr int kPackets = 1000;
constexpr int kTimeoutMs = 4000;
constexpr int kWindow = 4;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    p2ptest::randomPortCounter();
  }

  // Builds both streams and checks the published lists.
  void build(Stream& caller, Stream& callee) {
    for (Stream* s : {&caller, &callee}) {
      ASSERT_NE(s->rtp, nullptr);
      ASSERT_TRUE(rm_network_start(s->rtp));
      ASSERT_TRUE(rm_network_start(s->rtcp));
      ASSERT_TRUE(rm_network_build_channel(s->rtp, nullptr, kTimeoutMs));
      ASSERT_TRUE(rm_network_build_channel(s->rtcp, nullptr, kTimeoutMs));
    }
    ASSERT_TRUE(wait_until([&] {
      return caller.rtp_rec.infos() == 1 && caller.rtcp_rec.infos() == 1 && callee.rtp_rec.infos() == 1 &&
             callee.rtcp_rec.infos() == 1;
    }));
    for (int c : {1, 2}) {
      ASSERT_EQ(caller.recorder(c).info_status(), 0);
      ASSERT_EQ(callee.recorder(c).info_status(), 0);
      // The caller owns the stream's relay and publishes it; the callee
      // joins it. With the relay forced, the callee's only candidate is a
      // relay session of its own, so it has an address to offer too.
      EXPECT_FALSE(caller.recorder(c).values("candidate").empty());
      EXPECT_EQ(caller.recorder(c).values(c == 1 ? "sid1" : "sid2").size(), relay_expected ? 1u : 0u);
      EXPECT_TRUE(caller.recorder(c).values(c == 1 ? "sid2" : "sid1").empty());
      EXPECT_FALSE(callee.recorder(c).values("candidate").empty());
      EXPECT_EQ(callee.recorder(c).values(c == 1 ? "sid1" : "sid2").size(), forced ? 1u : 0u);
    }
  }

  // Hands each side's lists to the other and connects.
  void connect(Stream& caller, Stream& callee, size_t expected_statuses) {
    for (auto [self, peer] : {std::pair{&caller, &callee}, std::pair{&callee, &caller}}) {
      for (int c : {1, 2}) {
        const tag_rm_network_peer_info info = peer->recorder(c).peer_info(7);
        ASSERT_TRUE(rm_network_connect(self->handle(c), &info, kTimeoutMs));
      }
    }
    ASSERT_TRUE(wait_until([&] {
      for (Stream* s : {&caller, &callee}) {
        for (int c : {1, 2}) {
          if (s->recorder(c).statuses().size() < expected_statuses) return false;
        }
      }
      return true;
    }));
    for (Stream* s : {&caller, &callee}) {
      for (int c : {1, 2}) {
        const auto statuses = s->recorder(c).statuses();
        ASSERT_EQ(statuses.size(), expected_statuses);
        EXPECT_EQ(statuses.back().tag, 7);
        EXPECT_EQ(statuses.back().code, 0) << statuses.back().reason;
        EXPECT_TRUE(statuses.back().reason.empty());
      }
    }
  }

  // kPackets packets each way on both components, a window at a time.
  void exchange(Stream& caller, Stream& callee) {
    for (auto [from, to] : {std::pair{&caller, &callee}, std::pair{&callee, &caller}}) {
      for (int c : {1, 2}) {
        // The first channel to connect may hand over to a better one (the
        // relay to host UDP) just after the connection is reported: probe
        // until the path carries packets, then count exactly.
        std::string probe = "\x80pkt-probe";
        const tag_pod_string probe_packet = kcl::to_pod(probe);
        const int before = to->recorder(c).packets();
        ASSERT_TRUE(wait_until([&] {
          rm_network_send(from->handle(c), &probe_packet);
          fnd::RunLoop::main().runFor(fnd::Ms(20));
          return to->recorder(c).packets() > before;
        })) << "no path on component " << c;
        fnd::RunLoop::main().runFor(fnd::Ms(200));
        const int start = to->recorder(c).packets();
        for (int i = 0; i < kPackets; ++i) {
          std::string bytes = "\x80pkt" + std::to_string(i);
          bytes.resize(200, 'x');
          const tag_pod_string packet = kcl::to_pod(bytes);
          ASSERT_GT(rm_network_send(from->handle(c), &packet), 0);
          // Audio channels have 4096-byte socket buffers: a few packets in flight.
          if (i % kWindow == kWindow - 1) {
            ASSERT_TRUE(wait_until([&] { return to->recorder(c).packets() - start >= i + 1; }))
                << "component " << c << " after " << i << " got " << to->recorder(c).packets() - start;
          }
        }
        EXPECT_EQ(to->recorder(c).packets() - start, kPackets);
      }
    }
  }

  void run(int mode) {
    kcltest::LogCapture log(2);
    struct Dump {
      kcltest::LogCapture& log;
      ~Dump() {
        if (!::testing::Test::HasFailure()) return;
        for (const char* key : {"onConnected", "unknown", "setActive", "sendData", "Sent keep"}) {
          for (const auto& l : log.lines_with(key)) std::cerr << l.substr(0, 220) << "\n";
        }
      }
    } dump{log};
    CreateInfo caller_info(false, stun.primary().port, mode);
    CreateInfo callee_info(true, stun.primary().port, mode);
    for (auto* i : {&caller_info, &callee_info}) i->info.keep_alive_interval_ms = 100;
    Stream caller(caller_info.info);
    Stream callee(callee_info.info);
    ASSERT_NO_FATAL_FAILURE(build(caller, callee));
    for (Stream* s : {&caller, &callee}) ASSERT_TRUE(rm_network_change_conn_mode(s->rtp, 2));
    ASSERT_NO_FATAL_FAILURE(connect(caller, callee, 1));
    ASSERT_NO_FATAL_FAILURE(exchange(caller, callee));
    // Mode 2: ticks only mark the keep-alive pending; it goes out before the next packet.
    EXPECT_GT(log.count("Sending keep alive message"), 0);
    EXPECT_GT(log.count("Sent keep alive packet"), 0);
    // The same lists again: reconnecting, then connected again.
    ASSERT_NO_FATAL_FAILURE(connect(caller, callee, 2));
    ASSERT_NO_FATAL_FAILURE(exchange(caller, callee));
    caller.end();
    callee.end();
    EXPECT_EQ(log.count("releasing service"), 4);
    EXPECT_EQ(log.count("service released"), 4);
  }

  bool relay_expected = true;
  bool forced = false;

  fakes::StunDouble stun;
  relaydouble::RelayDouble relay;
};

TEST_F(EndToEnd, HostStunAndRelay) {
  rmtest::RelaySetup setup(std::to_string(relay.tcpPort()), relay.tcpPort());
  run(p2p::kChannelModeAll);
  EXPECT_EQ(relay.count(relaydouble::Request::Allocate) >= 1, true);
}

// Both streams connect through the relay alone: the caller's relay sessions
// (opened over UDP and TCP) and the callee's joined relay channels carry every
// packet both ways. Each side allocates: the callee's own relay session is the
// address it offers.
TEST_F(EndToEnd, ForcedRelayCarriesMediaThroughTheRelay) {
  rmtest::RelaySetup setup(std::to_string(relay.tcpPort()), relay.tcpPort(), 1);
  forced = true;
  run(p2p::kChannelModeAll);
  EXPECT_EQ(relay.count(relaydouble::Request::Allocate), 2);
  EXPECT_GE(relay.count(relaydouble::Request::Associate), 2);
  // Two exchanges, each kPackets per direction on both components.
  EXPECT_GE(relay.forwarded(), 2 * 2 * 2 * kPackets);
}

// The callee answers every packet from inside its packet callback and every
// channel report from inside its status callback, on the network thread that
// delivers them: both sends go out and the caller receives the answers.
TEST_F(EndToEnd, SendsFromInsideTheCallbacks) {
  relay_expected = false;
  CreateInfo caller_info(false, stun.primary().port, p2p::kChannelModeAll);
  CreateInfo callee_info(true, stun.primary().port, p2p::kChannelModeAll);
  Stream caller(caller_info.info);
  Stream callee(callee_info.info);
  ASSERT_NO_FATAL_FAILURE(build(caller, callee));
  for (int c : {1, 2}) callee.recorder(c).answer_from_callbacks(callee.handle(c));
  ASSERT_NO_FATAL_FAILURE(connect(caller, callee, 1));
  for (int c : {1, 2}) {
    // The channel report follows the connection status the connect waits
    // for, on the network thread: wait for its answer too.
    EXPECT_TRUE(wait_until([&] { return callee.recorder(c).answered_statuses() > 0; })) << c;
    const std::string bytes = "\x80pkt-ask";
    const tag_pod_string packet = kcl::to_pod(bytes);
    ASSERT_TRUE(wait_until([&] {
      rm_network_send(caller.handle(c), &packet);
      fnd::RunLoop::main().runFor(fnd::Ms(20));
      return caller.recorder(c).answers() >= 3;
    })) << "component " << c;
    EXPECT_GT(callee.recorder(c).answered_packets(), 0);
  }
  caller.end();
  callee.end();
}

// A stop or a release asked by the owner from inside the service's own
// channel-status or packet callback does not wait for that callback: the stop
// is posted and takes the service down once the callback returns (its sends
// then find no connection); the release is refused (the service still
// carries packets) and is done from outside afterwards.
TEST_F(EndToEnd, StopsAndReleasesFromInsideTheCallbacks) {
  relay_expected = false;
  struct Case {
    const char* name;
    int code;
    bool release;
  };
  for (const Case& c : {Case{"stop in status", RM_NETWORK_CHANNEL_STATUS, false},
                        Case{"stop in packet", RM_NETWORK_DATA, false},
                        Case{"release in status", RM_NETWORK_CHANNEL_STATUS, true},
                        Case{"release in packet", RM_NETWORK_DATA, true}}) {
    SCOPED_TRACE(c.name);
    kcltest::LogCapture log(2);
    rmtest::Watchdog watchdog(std::string("a call from inside the callback, ") + c.name, 60);
    CreateInfo caller_info(false, stun.primary().port, p2p::kChannelModeAll);
    CreateInfo callee_info(true, stun.primary().port, p2p::kChannelModeAll);
    Stream caller(caller_info.info);
    Stream callee(callee_info.info);
    ASSERT_NO_FATAL_FAILURE(build(caller, callee));
    std::atomic<int> answer{-1};
    callee.rtp_rec.act_inside(c.code, [&, handle = callee.rtp] {
      answer = c.release ? rm_network_release(handle) : rm_network_stop(handle);
    });
    if (c.code == RM_NETWORK_CHANNEL_STATUS) {
      for (auto [self, peer] : {std::pair{&caller, &callee}, std::pair{&callee, &caller}}) {
        const tag_rm_network_peer_info info = peer->rtp_rec.peer_info(7);
        ASSERT_TRUE(rm_network_connect(self->rtp, &info, kTimeoutMs));
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(connect(caller, callee, 1));
      const std::string bytes = "\x80pkt-stop";
      const tag_pod_string packet = kcl::to_pod(bytes);
      ASSERT_TRUE(wait_until([&] {
        rm_network_send(caller.rtp, &packet);
        fnd::RunLoop::main().runFor(fnd::Ms(20));
        return callee.rtp_rec.acted();
      }));
    }
    ASSERT_TRUE(wait_until([&] { return callee.rtp_rec.acted(); }));
    const std::string bytes = "\x80pkt-after";
    const tag_pod_string packet = kcl::to_pod(bytes);
    if (c.release) {
      EXPECT_EQ(answer.load(), 0);
      EXPECT_EQ(log.count("cannot be released from inside its own callbacks"), 1);
      EXPECT_GT(rm_network_send(callee.rtp, &packet), 0) << "the service still carries packets";
    } else {
      EXPECT_EQ(answer.load(), 1);
      EXPECT_TRUE(wait_until([&] { return rm_network_send(callee.rtp, &packet) < 0; }));
    }
    caller.end();
    callee.end();
  }
}

TEST_F(EndToEnd, FirstRelayPortRefused) {
  const uint16_t refused = rmtest::closed_tcp_port();
  rmtest::RelaySetup setup(std::to_string(refused) + "," + std::to_string(relay.tcpPort()), refused);
  // This stream goes on without relay ...
  relay_expected = false;
  run(p2p::kChannelModeAll);
  EXPECT_EQ(relay.count(relaydouble::Request::Allocate), 0);
  // ... the next one allocates on the second port, which is remembered.
  CreateInfo info(false, stun.primary().port, p2p::kChannelModeAll);
  Stream next(info.info);
  ASSERT_TRUE(rm_network_start(next.rtp));
  ASSERT_TRUE(rm_network_build_channel(next.rtp, nullptr, kTimeoutMs));
  ASSERT_TRUE(wait_until([&] { return next.rtp_rec.infos() == 1; }));
  EXPECT_EQ(next.rtp_rec.values("sid1").size(), 1u);
  EXPECT_EQ(relay.count(relaydouble::Request::Allocate), 1);
  EXPECT_EQ(kcl::preferences::object("CsTurnPort"), fnd::Value(relay.tcpPort()));
}

}  // namespace
