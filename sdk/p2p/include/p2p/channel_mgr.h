// P2PCEChannelMgr: one engine instance: it serves one connection of one media
// stream with a network thread of its own, builds its channels, reports their
// local candidates once, connects them to the peer's candidates, keeps the
// best channel active and sends through it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "p2p/channel_base.h"
#include "p2p/channel_factory.h"
#include "p2p/connection_callbacks.h"
#include "p2p/net_manager.h"
#include "p2p/timer_slot.h"

namespace p2p {

// Calling order (through P2PCEConnection): construct, setStreamTag,
// setChannelList, startLocalConnectInfo, wait for onLocalConnectInfo, connect
// with the peer's candidates, wait for onConnect, sendData for every packet
// and sendKeepAlive now and then, close, destroy.
//
// Threads: startLocalConnectInfo, connect and setStreamTag only record the
// request and wake the network thread, where the work and every callback to
// the user run. sendData and sendKeepAlive run on the caller's thread;
// sendData takes no lock and allocates nothing. The manager must not be
// destroyed on its own network thread (from inside one of its callbacks).
class P2PCEChannelMgr : public IP2PCEChannelCBBase {
 public:
  // Entry states of a channel.
  enum EntryStatus : int { kNotReported = 0, kNotAvailable = 1, kAvailable = 2 };

  // `callback` is not owned; it may be null (results are then only logged).
  explicit P2PCEChannelMgr(IP2PCEConnectionCB* callback,
                           std::shared_ptr<P2PCEChannelFactory> factory = P2PCEChannelFactory::standard());
  // Shuts the network thread down, then releases the channels.
  ~P2PCEChannelMgr() override;
  P2PCEChannelMgr(const P2PCEChannelMgr&) = delete;
  P2PCEChannelMgr& operator=(const P2PCEChannelMgr&) = delete;

  // ---- The channels' reports (network thread) ----
  void onConnected(int channelId, bool success) override;
  void onCheckRequestAnswered(int channelId) override { (void)channelId; }
  void onChannelData(int channelId, const char* data, int length) override;
  void onInfoDetected(int channelId, const P2PCEConnectInfo* info, bool result) override;

  // Appends channel descriptions to build (before startLocalConnectInfo).
  void setChannelList(const P2PCEChannelList& list);
  // Sets the stream tag; built channels take it on the network thread.
  void setStreamTag(int tag);
  // Starts local detection; `timeout` seconds (0: none) bound it. Any thread.
  // onLocalConnectInfo follows once: when every channel has reported, or at
  // the time-out, with 1 when some channel is available and 0 otherwise (also
  // at once when the list builds no channel).
  void startLocalConnectInfo(unsigned int timeout);
  // Connects to the peer's candidates (copied): every available channel at
  // once with `useIce`, else one channel by a fixed preference (relay over
  // UDP, relay over TCP, STUN, any). `timeout` seconds (0: none). May be
  // called again with a new list. Any thread. onConnect follows once: 1 with
  // the first channel that connects; -2 at the time-out, or at once when no
  // channel can connect or every channel told to has failed. The active
  // channel afterwards only moves to a lower channel number.
  void connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce, P2PCEIceVersion version);
  // Sends one packet through the active channel: its result, or 0 (nothing
  // sent) without an active channel. Any thread.
  int sendData(const char* data, int length);
  // Sends the data through every available channel (connected ones send).
  // Any thread.
  void sendKeepAlive(const char* data, int length);
  void setCallback(IP2PCEConnectionCB* callback) { callback_.store(callback); }
  // Shuts the network thread down, then closes every channel. Not on the
  // network thread.
  void close();

  // ---- Observers (any thread) ----
  int activeChannelId() const { return activeChannelId_.load(); }
  size_t channelCount() const;
  std::shared_ptr<P2PCEChannelBase> channelAt(int channelId) const;
  int entryStatus(int channelId) const;
  // The local candidates reported so far (network thread, or after onLocalConnectInfo).
  const P2PCEConnectInfoList& localList() const { return localList_; }
  P2PCENetManager* netManager() const { return netManager_.get(); }

 private:
  struct Entry {
    std::shared_ptr<P2PCEChannelBase> channel;
    P2PCEConnectInfo local;
    int status = kNotReported;
  };
  // Requests recorded by other threads for the network thread.
  struct Requests {
    bool detect = false;
    bool connect = false;
    bool tag = false;
    unsigned int detectTimeout = 0;
    unsigned int connectTimeout = 0;
    P2PCEConnectInfoList remote;
    bool useIce = false;
    P2PCEIceVersion version = PIV_New;
    P2PCEChannelList channels;  // descriptions to build
  };

  void onKick();
  void onDetectTimeout();
  void onConnectTimeout();
  void onNetworkFailed();
  void runDetection(unsigned int timeout);
  void buildChannels(const P2PCEChannelList& list);
  void addChannel(std::shared_ptr<P2PCEChannelBase> channel, const P2PCEConnectInfo& local);
  void runConnect(unsigned int timeout);
  int chooseDirectChannel();
  void reportLocalInfo(int result);
  void reportConnectFailed(const char* why);
  void setActive(int channelId, P2PCEChannelBase* channel);
  const char* tagName() const;

  std::atomic<IP2PCEConnectionCB*> callback_;
  std::shared_ptr<P2PCEChannelFactory> factory_;
  std::atomic<int> activeChannelId_{-1};
  std::atomic<P2PCEChannelBase*> activeChannel_{nullptr};

  mutable std::mutex tableLock_;  // channels_ against readers on other threads
  std::vector<Entry> channels_;

  std::mutex requestLock_;
  Requests requests_;
  bool networkFailed_ = false;  // under requestLock_: the network thread gave up

  // Network thread only.
  P2PCEConnectInfoList localList_;
  P2PCEConnectInfoList remoteList_;
  bool detecting_ = false;
  bool connecting_ = false;
  bool built_ = false;
  bool useIce_ = false;
  P2PCEIceVersion iceVersion_ = PIV_New;
  std::set<int> connectTargets_;  // told to connect and not failed
  std::atomic<int> streamTag_{PST_Unknown};

  std::unique_ptr<P2PCENetManager> netManager_;
  std::unique_ptr<P2PCETimerSlot> kickTimer_;
  std::unique_ptr<P2PCETimerSlot> detectTimeoutTimer_;
  std::unique_ptr<P2PCETimerSlot> connectTimeoutTimer_;
};

}  // namespace p2p
