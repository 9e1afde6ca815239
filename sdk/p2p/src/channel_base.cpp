// P2PCEChannelBase: credentials, the chosen remote address, the check rounds
// and their retry timer. The handling of received check messages is in
// channel_checks.cpp.
#include "p2p/channel_base.h"

#include "channel_log.h"
#include "check_message.h"
#include "p2p/ice_checks.h"

namespace p2p {

namespace ks = knet::socket;

namespace {

// Sits just above the 48 bits that address and port fill, so a word that holds address 0 and port
// 0 still differs from "nothing chosen".
constexpr uint64_t kChosenBit = uint64_t{1} << 48;

// Port in bits 0 to 15, address in bits 16 to 47. Address 0x01020304 with port 0x1388 gives
// 0x1010203041388.
uint64_t packRemote(const ks::NetAddr& addr) {
  return kChosenBit | (uint64_t{addr.ip} << 16) | addr.port;
}

}  // namespace

P2PCEChannelBase::P2PCEChannelBase(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                                   IP2PCEChannelCBBase* callback, P2PCENetManager* netManager)
    : callback_(callback),
      channelId_(channelId),
      channel_(channel),
      localInfo_(local),
      udp_(isUdpKind(local.channelType)),
      netManager_(netManager),
      logName_(channelLogName(streamTag_, channel.type)) {
  setIceCredentials();
}

// The manager was handed this object as the timer's target, so the timer is stopped before the
// object goes.
P2PCEChannelBase::~P2PCEChannelBase() {
  if (netManager_) netManager_->stopTimer(this);
}

void P2PCEChannelBase::processEvent(IP2PCEGenericCB*, int) {}

// The log name is derived from the tag, so both change together.
void P2PCEChannelBase::setStreamTag(int tag) {
  streamTag_ = tag;
  logName_ = channelLogName(streamTag_, channel_.type);
}

// Overwrites the tid and password that came with the local info. Peers' checks are later matched
// against this tid.
void P2PCEChannelBase::setIceCredentials() {
  ice::Credentials c = ice::credentialsFor(channel_);
  localInfo_.tid = std::move(c.user);
  localInfo_.password = std::move(c.key);
}

// Reads the word once, so address and port come from the same choice. The cast to 32 bits drops
// the chosen flag, which the shift leaves at bit 32.
std::optional<ks::NetAddr> P2PCEChannelBase::chosenRemote() const {
  const uint64_t word = remoteWord_.load(std::memory_order_acquire);
  if (!(word & kChosenBit)) return std::nullopt;
  return ks::NetAddr{static_cast<uint32_t>(word >> 16), static_cast<uint16_t>(word & 0xFFFF)};
}

bool P2PCEChannelBase::isKnownRemoteAddress(const ks::NetAddr& from) const {
  for (const ks::NetAddr& a : remoteAddrs_) {
    if (a == from) return true;
  }
  return false;
}

// Copies the peer's list, since the checks later change its states, tids and addresses. A null
// list counts as empty, and a timeout of 0 keeps the default number of rounds.
void P2PCEChannelBase::storeConnectArguments(const P2PCEConnectInfoList* remote, bool iceEnabled,
                                             P2PCEIceVersion version, unsigned int timeout) {
  remoteList_ = remote ? *remote : P2PCEConnectInfoList{};
  iceEnabled_ = iceEnabled;
  iceVersion_ = version;
  // Every connect gets its full number of rounds, also a second one.
  retryCount_ = kDefaultRetryCount;
  if (timeout != 0) {
    // Seconds become rounds: with an interval of 500 ms, a timeout of 10 gives 20. The 64-bit
    // product cannot wrap for a large timeout, and the result is capped at 65535.
    const uint64_t rounds = uint64_t{timeout} * 1000u / static_cast<unsigned int>(retryInterval_);
    retryCount_ = rounds > 0xFFFF ? 0xFFFF : static_cast<unsigned int>(rounds);
  }
}

// Keeps remoteAddrs_ parallel to remoteList_, one entry per index. It has to run again whenever a
// candidate's address changes, or isKnownRemoteAddress compares with old values.
void P2PCEChannelBase::populateRemoteAddressList() {
  remoteAddrs_.assign(remoteList_.size(), ks::NetAddr{});
  for (size_t i = 0; i < remoteList_.size(); ++i) {
    CH_LOGD("Populating address %s:%d", remoteList_[i].host.c_str(), remoteList_[i].port);
    // A host that is not an address leaves address 0, which no packet comes from.
    if (!numericToAddress(remoteList_[i].host, remoteList_[i].port, remoteAddrs_[i])) remoteAddrs_[i] = {};
  }
}

// Sends the first round of checks at once and leaves the later ones to on_timer_event. Without a
// single UDP candidate no timer is started, and failure is reported right here.
void P2PCEChannelBase::startIceDetection() {
  populateRemoteAddressList();
  for (const P2PCEConnectInfo& remote : remoteList_) {
    if (!isUdpKind(remote.channelType)) continue;
    CH_LOGD("RemoteHost=%s, RemotePort=%d", remote.host.c_str(), remote.port);
    detecting_.store(true);
    sendIceStunBindingRequest(remote, this);
  }
  if (detecting_.load()) {
    netManager_->startTimer(retryInterval_, this);
    // The round just sent counts too: of 20 rounds, 19 are left to the timer, and the firing after
    // those ends the detection.
    if (retryCount_ > 0) --retryCount_;
    return;
  }
  CH_LOGD("No available channel for ICE detection source=%s:%d Connection Failed!!!", localInfo_.host.c_str(),
          localInfo_.port);
  callback_->onConnected(channelId_, false);
}

void P2PCEChannelBase::checkRound(bool onlyUnanswered) {
  for (const P2PCEConnectInfo& remote : remoteList_) {
    if (!isUdpKind(remote.channelType)) continue;
    // A candidate in one of these states has already answered our request. One that has only sent
    // us its own request is still asked.
    if (onlyUnanswered && (remote.state == SEND_READY || remote.state == SEND_RECV_READY)) continue;
    sendIceStunBindingRequest(remote, this);
  }
}

// Each firing sends one more round and arms the timer again until the count is used up. The firing
// that finds 0 sends nothing and settles the result, so the last round still gets a full interval
// for its answers.
void P2PCEChannelBase::on_timer_event() {
  if (!detecting_.load()) return;
  if (retryCount_ != 0) {
    CH_LOGD("retrycnt=%d", retryCount_);
    checkRound(true);
    --retryCount_;
    netManager_->startTimer(retryInterval_, this);
    return;
  }
  detecting_.store(false);
  auto chosen = chosenRemote();
  if (chosen && chosen->port != 0) {
    CH_LOGD("source=%s:%d destination=%s Connection Success.. Notifying OnConnected", localInfo_.host.c_str(),
            localInfo_.port, remoteAddrText_.c_str());
    // No callback here: chooseRemote already reported the success when it stored this remote.
    return;
  }
  CH_LOGD("ICE detection timed out source=%s:%d Connection Failed!!!", localInfo_.host.c_str(), localInfo_.port);
  callback_->onConnected(channelId_, false);
}

// Builds and sends one check to a candidate. A host that is not numeric, or a user name or
// password over the limit, only skips this candidate; the caller goes on with the others.
void P2PCEChannelBase::sendIceStunBindingRequest(const P2PCEConnectInfo& remote, P2PCESocketImp_NSPR* socket) {
  ks::NetAddr to;
  if (!numericToAddress(remote.host, remote.port, to)) {
    CH_LOGD("Not an address %s:%d; no check sent", remote.host.c_str(), remote.port);
    return;
  }
  const P2PString dest = remote.host + ":" + std::to_string(remote.port);
  auto userName = ice::requestUserName(remote, localInfo_.tid, iceVersion_);
  auto password = ice::requestPassword(remote);
  if (!userName || !password) {
    CH_LOGD("User name or password of %s too long; no check sent", dest.c_str());
    return;
  }
  // The padded texts are what gets encoded, so the lengths logged below can exceed those of the
  // texts beside them.
  const P2PString paddedUser = ice::padToFour(*userName);
  const P2PString paddedPassword = ice::padToFour(*password);
  CH_LOGD("Encoding Request UserName=<%s> UsernameLen=%d, Password=<%s>, PasswordLen=%d, Key=<%s>, KeyLen=%d",
          userName->c_str(), static_cast<int>(paddedUser.size()), password->c_str(),
          static_cast<int>(paddedPassword.size()), "", 0);
  char buffer[check::kBufferSize];
  const int length = check::encodeRequest(paddedUser, paddedPassword, buffer, sizeof buffer);
  CH_LOGD("Request Len=%d, dest=%s", length, dest.c_str());
  sendCheck(buffer, length, to, socket);
}

// Returns -1 without sending when encoding gave no bytes or there is no socket. Only a UDP channel
// uses the destination; otherwise the data goes out through send, without an address.
int P2PCEChannelBase::sendCheck(const char* data, int length, const ks::NetAddr& to, P2PCESocketImp_NSPR* socket) {
  if (length <= 0 || !socket) return -1;
  return udp_ ? socket->sendTo(data, length, to) : socket->send(data, length);
}

// Fills in the host, port and text before the word is stored, and calls back last, so the listener
// already finds the new remote. A later switch to another candidate reports success again.
void P2PCEChannelBase::chooseRemote(const P2PString& host, uint16_t port, const ks::NetAddr& addr) {
  remoteInfo_.host = host;
  remoteInfo_.port = port;
  remoteAddrText_ = host + ":" + std::to_string(port);
  // One store publishes address, port and the chosen flag together.
  remoteWord_.store(packRemote(addr), std::memory_order_release);
  callback_->onConnected(channelId_, true);
}

// Called once a candidate's check has succeeded in both directions. The first such candidate is
// taken as it is; a later one replaces the current remote only with a strictly lower rank. Rank 1
// replaces rank 2, while an equal rank changes nothing.
void P2PCEChannelBase::updateRemoteConn(size_t index) {
  const P2PCEConnectInfo& conn = remoteList_[index];
  const bool connected = isConnected();
  bool switching = false;
  if (connected) {
    CH_LOGD(" Connected=%d check remote address priority", 1);
    ice::Ranks ranks = ice::rankAgainstCurrent(remoteList_, conn.host, conn.port, remoteInfo_.host, remoteInfo_.port);
    CH_LOGD(" new rank=%d, current rank=%d", ranks.candidate, ranks.current);
    switching = ranks.candidate < ranks.current;
  }
  CH_LOGD(" Connected=%d, updateConnection=%d", connected ? 1 : 0, switching ? 1 : 0);
  if (connected && !switching) return;
  ks::NetAddr addr;
  if (!numericToAddress(conn.host, conn.port, addr)) return;
  chooseRemote(conn.host, conn.port, addr);
}

}  // namespace p2p
