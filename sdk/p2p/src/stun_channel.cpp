// P2PCEStunChannel: the mapped-address test on the channel's own socket.
#include "p2p/stun_channel.h"

#include <cstdlib>

#include "channel_log.h"

namespace p2p {

// Finds out how the channel's own UDP socket appears from outside and reports it to the owner.
// Detection binds the socket, looks up the server, and then lends the socket to stunClient_, which
// takes over its events until the result arrives in onNatTypeDetected. The lookup may answer at
// once or later through onServerResolved; both ways meet in startDetection. stunInfo_ starts as a
// copy of the local info and receives the mapped host and port only when they differ from the
// local ones.
P2PCEStunChannel::P2PCEStunChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                                   IP2PCEChannelCBBase* callback, P2PCENetManager* netManager)
    : P2PCELocalUdpChannel(channel, local, channelId, callback, netManager),
      stunClient_(std::make_unique<P2PCEStunClient>()),
      server_(channel.serverHost + ":" + std::to_string(channel.serverPort)),
      stunInfo_(localInfo()),
      serverLookup_(std::make_unique<P2PCEHostLookup>(
          netManager, [this](const std::optional<knet::socket::NetAddr>& address) { onServerResolved(address); })) {}

P2PCEStunChannel::~P2PCEStunChannel() {
  serverLookup_.reset();  // no answer arrives from here on
  setCallback(nullptr);
  stunClient_->close();
}

void P2PCEStunChannel::detectConnectionInfo() {
  if (!owner()) return;
  if (!bindLocal("Bind Success")) {
    // Binding comes first because the mapped address is only meaningful for the very socket the
    // channel will use later. Without it no lookup is started.
    owner()->onInfoDetected(channelId(), &localInfo(), false);
    return;
  }
  sizeBuffers();
  setIceCredentials();
  netManager()->startProcessing(this);
  knet::socket::NetAddr address;
  switch (serverLookup_->start(channel().serverHost, channel().serverPort, address)) {
    case P2PCEHostLookup::Start::Ready:
      startDetection(server_);
      return;
    case P2PCEHostLookup::Start::Pending:
      return;  // onServerResolved follows
    case P2PCEHostLookup::Start::Failed:
      owner()->onInfoDetected(channelId(), &stunInfo_, false);
      return;
  }
}

void P2PCEStunChannel::onServerResolved(const std::optional<knet::socket::NetAddr>& address) {
  if (!owner()) return;
  if (!address) {
    CH_LOGD("no address for %s", channel().serverHost.c_str());
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  // The text form of the address carries no port, so the channel's configured port is appended
  // again.
  startDetection(knet::socket::NetAddrToString(*address) + ":" + std::to_string(channel().serverPort));
}

void P2PCEStunChannel::startDetection(const P2PString& server) {
  // From here on the client is the socket's callback until its result.
  bool ok = true;
  stunClient_->initialize(this, netManager(), this, ok);
  stunClient_->detectNATType(server, ok);
}

void P2PCEStunChannel::onNatTypeDetected(const P2PCENatType&, P2PString mappedAddress, const bool& ok) {
  setCallback(nullptr);  // the channel's own processEvent again
  if (!ok) {
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  const P2PString localText = localInfo().host + ":" + std::to_string(localInfo().port);
  // Equal texts mean no translation was seen on the way. The owner gets false because there is no
  // additional address to offer, although the test itself succeeded.
  if (localText == mappedAddress) {
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  const size_t colon = mappedAddress.find(':');
  // For "host:5000" this stores "host" and 5000. Without a colon substr takes the whole text and
  // the port becomes 0.
  stunInfo_.host = mappedAddress.substr(0, colon);
  stunInfo_.port =
      colon == P2PString::npos ? 0 : static_cast<uint16_t>(std::atoi(mappedAddress.c_str() + colon + 1));
  owner()->onInfoDetected(channelId(), &stunInfo_, true);
}

void P2PCEStunChannel::close() {
  CH_LOGD("%s", "");
  // The lookup is cancelled first, so that a late answer cannot start a detection on a channel
  // being closed.
  serverLookup_->cancel();
  setCallback(nullptr);
  // The client only borrowed this socket and the manager, so its close merely stops its timer. The
  // socket itself is left to the base class, which therefore comes last.
  stunClient_->close();
  P2PCELocalUdpChannel::close();
}

}  // namespace p2p
