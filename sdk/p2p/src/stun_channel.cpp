// P2PCEStunChannel: the mapped-address test on the channel's own socket.
#include "p2p/stun_channel.h"

#include <cstdlib>

#include "channel_log.h"
#include "knet/dns.h"

namespace p2p {

P2PCEStunChannel::P2PCEStunChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                                   IP2PCEChannelCBBase* callback, P2PCENetManager* netManager)
    : P2PCELocalUdpChannel(channel, local, channelId, callback, netManager),
      stunClient_(std::make_unique<P2PCEStunClient>()),
      server_(channel.serverHost + ":" + std::to_string(channel.serverPort)),
      stunInfo_(localInfo()),
      lookupTimer_(netManager, [this] { onServerResolved(); }) {}

namespace {
// As long as the blocking lookup of a bind or connect may take.
constexpr int kLookupLimitMs = 5000;
}  // namespace

P2PCEStunChannel::~P2PCEStunChannel() {
  cancelLookup();
  setCallback(nullptr);
  stunClient_->close();
}

void P2PCEStunChannel::cancelLookup() {
  // Destroying the resolver removes its callback first: nothing arrives later.
  lookup_.reset();
  lookupTimer_.stop();
  std::lock_guard lock(lookupMutex_);
  lookupAnswer_.reset();
}

void P2PCEStunChannel::detectConnectionInfo() {
  if (!owner()) return;
  if (!bindLocal("Bind Success")) {
    owner()->onInfoDetected(channelId(), &localInfo(), false);
    return;
  }
  sizeBuffers();
  setIceCredentials();
  netManager()->startProcessing(this);
  knet::socket::NetAddr dotted;
  if (knet::socket::StringToNetAddr(channel().serverHost.c_str(), dotted) == 0) {
    startDetection(server_);
    return;
  }
  cancelLookup();
  auto answer = [this](knet_dns_event_code code, const void* record) {
    P2PString address;
    if (code == KNET_DNS_HOST_INFO) {
      const auto* host = static_cast<const tag_knet_dns_host_info*>(record);
      if (host->address_count > 0 && host->addresses[0].chars != nullptr) {
        address.assign(host->addresses[0].chars, host->addresses[0].length);
      }
    }
    {
      std::lock_guard lock(lookupMutex_);
      lookupAnswer_ = address;
    }
    lookupTimer_.start(0);
  };
  try {
    lookup_ = std::make_unique<knet::dns::resolver>(answer, channel().serverHost);
  } catch (const std::exception& e) {
    CH_LOGD("cannot look %s up: %s", channel().serverHost.c_str(), e.what());
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  lookupTimer_.start(kLookupLimitMs);
}

void P2PCEStunChannel::onServerResolved() {
  std::optional<P2PString> answer;
  {
    std::lock_guard lock(lookupMutex_);
    answer.swap(lookupAnswer_);
  }
  lookup_.reset();
  if (!owner()) return;
  if (!answer || answer->empty()) {
    CH_LOGD("no address for %s", channel().serverHost.c_str());
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  startDetection(*answer + ":" + std::to_string(channel().serverPort));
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
  if (localText == mappedAddress) {
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  const size_t colon = mappedAddress.find(':');
  stunInfo_.host = mappedAddress.substr(0, colon);
  stunInfo_.port =
      colon == P2PString::npos ? 0 : static_cast<uint16_t>(std::atoi(mappedAddress.c_str() + colon + 1));
  owner()->onInfoDetected(channelId(), &stunInfo_, true);
}

void P2PCEStunChannel::close() {
  CH_LOGD("%s", "");
  cancelLookup();
  setCallback(nullptr);
  stunClient_->close();
  P2PCELocalUdpChannel::close();
}

}  // namespace p2p
