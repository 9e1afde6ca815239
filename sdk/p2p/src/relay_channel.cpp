// P2PCERelayChannel: the relay server connection, the Allocate exchange, the
// media's notices, connect and the data path.
#include "p2p/relay_channel.h"

#include <algorithm>
#include <cerrno>

#include "channel_log.h"
#include "p2p/proxy_connection.h"
#include "p2p/relay_codec.h"
#include "p2p/relay_tcp_media.h"
#include "p2p/relay_udp_media.h"

namespace p2p {

namespace ks = knet::socket;

// Finds a relay candidate for the local side, reports it to the owner, and later carries the
// channel's data through a relay media. Detection starts in detectConnectionInfo: kinds 1 and 2
// connect to the server and exchange an Allocate, kind 3 goes straight to a media, and other kinds
// report the local info at once. Notices from the server connection and the media come back
// through processEvent, which moves state_ on. connect may be called before the media's session is
// open; RCS_ConnectWaits then holds the request until handleAllocateSuccess carries it out.
P2PCERelayChannel::P2PCERelayChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                                     IP2PCEChannelCBBase* callback, P2PCENetManager* netManager, int mediaKind)
    : P2PCEChannelBase(channel, local, channelId, callback, netManager), mediaKind_(mediaKind) {
  const proxy_info& proxy = channel.proxy;
  switch (proxy.type) {
    case 0:
      connection_ = std::make_shared<P2PCESocketImp_NSPR>();
      connection_->setCallback(this);
      break;
    case 1:
    case 2: {
      auto socks = std::make_shared<P2PCESOCKSConnection>(proxy.address, proxy.port, this, netManager);
      bool ok = true;
      socks->setUsername(proxy.user, ok);
      socks->setPassword(proxy.password, ok);
      // Types 1 and 2 share this connection class and differ in the version value alone, 0 for
      // type 1 and 1 for type 2.
      socks->setVersion(proxy.type == 1 ? 0 : 1);
      connection_ = socks;
      break;
    }
    case 3:
      connection_ = std::make_shared<P2PCEHTTPSConnection>(proxy.address, proxy.port, this, netManager);
      break;
    // An unknown type leaves connection_ empty, which detectConnectionInfo turns into a failed
    // detection for kinds 1 and 2.
    default:
      break;
  }
  server_ = channel.serverHost + ":" + std::to_string(channel.serverPort);
  // The callback captures this, so the lookup must not outlive the channel; the destructor drops
  // it before anything else.
  serverLookup_ = std::make_unique<P2PCEHostLookup>(
      netManager, [this](const std::optional<ks::NetAddr>& address) { connectToServer(address); });
}

P2PCERelayChannel::~P2PCERelayChannel() {
  serverLookup_.reset();  // no answer arrives from here on
  // The connection is held by shared pointer and could outlive this object, so its way back into
  // the channel is cut.
  if (connection_) connection_->setCallback(nullptr);
}

// Builds the media from relayCandidate_ as it stands now, so callers must fill in the candidate
// first. A mediaKind_ other than kMediaUdp gets the P2PCERtspMedia class.
void P2PCERelayChannel::makeMedia() {
  std::shared_ptr<P2PCERelayMedia> made;
  if (mediaKind_ == kMediaUdp) {
    made = std::make_shared<P2PCERelayUdpMedia>(this, owner(), relayCandidate_, channel().relayToken,
                                                channel().serverPort, static_cast<uint32_t>(streamTag()),
                                                netManager(), channel());
  } else {
    made = std::make_shared<P2PCERtspMedia>(this, owner(), relayCandidate_, channel().relayToken,
                                            channel().serverPort, static_cast<uint32_t>(streamTag()), netManager(),
                                            channel());
  }
  // A sendData call may already have loaded the raw pointer to the old media. Keeping the object
  // in retired_ instead of freeing it keeps that pointer valid.
  if (media_) retired_.push_back(media_);
  media_ = made;
  // The release store pairs with the acquire load in sendData: a sender that sees the new pointer
  // also sees a fully built media.
  sendMedia_.store(made.get(), std::memory_order_release);
}

void P2PCERelayChannel::detectConnectionInfo() {
  // Kind 3 and a failed allocation set this flag; clearing it lets a repeated detection send an
  // Allocate again.
  skipAllocate_ = false;
  const int kind = localInfo().relayInfo;
  if (kind == 1 || kind == 2) {
    CH_LOGD("connecting to %s", server_.c_str());
    ks::NetAddr address;
    // Without a connection object no lookup is started, and the result counts as failed.
    // connectToServer then gets an empty address, so this case is reported in the same place as
    // the other connect errors.
    const auto started = connection_ ? serverLookup_->start(channel().serverHost, channel().serverPort, address)
                                     : P2PCEHostLookup::Start::Failed;
    // A server given by name is connected to once its lookup answers.
    if (started == P2PCEHostLookup::Start::Pending) return;
    connectToServer(started == P2PCEHostLookup::Start::Ready ? std::optional<ks::NetAddr>(address) : std::nullopt);
    return;
  }
  if (kind == 3) {
    skipAllocate_ = true;
    // No server answer supplies an address for this kind. The candidate is the local info with the
    // configured server as its host, and its port stays that of the local info.
    relayCandidate_ = localInfo();
    relayCandidate_.host = channel().serverHost;
    makeMedia();
    media_->allocate();
    return;
  }
  if (owner()) owner()->onInfoDetected(channelId(), &localInfo(), true);
}

// Runs either directly from detectConnectionInfo or later from the lookup's callback; an empty
// address means the lookup failed. ok is passed through the steps, so each one runs only if those
// before it succeeded, and the failure is reported once at the end.
void P2PCERelayChannel::connectToServer(const std::optional<ks::NetAddr>& address) {
  bool ok = connection_ != nullptr && address.has_value();
  // Proxy connections received the net manager when they were constructed, so initialize and
  // startProcessing are called here for the plain socket alone.
  const bool proxied = dynamic_cast<P2PCEProxyConnection*>(connection_.get()) != nullptr;
  if (ok && !proxied) connection_->initialize(P2PCE_SOCKET_TCP, true, ok);
  if (ok) connection_->connect(*address, true, ok, ks::kNoTimeout);
  if (ok && !proxied) netManager()->startProcessing(connection_.get());
  if (!ok) {
    CH_LOGD("connect failed to %s", server_.c_str());
    mutableLocalInfo().state = static_cast<P2PCECheckState>(4);
    reportInfoFailure(&localInfo());
  }
}

// Sets infoReported_ before the callback, so a session that opens later is not reported as a
// second result by handleAllocateSuccess. Callers pass the local info when the connection failed,
// and null when the server or the media refused the allocation.
void P2PCERelayChannel::reportInfoFailure(const P2PCEConnectInfo* info) {
  infoReported_ = true;
  if (owner()) owner()->onInfoDetected(channelId(), info, false);
}

void P2PCERelayChannel::processEvent(IP2PCEGenericCB* source, int event) {
  switch (event) {
    case PSE_DATA_READY:
      receiveAllocateAnswer();
      return;
    case PSE_CONNECTED:
      CH_LOGD("%s", "connected to relay");
      if (!skipAllocate_) {
        bool ok = true;
        connection_->setNoDelay(true, ok);
        connection_->setSendBufferSize(4096, ok);
        allocateTurn();
      }
      return;
    case PSE_CONNECT_FAILED:
    case PSE_CONNECTION_LOST:
      processConnectFailure();
      return;
    case PSE_RELAY_ALLOCATED:
      // A media replaced in makeMedia lives on in retired_. Comparing the source drops its late
      // notices, which would otherwise change the state of the current media.
      if (source == media_.get()) handleAllocateSuccess();
      return;
    case PSE_RELAY_ALLOCATE_FAILED:
      if (source == media_.get()) handleAllocateFailure();
      return;
    case PSE_RELAY_CONNECTED:
      if (source == media_.get()) handleConnectSuccess();
      return;
    case PSE_RELAY_CONNECT_FAILED:
    case PSE_RELAY_CONNECTION_LOST:
      if (source != media_.get()) return;
      state_ = RCS_ConnectFailed;
      // Cleared before the owner is told, so a sendData made from inside the callback already
      // returns 0.
      connected_.store(false);
      if (owner()) owner()->onConnected(channelId(), false);
      return;
    default:
      return;
  }
}

void P2PCERelayChannel::processConnectFailure() {
  CH_LOGD("%s", "connection failed");
  netManager()->stopProcessing(connection_.get());
  // Once the Allocate is answered the connection has done its work: its
  // loss changes nothing that was reported.
  if (answered_) return;
  // Marks the exchange as finished although no answer came, so a second failure notice or late
  // bytes report nothing more.
  answered_ = true;
  mutableLocalInfo().state = static_cast<P2PCECheckState>(4);
  reportInfoFailure(&localInfo());
}

void P2PCERelayChannel::allocateTurn() {
  CH_LOGD("sending turn message to %s", server_.c_str());
  uint8_t buffer[kMessageBufferSize];
  int length = 0;
  P2PCETurnHelper::instance().buildAllocateRequest(buffer, sizeof buffer, &length, channel().relayToken.c_str(), 1,
                                                   0, 1, 0);
  const int sent = connection_->send(reinterpret_cast<const char*>(buffer), length);
  if (sent == length) {
    CH_LOGD("sent %d of %d bytes to %s \n %s", sent, length, server_.c_str(),
            relayDump(buffer, static_cast<size_t>(length)).c_str());
  } else {
    CH_LOGD("**** failed to send message actual-len=%d sent-len=%d to %s", length, sent, server_.c_str());
  }
}

void P2PCERelayChannel::receiveAllocateAnswer() {
  uint8_t buffer[kMessageBufferSize];
  const int n = connection_->recv(reinterpret_cast<char*>(buffer), sizeof buffer);
  // Zero means the server closed the connection and a negative count is an error, except that
  // EAGAIN and EWOULDBLOCK just mean there is nothing to read yet.
  if (n < 1) {
    if (n < 0 && (ks::GetError() == EAGAIN || ks::GetError() == EWOULDBLOCK)) return;
    processConnectFailure();
    return;
  }
  if (answered_) return;  // only the first answer counts
  CH_LOGD("from %s", server_.c_str());
  CH_LOGD("recd msg len=%d from %s \n %s", n, server_.c_str(), relayDump(buffer, static_cast<size_t>(n)).c_str());
  // An answer split over several receives is gathered; one that announces
  // more than the buffer holds is refused.
  const size_t room = kMessageBufferSize - answer_.size();
  // Copies no more than the remaining room, so answer_ never exceeds kMessageBufferSize and the
  // subtraction for room cannot wrap around.
  answer_.insert(answer_.end(), buffer, buffer + std::min(room, static_cast<size_t>(n)));
  const int body = KTurn::instance().bodyLength(answer_.data(), answer_.size());
  // body is negative until the whole header has arrived, and the test is skipped then. A header
  // announcing 100 body bytes needs 120 in all; a total above the buffer size could never be
  // completed, so it is refused now instead of waited for.
  if (body >= 0 && kRelayHeaderSize + static_cast<size_t>(body) > kMessageBufferSize) {
    answered_ = true;
    CH_LOGD("server %s rejected allocate", server_.c_str());
    reportInfoFailure(nullptr);
    return;
  }
  // The message is still incomplete: answer_ keeps what has come, and the next PSE_DATA_READY adds
  // to it.
  if (KTurn::instance().messageLength(answer_.data(), answer_.size()) < 0) return;
  answered_ = true;
  processTurnAllocateResponse(answer_.data(), answer_.size());
}

// Turns the mapped address of the answer into relayCandidate_. Kind 1 reports that candidate
// immediately; kind 2 first opens a session on a media, and the report then comes from
// handleAllocateSuccess.
void P2PCERelayChannel::processTurnAllocateResponse(const uint8_t* data, size_t length) {
  const uint8_t* position = data;
  size_t remaining = length;
  auto message = std::make_unique<RelayMessage>();
  if (P2PCETurnHelper::instance().decodeMessage(&position, &remaining, *message) != 0) {
    CH_LOGD("server %s rejected allocate", server_.c_str());
    reportInfoFailure(nullptr);
    return;
  }
  if (!message->mappedAddress.present) return;  // the detection time-out ends the search
  relayCandidate_ = localInfo();
  // Only the address is wanted as text, so the port is given as 0 here and stored in its own
  // field.
  relayCandidate_.host = ks::NetAddrToString(ks::NetAddr{message->mappedAddress.ip, 0});
  relayCandidate_.port = message->mappedAddress.port;
  if (localInfo().relayInfo == 2) {
    makeMedia();
    media_->allocate();
    return;
  }
  infoReported_ = true;
  if (owner()) owner()->onInfoDetected(channelId(), &relayCandidate_, true);
}

void P2PCERelayChannel::handleAllocateSuccess() {
  // The local reference holds the media through the calls below, even if they lead to media_ being
  // replaced.
  std::shared_ptr<P2PCERelayMedia> media = media_;
  if (state_ == RCS_ConnectWaits) {
    // connect stores a peer entry only when its relayInfo is 5, so a nonzero value here means that
    // a peer is waiting to be associated.
    if (peerInfo_.relayInfo != 0) {
      CH_LOGD("%s calling connect remoteassoc %s", mediaKindName(), server_.c_str());
      media->connect(&peerInfo_);
    } else {
      CH_LOGD("%s calling connect %s", mediaKindName(), server_.c_str());
      media->connect(nullptr);
      state_ = RCS_Connecting;
    }
    return;
  }
  state_ = RCS_SessionOpen;
  CH_LOGD("%s %s", mediaKindName(), server_.c_str());
  if (infoReported_) return;
  CH_LOGD("%s", "calling onInfoDetected success");
  infoReported_ = true;
  const P2PCEConnectInfo candidate = media->candidate();
  if (owner()) owner()->onInfoDetected(channelId(), &candidate, true);
}

void P2PCERelayChannel::handleAllocateFailure() {
  state_ = RCS_AllocateFailed;
  CH_LOGD("%s", mediaKindName());
  CH_LOGD("%s", "calling onInfoDetected failure");
  // From here a later PSE_CONNECTED sends no Allocate until detection is started again.
  skipAllocate_ = true;
  reportInfoFailure(nullptr);
}

void P2PCERelayChannel::handleConnectSuccess() {
  state_ = RCS_Connecting;
  CH_LOGD("%s %s", mediaKindName(), server_.c_str());
  // A media can send PSE_RELAY_CONNECTED more than once, for example after a re-connect. The owner
  // hears of it once per peer entry, because connect clears the flag when it takes a new one.
  if (successReported_) return;
  CH_LOGD("%s", "reporting success");
  connected_.store(true);
  successReported_ = true;
  if (owner()) owner()->onConnected(channelId(), true);
}

// The first matching entry of the remote list decides and ends the call, so the order of the list
// matters. If none matches, the local kind must be 1 to 3, otherwise nothing happens.
void P2PCERelayChannel::connect(const P2PCEConnectInfoList* remote, bool iceEnabled, P2PCEIceVersion version,
                                unsigned int timeout) {
  storeConnectArguments(remote, iceEnabled, version, timeout);
  CH_LOGD("server=%s", server_.c_str());
  for (const P2PCEConnectInfo& entry : remoteList()) {
    if (entry.channelType == PCT_RelayTcp && entry.relayInfo == 4) {
      CH_LOGD("%s", "relay type is associate");
      // The entry names a session that already exists at the relay. Its address, tid and sessionID
      // replace the local ones, and the new media is built from them.
      relayCandidate_ = localInfo();
      relayCandidate_.host = entry.host;
      relayCandidate_.port = entry.port;
      relayCandidate_.tid = entry.tid;
      relayCandidate_.sessionID = entry.sessionID;
      makeMedia();
      media_->connect(nullptr);
      return;
    }
    if (entry.channelType == PCT_LocalUdp && entry.relayInfo == 5) {
      CH_LOGD("%s", "relay type is remote associate");
      peerInfo_ = entry;
      successReported_ = false;
      // RCS_Connecting is accepted as well, so a peer entry that arrives after an earlier connect
      // is passed on at once. In other states it waits for handleAllocateSuccess.
      if ((state_ == RCS_SessionOpen || state_ == RCS_Connecting) && media_) {
        CH_LOGD("%s", "calling connect for udp");
        media_->connect(&peerInfo_);
      } else {
        state_ = RCS_ConnectWaits;
      }
      return;
    }
  }
  const int kind = localInfo().relayInfo;
  if (kind < 1 || kind > 3) return;
  CH_LOGD("%s", "relay type is allocate");
  if (state_ == RCS_SessionOpen && media_) {
    CH_LOGD("%s", "calling connect for udp");
    media_->connect(nullptr);
    state_ = RCS_Connecting;
  } else {
    state_ = RCS_ConnectWaits;
  }
  connected_.store(true);
  if (owner()) owner()->onConnected(channelId(), true);
}

int P2PCERelayChannel::sendData(const char* data, int length) {
  P2PCERelayMedia* media = sendMedia_.load(std::memory_order_acquire);
  if (!connected_.load(std::memory_order_acquire) || !media) {
    CH_LOGD("%s", "**** Error ***** relay not in connect state");
    return 0;
  }
  return media->write(data, length);
}

int P2PCERelayChannel::send(const char*, int) { return 0; }

void P2PCERelayChannel::processData(char* data, unsigned int length) {
  if (!connected_.load()) {
    CH_LOGD("%s", "Received data on a channel that is not connected");
    return;
  }
  if (owner()) owner()->onChannelData(channelId(), data, static_cast<int>(length));
}

void P2PCERelayChannel::close() {
  // Cancelled first, so that a late answer does not open a server connection on a channel that is
  // closing.
  if (serverLookup_) serverLookup_->cancel();
  if (media_) media_->close();
  P2PCEChannelBase::close();
}

}  // namespace p2p
