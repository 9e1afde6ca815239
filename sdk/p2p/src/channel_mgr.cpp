// P2PCEChannelMgr: life cycle, the requests of other threads, building the
// channels and collecting their local candidates. Connecting and sending are
// in channel_mgr_connect.cpp.
#include "p2p/channel_mgr.h"

#include "p2p/config.h"
#include "p2p_log.h"

namespace p2p {

namespace {
// A request is served on the network thread's next turn: the caller's
// requests are complete when it asks (the channel list and the tag come
// before the detection, the peer's candidates with the connect), so nothing
// is gained by waiting for more, and a call's set-up would wait once per
// request and stream.
constexpr int kKickMs = 0;
}  // namespace

P2PCEChannelMgr::P2PCEChannelMgr(IP2PCEConnectionCB* callback, std::shared_ptr<P2PCEChannelFactory> factory)
    : callback_(callback),
      factory_(factory ? std::move(factory) : P2PCEChannelFactory::standard()),
      netManager_(std::make_unique<P2PCENetManager>(1)) {
  kickTimer_ = std::make_unique<P2PCETimerSlot>(netManager_.get(), [this] { onKick(); });
  detectTimeoutTimer_ = std::make_unique<P2PCETimerSlot>(netManager_.get(), [this] { onDetectTimeout(); });
  connectTimeoutTimer_ = std::make_unique<P2PCETimerSlot>(netManager_.get(), [this] { onConnectTimeout(); });
  netManager_->setFailureHandler([this] { onNetworkFailed(); });
}

// The network thread, as it ends for good: what it was doing or was asked to
// do will never finish, so the owner hears the failure now instead of
// waiting for ever.
void P2PCEChannelMgr::onNetworkFailed() {
  bool detectAsked = false;
  bool connectAsked = false;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    networkFailed_ = true;
    detectAsked = requests_.detect;
    connectAsked = requests_.connect;
    requests_ = Requests{};
  }
  P2P_LOGD("%s - network thread ended", tagName());
  if (detecting_ || detectAsked) {
    detecting_ = false;
    reportLocalInfo(0);
  }
  if (connecting_ || connectAsked) reportConnectFailed("the network thread ended");
}

P2PCEChannelMgr::~P2PCEChannelMgr() {
  // The thread goes first, so no socket event or timer reaches a channel
  // being released; the channels go before the manager they registered with.
  netManager_->shutdown();
  kickTimer_.reset();
  detectTimeoutTimer_.reset();
  connectTimeoutTimer_.reset();
  activeChannel_.store(nullptr);
  std::vector<Entry> released;
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    released.swap(channels_);
  }
  released.clear();
  netManager_.reset();
}

const char* P2PCEChannelMgr::tagName() const { return streamTagName(streamTag_.load()); }

void P2PCEChannelMgr::setChannelList(const P2PCEChannelList& list) {
  std::lock_guard<std::mutex> lock(requestLock_);
  requests_.channels.insert(requests_.channels.end(), list.begin(), list.end());
}

void P2PCEChannelMgr::setStreamTag(int tag) {
  streamTag_.store(tag);
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    requests_.tag = true;
  }
  if (channelCount() > 0) kickTimer_->start(0);
}

void P2PCEChannelMgr::startLocalConnectInfo(unsigned int timeout) {
  P2P_LOGD("%s - timeout=%u", tagName(), timeout);
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    failed = networkFailed_;
    if (!failed) {
      requests_.detect = true;
      requests_.detectTimeout = timeout;
    }
  }
  if (failed) {
    // No thread is left to detect on.
    reportLocalInfo(0);
    return;
  }
  // Never holding requestLock_ here: the timer callback takes it while the
  // network manager's lock is held.
  kickTimer_->start(kKickMs);
}

void P2PCEChannelMgr::connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce,
                              P2PCEIceVersion version) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    failed = networkFailed_;
    if (!failed) {
      requests_.connect = true;
      requests_.remote = remote ? *remote : P2PCEConnectInfoList{};
      requests_.connectTimeout = timeout;
      requests_.useIce = useIce;
      requests_.version = version;
    }
  }
  if (failed) {
    // No thread is left to connect on.
    P2P_LOGD("%s - calling onConnect FAILED (the network thread ended)", tagName());
    if (IP2PCEConnectionCB* cb = callback_.load()) cb->onConnect(kConnectTimedOut);
    return;
  }
  kickTimer_->start(kKickMs);
}

void P2PCEChannelMgr::onKick() {
  Requests r;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    r = std::move(requests_);
    requests_ = Requests{};
    // Descriptions stay pending until a detection builds them.
    if (!r.detect) requests_.channels = std::move(r.channels);
  }
  if (r.tag) {
    std::lock_guard<std::mutex> lock(tableLock_);
    for (Entry& e : channels_) e.channel->setStreamTag(streamTag_.load());
  }
  if (r.detect) {
    if (built_) {
      P2P_LOGD("%s - detection already started", tagName());
    } else {
      buildChannels(r.channels);
      runDetection(r.detectTimeout);
    }
  }
  if (r.connect) {
    remoteList_ = std::move(r.remote);
    useIce_ = r.useIce;
    iceVersion_ = r.version;
    runConnect(r.connectTimeout);
  }
}

void P2PCEChannelMgr::buildChannels(const P2PCEChannelList& list) {
  built_ = true;
  P2PString localIp = P2PCEConfig::getLocalIP();
  P2P_LOGD("Enter %s - Detected local ip", localIp.c_str());
  auto config = P2PCEConfig::getInstance();
  for (const P2PCEChannel& description : list) {
    P2PCEConnectInfo local;
    local.channelType = description.type;
    local.host = description.localHost.empty() ? localIp : description.localHost;
    local.port = description.localPort != 0 ? description.localPort : config->allocatePort();
    local.relayInfo = description.relayRequestType;
    const int id = static_cast<int>(channelCount());
    const P2PCEChannelArgs args{description, local, id, this, netManager_.get()};
    switch (description.type) {
      case PCT_LocalUdp:
        P2P_LOGD("%s - PCT_localUdp, Host=<%s>, Port =<%d>\n", tagName(), local.host.c_str(), local.port);
        addChannel(factory_->makeLocalUdp(args), local);
        break;
      case PCT_Stun:
        P2P_LOGD("%s - PCT_Stun, Host=<%s>, Port =<%d>\n", tagName(), local.host.c_str(), local.port);
        addChannel(factory_->makeStun(args), local);
        break;
      case PCT_RelayTcp:
        if (description.relayRequestType == kRelayRequestTcpTcp) {
          P2P_LOGD("%s - PCT_RelayTcpTcp, Host=<%s>, Port =<%d>\n", tagName(), local.host.c_str(), local.port);
          addChannel(factory_->makeRelay(args, true), local);
        } else if (description.proxy.type == 0) {
          // Without a proxy: the relay over UDP first (the lower number),
          // then over TCP, both on the same local port.
          P2PCEChannel udpDescription = description;
          udpDescription.type = PCT_RelayUdp;
          P2PCEConnectInfo udpLocal = local;
          udpLocal.channelType = PCT_RelayUdp;
          P2P_LOGD("%s - PCT_RelayUdp, Host=<%s>, Port =<%d>\n", tagName(), local.host.c_str(), local.port);
          addChannel(factory_->makeRelay({udpDescription, udpLocal, id, this, netManager_.get()}, false), udpLocal);
          P2P_LOGD("%s - PCT_RelayTcp, Host=<%s>, Port =<%d>\n", tagName(), local.host.c_str(), local.port);
          const P2PCEChannelArgs tcpArgs{description, local, static_cast<int>(channelCount()), this,
                                         netManager_.get()};
          addChannel(factory_->makeRelay(tcpArgs, true), local);
        } else {
          P2P_LOGD("%s - PCT_RelayTcp, Host=<%s>, Port =<%d>\n", tagName(), local.host.c_str(), local.port);
          addChannel(factory_->makeRelay(args, true), local);
        }
        break;
      default:
        break;
    }
  }
}

void P2PCEChannelMgr::addChannel(std::shared_ptr<P2PCEChannelBase> channel, const P2PCEConnectInfo& local) {
  if (!channel) {
    P2P_LOGD("%s - %s channel not available in this engine", tagName(), channelTypeName(local.channelType));
    return;
  }
  std::lock_guard<std::mutex> lock(tableLock_);
  channels_.push_back(Entry{std::move(channel), local, kNotReported});
}

void P2PCEChannelMgr::runDetection(unsigned int timeout) {
  P2P_LOGD("%s - Enter", tagName());
  detecting_ = true;
  if (timeout != 0) detectTimeoutTimer_->startSeconds(timeout);
  std::vector<std::shared_ptr<P2PCEChannelBase>> built;
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    for (Entry& e : channels_) built.push_back(e.channel);
  }
  if (built.empty()) {
    // Nothing can ever report: say so now instead of waiting for a time-out
    // that may never come.
    detecting_ = false;
    detectTimeoutTimer_->stop();
    P2P_LOGD("%s - no channel to detect", tagName());
    reportLocalInfo(0);
    return;
  }
  for (auto& channel : built) {
    channel->setStreamTag(streamTag_.load());
    channel->detectConnectionInfo();
  }
}

void P2PCEChannelMgr::onInfoDetected(int channelId, const P2PCEConnectInfo* info, bool result) {
  P2P_LOGD("result = %d, ChannelID = %d:%s:%s, Host=<%s>, Port =%d, Tid =<%s>, SessionID = <%s>\n", result ? 1 : 0,
           channelId, tagName(), info ? channelTypeName(info->channelType) : "", info ? info->host.c_str() : "",
           info ? info->port : 0, info ? info->tid.c_str() : "", info ? info->sessionID.c_str() : "");
  bool allReported = true;
  bool anyAvailable = false;
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    if (channelId < 0 || channelId >= static_cast<int>(channels_.size())) return;
    Entry& entry = channels_[channelId];
    const char* typeName = channelTypeName(entry.channel->channelType());
    if (result && info) {
      P2P_LOGD("%s - %s Setting AVAILABLE", tagName(), typeName);
      // A relay candidate without a relay request kind is usable but not offered.
      if (!(isRelayKind(info->channelType) && info->relayInfo == 0)) localList_.push_back(*info);
      entry.local = *info;
      entry.status = kAvailable;
    } else {
      P2P_LOGD("%s - %s Setting NOT_AVAILABLE", tagName(), typeName);
      entry.status = kNotAvailable;
    }
    for (const Entry& e : channels_) {
      if (e.status == kNotReported) allReported = false;
      if (e.status == kAvailable) anyAvailable = true;
    }
  }
  if (!allReported) return;
  if (!detecting_) {
    P2P_LOGD("%s - onLocalConnectInfo already reported", tagName());
    return;
  }
  detecting_ = false;
  detectTimeoutTimer_->stop();
  P2P_LOGD("%s - Calling onLocalConnectInfo callback", tagName());
  reportLocalInfo(anyAvailable ? 1 : 0);
}

void P2PCEChannelMgr::onDetectTimeout() {
  if (!detecting_) return;
  detecting_ = false;
  // A time-out is a success only when some channel became available by then:
  // an empty result is a failure, not "1 with no candidates".
  bool anyAvailable = false;
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    for (const Entry& e : channels_) anyAvailable = anyAvailable || e.status == kAvailable;
  }
  P2P_LOGD("%s - Calling onLocalConnectInfo with available interfaces count=%d", tagName(),
           static_cast<int>(localList_.size()));
  reportLocalInfo(anyAvailable ? 1 : 0);
}

void P2PCEChannelMgr::reportLocalInfo(int result) {
  if (IP2PCEConnectionCB* cb = callback_.load()) cb->onLocalConnectInfo(result, &localList_);
}

size_t P2PCEChannelMgr::channelCount() const {
  std::lock_guard<std::mutex> lock(tableLock_);
  return channels_.size();
}

std::shared_ptr<P2PCEChannelBase> P2PCEChannelMgr::channelAt(int channelId) const {
  std::lock_guard<std::mutex> lock(tableLock_);
  if (channelId < 0 || channelId >= static_cast<int>(channels_.size())) return nullptr;
  return channels_[channelId].channel;
}

int P2PCEChannelMgr::entryStatus(int channelId) const {
  std::lock_guard<std::mutex> lock(tableLock_);
  if (channelId < 0 || channelId >= static_cast<int>(channels_.size())) return -1;
  return channels_[channelId].status;
}

}  // namespace p2p
