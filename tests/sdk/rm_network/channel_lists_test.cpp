// Channel descriptions of a stream: ICE lists paired by index, lists for a
// peer without ICE by NAT type, and the per-channel helpers.
#include <gtest/gtest.h>

#include "rm_network/channel_lists.h"

namespace {

using namespace rm_network;

stream_profile profile_for(int mode) {
  stream_profile p;
  p.host_.relay_vip_ = "127.0.0.1";
  p.host_.relay_port_ = 443;
  p.host_.stun_vip_ = "127.0.0.2";
  p.host_.stun_port_ = 3478;
  p.host_.local_ip_ = "127.0.0.1";
  p.host_.channel_mode_ = mode;
  p.local_profile_.relay_token_ = "TOKEN";
  return p;
}

// RTP and RTCP share one relay endpoint here, the same address and port that profile_for puts in
// the profile.
relay_addresses relay() {
  relay_addresses r;
  r.rtp_tcp_host = r.rtcp_tcp_host = "127.0.0.1";
  r.rtp_tcp_port = r.rtcp_tcp_port = 443;
  return r;
}

TEST(ChannelLists, IceListsPairRtpAndRtcpByIndex) {
  p2p::P2PCEConfig config(20000);
  channel_lists out;
  build_ice_lists(config, profile_for(p2p::kChannelModeAll), true, relay(), out);
  // The sizes are asserted, not just expected, because the code below indexes up to [2] and would
  // read past the end of a shorter list.
  ASSERT_EQ(out.rtp.size(), 3u);
  ASSERT_EQ(out.rtcp.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.rtp[i].iceUser.size(), 8u);
    EXPECT_EQ(out.rtp[i].iceKey.size(), 8u);
    EXPECT_NE(out.rtp[i].iceUser, out.rtp[i].iceKey);
    // The two components of a pair share one set of credentials, while the user and the key within
    // it differ.
    EXPECT_EQ(out.rtp[i].iceUser, out.rtcp[i].iceUser);
    EXPECT_EQ(out.rtp[i].iceKey, out.rtcp[i].iceKey);
    // The host channel listens on the signalling's interface; the others
    // on every address.
    EXPECT_EQ(out.rtp[i].localHost, i == 0 ? "127.0.0.1" : "");
    EXPECT_EQ(out.rtcp[i].localHost, out.rtp[i].localHost);
  }
  EXPECT_NE(out.rtp[0].iceUser, out.rtp[1].iceUser);
  // Only the host and STUN pairs are checked for ports: RTP takes an even port and RTCP the next
  // one up, such as 5000 and 5001.
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(out.rtp[i].localPort % 2, 0);
    EXPECT_EQ(out.rtcp[i].localPort, out.rtp[i].localPort + 1);
  }
  EXPECT_NE(out.rtp[0].localPort, out.rtp[1].localPort);
  EXPECT_EQ(out.rtp[1].serverHost, "127.0.0.2");
  EXPECT_EQ(out.rtp[1].serverPort, 3478);
  EXPECT_EQ(out.rtp[2].type, p2p::PCT_RelayTcp);
  EXPECT_EQ(out.rtp[2].relayRequestType, 3);
  EXPECT_EQ(out.rtp[2].relayToken, "TOKEN");

  auto unknown = profile_for(p2p::kChannelModeAll);
  unknown.host_.local_ip_.clear();
  channel_lists wildcard;
  build_ice_lists(config, unknown, true, relay(), wildcard);
  EXPECT_TRUE(wildcard.rtp[0].localHost.empty()) << "no interface known: the detected one";

  channel_lists not_ready;
  // Only the relay-ready flag changes. The relay entry keeps its place at index 2 and its request
  // type drops from 3 to 0, whereas the lists without ICE leave the entry out.
  build_ice_lists(config, profile_for(p2p::kChannelModeAll), false, relay(), not_ready);
  EXPECT_EQ(not_ready.rtp[2].relayRequestType, 0);
}

TEST(ChannelLists, NonIceListsFollowTheNatType) {
  struct Row {
    const char* name;
    p2p::P2PCENatType nat;
    bool relay_ready;
    bool force_relay;
    std::vector<p2p::P2PCEChannelType> types;
  };
  const Row rows[] = {
      {"open: host only, even with a relay", p2p::PNT_None, true, false, {p2p::PCT_LocalUdp}},
      {"cone: STUN and relay", p2p::PNT_FullCone, true, false, {p2p::PCT_Stun, p2p::PCT_RelayTcp}},
      {"cone without relay", p2p::PNT_PortRestrictedCone, false, false, {p2p::PCT_Stun}},
      {"symmetric: relay", p2p::PNT_Symmetric, true, false, {p2p::PCT_RelayTcp}},
      {"symmetric without relay: nothing", p2p::PNT_Symmetric, false, false, {}},
      {"forced relay", p2p::PNT_None, true, true, {p2p::PCT_RelayTcp}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    p2p::P2PCEConfig config(20000);
    // A named profile is needed because the call writes to it: forcing the relay turns the row's
    // PNT_None into PNT_Blocked, which is read back below.
    stream_profile p = profile_for(p2p::kChannelModeAll);
    p.local_profile_.nat_type_ = r.nat;
    channel_lists out;
    build_non_ice_lists(config, p, r.relay_ready, r.force_relay, relay(), out);
    std::vector<p2p::P2PCEChannelType> types;
    for (const auto& c : out.rtp) types.push_back(c.type);
    // Order counts as well as content: behind a cone NAT, STUN must come before the relay.
    EXPECT_EQ(types, r.types);
    // The loop below uses RTP's index on the other lists, so all three must be equally long. With
    // a symmetric NAT and no relay they are all empty and the loop does not run.
    ASSERT_EQ(out.rtcp.size(), out.rtp.size());
    ASSERT_EQ(out.multiplexed.size(), out.rtp.size());
    if (r.force_relay) {
      EXPECT_EQ(p.local_profile_.nat_type_, p2p::PNT_Blocked);
    }
    for (size_t i = 0; i < out.rtp.size(); ++i) {
      EXPECT_EQ(out.rtp[i].localHost, "127.0.0.1");
      EXPECT_EQ(out.rtp[i].iceUser.size(), 8u);
      if (out.rtp[i].type == p2p::PCT_RelayTcp) {
        EXPECT_EQ(out.rtp[i].relayRequestType, 3);  // caller's side
        EXPECT_EQ(out.multiplexed[i].relayRequestType, 2);
        EXPECT_EQ(out.rtp[i].relayToken, "TOKEN");
      } else {
        EXPECT_EQ(out.rtcp[i].localPort, out.rtp[i].localPort + 1);
      }
    }
  }
}

TEST(ChannelLists, ContentTypeAndBuffers) {
  struct Row {
    int selector, component, type, buffer;
  };
  // RTP's socket, audio's too, holds a stalled link's burst of packets.
  const Row rows[] = {{0, 1, 1, 65536}, {0, 2, 2, 4096}, {0, 3, 0, 4096}, {1, 1, 3, 65536},
                      {1, 2, 4, 4096}, {1, 5, 1, 65536}, {7, 1, 7, 4096}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.selector << "/" << r.component);
    // In these rows a component other than 1 or 2, or selector 7, yields the selector itself: 0/3
    // gives 0, 1/5 gives 1 and 7/1 gives 7. The buffer follows the resulting type, so 1/5 gets the
    // large one.
    EXPECT_EQ(content_type(r.selector, r.component), r.type);
    EXPECT_EQ(buffer_size(content_type(r.selector, r.component)), r.buffer);
  }
}

TEST(ChannelLists, ReportHelpers) {
  const std::pair<int, int> codes[] = {{0, 1}, {1, 255}, {2, 2}, {5, 4}, {6, 3}, {9, 255}};
  // Types 1 and 9 both give 255, so the code alone cannot tell them apart.
  for (auto [type, code] : codes) EXPECT_EQ(channel_code(type), code) << type;
  EXPECT_STREQ(channel_stat_name(5), "RelayTcp");
  EXPECT_STREQ(channel_stat_name(0), "LocalUdp");
  // A type with no name gives an empty string rather than null, which EXPECT_STREQ would tell
  // apart.
  EXPECT_STREQ(channel_stat_name(7), "");
  EXPECT_EQ(channel_report_text(1, 4, "10.0.0.1", 5000, "10.0.0.2", 6000, true, false),
            "comp=1\nchannel=4\nlocal_ip=10.0.0.1\nlocal_port=5000\ndest_ip=10.0.0.2\ndest_port=6000\n"
            "active=1\nconnected=0\n");
  // A short time-out never becomes "no time-out".
  const std::pair<unsigned, unsigned> seconds[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {30000, 30}};
  // Part seconds round up: 1000 ms stays 1 s but 1001 ms becomes 2 s, and only 0 gives 0.
  for (auto [ms, s] : seconds) EXPECT_EQ(whole_seconds(ms), s) << ms;
  // Six characters become three asterisks, so the mask does not show the length; an empty value
  // stays empty and can still be seen as unset.
  EXPECT_STREQ(masked("secret"), "***");
  EXPECT_STREQ(masked(""), "");
}

}  // namespace
