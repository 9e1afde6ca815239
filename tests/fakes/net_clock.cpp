// Manual-clock stepping for network-manager code.
#include "net_clock.h"

#include <chrono>
#include <thread>

#include "p2p/net_manager.h"

namespace fakes {

namespace {
// Drives network-manager timers from a manual clock: time is moved, the managers are woken, and
// settle() blocks in real time until they are quiet. runUntil repeats this from one timer expiry
// to the next.
constexpr std::chrono::milliseconds kSettleLimit(10000);
}

NetClock::NetClock() : clock_(1'000'000) {}

NetClock::~NetClock() { p2p::P2PCENetManager::wakeAll(); }

bool NetClock::settle() { return p2p::P2PCENetManager::settleAll(kSettleLimit); }

bool NetClock::settleUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (settle() && !done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

bool NetClock::advance(int64_t ms) {
  clock_.advance(fnd::Ms(ms));
  p2p::P2PCENetManager::wakeAll();
  return settle();
}

bool NetClock::runUntil(const std::function<bool()>& done, int64_t maxMs) {
  const int64_t end = now() + maxMs;
  if (!settle()) return done();
  while (!done()) {
    auto next = p2p::P2PCENetManager::earliestTimer();
    // With a start of 1000 and a maxMs of 500, a timer at 1500 is still run and one at 1501 ends
    // the search.
    if (!next || *next > end) return done();
    // A timer that is already due gives a move of 0, which still wakes the managers.
    if (!advance(*next > now() ? *next - now() : 0)) return done();
  }
  return true;
}

}  // namespace fakes
