// The stream channel builder against the relay double: who allocates the
// relay, how both components are answered, and what a failed allocation does.
#include <gtest/gtest.h>

#include "kcl/settings.h"
#include "log_capture.h"
#include "ports.h"
#include "relay_double/relay_double.h"
#include "support/stream_support.h"

namespace {

using rm_network::rtp_helper;
using rmtest::fake_handle;
using rmtest::RecordingSink;
using rmtest::RelaySetup;

constexpr unsigned kHelperTimeoutMs = 3000;

class Builder : public ::testing::Test {
 protected:
  Builder() { p2ptest::randomPortCounter(); }
  std::shared_ptr<rtp_helper> make(const rm_network::stream_profile& profile) {
    // Handle 1 goes with RTP and handle 2 with RTCP. Answers carry the handle in service, which is
    // how the tests tell the two components apart.
    return std::make_shared<rtp_helper>(fake_handle(1), fake_handle(2), profile, sink);
  }
  static int count_type(const p2p::P2PCEChannelList& list, p2p::P2PCEChannelType type) {
    int n = 0;
    for (const auto& c : list) n += c.type == type ? 1 : 0;
    return n;
  }

  // make() passes on whatever sink is set at that moment, so a test that needs a fresh count
  // replaces it first.
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  relaydouble::RelayDouble relay;
};

TEST_F(Builder, CalleeWithIceSkipsAllocationAndAnswersAtOnce) {
  RelaySetup setup(std::to_string(relay.tcpPort()), relay.tcpPort());
  kcltest::LogCapture log;
  auto profile = rmtest::loopback_profile(p2p::kChannelModeAll);
  profile.local_profile_.is_callee_ = true;
  auto helper = make(profile);
  // A callee whose peer runs ICE does not allocate as long as other channels are open to it.
  EXPECT_FALSE(helper->allocate_relay());
  helper->buildRtp(kHelperTimeoutMs, true);
  helper->buildRtcp(kHelperTimeoutMs, true);
  // Read without waiting: with no allocation to wait for, both answers must be there once the two
  // build calls have returned.
  const auto answers = sink->answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].service, fake_handle(1));
  EXPECT_EQ(answers[1].service, fake_handle(2));
  for (const auto& a : answers) {
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.channels.size(), 3u);
    EXPECT_EQ(count_type(a.channels, p2p::PCT_RelayTcp), 1);
  }
  // The relay channel is offered all the same; it only carries no allocation made by this side.
  EXPECT_EQ(relay.count(relaydouble::Request::Allocate), 0);
  EXPECT_TRUE(log.contains("not the relay owner; skip allocation of relay ports"));
  EXPECT_TRUE(log.contains("HostProfile updated relay ip=127.0.0.1 port=" + std::to_string(relay.tcpPort())));
  helper->close();
  // Closing a second time must be accepted.
  helper->close();
}

// With the relay as the only channel (the stream's mode, or "ForceRelay")
// a callee allocates a relay session of its own: without one its relay
// channel asks for nothing and the stream has no candidate to offer.
TEST_F(Builder, CalleeWithOnlyTheRelayAllocatesItsOwn) {
  struct Case {
    int channel_mode;
    int force_setting;
  };
  for (const Case& c : {Case{p2p::kChannelModeRelay, 0}, Case{p2p::kChannelModeAll, 1}}) {
    SCOPED_TRACE("channel mode " + std::to_string(c.channel_mode) + ", ForceRelay " + std::to_string(c.force_setting));
    // A new sink for each round, as the wait below looks for exactly two answers and the first
    // round's would already satisfy it.
    sink = std::make_shared<RecordingSink>();
    // The double lives through both rounds and keeps counting, so only the difference belongs to
    // this round.
    const int allocations = relay.count(relaydouble::Request::Allocate);
    RelaySetup setup(std::to_string(relay.tcpPort()), relay.tcpPort(), c.force_setting);
    kcltest::LogCapture log;
    auto profile = rmtest::loopback_profile(c.channel_mode);
    profile.local_profile_.is_callee_ = true;
    auto helper = make(profile);
    EXPECT_TRUE(helper->allocate_relay());
    helper->buildRtp(kHelperTimeoutMs, true);
    helper->buildRtcp(kHelperTimeoutMs, true);
    ASSERT_TRUE(rmtest::wait_until([&] { return sink->size() == 2; }));
    // One allocation serves both components, although each of them asks for its channels.
    EXPECT_EQ(relay.count(relaydouble::Request::Allocate), allocations + 1);
    EXPECT_FALSE(log.contains("not the relay owner"));
    const auto relays = helper->relays();
    for (const auto& a : sink->answers()) {
      ASSERT_TRUE(a.ok);
      ASSERT_EQ(a.channels.size(), 1u);
      EXPECT_EQ(a.channels[0].type, p2p::PCT_RelayTcp);
      EXPECT_EQ(a.channels[0].relayRequestType, 3);
      // Each component must offer its own allocated port; a swap would send RTP to the RTCP port.
      EXPECT_EQ(a.channels[0].localPort, a.service == fake_handle(1) ? relays.rtp_udp_port : relays.rtcp_udp_port);
    }
    helper->close();
  }
}

TEST_F(Builder, RtcpAskingFirstWaitsForTheRelayAllocation) {
  RelaySetup setup("443," + std::to_string(relay.tcpPort()), relay.tcpPort());
  auto profile = rmtest::loopback_profile(p2p::kChannelModeAll);
  profile.local_profile_.is_callee_ = true;  // a callee, but the peer runs no ICE
  auto helper = make(profile);
  helper->buildRtcp(kHelperTimeoutMs, true);
  // RTCP must stay unanswered here, since the RTP side has not asked yet and the relay ports are
  // unknown.
  EXPECT_EQ(sink->size(), 0u);
  // The false says that the peer runs no ICE. It makes this callee the one that allocates, even
  // though the RTCP call before it passed true.
  helper->buildRtp(kHelperTimeoutMs, false);
  EXPECT_TRUE(helper->allocate_relay());
  ASSERT_TRUE(rmtest::wait_until([&] { return sink->size() == 2; }));
  const auto answers = sink->answers();
  const auto relays = helper->relays();
  EXPECT_EQ(relays.rtcp_udp_port, relays.rtp_udp_port + 1);
  EXPECT_EQ(relays.rtp_tcp_port, relay.tcpPort());
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok);
    for (const auto& c : a.channels) {
      // With all channel modes on, the list also holds channels that do not go through the relay;
      // only the relay one carries the allocated ports.
      if (c.type != p2p::PCT_RelayTcp) continue;
      EXPECT_EQ(c.relayRequestType, 3);
      EXPECT_EQ(c.localPort, a.service == fake_handle(1) ? relays.rtp_udp_port : relays.rtcp_udp_port);
    }
  }
  // The allocating port is remembered for the next run.
  EXPECT_EQ(kcl::preferences::object("CsTurnPort"), fnd::Value(relay.tcpPort()));
  helper->close();
}

TEST_F(Builder, AllocatedAddressGivesRtpAndRtcpPorts) {
  RelaySetup setup(std::to_string(relay.tcpPort()), relay.tcpPort());
  // The relay answers an address of its own choosing; nothing is sent there.
  relay.setMappedAddress("10.0.0.5", 40000);
  auto helper = make(rmtest::loopback_profile(p2p::kChannelModeAll));
  helper->buildRtp(kHelperTimeoutMs, true);
  helper->buildRtcp(kHelperTimeoutMs, true);
  ASSERT_TRUE(rmtest::wait_until([&] { return sink->size() == 2; }));
  // The second component reuses the first one's allocation instead of requesting another.
  EXPECT_EQ(relay.count(relaydouble::Request::Allocate), 1);
  const auto r = helper->relays();
  EXPECT_EQ(r.rtp_udp_host, "10.0.0.5");
  // The single mapped port gives both numbers: 40000 goes to RTP, and the next one up, 40001, to
  // RTCP.
  EXPECT_EQ(r.rtp_udp_port, 40000);
  EXPECT_EQ(r.rtcp_udp_host, "10.0.0.5");
  EXPECT_EQ(r.rtcp_udp_port, 40001);
  EXPECT_EQ(r.rtp_tcp_host, "10.0.0.5");
  // Only the host is taken from the relay's answer for TCP; the port remains the one used to reach
  // the relay.
  EXPECT_EQ(r.rtp_tcp_port, relay.tcpPort());
  for (const auto& a : sink->answers()) {
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(count_type(a.channels, p2p::PCT_RelayTcp), 1);
    for (const auto& c : a.channels) {
      if (c.type == p2p::PCT_RelayTcp) {
        EXPECT_EQ(c.localPort, a.service == fake_handle(1) ? 40000 : 40001);
      }
    }
  }
  helper->close();
}

TEST_F(Builder, FailedAllocationGoesOnWithoutRelayAndRotates) {
  const uint16_t refused = rmtest::closed_tcp_port();
  // The refused port comes first and the double's port second, so one rotation moves the index
  // from 0 to 1.
  RelaySetup setup(std::to_string(refused) + "," + std::to_string(relay.tcpPort()), refused);
  kcltest::LogCapture log;
  auto helper = make(rmtest::loopback_profile(p2p::kChannelModeAll));
  helper->buildRtp(kHelperTimeoutMs, true);
  helper->buildRtcp(kHelperTimeoutMs, true);
  ASSERT_TRUE(rmtest::wait_until([&] { return sink->size() == 2; }));
  for (const auto& a : sink->answers()) {
    // Losing the relay is not a failed build as long as direct channels remain: both components
    // are still answered with a list, only without a relay entry.
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(count_type(a.channels, p2p::PCT_RelayTcp), 0);
    EXPECT_EQ(count_type(a.channels, p2p::PCT_LocalUdp), 1);
  }
  // The mode falls from all channels to direct ones.
  EXPECT_EQ(helper->channel_mode(), p2p::kChannelModeDirect);
  // The rotation is kept in the shared instance, so the failure also changes the port that later
  // users of that instance get.
  EXPECT_EQ(rm_network::network_config::instance().port_index(), 1u);
  EXPECT_TRUE(log.contains("updating host profile to use non relay connection"));
}

TEST_F(Builder, ForceRelayTurnsAFailedAllocationIntoBuildFail) {
  const uint16_t refused = rmtest::closed_tcp_port();
  // The last argument turns the ForceRelay setting on, which overrides the profile's channel mode.
  RelaySetup setup(std::to_string(refused), refused, 1);
  kcltest::LogCapture log;
  auto profile = rmtest::loopback_profile(p2p::kChannelModeAll);
  profile.proxy_.type = 0;
  profile.proxy_.password = "proxy-secret";
  auto helper = make(profile);
  // Already true before any build call, so the setting is applied when the helper is constructed.
  EXPECT_EQ(helper->channel_mode(), p2p::kChannelModeRelay);
  helper->buildRtp(kHelperTimeoutMs, true);
  helper->buildRtcp(kHelperTimeoutMs, true);
  ASSERT_TRUE(rmtest::wait_until([&] { return sink->size() == 2; }));
  for (const auto& a : sink->answers()) {
    // The same failure as in the test above ends differently here: with only the relay allowed
    // there is no channel to fall back to, so both components are refused.
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.reason, "timeout");
  }
  EXPECT_TRUE(log.contains("Forcing to use only relay"));
  // Neither the proxy password nor the relay token reaches the log.
  EXPECT_FALSE(log.contains("proxy-secret"));
  EXPECT_FALSE(log.contains("token-local"));
  // Finding the masked field proves that the proxy settings were logged at all; without it the
  // check for the missing password would pass on an empty log.
  EXPECT_TRUE(log.contains("password=***"));
}

TEST_F(Builder, ForceRelayWithAPeerWithoutIceOffersOnlyTheRelay) {
  RelaySetup setup(std::to_string(relay.tcpPort()), relay.tcpPort(), 1);
  auto profile = rmtest::loopback_profile(p2p::kChannelModeAll);
  // The profile and the false passed to the build calls have to agree that the peer runs no ICE.
  profile.remote_profile_.ice_version_ = p2p::PIV_NoIce;
  auto helper = make(profile);
  helper->buildRtp(kHelperTimeoutMs, false);
  helper->buildRtcp(kHelperTimeoutMs, false);
  ASSERT_TRUE(rmtest::wait_until([&] { return sink->size() == 2; }));
  EXPECT_EQ(helper->local_nat_type(), p2p::PNT_Blocked);
  for (const auto& a : sink->answers()) {
    ASSERT_TRUE(a.ok);
    // Exactly one entry, although the profile asks for all channels: the direct ones must not slip
    // in for a peer without ICE.
    ASSERT_EQ(a.channels.size(), 1u);
    EXPECT_EQ(a.channels[0].type, p2p::PCT_RelayTcp);
  }
  helper->close();
}

}  // namespace
