// Socket primitives on loopback: addresses, TCP and UDP calls, shutdown,
// poll, flags, descriptor 0 and thread-safe name resolution.
#include "knet/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ks = knet::socket;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Owns all three sockets. A test may close one early through ks::Close and still use its handle,
// which stays in the struct.
struct TcpPair {
  ks::FileDescPtr listener, client, server;
};

// A listener on 127.0.0.1 with an ephemeral port, a connected client and the
// accepted end.
TcpPair connectedPair() {
  // EXPECT is used throughout because gtest's ASSERT macros need a function that returns void.
  TcpPair p;
  p.listener = ks::NewTCPSocket();
  EXPECT_TRUE(p.listener);
  // Port 0 lets the system pick a free port, which GetSockName has to read back before the client
  // can connect.
  EXPECT_EQ(ks::Bind(p.listener.get(), {kLoopback, 0}), 0);
  EXPECT_EQ(ks::Listen(p.listener.get(), 5), 0);
  ks::NetAddr bound;
  EXPECT_EQ(ks::GetSockName(p.listener.get(), bound), 0);
  p.client = ks::NewTCPSocket();
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards.
  EXPECT_EQ(ks::Connect(p.client.get(), bound, ks::kNoTimeout), 0);
  ks::NetAddr peer;
  p.server = ks::Accept(p.listener.get(), peer);
  EXPECT_TRUE(p.server);
  ks::NetAddr own;
  ks::GetSockName(p.client.get(), own);
  // The address Accept reports must be the client's own local address, port included.
  EXPECT_EQ(peer, own);
  return p;
}

}  // namespace

TEST(KnetAddress, DottedTextParsesTheInetAtonWay) {
  struct Row {
    const char* text;
    int result;
    uint32_t ip;
  } rows[] = {
      {"127.0.0.1", 0, kLoopback}, {"127.1", 0, kLoopback},       {"10.1.2", 0, 0x0A010002},
      {"255.255.255.255", 0, ~0u}, {"abc", 1, 0},                 {"1.2.3.4.5", 1, 0},
      {"", 1, 0},                  {"127.0.0.1x", 1, 0},
  };
  for (const auto& r : rows) {
    // Starting with port 99 shows that a successful parse sets the port to 0 itself.
    ks::NetAddr a{1, 99};
    EXPECT_EQ(ks::StringToNetAddr(r.text, a), r.result) << r.text;
    if (r.result == 0) {
      EXPECT_EQ(a.ip, r.ip) << r.text;
      EXPECT_EQ(a.port, 0) << r.text;
    }
  }
}

TEST(KnetAddress, NetAddrToStringWritesDottedTextIntoTheBuffer) {
  char buffer[255] = {};
  EXPECT_EQ(ks::NetAddrToString({0x0E030200, 6027}, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "14.3.2.0");
  char small[8] = {};
  EXPECT_EQ(ks::NetAddrToString({kLoopback, 0}, small, sizeof small), 1);
  EXPECT_EQ(ks::NetAddrToString({kLoopback, 0}), "127.0.0.1");
}

TEST(KnetAddress, ByteOrderHelpersSwapToNetworkOrder) {
  // The parentheses keep a system macro of the same name from expanding in place of the function.
  const uint16_t s = (ks::htons)(0x1234);
  const uint32_t l = (ks::htonl)(0x01020304);
  // Looks at the first byte in memory, so the check holds on little-endian and big-endian hosts
  // alike.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&s)[0], 0x12);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&l)[0], 0x01);
  EXPECT_EQ((ks::ntohs)(s), 0x1234);
  EXPECT_EQ((ks::ntohl)(l), 0x01020304u);
}

TEST(KnetAddress, LocalAddressIsDottedIpv4AndNeverLoopback) {
  std::string text = ks::GetLocalIPAddress();
  ks::NetAddr a;
  ASSERT_EQ(ks::StringToNetAddr(text.c_str(), a), 0) << text;
  // Compares the first octet, because all of 127.x.x.x is loopback.
  EXPECT_NE(a.ip >> 24, 127u) << text;
}

TEST(KnetSocket, TcpLoopbackCarriesBytesBothWays) {
  auto p = connectedPair();
  EXPECT_EQ(ks::Send(p.client.get(), "ping", 4, 0), 4);
  char buf[16] = {};
  EXPECT_EQ(ks::Recv(p.server.get(), buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(ks::Send(p.server.get(), "pong", 4, 0), 4);
  EXPECT_EQ(ks::Recv(p.client.get(), buf, sizeof buf, 0), 4);
  ks::Close(p.server.get());
  EXPECT_EQ(ks::Recv(p.client.get(), buf, sizeof buf, 0), 0);  // end of stream
}

TEST(KnetSocket, UdpRecvFromWritesTheSender) {
  auto a = ks::NewUDPSocket(), b = ks::NewUDPSocket();
  ASSERT_EQ(ks::Bind(a.get(), {kLoopback, 0}), 0);
  ASSERT_EQ(ks::Bind(b.get(), {kLoopback, 0}), 0);
  ks::NetAddr aa, ba;
  ks::GetSockName(a.get(), aa);
  ks::GetSockName(b.get(), ba);
  EXPECT_EQ(ks::SendTo(a.get(), "x", 1, 0, ba), 1);
  char buf[4];
  ks::NetAddr from{1, 1};
  EXPECT_EQ(ks::RecvFrom(b.get(), buf, sizeof buf, 0, from), 1);
  EXPECT_EQ(from, aa);

  // The one datagram has been read, so a blocking socket would wait here for ever.
  ks::SetNonBlocking(b.get(), true);
  ks::NetAddr untouched{5, 5};
  EXPECT_EQ(ks::RecvFrom(b.get(), buf, sizeof buf, 0, untouched), -1);
  EXPECT_EQ(ks::GetError(), EAGAIN);
  EXPECT_EQ(untouched, (ks::NetAddr{5, 5}));
}

TEST(KnetSocket, AcceptWithoutPendingConnectionLeavesPeerUntouched) {
  auto l = ks::NewTCPSocket();
  ASSERT_EQ(ks::Bind(l.get(), {kLoopback, 0}), 0);
  ASSERT_EQ(ks::Listen(l.get(), 1), 0);
  // With no client connecting, a blocking Accept would not return.
  ASSERT_EQ(ks::SetNonBlocking(l.get(), true), 0);
  ks::NetAddr peer{7, 7};
  EXPECT_EQ(ks::Accept(l.get(), peer), nullptr);
  EXPECT_EQ(peer, (ks::NetAddr{7, 7}));
}

// Descriptor 0 is free whenever standard input is closed (as under some CI
// runners): an accepted connection that gets it is a connection.
TEST(KnetSocket, DescriptorZeroIsAValidDescriptor) {
  auto l = ks::NewTCPSocket();
  ASSERT_EQ(ks::Bind(l.get(), {kLoopback, 0}), 0);
  ASSERT_EQ(ks::Listen(l.get(), 1), 0);
  ks::NetAddr bound;
  ks::GetSockName(l.get(), bound);
  auto c = ks::NewTCPSocket();
  // Both sockets exist and are connected before descriptor 0 is freed, so Accept is the call that
  // receives it: the system hands out the lowest free number.
  ASSERT_EQ(ks::Connect(c.get(), bound, ks::kNoTimeout), 0);

  int savedStdin = ::dup(0);
  ASSERT_GE(savedStdin, 0);
  ::close(0);
  // From here until standard input is back, results go into variables: a failed ASSERT would
  // return early and leave descriptor 0 closed.
  ks::NetAddr peer;
  auto accepted = ks::Accept(l.get(), peer);
  int acceptedFd = accepted ? accepted->fd : -1;
  bool carries = accepted && ks::Send(c.get(), "z", 1, 0) == 1;
  char buf[1] = {};
  carries = carries && ks::Recv(accepted.get(), buf, 1, 0) == 1 && buf[0] == 'z';
  // Must come before the dup2, which would otherwise replace the socket on descriptor 0 and leave
  // this handle to close the restored standard input later.
  accepted.reset();
  ::dup2(savedStdin, 0);
  ::close(savedStdin);

  EXPECT_EQ(acceptedFd, 0);
  EXPECT_TRUE(carries);
}

TEST(KnetSocket, ShutdownHowChoosesTheSides) {
  // 0 shuts the receiving side, 1 the sending side and 2 both; values outside that range, here 5
  // and -1, act like 2.
  struct Row {
    int how;
    bool sendWorks;
  } rows[] = {{0, true}, {1, false}, {2, false}, {5, false}, {-1, false}};
  for (const auto& r : rows) {
    // A shutdown cannot be undone, so each row needs a new connection.
    auto p = connectedPair();
    ASSERT_EQ(ks::Shutdown(p.client.get(), r.how), 0) << r.how;
    EXPECT_EQ(ks::Send(p.client.get(), "a", 1, 0) == 1, r.sendWorks) << r.how;
    // With how = 1 the receiving side stays open and nothing has been sent, so the read would give
    // -1 rather than the 0 of a shut side.
    if (r.how != 1) {
      char buf[1];
      EXPECT_EQ(ks::Recv(p.client.get(), buf, 1, MSG_DONTWAIT), 0) << "receive side shut, how=" << r.how;
    }
  }
}

TEST(KnetSocket, NonBlockingOnThenOffKeepsOtherFlags) {
  auto s = ks::NewUDPSocket();
  // O_ASYNC stands for a flag set by someone else; code that overwrote the flags instead of
  // changing one bit would lose it.
  int before = ::fcntl(s->fd, F_GETFL) | O_ASYNC;
  ASSERT_EQ(::fcntl(s->fd, F_SETFL, before), 0);
  int out = 0;
  EXPECT_EQ(ks::SetNonBlocking(s.get(), true), 0);
  EXPECT_EQ(ks::GetNonBlocking(s.get(), out), 0);
  EXPECT_NE(out, 0);
  EXPECT_EQ(ks::SetNonBlocking(s.get(), false), 0);
  EXPECT_EQ(ks::GetNonBlocking(s.get(), out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(::fcntl(s->fd, F_GETFL), before);
}

TEST(KnetSocket, OptionsReadBackWhatWasSet) {
  auto p = connectedPair();
  int v = -1;
  EXPECT_EQ(ks::SetNoDelay(p.client.get(), 1), 0);
  EXPECT_EQ(ks::GetNoDelay(p.client.get(), v), 0);
  // Switches are compared with zero, not with 1, since a system may report any nonzero value for
  // "on".
  EXPECT_NE(v, 0);
  EXPECT_EQ(ks::SetKeepAlive(p.client.get(), 1), 0);
  EXPECT_EQ(ks::GetKeepAlive(p.client.get(), v), 0);
  EXPECT_NE(v, 0);
  EXPECT_EQ(ks::SetReuseAddr(p.client.get(), 1), 0);
  EXPECT_EQ(ks::GetReuseAddr(p.client.get(), v), 0);
  EXPECT_NE(v, 0);
  EXPECT_EQ(ks::SetRecvBufferSize(p.client.get(), 8192), 0);
  EXPECT_EQ(ks::GetRecvBufferSize(p.client.get(), v), 0);
  // The kernel may grant more than was asked; Linux doubles the request, giving 16384 here.
  EXPECT_GE(v, 8192);
  ks::Close(p.client.get());
  EXPECT_EQ(ks::GetNoDelay(p.client.get(), v), -1);
  EXPECT_EQ(ks::Close(p.client.get()), -1);  // already closed
}

TEST(KnetPoll, OnlyAPositiveResultRewritesOutFlags) {
  auto p = connectedPair();
  // 0x77 and 0x66 are marker values that show whether Poll has written to out_flags.
  ks::PollDesc set[2] = {{p.client.get(), ks::NET_POLL_READ, 0x77}, {p.server.get(), ks::NET_POLL_READ, 0x66}};
  EXPECT_EQ(ks::Poll(set, 2, 0), 0);
  EXPECT_EQ(set[0].out_flags, 0x77);
  EXPECT_EQ(set[1].out_flags, 0x66);

  ASSERT_EQ(ks::Send(p.client.get(), "d", 1, 0), 1);
  EXPECT_EQ(ks::Poll(set, 2, ks::kNoTimeout), 1);
  // Only the server end has data, yet the client's marker is cleared too: a positive result
  // rewrites both entries.
  EXPECT_EQ(set[0].out_flags, 0);
  EXPECT_NE(set[1].out_flags & ks::NET_POLL_READ, 0);
}

TEST(KnetResolve, DottedTextAndLocalhostResolveLocally) {
  auto dotted = ks::GetHostByName("127.0.0.5");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->addresses, (std::vector<uint32_t>{0x7F000005}));
  auto local = ks::GetHostByName("localhost");
  ASSERT_TRUE(local);
  ASSERT_FALSE(local->addresses.empty());
  EXPECT_EQ(local->addresses.front(), kLoopback);
  EXPECT_FALSE(ks::GetHostByName(""));
}

TEST(KnetResolve, InjectedResolverAnswersAndCanBeRemoved) {
  // The resolver is shared by the whole process, so the previous one is kept and put back below.
  auto previous = ks::SetHostResolver([](const std::string& name) -> std::optional<ks::HostEntry> {
    if (name != "peer.test") return std::nullopt;
    return ks::HostEntry{name, {0x7F000002, 0x7F000003}, {}};
  });
  auto found = ks::GetHostByName("peer.test");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->addresses, (std::vector<uint32_t>{0x7F000002, 0x7F000003}));
  EXPECT_FALSE(ks::GetHostByName("other.test"));
  ks::SetHostResolver(previous);
  // The injected resolver refuses this name, so an answer shows it is no longer in use.
  EXPECT_TRUE(ks::GetHostByName("127.0.0.9"));
}

// Lookups run on many threads at once; each must get its own answer.
TEST(KnetResolve, ConcurrentLookupsDoNotMixAnswers) {
  // The threads just count wrong answers; the check waits until all of them have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 100; ++i) {
        uint32_t want = kLoopback + static_cast<uint32_t>(t * 100 + i + 1);
        auto e = ks::GetHostByName(ks::NetAddrToString({want, 0}));
        if (!e || e->addresses.size() != 1 || e->addresses[0] != want) ++wrong;
        auto l = ks::GetHostByName("localhost");
        if (!l || l->addresses.empty() || l->addresses[0] != kLoopback) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
