// The two callback interfaces through which results travel up the engine: a
// channel reports to its channel manager, the engine reports to its user.
#pragma once

#include "p2p/types.h"

namespace p2p {

// Implemented by the owner of channels (the channel manager). Every call runs
// on the network thread of the engine instance that owns the channel.
// `channelId` is the channel's index in its owner's channel table.
class IP2PCEChannelCBBase {
 public:
  virtual ~IP2PCEChannelCBBase() = default;

  // Connecting ended or improved: true when the channel has a usable remote
  // address (for checking channels: a candidate reached SEND_RECV_READY, or a
  // better one did), false when it failed.
  virtual void onConnected(int channelId, bool success) = 0;
  // The channel answered a check request of the peer.
  virtual void onCheckRequestAnswered(int channelId) = 0;
  // A media packet arrived from a known remote address. `data` is valid during
  // the call only.
  virtual void onChannelData(int channelId, const char* data, int length) = 0;
  // The channel's local candidate is known (result true, `info` filled) or
  // cannot be found (false). `info` is valid during the call only. Each
  // channel makes this call exactly once per detection.
  virtual void onInfoDetected(int channelId, const P2PCEConnectInfo* info, bool result) = 0;
};

// Result values of IP2PCEConnectionCB::onConnect.
inline constexpr int kConnectSucceeded = 1;
inline constexpr int kConnectTimedOut = -2;

// Implemented by the user of a connection. Every call runs on the connection's
// network thread; implementations hand results to their own thread.
//
// Order: onLocalConnectInfo exactly once after local detection starts;
// onConnect at most once after connect (1 with the first channel that
// succeeds, followed by channelStatus for it; -2 when the connect time-out
// fires first or no channel can connect any more); channelStatus for every
// later channel result; onData for every accepted media packet.
class IP2PCEConnectionCB {
 public:
  virtual ~IP2PCEConnectionCB() = default;

  // Local detection ended. `list` holds the local candidates found, in the
  // order the channels reported them; it belongs to the engine and lives as
  // long as the connection. `result` is 1 when some channel became available,
  // 0 when none did.
  virtual void onLocalConnectInfo(int result, const P2PCEConnectInfoList* list) = 0;
  // Connecting ended: kConnectSucceeded or kConnectTimedOut.
  virtual void onConnect(int result) = 0;
  // A media packet arrived; `data` is valid during the call only.
  virtual void onData(const char* data, int length) = 0;
  // One channel's connect result: whether it connected and whether it is (or
  // became) the channel that carries the connection's packets.
  virtual void channelStatus(int channelId, P2PCEChannelType type, bool connected, bool active) {
    (void)channelId;
    (void)type;
    (void)connected;
    (void)active;
  }
};

}  // namespace p2p
