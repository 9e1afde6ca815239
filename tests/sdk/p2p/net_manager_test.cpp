// The network manager: socket events on loopback TCP and UDP, stop and
// PSE_CLOSED, timers on the manual (monotonic) clock, wake-ups from other
// threads, descriptor 0 and callbacks that throw.
#include "p2p/net_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net_clock.h"
#include "support/breakable_wakeup.h"
#include "support/event_log.h"
#include "support/refusing_port.h"

namespace ks = knet::socket;
using namespace p2p;
using p2ptest::EventLog;
using p2ptest::kLoopback;
using p2ptest::waitFor;

namespace {

struct CountingTimer : P2PCETimer {
  void on_timer_event() override {
    ++fired;
    if (then) then();
  }
  std::atomic<int> fired{0};
  std::function<void()> then;
};

// A knet listener on 127.0.0.1 and the address it listens on.
struct Listener {
  Listener() {
    socket = ks::NewTCPSocket();
    ks::Bind(socket.get(), {kLoopback, 0});
    ks::Listen(socket.get(), 4);
    ks::GetSockName(socket.get(), address);
  }
  ks::FileDescPtr accept() {
    ks::NetAddr peer;
    return ks::Accept(socket.get(), peer);
  }
  ks::FileDescPtr socket;
  ks::NetAddr address;
};

// Resets the connection (RST) instead of closing it in order.
void abort(ks::FileDescPtr& s) {
  linger l{1, 0};
  ::setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  s.reset();
}

}  // namespace

TEST(P2PNetManager, TcpConnectDataLossAndStopDeliverEventsInOrder) {
  P2PCENetManager manager;
  Listener listener;
  EventLog log;
  P2PCESocketImp_NSPR client;
  client.setCallback(&log);
  bool ok = true;
  client.initialize(P2PCE_SOCKET_TCP, true, ok);
  client.connect(listener.address, false, ok);
  ASSERT_TRUE(ok);
  manager.startProcessing(&client);
  ASSERT_TRUE(waitFor([&] { return log.count(PSE_CONNECTED) == 1; }));
  EXPECT_EQ(client.state(), PSS_CONNECTED);

  auto server = listener.accept();
  ASSERT_TRUE(server);
  ks::Send(server.get(), "data", 4, 0);
  ASSERT_TRUE(waitFor([&] { return log.count(PSE_DATA_READY) >= 1; }));
  char buf[8];
  EXPECT_EQ(client.read(buf, sizeof buf, 0, 0), 4);

  abort(server);
  ASSERT_TRUE(waitFor([&] { return log.count(PSE_CONNECTION_LOST) >= 1; }));

  EXPECT_TRUE(manager.stopProcessing(&client));
  EXPECT_TRUE(client.closing());
  ASSERT_TRUE(waitFor([&] { return log.count(PSE_CLOSED) == 1; }));
  EXPECT_EQ(manager.socketCount(), 0u);
  auto events = log.events();
  EXPECT_EQ(events.front(), PSE_CONNECTED);
  EXPECT_EQ(events.back(), PSE_CLOSED);
  for (const auto& e : log.entries()) {
    EXPECT_NE(e.thread, std::this_thread::get_id());
    EXPECT_EQ(e.source, static_cast<IP2PCEGenericCB*>(&client));
  }
}

TEST(P2PNetManager, RefusedConnectionReportsConnectFailedUntilStopped) {
  P2PCENetManager manager;
  ks::NetAddr closed;
  {
    Listener gone;  // a port that was just free and now refuses
    closed = gone.address;
  }
  EventLog log;
  P2PCESocketImp_NSPR client;
  client.setCallback(&log);
  bool ok = true;
  client.initialize(P2PCE_SOCKET_TCP, true, ok);
  client.connect(closed, false, ok);
  EXPECT_EQ(client.state(), PSS_CONNECTING);
  if (ok) {
    // The refusal comes back through the poll, once per cycle until stopped.
    manager.startProcessing(&client);
    ASSERT_TRUE(waitFor([&] { return log.count(PSE_CONNECT_FAILED) >= 2; }));
    EXPECT_EQ(log.count(PSE_CONNECTED), 0);
    manager.stopProcessing(&client);
    ASSERT_TRUE(waitFor([&] { return log.count(PSE_CLOSED) == 1; }));
  } else {
    EXPECT_TRUE(log.events().empty());  // refused at once: reported through ok
  }
}

// A connected datagram socket that got an ICMP port-unreachable has a
// pending error: the manager clears it, keeps delivering the data that comes
// after it, and the loop goes idle instead of reporting the error for ever.
TEST(P2PNetManager, DatagramSocketKeepsReceivingAfterAnIcmpError) {
  P2PCENetManager manager;
  const p2ptest::RefusingPort refusing(p2ptest::RefusingPort::Kind::Udp);
  ASSERT_NE(refusing.port(), 0);
  const ks::NetAddr closedPort{kLoopback, refusing.port()};
  EventLog log;
  P2PCESocketImp_NSPR client;
  bool ok = true;
  client.initialize(P2PCE_SOCKET_UDP, true, ok);
  client.bind("127.0.0.1", 0, ok);
  client.connect(closedPort, false, ok);
  ASSERT_TRUE(ok);
  std::atomic<int> received{0};
  log.onEvent = [&](IP2PCEGenericCB*, int event) {
    if (event != PSE_DATA_READY) return;
    char buf[64];
    for (int n; (n = client.recv(buf, sizeof buf)) > 0;) received += n;
  };
  client.setCallback(&log);
  manager.startProcessing(&client);
  ASSERT_EQ(client.send("ping", 4), 4);  // answered by port unreachable
  ASSERT_TRUE(p2ptest::settle());

  // The socket that held the port serves from it now: connected to the client.
  ks::NetAddr clientAddress;
  ks::GetSockName(client.getSocket(), clientAddress);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(clientAddress.port);
  to.sin_addr.s_addr = htonl(clientAddress.ip);
  ASSERT_EQ(::connect(refusing.socket(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string chunk(10, 'x');
  for (int i = 0; i < 5; ++i) ASSERT_EQ(::send(refusing.socket(), chunk.data(), 10, 0), 10);
  ASSERT_TRUE(waitFor([&] { return received.load() == 50; }));
  EXPECT_TRUE(p2ptest::settle());
  EXPECT_LE(log.events().size(), 10u);
  manager.stopProcessing(&client);
  ASSERT_TRUE(waitFor([&] { return log.count(PSE_CLOSED) == 1; }));
}

// A thread whose wake-up event breaks and cannot be made again ends, and
// says so once through the failure handler.
TEST(P2PNetManager, ThreadThatGivesUpReportsTheFailure) {
  p2ptest::BreakableWakeup wakeup;
  P2PCENetManager manager;
  std::atomic<int> failures{0};
  manager.setFailureHandler([&] { ++failures; });
  wakeup.breakIt();
  ASSERT_TRUE(waitFor([&] { return failures.load() == 1; }));
  EXPECT_TRUE(manager.failed());
  EXPECT_EQ(wakeup.made(), 2);  // the first, and the attempt to make it again
  CountingTimer timer;
  manager.startTimer(0, &timer);  // logged and ignored: no thread to run it
  EXPECT_FALSE(manager.isTimerArmed(&timer));
}

TEST(P2PNetManager, StopOfAnUnregisteredSocketLeavesItOpen) {
  P2PCENetManager manager;
  P2PCESocketImp_NSPR s;
  bool ok = true;
  s.initialize(P2PCE_SOCKET_UDP, true, ok);
  EXPECT_FALSE(manager.stopProcessing(&s));
  EXPECT_FALSE(s.closing());
  EXPECT_EQ(s.state(), PSS_CREATED);
  P2PCESocketImp_NSPR never;
  EXPECT_TRUE(manager.stopProcessing(&never));  // no descriptor
}

// Registration from a thread other than the network thread reaches a thread
// that sleeps in a poll without time-out.
TEST(P2PNetManager, RegisteringFromAnotherThreadWakesThePoll) {
  P2PCENetManager manager;
  EventLog log;
  P2PCESocketImp_NSPR s;
  s.setCallback(&log);
  bool ok = true;
  s.initialize(P2PCE_SOCKET_UDP, true, ok);
  s.bind("127.0.0.1", 0, ok);
  ASSERT_TRUE(ok);
  P2PString ip;
  unsigned short port = 0;
  s.getLocalAddress(ip, port);
  ks::NetAddr sender;
  auto out = p2ptest::boundUdp(sender);
  ks::SendTo(out.get(), "q", 1, 0, {kLoopback, port});  // already waiting
  std::thread other([&] { manager.startProcessing(&s); });
  other.join();
  EXPECT_TRUE(waitFor([&] { return log.count(PSE_DATA_READY) >= 1; }));
  manager.stopProcessing(&s);
  ASSERT_TRUE(waitFor([&] { return log.count(PSE_CLOSED) == 1; }));
}

TEST(P2PNetManager, DescriptorZeroIsPolledLikeAnyOther) {
  P2PCENetManager manager;
  EventLog log;
  P2PCESocketImp_NSPR s;
  s.setCallback(&log);
  int savedStdin = ::dup(0);
  ASSERT_GE(savedStdin, 0);
  ::close(0);
  bool ok = true;
  s.initialize(P2PCE_SOCKET_UDP, true, ok);
  const int fd = s.getSocket() ? s.getSocket()->fd : -1;
  s.bind("127.0.0.1", 0, ok);
  P2PString ip;
  unsigned short port = 0;
  s.getLocalAddress(ip, port);
  manager.startProcessing(&s);
  ks::NetAddr sender;
  auto out = p2ptest::boundUdp(sender);
  ks::SendTo(out.get(), "0", 1, 0, {kLoopback, port});
  bool delivered = waitFor([&] { return log.count(PSE_DATA_READY) >= 1; });
  manager.stopProcessing(&s);
  waitFor([&] { return log.count(PSE_CLOSED) == 1; });
  s.close();
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  EXPECT_EQ(fd, 0);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(delivered);
}

TEST(P2PNetManager, ShutdownClosesRegisteredSocketsOnTheNetworkThread) {
  EventLog log;
  P2PCESocketImp_NSPR a, b;
  {
    P2PCENetManager manager;
    for (auto* s : {&a, &b}) {
      bool ok = true;
      s->setCallback(&log);
      s->initialize(P2PCE_SOCKET_UDP, true, ok);
      manager.startProcessing(s);
    }
    EXPECT_EQ(manager.socketCount(), 2u);
    manager.shutdown();
    EXPECT_EQ(manager.socketCount(), 0u);
  }
  EXPECT_EQ(a.getSocket(), nullptr);
  EXPECT_EQ(b.state(), PSS_CLOSED);
  EXPECT_EQ(log.count(PSE_CLOSED), 0);
}

// A socket destroyed while registered leaves the table at once; the thread
// never touches it again.
TEST(P2PNetManager, SocketDestroyedWhileRegisteredLeavesTheTable) {
  P2PCENetManager manager;
  ks::NetAddr sender;
  auto out = p2ptest::boundUdp(sender);
  for (int i = 0; i < 20; ++i) {
    auto s = std::make_unique<P2PCESocketImp_NSPR>();
    EventLog log;
    s->setCallback(&log);
    bool ok = true;
    s->initialize(P2PCE_SOCKET_UDP, true, ok);
    s->bind("127.0.0.1", 0, ok);
    P2PString ip;
    unsigned short port = 0;
    s->getLocalAddress(ip, port);
    manager.startProcessing(s.get());
    ks::SendTo(out.get(), "d", 1, 0, {kLoopback, port});
    s.reset();
    EXPECT_EQ(manager.socketCount(), 0u);
  }
}

// ---- timers on the manual clock ----

TEST(P2PNetManagerTimers, ReArmReplacesTheExpiry) {
  fakes::NetClock clock;
  P2PCENetManager manager;
  CountingTimer t;
  manager.startTimer(100, &t);
  manager.startTimer(5000, &t);
  ASSERT_TRUE(clock.advance(100));
  EXPECT_EQ(t.fired.load(), 0);
  ASSERT_TRUE(clock.advance(4899));
  EXPECT_EQ(t.fired.load(), 0);
  EXPECT_TRUE(manager.isTimerArmed(&t));
  ASSERT_TRUE(clock.advance(1));
  EXPECT_EQ(t.fired.load(), 1);
  EXPECT_FALSE(manager.isTimerArmed(&t));
  ASSERT_TRUE(clock.advance(10000));
  EXPECT_EQ(t.fired.load(), 1);  // one-shot
}

// Timers due in one cycle run in table order (by object identity). The first
// of three stops the second and re-arms the third for later: neither runs now.
TEST(P2PNetManagerTimers, StopOrReArmDuringTheCycleWinsOverADueCallback) {
  fakes::NetClock clock;
  P2PCENetManager manager;
  CountingTimer timers[3];
  std::array<CountingTimer*, 3> byAddress{&timers[0], &timers[1], &timers[2]};
  std::sort(byAddress.begin(), byAddress.end());
  CountingTimer& first = *byAddress[0];
  CountingTimer& stopped = *byAddress[1];
  CountingTimer& later = *byAddress[2];
  first.then = [&] {
    manager.stopTimer(&stopped);
    manager.startTimer(1000, &later);
  };
  for (auto* t : byAddress) manager.startTimer(50, t);
  ASSERT_TRUE(clock.advance(50));
  EXPECT_EQ(first.fired.load(), 1);
  EXPECT_EQ(stopped.fired.load(), 0);
  EXPECT_EQ(later.fired.load(), 0);
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ(stopped.fired.load(), 0);
  EXPECT_EQ(later.fired.load(), 1);
}

TEST(P2PNetManagerTimers, CallbackReArmingItselfWithZeroFiresInTheNextCycle) {
  fakes::NetClock clock;
  P2PCENetManager manager;
  CountingTimer t;
  t.then = [&] {
    if (t.fired.load() < 3) manager.startTimer(0, &t);
  };
  manager.startTimer(10, &t);
  ASSERT_TRUE(clock.advance(10));
  EXPECT_EQ(t.fired.load(), 3);
}

// Expiries are 64-bit monotonic milliseconds: a timer that spans the point
// where a 32-bit millisecond count wraps fires on time.
TEST(P2PNetManagerTimers, TimerAcrossTheThirtyTwoBitWrapFiresOnTime) {
  fakes::NetClock clock;
  clock.advance(0x100000000LL - 500 - clock.now());
  P2PCENetManager manager;
  CountingTimer t;
  manager.startTimer(1000, &t);
  ASSERT_TRUE(clock.advance(999));
  EXPECT_EQ(t.fired.load(), 0);
  ASSERT_TRUE(clock.advance(1));
  EXPECT_EQ(t.fired.load(), 1);
}

TEST(P2PNetManagerTimers, ThrowingCallbackDoesNotEndTheThread) {
  fakes::NetClock clock;
  P2PCENetManager manager;
  CountingTimer thrower, after;
  thrower.then = [] { throw std::runtime_error("timer failed"); };
  manager.startTimer(10, &thrower);
  manager.startTimer(20, &after);
  ASSERT_TRUE(clock.runUntil([&] { return after.fired.load() == 1; }, 1000));
  EXPECT_EQ(thrower.fired.load(), 1);
}

TEST(P2PNetManagerTimers, SleepingManagerWakesForATimerArmedFromAnotherThread) {
  P2PCENetManager manager;
  CountingTimer t;
  std::thread other([&] { manager.startTimer(0, &t); });
  other.join();
  EXPECT_TRUE(waitFor([&] { return t.fired.load() == 1; }));
}
