// P2PCEChannelMgr: connecting the channels, choosing and switching the active
// channel, sending, keep-alive and close.
#include "p2p/channel_mgr.h"

#include "kcl/log.h"
#include "p2p_log.h"

namespace p2p {

// Starts connection attempts on the available channels and folds their separate results into one
// reported outcome. runConnect records the targets and tells each to connect, and onConnected then
// takes in each result. Whichever comes first of a success, the failure of the last target or the
// time-out clears connecting_, so onConnect is called once per attempt. Channels with a lower
// index are preferred: a later success with a smaller index takes over as the active channel,
// which sendData reads without taking the table lock.
void P2PCEChannelMgr::runConnect(unsigned int timeout) {
  connecting_ = true;
  connectTargets_.clear();
  // With a timeout of zero no timer runs, and the attempt ends only through the results of its
  // channels.
  if (timeout != 0) connectTimeoutTimer_->startSeconds(timeout);
  for (size_t i = 0; i < remoteList_.size(); ++i) {
    const P2PCEConnectInfo& r = remoteList_[i];
    P2P_LOGD("%s - %s remoteindex:%i relayInfo=%d, remoteHost=%s:%d, tid=%s, sessionID=%s", tagName(),
             channelTypeName(r.channelType), static_cast<int>(i), r.relayInfo, r.host.c_str(), r.port,
             r.tid.c_str(), r.sessionID.c_str());
  }
  std::vector<std::pair<int, std::shared_ptr<P2PCEChannelBase>>> targets;
  {
    // The shared pointers copied here keep the channels alive after the lock is released, so
    // connect can be called without holding it.
    std::lock_guard<std::mutex> lock(tableLock_);
    if (useIce_) {
      for (size_t i = 0; i < channels_.size(); ++i) {
        if (channels_[i].status == kAvailable) targets.emplace_back(static_cast<int>(i), channels_[i].channel);
      }
    }
  }
  if (!useIce_) {
    // Without ICE a single channel is tried, so its failure alone ends the attempt.
    const int chosen = chooseDirectChannel();
    if (chosen >= 0) targets.emplace_back(chosen, channelAt(chosen));
  }
  if (targets.empty()) {
    // No channel can connect: report at once rather than only through a
    // time-out that may not have been given.
    reportConnectFailed("no available channel to connect");
    return;
  }
  // Every target is recorded before the first is told: a channel may report
  // its result from inside connect.
  for (const auto& t : targets) connectTargets_.insert(t.first);
  for (const auto& t : targets) t.second->connect(&remoteList_, useIce_, iceVersion_, timeout);
}

// Walks the whole table once per row of kOrder, so the type outranks the index. With an available
// STUN channel at 0 and an available relay TCP channel at 1, the result is 1, because the relay
// TCP row is searched before the STUN row. The last row takes the first available channel of
// whatever type, and -1 means that none is available.
int P2PCEChannelMgr::chooseDirectChannel() {
  struct Search {
    int type;  // -1: any
    const char* line;
  };
  static const Search kOrder[] = {
      {PCT_RelayUdp, "%s - ICE disabled searching for RELAY UDP channel"},
      {PCT_RelayTcp, "%s - ICE disabled searching for RELAY TCP channel"},
      {PCT_Stun, "%s - ICE disabled searching for STUN channel"},
      {-1, "%s - ICE disabled searching for ANY channel"},
  };
  for (const Search& s : kOrder) {
    kcl_log_debug("p2p", __PRETTY_FUNCTION__, s.line, tagName());
    std::lock_guard<std::mutex> lock(tableLock_);
    for (size_t i = 0; i < channels_.size(); ++i) {
      const Entry& e = channels_[i];
      if (e.status == kAvailable && (s.type < 0 || e.channel->channelType() == s.type)) return static_cast<int>(i);
    }
  }
  return -1;
}

// Clears connecting_ before the callback, so that a result arriving later is not reported a second
// time. The callback gets the same code as for a time-out; the reason in `why` goes only to the
// log.
void P2PCEChannelMgr::reportConnectFailed(const char* why) {
  connecting_ = false;
  connectTimeoutTimer_->stop();
  P2P_LOGD("%s - calling onConnect FAILED (%s)", tagName(), why);
  if (IP2PCEConnectionCB* cb = callback_.load()) cb->onConnect(kConnectTimedOut);
}

void P2PCEChannelMgr::onConnectTimeout() {
  // A timer that fires after the result was reported ends here.
  if (!connecting_) return;
  connecting_ = false;
  P2P_LOGD("%s - calling onConnect TIMEOUT", tagName());
  if (IP2PCEConnectionCB* cb = callback_.load()) cb->onConnect(kConnectTimedOut);
}

void P2PCEChannelMgr::setActive(int channelId, P2PCEChannelBase* channel) {
  // The channel pointer is what senders read; it is published before the
  // number so that a sender never finds the number without the channel.
  activeChannel_.store(channel, std::memory_order_release);
  activeChannelId_.store(channelId, std::memory_order_release);
}

void P2PCEChannelMgr::onConnected(int channelId, bool success) {
  std::shared_ptr<P2PCEChannelBase> channel = channelAt(channelId);
  if (!channel) return;
  const P2PCEChannelType type = channel->channelType();
  const char* typeName = channelTypeName(type);
  IP2PCEConnectionCB* cb = callback_.load();
  const int active = activeChannelId_.load();

  if (!success) {
    P2P_LOGD("%s - %s Connect failed", tagName(), typeName);
    if (cb) cb->channelStatus(channelId, type, false, channelId == active);
    // With targets {0, 2}, a failure of 0 leaves {2} and the attempt goes on; a failure of 2 then
    // empties the set and is reported.
    connectTargets_.erase(channelId);
    // The last channel that could still succeed has failed: nothing will.
    if (connecting_ && connectTargets_.empty()) reportConnectFailed("every channel failed");
    return;
  }
  // An active id of -1 means that no channel has been chosen yet, so the first success is taken
  // whatever its index.
  if (active == -1 || active == channelId) {
    P2P_LOGD("%s - %s - Success", tagName(), typeName);
    setActive(channelId, channel.get());
    // A success that comes after the time-out still makes the channel usable for sending, but
    // neither onConnect nor channelStatus is called for it.
    if (!connecting_) {
      P2P_LOGD("%s - %s - Result already reported", tagName(), typeName);
      return;
    }
    connecting_ = false;
    connectTimeoutTimer_->stop();
    if (cb) {
      cb->onConnect(kConnectSucceeded);
      cb->channelStatus(channelId, type, true, true);
    }
    return;
  }
  // If 2 is active and 0 succeeds, sending moves to 0; a later success of 1 is only reported as
  // not active.
  if (channelId < active) {
    std::shared_ptr<P2PCEChannelBase> old = channelAt(active);
    P2P_LOGD("%s - %s - switch to %s", tagName(), old ? channelTypeName(old->channelType()) : "", typeName);
    setActive(channelId, channel.get());
    if (cb) cb->channelStatus(channelId, type, true, true);
    return;
  }
  P2P_LOGD("%s - %s not the active connection", tagName(), typeName);
  if (cb) cb->channelStatus(channelId, type, true, false);
}

void P2PCEChannelMgr::onChannelData(int, const char* data, int length) {
  if (IP2PCEConnectionCB* cb = callback_.load()) cb->onData(data, length);
}

// Returns 0 when no channel is active, otherwise what the channel returns. The acquire load pairs
// with the release store in setActive, so the sender sees what was written to the channel before
// it was published.
int P2PCEChannelMgr::sendData(const char* data, int length) {
  P2PCEChannelBase* channel = activeChannel_.load(std::memory_order_acquire);
  if (!channel) {
    P2P_LOGD("%s - **** Error ***** m_ActiveChannelID=%d", tagName(), activeChannelId_.load());
    return 0;
  }
  return channel->sendData(data, length);
}

void P2PCEChannelMgr::sendKeepAlive(const char* data, int length) {
  std::lock_guard<std::mutex> lock(tableLock_);
  for (Entry& e : channels_) {
    // The packet goes to every available channel, not just the active one.
    if (e.status != kAvailable) continue;
    e.channel->sendData(data, length);
    P2P_LOGD("%s - %s Sent keep alive packet", tagName(), channelTypeName(e.channel->channelType()));
  }
}

void P2PCEChannelMgr::close() {
  netManager_->shutdown();
  std::vector<std::shared_ptr<P2PCEChannelBase>> all;
  {
    // Only the copying is done under the lock; the channels are closed after it is released.
    std::lock_guard<std::mutex> lock(tableLock_);
    for (Entry& e : channels_) all.push_back(e.channel);
  }
  for (auto& channel : all) channel->close();
}

}  // namespace p2p
