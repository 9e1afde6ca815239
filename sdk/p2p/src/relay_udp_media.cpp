// P2PCERelayUdpMedia: binding, the path to the relay address, the retry
// timer and the datagram data path.
#include "p2p/relay_udp_media.h"

#include <cerrno>

#include "channel_log.h"
#include "p2p/config.h"
#include "p2p/relay_codec.h"

namespace p2p {

namespace ks = knet::socket;

// Carries a channel's media to the relay in datagrams, one packet each and without framing.
// openPath binds a local port, resolves the relay and lets connectPath fix the peer address, after
// which the open-session or associate request goes out. Since datagrams can get lost, a timer
// resends the request until the state shows an answer or the attempts run out. A remote associate
// on a connected channel is instead repeated by a second timer. failed_ latches the first failure,
// which stops both timers and the socket's events.
P2PCERelayUdpMedia::P2PCERelayUdpMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* callback,
                                       const P2PCEConnectInfo& relay, const P2PString& relayToken,
                                       uint16_t serverPort, uint32_t streamTag, P2PCENetManager* manager,
                                       const P2PCEChannel& description)
    : P2PCERelayMedia(owner, callback, relay, relayToken, serverPort, streamTag, manager, description),
      repeatTimer_(std::make_unique<P2PCETimerSlot>(manager, [this] { sendRepeat(); })),
      relayLookup_(std::make_unique<P2PCEHostLookup>(
          manager, [this](const std::optional<ks::NetAddr>& address) { connectPath(address); })) {
  logName_ = channelLogName(static_cast<int>(streamTag), description.type) + ":" + mediaTypeName();
  socket_ = std::make_shared<P2PCESocketImp_NSPR>();
  bool ok = true;
  socket_->initialize(P2PCE_SOCKET_UDP, true, ok);
  if (!ok) CH_LOGE("%s", "Failed to initialize P2PCESocketImp_NSPR");
  socket_->setCallback(this);
  manager_->startProcessing(socket_.get());
}

P2PCERelayUdpMedia::~P2PCERelayUdpMedia() {
  // Lookup, timers and socket can all call into this object, so each is detached before the
  // members go.
  relayLookup_.reset();  // no answer arrives from here on
  repeatTimer_->stop();
  manager_->stopTimer(this);
  socket_->setCallback(nullptr);
  manager_->stopProcessing(socket_.get());
}

bool P2PCERelayUdpMedia::bind() {
  // A second call keeps the port already held.
  if (bound_) return true;
  auto config = P2PCEConfig::getInstance();
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    // Reset for each try, because a failed bind leaves it false and the next one would then not be
    // attempted.
    bool ok = true;
    // Each attempt asks the config for a port again. Address reuse is not set on datagram sockets,
    // so a port in use makes the bind fail and the loop go on.
    socket_->bind("ADDR_ANY", config->allocatePort(), ok);
    if (ok) {
      CH_LOGD("%s", "success");
      bound_ = true;
      break;
    }
    CH_LOGE("failed to bind to port; attempt=%d", attempt);
  }
  return bound_;
}

// True means the path is open or the lookup is still pending; every false result has already gone
// through processConnectFailure.
bool P2PCERelayUdpMedia::openPath(const char* connectingLine) {
  if (!bind()) {
    CH_LOGD("%s", "bind failure");
    // The failure is reported once and the media stops here: nothing more
    // goes out on a socket that the failure handling has shut down.
    processConnectFailure();
    return false;
  }
  const P2PString target = connectInfo_.host + ":" + std::to_string(connectInfo_.port);
  CH_LOGD(connectingLine, target.c_str());
  ks::NetAddr address;
  const auto started = relayLookup_->start(connectInfo_.host, connectInfo_.port, address);
  // A relay given by name is connected to once its lookup answers.
  if (started == P2PCEHostLookup::Start::Pending) return true;
  return connectPath(started == P2PCEHostLookup::Start::Ready ? std::optional<ks::NetAddr>(address) : std::nullopt);
}

// Called directly for a numeric or already resolved host, or later by the lookup; an empty address
// stands for a failed lookup.
bool P2PCERelayUdpMedia::connectPath(const std::optional<ks::NetAddr>& address) {
  if (failed_) return false;  // failed while the name was looked up
  bool ok = address.has_value();
  relayAddress_ = address.value_or(ks::NetAddr{0, connectInfo_.port});
  // On a datagram socket this only sets the peer address; nothing is exchanged with the relay.
  if (ok) socket_->connect(relayAddress_, false, ok, ks::kNoTimeout);
  if (!ok) {
    CH_LOGD("%s", "connect failure");
    processConnectFailure();
    return false;
  }
  CH_LOGD("%s", "connect success");
  // No handshake will ever report success, so the event is raised by hand to send the first
  // request and start the retries.
  processEvent(socket_.get(), PSE_CONNECTED);
  return true;
}

void P2PCERelayUdpMedia::allocate() {
  setState(RMS_Allocating);
  // Has to come before openPath, which can reach the connected event before it returns.
  allocateMode_ = true;
  openPath("Connecting to %s");
}

void P2PCERelayUdpMedia::connect(const P2PCEConnectInfo* remote) {
  // From here on a failure is reported as a lost connection, no longer as a failed allocation.
  connectCalled_ = true;
  if (remote) peerInfo_ = *remote;
  if (failed_) return;
  if (allocateMode_) {
    // The allocation already opened the path, so any relayInfo other than 5 needs no further
    // request.
    if (peerInfo_.relayInfo != 5) {
      CH_LOGD("%s", "Relay already connected");
      setConnected(true);
      return;
    }
    if (!remote) {
      CH_LOGD("%s", "**** Invalid remote connection reporting failure");
      notify(PSE_RELAY_CONNECT_FAILED);
      return;
    }
    CH_LOGD("%s", "Sending remoteAssociate message");
    remoteAssocSession();
    // This request does not pass through the connected event, so its retry count and timer are
    // started here.
    retryCount_ = 0;
    armRetry();
    return;
  }
  openPath("connecting to %s");
}

void P2PCERelayUdpMedia::receive() {
  char* buffer = receiveBuffer_.data();
  const int n = buffer ? socket_->recv(buffer, kReceiveBufferSize) : -1;
  if (n > 0) {
    processData(buffer, static_cast<unsigned int>(n));
    return;
  }
  handleSocketError(ks::GetError());
}

void P2PCERelayUdpMedia::handleSocketError(int error) {
  CH_LOGD("recd socket err=%d", error);
  // These four errors end the channel. Anything else, would-block included, leaves it running.
  if (error == EFAULT || error == EINVAL || error == ECONNRESET || error == ETIME) {
    processConnectFailure();
    return;
  }
  // ECONNREFUSED from an ICMP port-unreachable and the like pass: the
  // retries (or the peer's next packet) decide.
  CH_LOGD("ignoring socket err=%d", error);
}

void P2PCERelayUdpMedia::processEvent(IP2PCEGenericCB*, int event) {
  switch (event) {
    case PSE_DATA_READY:
      if (!failed_) receive();
      return;
    case PSE_CONNECT_FAILED:
    case PSE_CONNECTION_LOST:
      // A pending receive error of the datagram socket (an ICMP answer),
      // already read and cleared by the network manager, which leaves its
      // number as the error number of this event.
      if (!failed_) handleSocketError(ks::GetError());
      return;
    case PSE_CONNECTED:
      CH_LOGD("%s", "connected to relay");
      if (allocateMode_) {
        openSession();
      } else {
        assocSession();
      }
      // The first request has just gone out; the count covers only the timer ticks that follow it.
      retryCount_ = 0;
      armRetry();
      return;
    default:
      return;
  }
}

void P2PCERelayUdpMedia::processConnectFailure() {
  if (failed_) return;  // reported once; the socket is already out
  failed_ = true;
  CH_LOGD("*** connection to relay failed, err=%d", ks::GetError());
  // Both timers stop before the owner is told, so no resend follows the failure report.
  manager_->stopTimer(this);
  repeatTimer_->stop();
  manager_->stopProcessing(socket_.get());
  notify(connectCalled_ ? PSE_RELAY_CONNECTION_LOST : PSE_RELAY_ALLOCATE_FAILED);
}

void P2PCERelayUdpMedia::armRetry() { manager_->startTimer(kRetryIntervalMs, this); }

// Each tick resends the request still unanswered or, after the last attempt, reports the failure.
// The timer is armed again only after a resend.
void P2PCERelayUdpMedia::on_timer_event() {
  CH_LOGD("%s", "");
  const int s = state();
  // An answer moves the state on, so a tick that comes later ends here and the retries stop by
  // themselves.
  if (s != RMS_AssociateSent && s != RMS_RemoteAssociateSent && s != RMS_OpenSessionSent) return;
  // If kMaxSends were 3, the ticks at counts 0 and 1 would resend and the tick at count 2 would
  // give up: three sends with the first one.
  const bool last = retryCount_ >= kMaxSends - 1;
  ++retryCount_;
  if (!last) {
    // The tests use the state read at the start, so a state change made by one resend cannot
    // trigger another.
    if (s == RMS_AssociateSent) assocSession();
    if (s == RMS_RemoteAssociateSent) remoteAssocSession();
    if (s == RMS_OpenSessionSent) openSession();
    armRetry();
    return;
  }
  // Each request has its own failed state, but both associate kinds report a connect failure and
  // only open-session an allocation failure.
  if (s == RMS_AssociateSent) {
    setState(RMS_AssociateFailed);
    CH_LOGD("allocate timed out after %d attempts", retryCount_);
    notify(PSE_RELAY_CONNECT_FAILED);
  } else if (s == RMS_RemoteAssociateSent) {
    setState(RMS_RemoteAssociateFailed);
    CH_LOGD("remote associate timed out after %d attempts", retryCount_);
    notify(PSE_RELAY_CONNECT_FAILED);
  } else {
    setState(RMS_OpenSessionFailed);
    CH_LOGD("%s", "");
    notify(PSE_RELAY_ALLOCATE_FAILED);
  }
}

void P2PCERelayUdpMedia::remoteAssocSession() {
  CH_LOGD("%s", "");
  ks::NetAddr peer;
  // Without a peer address nothing is sent and the state stays as it was.
  if (!peerAddress(peer)) return;
  uint8_t buffer[kRequestBufferSize];
  int length = 0;
  P2PCETurnHelper::instance().buildRemoteAssociateRequest(buffer, sizeof buffer, &length, relayToken_.c_str(),
                                                          connectInfo_.port, peer.ip, peer.port,
                                                          connectInfo_.sessionID.c_str(), 0, false);
  setState(RMS_RemoteAssociateSent);
  // Tells a first association, which waits for the answer under the retry timer, from a renewed
  // one on a channel already in use.
  const bool reconnect = connected();
  CH_LOGD("%s", "Sent RemoteAssocSession message");
  sendRequest(buffer, length, false);
  if (!reconnect) return;
  // While data flows the request goes out three times (now, at 50 and at
  // 150 ms) from the timer, without holding up the network thread.
  repeat_.assign(buffer, buffer + length);
  // The tick at 50 ms lowers this to 1 and waits another 100 ms; the tick at 150 ms lowers it to 0
  // and sets no further timer.
  repeatsLeft_ = 2;
  repeatTimer_->start(50);
  // A renewed association does not wait for an answer. This state also makes the retry timer's
  // next tick do nothing, leaving resends to repeatTimer_.
  setState(RMS_RemoteAssociated);
  CH_LOGD("%s", "re-connect success");
  notify(PSE_RELAY_CONNECTED);
}

void P2PCERelayUdpMedia::sendRepeat() {
  // The failure check matters because the socket has left the manager by then and nothing more
  // should go out.
  if (repeatsLeft_ <= 0 || failed_) return;
  --repeatsLeft_;
  CH_LOGD("%s", "Sent RemoteAssocSession message");
  sendRequest(repeat_.data(), static_cast<int>(repeat_.size()), false);
  if (repeatsLeft_ > 0) repeatTimer_->start(100);
}

// The payload goes out as it is: datagrams keep their boundaries, so there is neither a length
// prefix nor a tail to store.
int P2PCERelayUdpMedia::write(const char* data, int length) {
  const int sent = socket_->send(data, length);
  if (sent < 1) CH_LOGD("write returned %d", sent);
  return sent;
}

void P2PCERelayUdpMedia::processMediaData(char* data, unsigned int length) {
  if (owner_) owner_->processData(data, length);
}

// Bytes that come behind an answer are dropped here, whereas the stream media keeps them in its
// ring.
void P2PCERelayUdpMedia::processPiggybackedData(char*, unsigned int) { CH_LOGD("%s", ""); }

void P2PCERelayUdpMedia::close() {
  CH_LOGD("%s", "");
  // Stops a pending lookup only; timers and socket are released by a failure or the destructor.
  relayLookup_->cancel();
}

}  // namespace p2p
