// P2PCEConnection: the object through which the rest of the system uses the
// connection engine, one per connection of one media stream. It owns one
// channel manager (one engine instance with its own network thread) and
// forwards every call to it.
#pragma once

#include <memory>

#include "p2p/channel_mgr.h"
#include "p2p/connection_callbacks.h"
#include "p2p/types.h"

namespace p2p {

// Calling order of a user:
//   1. construct, setCallback(user);
//   2. init(channel list, ok = true), setStreamTag, startLocalConnectInfo;
//   3. onLocalConnectInfo brings the local candidates for the peer;
//   4. connect with the peer's candidates, the time-out and whether the peer
//      takes part in ICE;
//   5. onConnect, channelStatus, onData follow;
//   6. sendData per packet, sendKeepAlive at the keep-alive interval;
//   7. close, destroy.
//
// `ok` flags follow the engine's rule: init acts only when `ok` is true on
// entry; the other operations only ever clear it.
//
// Threads: every callback runs on the engine's network thread. The facade
// adds no lock. It must not be destroyed on its network thread (inside one of
// its callbacks), since destruction joins that thread.
class P2PCEConnection {
 public:
  P2PCEConnection() = default;
  ~P2PCEConnection();
  P2PCEConnection(const P2PCEConnection&) = delete;
  P2PCEConnection& operator=(const P2PCEConnection&) = delete;

  // Creates the engine instance with the callback and stream tag given so far
  // and hands it the channel descriptions. Clears `ok` when the instance
  // cannot be made or the connection was initialised before.
  void init(const P2PCEChannelList& channels, bool& ok,
            std::shared_ptr<P2PCEChannelFactory> factory = P2PCEChannelFactory::standard());
  void setStreamTag(int tag);
  // Starts local detection, bounded by `timeout` seconds (0: none). Clears
  // `ok` before init.
  void startLocalConnectInfo(unsigned int timeout, bool& ok);
  // Connects to the peer's candidates (copied) within `timeout` seconds (0:
  // none), with the checks when `useIce`; always in the new ICE dialect.
  // Clears `ok` before init.
  void connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce, bool& ok);
  // Sends one packet through the active channel: its result; 0 before a
  // channel connected; -1 before init. Any thread.
  int sendData(const char* data, int length);
  // Sends the payload through every available channel; nothing before init.
  void sendKeepAlive(const char* data, int length);
  // The user (not owned); reaches the engine instance when it exists.
  void setCallback(IP2PCEConnectionCB* callback);
  // Stops the network thread and closes the channels.
  void close();

  // The engine instance, null before init.
  P2PCEChannelMgr* manager() const { return manager_.get(); }

 private:
  std::unique_ptr<P2PCEChannelMgr> manager_;
  IP2PCEConnectionCB* callback_ = nullptr;
  int streamTag_ = PST_Unknown;
};

}  // namespace p2p
