// P2PCEConfig: the process-wide configuration of the connection engine: the
// default STUN and relay servers, the local port allocator and the builder of
// a stream's channel list.
#pragma once

#include <cstdint>
#include <memory>

#include "kcl/sys/sync.h"
#include "p2p/types.h"

namespace p2p {

// Modes of P2PCEConfig::getChannelList.
inline constexpr int kChannelModeRelay = 0;   // the relay entry only
inline constexpr int kChannelModeDirect = 1;  // local UDP, STUN
inline constexpr int kChannelModeAll = 2;     // local UDP, STUN, relay

class P2PCEConfig {
 public:
  // Local ports are handed out from this range; the counter wraps back to its
  // start instead of running into port 0 and the privileged ports.
  static constexpr uint16_t kFirstPort = 8000;
  static constexpr uint16_t kLastPort = 23999;
  static constexpr uint16_t kDefaultStunPort = 3478;
  static constexpr uint16_t kDefaultRelayPort = 80;

  // The engine-wide initialisation the SDK system calls before its first
  // getInstance. Nothing needs setting up: it does nothing.
  static void initializeEngine() {}

  // The shared instance, created with the defaults on first use. Holders keep
  // it alive after releaseInstance(). Any thread.
  static std::shared_ptr<P2PCEConfig> getInstance();
  // Empties the process-wide holder; the instance goes with its last holder.
  static void releaseInstance();
  // Puts `config` into the process-wide holder (tests choose the port counter
  // this way). Any thread.
  static void setInstance(std::shared_ptr<P2PCEConfig> config);

  // A configuration whose port counter starts at a random port of the range.
  P2PCEConfig();
  // A configuration whose port counter starts at `firstPort` (taken into the
  // range when outside it). For tests and tools.
  explicit P2PCEConfig(uint16_t firstPort);
  P2PCEConfig(const P2PCEConfig&) = delete;
  P2PCEConfig& operator=(const P2PCEConfig&) = delete;

  // The next local port; consecutive calls give consecutive ports, wrapping
  // from kLastPort to kFirstPort. Any thread.
  uint16_t allocatePort();
  // Hands out `count` consecutive ports and returns the first. With `even` the
  // block starts at the next even port above the counter (an even counter is
  // itself skipped: 9000 and 9001 both give 9002). A block that would pass
  // kLastPort starts at kFirstPort instead. Any thread.
  uint16_t allocatePorts(uint16_t count, bool even);
  // The port allocatePort() would hand out next (for tests).
  uint16_t nextPort() const;

  // The device's first usable IPv4 interface address, "0.0.0.0" when none.
  static P2PString getLocalIP();

  // The channel descriptions for one stream by mode (kChannelMode*): the
  // local UDP entry (type 0, serverHost the interface address), the STUN
  // entry (type 2, the configured STUN server) and the relay entry (type 5;
  // `relayHost` when not null, else the configured relay host; `relayPort`
  // when not 0, else the configured port; relayRequestType 2 with
  // `relayFlag`, else 0; `relayToken`). An unknown mode gives an empty list.
  P2PCEChannelList getChannelList(int mode, bool relayFlag, const char* relayToken, const char* relayHost,
                                  uint16_t relayPort) const;

  const P2PString& stunHost() const { return stunHost_; }
  uint16_t stunPort() const { return stunPort_; }
  const P2PString& relayHost() const { return relayHost_; }
  uint16_t relayPort() const { return relayPort_; }

 private:
  uint16_t takeInRange(uint32_t port) const;

  uint16_t nextPort_;
  uint16_t relayPort_ = kDefaultRelayPort;
  P2PString relayHost_ = "relay.korvi.example";
  P2PString stunHost_ = "stun.korvi.example";
  uint16_t stunPort_ = kDefaultStunPort;
  mutable kcl::sys::mutex portLock_;
};

}  // namespace p2p
