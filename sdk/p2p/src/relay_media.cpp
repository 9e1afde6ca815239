// P2PCERelayMedia: the session requests, the handling of their answers and
// the dispatch of received bytes.
#include "p2p/relay_media.h"

#include <cstring>

#include "channel_log.h"
#include "p2p/relay_codec.h"

namespace p2p {

namespace ks = knet::socket;

// Runs one relay session over a socket: it sends the open, associate or remote-associate request,
// handles the answer and passes on the data that follows. Each request records its state, and
// until the media is connected processData uses that state to choose the handler for the received
// bytes. The handlers move the state on and tell the owner through notify; once connected,
// received bytes go to processMediaData. The session id from an open answer is kept in
// connectInfo_, where the later association requests read it.
P2PCERelayMedia::P2PCERelayMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase*, const P2PCEConnectInfo& relay,
                                 const P2PString& relayToken, uint16_t, uint32_t streamTag,
                                 P2PCENetManager* manager, const P2PCEChannel& description)
    : owner_(owner),
      connectInfo_(relay),
      relayToken_(relayToken),
      streamTag_(streamTag),
      manager_(manager),
      receiveBuffer_(kReceiveBufferSize),
      description_(description) {}

P2PCERelayMedia::~P2PCERelayMedia() {
  // The manager knows this object as a timer target, so the timer must be stopped before the
  // memory goes away.
  if (manager_) manager_->stopTimer(this);
}

void P2PCERelayMedia::processEvent(IP2PCEGenericCB*, int) {}

void P2PCERelayMedia::notify(int notice) {
  // Passes itself as the source; the channel compares it with its current media to ignore notices
  // from a replaced one.
  if (owner_) owner_->processEvent(this, notice);
}

// Returns the socket's count, or -1 when there is no socket. A short send is logged as a failure,
// and typeInLine affects nothing but the log text. The dump goes through relayDump, which masks
// the relay token.
int P2PCERelayMedia::sendRequest(const uint8_t* data, int length, bool typeInLine) {
  const int sent = socket_ ? socket_->send(reinterpret_cast<const char*>(data), length) : -1;
  if (sent == length) {
    const std::string dump = relayDump(data, static_cast<size_t>(length));
    if (typeInLine) {
      CH_LOGD("%s sent %d of %d bytes \n %s", mediaTypeName(), sent, length, dump.c_str());
    } else {
      CH_LOGD("sent %d of %d bytes \n %s", sent, length, dump.c_str());
    }
  } else {
    CH_LOGD("**** failed to send message actual-len=%d sent-len=%d", length, sent);
  }
  return sent;
}

void P2PCERelayMedia::openSession() {
  CH_LOGD("%s", "");
  uint8_t buffer[kRequestBufferSize];
  int length = 0;
  P2PCETurnHelper::instance().buildOpenSessionRequest(buffer, sizeof buffer, &length, relayToken_.c_str(),
                                                      streamTag_, 0, connectInfo_.port);
  // Set before sending, so that an answer arriving right after the send already finds the state
  // that processData needs to route it.
  setState(RMS_OpenSessionSent);
  sendRequest(buffer, length, true);
}

// Joins a session that already exists, so the request carries connectInfo_.sessionID; openSession
// sends none and learns the id from its answer.
void P2PCERelayMedia::assocSession() {
  CH_LOGD("%s", "");
  uint8_t buffer[kRequestBufferSize];
  int length = 0;
  P2PCETurnHelper::instance().buildAssociateRequest(buffer, sizeof buffer, &length, relayToken_.c_str(),
                                                    connectInfo_.sessionID.c_str(), streamTag_, 0,
                                                    connectInfo_.port);
  setState(RMS_AssociateSent);
  sendRequest(buffer, length, false);
}

// Accepts a dotted address and does no name lookup. On failure the owner has already been
// notified, so the caller just has to stop.
bool P2PCERelayMedia::peerAddress(ks::NetAddr& out) {
  if (ks::StringToNetAddr(peerInfo_.host.c_str(), out) != 0) {
    CH_LOGD("peer host %s is not a dotted address", peerInfo_.host.c_str());
    notify(PSE_RELAY_CONNECTION_LOST);
    return false;
  }
  out.port = peerInfo_.port;
  return true;
}

void P2PCERelayMedia::remoteAssocSession() {
  CH_LOGD("%s", "");
  ks::NetAddr peer;
  // Checked before the state changes, so a bad peer address leaves the media in the state it was
  // in.
  if (!peerAddress(peer)) return;
  // The 4 extra bytes hold the length prefix used when the request travels in the data framing.
  uint8_t buffer[kRequestBufferSize + 4];
  int length = 0;
  const bool reconnect = connected();
  if (reconnect) {
    // The peer moved while data flows: the request travels in the data framing.
    CH_LOGD("%s", "re-connect sendrequest");
    P2PCETurnHelper::instance().buildRemoteAssociateRequest(buffer + 4, kRequestBufferSize, &length,
                                                            relayToken_.c_str(), connectInfo_.port, peer.ip,
                                                            peer.port, connectInfo_.sessionID.c_str(), 0, true);
    // The prefix does not count itself: a 60-byte request gets the prefix 60, and 64 bytes are
    // sent.
    KTurn::instance().putUInt32(buffer, static_cast<uint32_t>(length));
    length += 4;
  } else {
    P2PCETurnHelper::instance().buildRemoteAssociateRequest(buffer, kRequestBufferSize, &length, relayToken_.c_str(),
                                                            connectInfo_.port, peer.ip, peer.port,
                                                            connectInfo_.sessionID.c_str(), 0, false);
  }
  setState(RMS_RemoteAssociateSent);
  CH_LOGD("%s", "Sent RemoteAssocSession message");
  sendRequest(buffer, length, false);
  // While connected, processData hands all bytes to the media path, so no answer handler would run
  // for this request. Success is therefore reported as soon as it has been sent.
  if (reconnect) {
    setState(RMS_RemoteAssociated);
    CH_LOGD("%s", "re-connect success");
    notify(PSE_RELAY_CONNECTED);
  }
}

void P2PCERelayMedia::processData(char* data, unsigned int length) {
  if (!connected()) {
    switch (state()) {
      case RMS_AssociateSent:
        processAssocSessionResponse(data, length);
        return;
      case RMS_RemoteAssociateSent:
        processRemoteAssocSessionResponse(data, length);
        return;
      case RMS_OpenSessionSent:
        processOpenSessionResponse(data, length);
        return;
      default:
        if (length >= 5) {
          CH_LOGD("recd data before connected state data=%x %x %x %x len=%d", data[0], data[1], data[2], data[3],
                  static_cast<int>(length));
        }
        // Bytes that arrive in any other state are not dropped here but go on to processMediaData.
        break;
    }
  }
  processMediaData(data, length);
}

void P2PCERelayMedia::processOpenSessionResponse(char* data, unsigned int length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  CH_LOGD("recd msg len=%d \n %s", static_cast<int>(length), relayDump(bytes, length).c_str());
  size_t remaining = length;
  auto message = std::make_unique<RelayMessage>();
  // Decoding alone is not enough: an answer without a session id counts as a failure, since a
  // later association needs that id.
  if (P2PCETurnHelper::instance().decodeMessage(&bytes, &remaining, *message) == 0 && message->sessionId.present) {
    setState(RMS_SessionOpen);
    connectInfo_.sessionID.insert(0, message->sessionId.text, message->sessionId.length);
    CH_LOGD("%s", "success");
    // Done before the notice, because the channel may call connect on this media from inside it.
    setSocketOptions();
    notify(PSE_RELAY_ALLOCATED);
    return;
  }
  handleOpenSessionError();
}

void P2PCERelayMedia::processAssocSessionResponse(char* data, unsigned int length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  CH_LOGD("recd msg len=%d \n %s", static_cast<int>(length), relayDump(bytes, length).c_str());
  size_t remaining = length;
  auto message = std::make_unique<RelayMessage>();
  if (P2PCETurnHelper::instance().decodeMessage(&bytes, &remaining, *message) != 0) {
    handleAssociateError();
    return;
  }
  setConnected(true);
  setState(RMS_Associated);
  CH_LOGD("%s", "success");
  setSocketOptions();
  // Must come before the leftover bytes are handed on: the channel discards data until this notice
  // has made it set connected_.
  notify(PSE_RELAY_CONNECTED);
  if (remaining >= 5 && bytes) {
    CH_LOGD("piggybacked data=%x %x %x %x len=%d", bytes[0], bytes[1], bytes[2], bytes[3],
            static_cast<int>(remaining));
    processPiggybackedData(const_cast<char*>(reinterpret_cast<const char*>(bytes)),
                           static_cast<unsigned int>(remaining));
  }
}

void P2PCERelayMedia::processRemoteAssocSessionResponse(char* data, unsigned int length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  size_t remaining = length;
  auto message = std::make_unique<RelayMessage>();
  // Unlike the open answer, this one just has to decode; no attribute is required.
  if (P2PCETurnHelper::instance().decodeMessage(&bytes, &remaining, *message) != 0) {
    handleRemoteAssociateError();
    return;
  }
  setConnected(true);
  setState(RMS_RemoteAssociated);
  CH_LOGD("%s", "success");
  notify(PSE_RELAY_CONNECTED);
  // decodeMessage has moved bytes and remaining past the answer, so what is left is data that came
  // in the same receive.
  if (remaining > 0 && bytes) {
    processPiggybackedData(const_cast<char*>(reinterpret_cast<const char*>(bytes)),
                           static_cast<unsigned int>(remaining));
  }
}

void P2PCERelayMedia::handleOpenSessionError() {
  setState(RMS_OpenSessionFailed);
  CH_LOGD("%s", "failure");
  // Reported as an allocate failure, which the channel passes on as a failed detection. The two
  // association errors below use PSE_RELAY_CONNECT_FAILED instead and end in onConnected with
  // false.
  notify(PSE_RELAY_ALLOCATE_FAILED);
}

void P2PCERelayMedia::handleAssociateError() {
  setState(RMS_AssociateFailed);
  CH_LOGD("%s", "failure");
  notify(PSE_RELAY_CONNECT_FAILED);
}

void P2PCERelayMedia::handleRemoteAssociateError() {
  setState(RMS_RemoteAssociateFailed);
  CH_LOGD("%s", "failure");
  notify(PSE_RELAY_CONNECT_FAILED);
}

// Applies the buffer sizes from the channel description and reads each one back for the log, since
// the system may grant a different size from the one asked for. Does nothing without a socket.
void P2PCERelayMedia::setSocketOptions() {
  if (!socket_) return;
  bool ok = true;
  unsigned int size = socket_->recvBufferSize(ok);
  CH_LOGD("getsockopt current status=%d, recv-size=%u", ok ? 1 : 0, size);
  socket_->setRecvBufferSize(static_cast<unsigned int>(description_.recvBufferSize), ok);
  size = socket_->recvBufferSize(ok);
  CH_LOGD("getsockopt new status=%d, recv-size=%u", ok ? 1 : 0, size);
  size = socket_->sendBufferSize(ok);
  CH_LOGD("getsockopt current status=%d, send-size=%u", ok ? 1 : 0, size);
  socket_->setSendBufferSize(static_cast<unsigned int>(description_.sendBufferSize), ok);
  size = socket_->sendBufferSize(ok);
  CH_LOGD("getsockopt new status=%d, send-size=%u", ok ? 1 : 0, size);
}

}  // namespace p2p
