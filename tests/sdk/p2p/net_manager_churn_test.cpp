// One manager under churn: a thread registers, feeds, stops and destroys 50
// sockets at a time while another arms, re-arms and stops 200 timers. Every
// datagram must arrive, every stop must end in PSE_CLOSED and every timer
// left armed must fire.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "p2p/net_manager.h"
#include "support/event_log.h"

namespace ks = knet::socket;
using namespace p2p;
using p2ptest::kLoopback;

namespace {

// Bounded waits of the churn threads (they cannot run the main loop).
class Signal {
 public:
  void notify() {
    // The counters the predicates read change outside this mutex. Taking it here means a waiter
    // that has just seen an old count is already asleep when the notification comes, so the
    // wake-up is not lost.
    std::lock_guard lock(mutex_);
    cond_.notify_all();
  }
  // Returns the predicate's last value, so false means 20 seconds passed without it holding.
  bool waitFor(const std::function<bool()>& pred) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), pred);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
};

class ChurnSocket : public P2PCESocketImp_NSPR {
 public:
  explicit ChurnSocket(Signal& s) : signal_(s) {}
  void processEvent(IP2PCEGenericCB*, int event) override {
    if (event == PSE_DATA_READY) {
      char buf[64];
      // One event may stand for several datagrams, so the socket is read until nothing is left.
      ks::NetAddr from;
      while (recvFrom(buf, sizeof buf, from) > 0) ++received;
    } else if (event == PSE_CLOSED) {
      ++closed;
    }
    signal_.notify();
  }
  std::atomic<int> received{0};
  std::atomic<int> closed{0};

 private:
  Signal& signal_;
};

struct ChurnTimer : P2PCETimer {
  void on_timer_event() override {
    ++fired;
    // Records which arming this firing belongs to; the count in fired alone could not tell the
    // last arming from an earlier one.
    firedGeneration.store(generation.load());
  }
  std::atomic<int> fired{0};
  std::atomic<uint64_t> generation{0};
  std::atomic<uint64_t> firedGeneration{0};
  // Needs no atomic: the churner thread writes it and the test reads it after the join.
  bool lastWasArm = false;
};

// In numbers: 20 rounds of 50 sockets with 3 datagrams each make 3000 datagrams, and 50 rounds
// over 200 timers make 10000 arm or stop calls.
constexpr int kSockets = 50;
constexpr int kTimers = 200;
constexpr int kSocketRounds = 20;
constexpr int kTimerRounds = 50;
constexpr int kDatagrams = 3;

}  // namespace

TEST(P2PNetManagerChurn, SocketsAndTimersFromTwoThreadsLoseNothing) {
  P2PCENetManager manager;
  Signal signal;
  std::atomic<int> socketFailures{0};

  std::thread sockets([&] {
    ks::NetAddr senderAddr;
    auto sender = p2ptest::boundUdp(senderAddr);
    for (int round = 0; round < kSocketRounds; ++round) {
      std::vector<std::unique_ptr<ChurnSocket>> batch;
      for (int i = 0; i < kSockets; ++i) {
        auto s = std::make_unique<ChurnSocket>(signal);
        bool ok = true;
        s->initialize(P2PCE_SOCKET_UDP, true, ok);
        s->bind("127.0.0.1", 0, ok);
        if (!ok) ++socketFailures;
        manager.startProcessing(s.get());
        batch.push_back(std::move(s));
      }
      for (auto& s : batch) {
        P2PString ip;
        unsigned short port = 0;
        s->getLocalAddress(ip, port);
        for (int d = 0; d < kDatagrams; ++d) ks::SendTo(sender.get(), "churn", 5, 0, {kLoopback, port});
      }
      bool all = signal.waitFor([&] {
        for (auto& s : batch) {
          if (s->received.load() < kDatagrams) return false;
        }
        return true;
      });
      if (!all) ++socketFailures;
      for (auto& s : batch) manager.stopProcessing(s.get());
      // Stopping only starts the close; PSE_CLOSED comes later from the network thread. The batch
      // must outlive that event, as the end of the round destroys its sockets.
      all = signal.waitFor([&] {
        for (auto& s : batch) {
          if (s->closed.load() != 1) return false;
        }
        return true;
      });
      if (!all) ++socketFailures;
    }
  });

  std::array<ChurnTimer, kTimers> timers;
  std::thread churner([&] {
    // The fixed seed repeats the same stops and delays in each run; only the interleaving of the
    // threads varies.
    std::mt19937 random(7);
    uint64_t generation = 0;
    for (int round = 0; round < kTimerRounds; ++round) {
      for (auto& t : timers) {
        if (random() % 5 == 0) {
          manager.stopTimer(&t);
          t.lastWasArm = false;
        } else {
          // Stored before arming, because a delay of 0 can fire before startTimer returns and
          // would then record the previous number.
          t.generation.store(++generation);
          manager.startTimer(static_cast<int>(random() % 4), &t);
          t.lastWasArm = true;
        }
      }
    }
  });

  sockets.join();
  churner.join();
  EXPECT_EQ(socketFailures.load(), 0);
  EXPECT_EQ(manager.socketCount(), 0u);
  ASSERT_TRUE(p2ptest::waitFor([&] {
    for (auto& t : timers) {
      if (manager.isTimerArmed(&t)) return false;
      // A timer whose last call was a stop only has to be unarmed.
      if (t.lastWasArm && t.firedGeneration.load() != t.generation.load()) return false;
    }
    return true;
  }));
  int fired = 0;
  for (auto& t : timers) fired += t.fired.load();
  EXPECT_GT(fired, 0);
}
