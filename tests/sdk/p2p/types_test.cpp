// Engine value types: display names, log names and defaults.
#include "p2p/types.h"

#include <gtest/gtest.h>

// Pins the texts that channel types and stream tags turn into, and the values a connect info and a
// channel start with. The loops tie each name to its number, so reordering an enum or a name table
// breaks them.
TEST(P2PTypes, DisplayNamesAndLogNames) {
  const char* channels[] = {"UDP", "TCP", "STUN", "TURN_UDP", "TURN_TCP", "RELAY_TCP", "RELAY_UDP"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(p2p::channelTypeName(i), channels[i]);
  const char* streams[] = {"UNKNOWN", "RTPA", "RTCPA", "RTPV", "RTCPV"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(p2p::streamTagName(i), streams[i]);
  // Both calls are one step outside the named ranges, 0 to 6 for channels and 0 to 4 for streams.
  EXPECT_STREQ(p2p::channelTypeName(7), "?");
  EXPECT_STREQ(p2p::streamTagName(-1), "?");
  EXPECT_EQ(p2p::channelLogName(p2p::PST_RtpAudio, p2p::PCT_LocalUdp), "p2p-RTPA:UDP");
  EXPECT_EQ(p2p::channelLogName(p2p::PST_RtcpVideo, p2p::PCT_RelayUdp), "p2p-RTCPV:RELAY_UDP");
}

TEST(P2PTypes, Defaults) {
  p2p::P2PCEConnectInfo info;
  EXPECT_EQ(info.state, p2p::PCS_None);
  EXPECT_EQ(info.port, 0);
  EXPECT_EQ(info.relayInfo, 0);
  EXPECT_TRUE(info.host.empty() && info.tid.empty() && info.password.empty() && info.sessionID.empty());
  p2p::P2PCEChannel ch;
  // The request kind starts at 1, unlike the other numbers here that start at 0.
  EXPECT_EQ(ch.relayRequestType, 1);
  EXPECT_EQ(ch.sendBufferSize, 4096);
  EXPECT_EQ(ch.recvBufferSize, 4096);
  EXPECT_FALSE(ch.delay);
  EXPECT_EQ(ch.proxy.type, 0);
  EXPECT_EQ(ch.proxy.port, 0);
}
