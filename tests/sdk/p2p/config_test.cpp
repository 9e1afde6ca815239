// P2PCEConfig: port allocation (range, parity, wrap, threads), the shared
// instance and the channel-list builder.
#include "p2p/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

using p2p::P2PCEConfig;

TEST(P2PCEConfig, RandomStartLiesInRange) {
  for (int i = 0; i < 50; ++i) {
    P2PCEConfig config;
    EXPECT_GE(config.nextPort(), P2PCEConfig::kFirstPort);
    EXPECT_LE(config.nextPort(), P2PCEConfig::kLastPort);
  }
}

TEST(P2PCEConfig, AllocatePortCountsUp) {
  P2PCEConfig config(9000);
  EXPECT_EQ(config.allocatePort(), 9000);
  EXPECT_EQ(config.allocatePort(), 9001);
  EXPECT_EQ(config.nextPort(), 9002);
}

TEST(P2PCEConfig, AllocatePortsTable) {
  struct Row {
    uint16_t start;
    uint16_t count;
    bool even;
    uint16_t first;
    uint16_t next;
  };
  const Row rows[] = {
      {9000, 2, true, 9002, 9004},   // an even counter is itself skipped
      {9001, 2, true, 9002, 9004},   // odd: the next even port
      {8000, 2, true, 8002, 8004},
      {9001, 2, false, 9001, 9003},  // without parity: from the counter
      {9000, 1, false, 9000, 9001},
      // Blocks that would pass the end of the range start over at its beginning.
      {23998, 2, true, 8000, 8002},
      {23997, 2, true, 23998, 8000},  // fits exactly; the counter wraps
      {23996, 2, true, 23998, 8000},
      {23999, 1, false, 23999, 8000},
      {23999, 2, false, 8000, 8002},
  };
  for (const Row& r : rows) {
    P2PCEConfig config(r.start);
    EXPECT_EQ(config.allocatePorts(r.count, r.even), r.first) << "start " << r.start;
    EXPECT_EQ(config.nextPort(), r.next) << "start " << r.start;
  }
}

// The counter never leaves its range: after 23999 it comes back to 8000
// instead of running on to 65535, 0 and the privileged ports.
TEST(P2PCEConfig, PortCounterWrapsBackIntoItsRange) {
  P2PCEConfig config(23998);
  EXPECT_EQ(config.allocatePort(), 23998);
  EXPECT_EQ(config.allocatePort(), 23999);
  EXPECT_EQ(config.allocatePort(), 8000);
  // A full turn and a half through the range stays inside it.
  for (int i = 0; i < 24000; ++i) {
    uint16_t p = config.allocatePort();
    ASSERT_GE(p, P2PCEConfig::kFirstPort);
    ASSERT_LE(p, P2PCEConfig::kLastPort);
  }
  // A start outside the range is taken into it.
  EXPECT_EQ(P2PCEConfig(80).nextPort(), P2PCEConfig::kFirstPort);
  EXPECT_EQ(P2PCEConfig(60000).nextPort(), P2PCEConfig::kFirstPort);
}

TEST(P2PCEConfig, TwoThreadsNeverGetTheSamePort) {
  P2PCEConfig config(8000);
  constexpr int kPerThread = 4000;
  std::vector<uint16_t> a, b;
  std::thread ta([&] {
    for (int i = 0; i < kPerThread; ++i) a.push_back(config.allocatePort());
  });
  std::thread tb([&] {
    for (int i = 0; i < kPerThread / 2; ++i) {
      uint16_t first = config.allocatePorts(2, true);
      b.push_back(first);
      b.push_back(static_cast<uint16_t>(first + 1));
    }
  });
  ta.join();
  tb.join();
  std::set<uint16_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), a.size() + b.size());
}

TEST(P2PCEConfig, SharedInstanceOutlivesTheHolder) {
  auto first = P2PCEConfig::getInstance();
  EXPECT_EQ(P2PCEConfig::getInstance(), first);
  P2PCEConfig::releaseInstance();
  // The old copy still works; a new request makes a new instance.
  uint16_t p = first->allocatePort();
  EXPECT_GE(p, P2PCEConfig::kFirstPort);
  auto second = P2PCEConfig::getInstance();
  EXPECT_NE(second, first);
  P2PCEConfig::releaseInstance();
}

TEST(P2PCEConfig, LocalIpIsDottedText) {
  const p2p::P2PString ip = P2PCEConfig::getLocalIP();
  EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
}

TEST(P2PCEConfig, ChannelListByMode) {
  P2PCEConfig config(9000);
  using p2p::P2PCEChannelType;
  auto types = [](const p2p::P2PCEChannelList& list) {
    std::vector<int> t;
    for (const auto& c : list) t.push_back(c.type);
    return t;
  };
  EXPECT_EQ(types(config.getChannelList(0, true, "tok", "127.0.0.1", 4000)), std::vector<int>({p2p::PCT_RelayTcp}));
  EXPECT_EQ(types(config.getChannelList(1, true, "tok", "127.0.0.1", 4000)),
            std::vector<int>({p2p::PCT_LocalUdp, p2p::PCT_Stun}));
  EXPECT_EQ(types(config.getChannelList(2, false, "tok", "127.0.0.1", 4000)),
            std::vector<int>({p2p::PCT_LocalUdp, p2p::PCT_Stun, p2p::PCT_RelayTcp}));
  EXPECT_TRUE(config.getChannelList(3, true, "tok", "127.0.0.1", 4000).empty());
  EXPECT_TRUE(config.getChannelList(-1, true, "tok", "127.0.0.1", 4000).empty());
}

TEST(P2PCEConfig, ChannelListEntries) {
  P2PCEConfig config(9000);
  auto list = config.getChannelList(2, true, "token-1", "127.0.0.9", 4000);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].serverHost, P2PCEConfig::getLocalIP());
  EXPECT_EQ(list[0].serverPort, 0);
  EXPECT_EQ(list[1].serverHost, config.stunHost());
  EXPECT_EQ(list[1].serverPort, P2PCEConfig::kDefaultStunPort);
  EXPECT_EQ(list[2].serverHost, "127.0.0.9");
  EXPECT_EQ(list[2].serverPort, 4000);
  EXPECT_EQ(list[2].relayRequestType, 2);
  EXPECT_EQ(list[2].relayToken, "token-1");
  for (const auto& c : list) {
    EXPECT_EQ(c.localPort, 0);
    EXPECT_TRUE(c.localHost.empty());
    EXPECT_TRUE(c.iceUser.empty());
    EXPECT_EQ(c.proxy.type, 0);
    EXPECT_EQ(c.sendBufferSize, 4096);
    EXPECT_EQ(c.recvBufferSize, 4096);
  }
  // Without relay arguments the configured relay server and port 80 are used.
  auto defaults = config.getChannelList(0, false, nullptr, nullptr, 0);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].serverHost, config.relayHost());
  EXPECT_EQ(defaults[0].serverPort, 80);
  EXPECT_EQ(defaults[0].relayRequestType, 0);
  EXPECT_TRUE(defaults[0].relayToken.empty());
}
