// P2PCEConfig: shared instance, port allocator and channel-list builder.
#include "p2p/config.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "knet/socket.h"

namespace p2p {

namespace {

// Keeps the shared configuration object, hands out ports in rotation from a fixed range and builds
// channel lists for a mode. getInstance creates the object on first use, while releaseInstance and
// setInstance only replace the holder's reference, so users who still hold a pointer keep the old
// object. The holder and its lock are function-local statics, which makes them usable during the
// start-up of other statics. Port allocation has a lock of its own in each object.
std::mutex& holderLock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<P2PCEConfig>& holder() {
  static std::shared_ptr<P2PCEConfig> h;
  return h;
}

constexpr uint32_t kRangeSize = P2PCEConfig::kLastPort - P2PCEConfig::kFirstPort + 1;

}  // namespace

std::shared_ptr<P2PCEConfig> P2PCEConfig::getInstance() {
  std::lock_guard<std::mutex> lock(holderLock());
  if (!holder()) holder() = std::make_shared<P2PCEConfig>();
  return holder();
}

void P2PCEConfig::releaseInstance() {
  // Declared outside the locked block, so that if this is the last reference the object is
  // destroyed after the lock is released.
  std::shared_ptr<P2PCEConfig> last;
  {
    std::lock_guard<std::mutex> lock(holderLock());
    last.swap(holder());
  }
}

void P2PCEConfig::setInstance(std::shared_ptr<P2PCEConfig> config) {
  std::shared_ptr<P2PCEConfig> old;
  {
    std::lock_guard<std::mutex> lock(holderLock());
    // A null `config` empties the holder, and the next getInstance then creates a fresh object.
    old = std::exchange(holder(), std::move(config));
  }
}

// The remainder lies between 0 and kRangeSize - 1, so the start can be any port from kFirstPort to
// kLastPort inclusive.
P2PCEConfig::P2PCEConfig() : P2PCEConfig(static_cast<uint16_t>(std::rand() % kRangeSize + kFirstPort)) {}

P2PCEConfig::P2PCEConfig(uint16_t firstPort) : nextPort_(takeInRange(firstPort)) {}

// Takes 32 bits so that the port after 65535 arrives as 65536 and is sent back to kFirstPort,
// rather than wrapping to 0 first.
uint16_t P2PCEConfig::takeInRange(uint32_t port) const {
  if (port < kFirstPort || port > kLastPort) return kFirstPort;
  return static_cast<uint16_t>(port);
}

uint16_t P2PCEConfig::allocatePort() {
  std::lock_guard<kcl::sys::mutex> lock(portLock_);
  uint16_t port = nextPort_;
  nextPort_ = takeInRange(uint32_t{port} + 1);
  return port;
}

uint16_t P2PCEConfig::allocatePorts(uint16_t count, bool even) {
  std::lock_guard<kcl::sys::mutex> lock(portLock_);
  uint32_t first = nextPort_;
  // Moves on even from an even port: where the range allows, 40000 and 40001 both lead to 40002.
  if (even) first += (first % 2 == 0) ? 2 : 1;
  // A block must lie inside the range; one that would pass its end starts over
  // at its (even) beginning.
  if (count > 0 && first + count - 1 > kLastPort) first = kFirstPort;
  nextPort_ = takeInRange(first + count);
  return static_cast<uint16_t>(first);
}

uint16_t P2PCEConfig::nextPort() const {
  std::lock_guard<kcl::sys::mutex> lock(portLock_);
  return nextPort_;
}

P2PString P2PCEConfig::getLocalIP() { return knet::socket::GetLocalIPAddress(); }

P2PCEChannelList P2PCEConfig::getChannelList(int mode, bool relayFlag, const char* relayToken,
                                             const char* relayHost, uint16_t relayPort) const {
  const P2PString localIp = getLocalIP();

  P2PCEChannel local;
  local.type = PCT_LocalUdp;
  local.serverHost = localIp;
  local.serverPort = 0;

  P2PCEChannel stun;
  stun.type = PCT_Stun;
  stun.serverHost = stunHost_;
  stun.serverPort = stunPort_;

  P2PCEChannel relay;
  relay.type = PCT_RelayTcp;
  // Host and port fall back to the configured values independently, on a null host and on a zero
  // port.
  relay.serverHost = relayHost ? relayHost : relayHost_;
  relay.serverPort = relayPort != 0 ? relayPort : relayPort_;
  relay.relayRequestType = relayFlag ? 2 : 0;
  relay.relayToken = relayToken ? relayToken : "";

  switch (mode) {
    case kChannelModeRelay:
      return {relay};
    case kChannelModeDirect:
      return {local, stun};
    case kChannelModeAll:
      return {local, stun, relay};
    default:
      return {};
  }
}

}  // namespace p2p
