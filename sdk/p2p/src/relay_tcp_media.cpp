// P2PCERtspMedia: the connection to the relay, the framing of sent packets
// with their partial-write tail, and the delivery of received frames.
#include "p2p/relay_tcp_media.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channel_log.h"
#include "p2p/relay_codec.h"
#include "p2p/proxy_connection.h"

namespace p2p {

namespace ks = knet::socket;

// Carries a channel's media over a stream connection to the relay, either directly or through the
// proxy chosen by the channel description. startConnection resolves the host, connectTo opens the
// socket, and the connected event sends the open-session or associate request, depending on
// allocateMode_. While an answer is awaited, processData gathers its pieces; media bytes are cut
// into length-prefixed frames for the owner. write adds the same prefix and keeps what the socket
// did not take. Once failed_ is set, the failure has been reported and received data is no longer
// handled.
P2PCERtspMedia::P2PCERtspMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* callback, const P2PCEConnectInfo& relay,
                               const P2PString& relayToken, uint16_t serverPort, uint32_t streamTag,
                               P2PCENetManager* manager, const P2PCEChannel& description)
    : P2PCERelayMedia(owner, callback, relay, relayToken, serverPort, streamTag, manager, description),
      serverPort_(serverPort),
      pending_(kMaxFrame),
      sendScratch_(kMaxFrame),
      frameScratch_(kMaxFrame + 4),
      relayLookup_(std::make_unique<P2PCEHostLookup>(
          manager, [this](const std::optional<ks::NetAddr>& address) { connectTo(address); })) {
  logName_ = channelLogName(static_cast<int>(streamTag), description.type) + ":" + mediaTypeName();
  const proxy_info& proxy = description.proxy;
  switch (proxy.type) {
    case 0: {
      socket_ = std::make_shared<P2PCESocketImp_NSPR>();
      bool ok = true;
      socket_->initialize(P2PCE_SOCKET_TCP, true, ok);
      if (!ok) CH_LOGE("%s", "Failed to initialize P2PCESocketImp_NSPR");
      socket_->setCallback(this);
      break;
    }
    // Proxy types 1 and 2 share one class and differ only in the version passed on: type 1 gives
    // 0, type 2 gives 1.
    case 1:
    case 2: {
      auto socks = std::make_shared<P2PCESOCKSConnection>(proxy.address, proxy.port, this, manager);
      bool ok = true;
      socks->setUsername(proxy.user, ok);
      socks->setPassword(proxy.password, ok);
      socks->setVersion(proxy.type == 1 ? 0 : 1);
      socket_ = socks;
      break;
    }
    case 3:
      socket_ = std::make_shared<P2PCEHTTPSConnection>(proxy.address, proxy.port, this, manager);
      break;
    // socket_ stays null here; startConnection then takes the failure path, so the owner still
    // gets an event.
    default:
      CH_LOGE("proxy type %d makes no connection", proxy.type);
      break;
  }
}

P2PCERtspMedia::~P2PCERtspMedia() {
  relayLookup_.reset();  // no answer arrives from here on
  if (socket_) socket_->setCallback(nullptr);
  // A proxy connection leaves the manager before its own part goes.
  if (socket_ && manager_) manager_->stopProcessing(socket_.get());
}

// The line argument is a log format with one %s for the target. A true result means only that the
// attempt is under way, perhaps still waiting for the name lookup.
bool P2PCERtspMedia::startConnection(const char* line) {
  const P2PString target = connectInfo_.host + ":" + std::to_string(serverPort_);
  CH_LOGD(line, target.c_str());
  ks::NetAddr address;
  const auto started = socket_ ? relayLookup_->start(connectInfo_.host, serverPort_, address)
                               : P2PCEHostLookup::Start::Failed;
  // A relay given by name is connected to once its lookup answers.
  if (started == P2PCEHostLookup::Start::Pending) return true;
  // A failed lookup is passed on as "no address", so connectTo reports it like a failed connect.
  return connectTo(started == P2PCEHostLookup::Start::Ready ? std::optional<ks::NetAddr>(address) : std::nullopt);
}

// Runs either directly from startConnection or later as the lookup's answer, so it has to check
// failed_ itself.
bool P2PCERtspMedia::connectTo(const std::optional<ks::NetAddr>& address) {
  if (failed_) return false;  // failed while the name was looked up
  bool ok = socket_ != nullptr && address.has_value();
  relayAddress_ = address.value_or(ks::NetAddr{0, serverPort_});
  // A proxy connection registers itself; a plain socket is registered here.
  const bool proxied = dynamic_cast<P2PCEProxyConnection*>(socket_.get()) != nullptr;
  // ok goes in as true and comes back false on failure; a connect still in progress counts as
  // success.
  if (ok) socket_->connect(relayAddress_, true, ok, ks::kNoTimeout);
  if (ok) {
    if (!proxied) manager_->startProcessing(socket_.get());
    return true;
  }
  CH_LOGE(" failed to %s", (connectInfo_.host + ":" + std::to_string(serverPort_)).c_str());
  // Going through processEvent gives this failure the same single report as a connection lost
  // later.
  processEvent(socket_.get(), PSE_CONNECTION_LOST);
  return false;
}

void P2PCERtspMedia::allocate() {
  setState(RMS_Allocating);
  // Must be set before connecting: the connected event reads it to choose between openSession and
  // assocSession.
  allocateMode_ = true;
  startConnection("Connecting to %s");
}

void P2PCERtspMedia::connect(const P2PCEConnectInfo* remote) {
  // Set before anything can fail, because processConnectFailure picks its event by this flag.
  connectCalled_ = true;
  if (remote) peerInfo_ = *remote;
  if (failed_) return;
  if (allocateMode_) {
    // peerInfo_ may stem from an earlier call when remote is null. Any relayInfo other than 5
    // needs no further request; with 5, a remote associate is sent, but only if this call brought
    // the peer's data.
    if (peerInfo_.relayInfo != 5) {
      CH_LOGD("%s", "Relay already connected");
      setConnected(true);
    } else if (remote) {
      CH_LOGD("%s", "Sending remoteAssociate message");
      remoteAssocSession();
    } else {
      CH_LOGD("%s", "**** Invalid remote connection reporting failure");
      notify(PSE_RELAY_CONNECT_FAILED);
    }
    return;
  }
  startConnection("connecting to %s");
}

void P2PCERtspMedia::processEvent(IP2PCEGenericCB*, int event) {
  switch (event) {
    case PSE_DATA_READY: {
      if (failed_) return;
      char* buffer = receiveBuffer_.data();
      const int n = buffer ? socket_->recv(buffer, kReceiveBufferSize) : -1;
      if (n > 0) {
        processData(buffer, static_cast<unsigned int>(n));
        return;
      }
      // Would-block is no failure, since the next readiness event tries again. A result of 0, the
      // other side's orderly close, goes on to the failure handling below.
      if (n < 0 && (ks::GetError() == EAGAIN || ks::GetError() == EWOULDBLOCK)) return;
      CH_LOGE("Error reading from connection nBytes=%d", n);
      processConnectFailure();
      return;
    }
    case PSE_CONNECTED: {
      bool ok = true;
      // Without this, small requests and frames could be held back to be merged with later data.
      socket_->setNoDelay(true, ok);
      CH_LOGD("%s", " connected to relay");
      if (allocateMode_) {
        openSession();
      } else {
        assocSession();
      }
      return;
    }
    case PSE_CONNECT_FAILED:
    case PSE_CONNECTION_LOST:
      processConnectFailure();
      return;
    default:
      return;
  }
}

void P2PCERtspMedia::processConnectFailure() {
  if (failed_) return;
  // Set before notify, so a failure raised again from within the callback returns at once.
  failed_ = true;
  CH_LOGD("*** connection to relay failed, err=%d", ks::GetError());
  if (socket_) manager_->stopProcessing(socket_.get());
  // Before connect() was called the owner is waiting only for the allocation, so the failure is
  // named after that.
  notify(connectCalled_ ? PSE_RELAY_CONNECTION_LOST : PSE_RELAY_ALLOCATE_FAILED);
}

void P2PCERtspMedia::processData(char* data, unsigned int length) {
  const int s = state();
  // Only in these three states is a relay answer due; at other times the bytes go on to the base
  // class ungathered.
  const bool awaiting = !connected() && (s == RMS_AssociateSent || s == RMS_RemoteAssociateSent ||
                                         s == RMS_OpenSessionSent);
  if (!awaiting) {
    P2PCERelayMedia::processData(data, length);
    return;
  }
  // An answer may come in pieces over a stream: gather it until the header's
  // length is there (an answer announcing more than a request buffer holds
  // is not waited for).
  answer_.insert(answer_.end(), data, data + length);
  const auto* bytes = reinterpret_cast<const uint8_t*>(answer_.data());
  const int body = KTurn::instance().bodyLength(bytes, answer_.size());
  const bool complete = KTurn::instance().messageLength(bytes, answer_.size()) >= 0;
  // body is negative while the length cannot be read yet. An oversized answer is handed on
  // incomplete, which keeps answer_ from growing while waiting for it.
  const bool tooLong = body >= 0 && kRelayHeaderSize + static_cast<size_t>(body) > kRequestBufferSize;
  if (!complete && !tooLong) return;
  std::vector<char> whole;
  // answer_ is emptied before the base class runs, so the next answer starts clean. Bytes that
  // arrived behind this answer are passed along with it.
  whole.swap(answer_);
  P2PCERelayMedia::processData(whole.data(), static_cast<unsigned int>(whole.size()));
}

// Sends one payload as a frame, after any tail left by the previous call. The result counts
// payload bytes the socket took; 0 while the old tail is still going out means that nothing of the
// new data was used.
int P2PCERtspMedia::write(const char* data, int length) {
  if (!socket_) return -1;
  char* pending = pending_.data();
  if (pendingLength_ != 0) {
    CH_LOGD("partial data from previous call len=%d", pendingLength_);
    const int sent = socket_->send(pending, pendingLength_);
    if (sent < 1) return sent;
    if (sent < pendingLength_) {
      // The ranges may overlap, hence memmove. With 200 bytes pending and 80 sent, the last 120
      // move to the front.
      std::memmove(pending, pending + sent, static_cast<size_t>(pendingLength_ - sent));
      pendingLength_ -= sent;
      return 0;
    }
    pendingLength_ = 0;
  }
  if (length < 1 || length > kMaxPayload || !data) {
    CH_LOGD("invalid data length=%d", length);
    return -1;
  }
  char* frame = sendScratch_.data();
  frame[0] = 0;  // at most 5116: the first byte is always 0
  // The length goes out most significant byte first: 300 becomes 0, 0, 1, 44.
  frame[1] = static_cast<char>(length >> 16);
  frame[2] = static_cast<char>(length >> 8);
  frame[3] = static_cast<char>(length);
  std::memcpy(frame + 4, data, static_cast<size_t>(length));
  const int total = length + 4;
  const int sent = socket_->send(frame, total);
  if (sent < 1) {
    CH_LOGD("***** ERROR *****tcp connection write returned %d", sent);
    return sent;
  }
  if (sent < total) {
    // The rest must go out before another frame, or the receiver would lose the frame boundaries.
    // For a payload of 300 the total is 304; if 100 are sent, 204 are kept and 96 is returned.
    std::memcpy(pending, frame + sent, static_cast<size_t>(total - sent));
    pendingLength_ = total - sent;
  }
  // A frame cut inside its length field has sent no payload yet.
  return sent > 4 ? sent - 4 : 0;
}

void P2PCERtspMedia::processMediaData(char* data, unsigned int length) {
  if (failed_) return;  // the stream was given up
  // First the frame waiting in the ring is completed from the new bytes.
  while (length > 0 && ring_.stored() > 0) {
    const int need = ring_.bytesToComplete(kMaxFrame);
    if (need < 0) {
      streamBroken();
      return;
    }
    // Taking no more than the waiting frame needs keeps the following frames out of the ring, so
    // they can be delivered without a copy. If need is 0, nothing is written and deliverFrames
    // works on what is already stored.
    const unsigned int take =
        std::min({static_cast<unsigned int>(need), length, static_cast<unsigned int>(P2PCECircularBuffer::kMaxWrite)});
    if (take > 0 && ring_.write(data, static_cast<int>(take)) != 0) {
      CH_LOGE("%s", "Error in wrting to circular buffer");
      return;
    }
    data += take;
    length -= take;
    if (!deliverFrames()) return;
  }
  // Then whole frames go to the owner straight from the received bytes; only
  // a frame's unfinished start is kept.
  while (length >= 4) {
    // The casts to uint8_t stop bytes above 127 from being sign-extended. Bytes 0, 0, 1, 44 give
    // 300.
    const uint32_t frame = (uint32_t{static_cast<uint8_t>(data[0])} << 24) |
                           (uint32_t{static_cast<uint8_t>(data[1])} << 16) |
                           (uint32_t{static_cast<uint8_t>(data[2])} << 8) | static_cast<uint8_t>(data[3]);
    // The upper limit also keeps frame + 4 from wrapping around in the comparison below.
    if (frame == 0 || frame > static_cast<uint32_t>(kMaxFrame)) {
      streamBroken();
      return;
    }
    // A frame of 300 needs 304 bytes; if only 200 are here, they go to the ring and wait for the
    // other 104.
    if (frame + 4 > length) break;
    if (owner_) owner_->processData(data + 4, frame);
    // The owner may have brought about a failure inside its callback, so the flag is read again
    // after each frame.
    if (failed_) return;
    data += frame + 4;
    length -= frame + 4;
  }
  if (length > 0 && ring_.write(data, static_cast<int>(length)) != 0) {
    CH_LOGE("%s", "Error in wrting to circular buffer");
  }
}

void P2PCERtspMedia::processPiggybackedData(char* data, unsigned int length) {
  // Media bytes that came with an answer are only stored; they are delivered when processMediaData
  // next runs.
  ring_.write(data, static_cast<int>(length));
}

// Hands over every complete frame in the ring. Returns false once the stream has been given up,
// which tells processMediaData to drop the rest of its input.
bool P2PCERtspMedia::deliverFrames() {
  char* scratch = frameScratch_.data();
  int count = 0;
  for (;;) {
    char* payload = nullptr;
    // Frames in one piece go to the owner straight from the ring.
    const int result = ring_.nextFrame(payload, scratch, kMaxFrame, count);
    if (result == 0) {
      if (owner_) owner_->processData(payload, static_cast<unsigned int>(count));
      if (failed_) return false;
      continue;
    }
    if (result < 0) {
      streamBroken();
      return false;
    }
    return true;
  }
}

void P2PCERtspMedia::streamBroken() {
  // A frame that can never be read would stall the stream for good.
  CH_LOGE("%s", "invalid frame length on relay stream");
  // After a bad length the next frame start cannot be found again, so the stored bytes are
  // worthless.
  ring_.clear();
  processConnectFailure();
}

void P2PCERtspMedia::close() {
  CH_LOGD("%s", "");
  // Only a pending lookup ends here; the socket stays with the manager until a failure or the
  // destructor takes it out.
  relayLookup_->cancel();
}

}  // namespace p2p
